// The faults a load can report, with the codes and reasons of MSXML's parser.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "win32/types.h"

namespace hl::xml {

enum class Fault {
    TooLarge,
    DtdProhibited,
    InvalidCharacter,
    NameStart,
    MissingQuote,
    LessThanInAttribute,
    CommentSyntax,
    MissingSemicolon,
    WhitespaceNotAllowed,
    InvalidCharacterReference,
    UndefinedEntity,
    UnclosedTags,
    DuplicateAttribute,
    MultipleRoots,
    InvalidAtTopLevel,
    BadDeclaration,
    MissingRoot,
    UnexpectedEndOfFile,
    CdataEndInContent,
    UnclosedProcessingInstruction,
    UnclosedEndTag,
    UnclosedCdata,
    EndTagMismatch,
    OutOfMemory,
};

// A fault and where it was found: a byte offset into the UTF-8 form of the text.
struct ParseFault {
    HRESULT code = 0;
    std::u16string reason;
    size_t offset = 0;
};

// The reason's "%1" and "%2" are replaced by the arguments (names, as written in the text).
ParseFault MakeFault(Fault fault, size_t offset, std::string_view arg1 = {}, std::string_view arg2 = {});

// The fault pugixml reported. `partial` is what it built before it stopped, so an unclosed or
// mismatched element can be named.
ParseFault FaultFromParser(const pugi::xml_parse_result& result, std::string_view text,
                           const pugi::xml_document& partial);

}  // namespace hl::xml
