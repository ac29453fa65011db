#include "parse_errors.h"

#include "hl/strings.h"
#include "win32/errors.h"
#include "win32/msxml.h"

namespace hl::xml {
namespace {

struct FaultText {
    uint32_t code;
    const char* reason;
};

// Codes are MSXML's where its parser reports the same fault. Two faults are this layer's own,
// because MSXML 3 would accept the input: a document type declaration (refused so that no entity
// is ever declared or expanded) and a text beyond the size bound; they take the codes of MSXML 6's
// "prohibited DTD" and "resource" faults.
FaultText TextOf(Fault fault) {
    switch (fault) {
    case Fault::TooLarge:
        return {0xC00CE582u, "The document is larger than the 16777216 characters allowed."};
    case Fault::DtdProhibited:
        return {0xC00CE584u, "DTD is prohibited."};
    case Fault::InvalidCharacter:
        return {0xC00CE508u, "An invalid character was found in text content."};
    case Fault::NameStart:
        return {0xC00CE50Au, "A name was started with an invalid character."};
    case Fault::MissingQuote:
        return {0xC00CE502u, "A string literal was expected, but no opening quote character was found."};
    case Fault::LessThanInAttribute:
        return {0xC00CE506u, "The character '<' cannot be used in an attribute value."};
    case Fault::CommentSyntax:
        return {0xC00CE503u, "Incorrect syntax was used in a comment."};
    case Fault::MissingSemicolon:
        return {0xC00CE50Bu, "A semicolon character was expected."};
    case Fault::WhitespaceNotAllowed:
        return {0xC00CE513u, "Whitespace is not allowed at this location."};
    case Fault::InvalidCharacterReference:
        return {0xC00CE51Fu, "Invalid unicode character value."};
    case Fault::UndefinedEntity:
        return {0xC00CE002u, "Reference to undefined entity '%1'."};
    case Fault::UnclosedTags:
        return {0xC00CE553u, "The following tags were not closed: %1."};
    case Fault::DuplicateAttribute:
        return {0xC00CE554u, "Duplicate attribute."};
    case Fault::MultipleRoots:
        return {0xC00CE555u, "Only one top level element is allowed in an XML document."};
    case Fault::InvalidAtTopLevel:
        return {0xC00CE556u, "Invalid at the top level of the document."};
    case Fault::BadDeclaration:
        return {0xC00CE557u, "Invalid xml declaration."};
    case Fault::MissingRoot:
        return {0xC00CE558u, "XML document must have a top level element."};
    case Fault::UnexpectedEndOfFile:
        return {0xC00CE559u, "Unexpected end of file."};
    case Fault::CdataEndInContent:
        return {0xC00CE55Cu, "The literal string ']]>' is not allowed in element content."};
    case Fault::UnclosedProcessingInstruction:
        return {0xC00CE55Du, "Processing instruction was not closed."};
    case Fault::UnclosedEndTag:
        return {0xC00CE55Fu, "End element was missing the character '>'."};
    case Fault::UnclosedCdata:
        return {0xC00CE564u, "A CDATA section was not closed."};
    case Fault::EndTagMismatch:
        return {0xC00CE56Du, "End tag '%2' does not match the start tag '%1'."};
    case Fault::OutOfMemory:
        return {static_cast<uint32_t>(E_OUTOFMEMORY), "Not enough memory to load the document."};
    }
    return {static_cast<uint32_t>(E_FAIL), "Unspecified error."};
}

// The element still open where the parser stopped: the last element on the path of last children.
pugi::xml_node InnermostOpenElement(const pugi::xml_document& partial) {
    pugi::xml_node open;
    for (pugi::xml_node n = partial.last_child(); n;) {
        if (n.type() != pugi::node_element) break;
        open = n;
        pugi::xml_node child = n.last_child();
        while (child && child.type() != pugi::node_element) child = child.previous_sibling();
        n = child;
    }
    return open;
}

std::string OpenElementNames(const pugi::xml_document& partial) {
    std::string names;
    for (pugi::xml_node n = InnermostOpenElement(partial); n && n.type() == pugi::node_element; n = n.parent()) {
        if (!names.empty()) names += ", ";
        names += n.name();
    }
    return names;
}

// The name of the end tag whose name starts at `offset`.
std::string EndTagNameAt(std::string_view text, size_t offset) {
    size_t start = offset - 2;
    size_t end = offset;
    while (end < text.size() && text[end] != '>' && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' &&
           text[end] != '\n')
        ++end;
    return std::string(text.substr(start + 2, end - start - 2));
}

}  // namespace

ParseFault MakeFault(Fault fault, size_t offset, std::string_view arg1, std::string_view arg2) {
    const FaultText text = TextOf(fault);
    std::string reason(text.reason);
    for (auto [marker, value] : {std::pair{"%1", arg1}, std::pair{"%2", arg2}}) {
        size_t at = reason.find(marker);
        if (at != std::string::npos) reason.replace(at, 2, value);
    }
    return ParseFault{static_cast<HRESULT>(text.code), Utf8ToUtf16(reason), offset};
}

ParseFault FaultFromParser(const pugi::xml_parse_result& result, std::string_view text,
                           const pugi::xml_document& partial) {
    const size_t offset = result.offset > 0 ? static_cast<size_t>(result.offset) : 0;
    switch (result.status) {
    case pugi::status_out_of_memory:
        return MakeFault(Fault::OutOfMemory, offset);
    case pugi::status_unrecognized_tag:
    case pugi::status_bad_start_element:
        return offset >= text.size() ? MakeFault(Fault::UnexpectedEndOfFile, offset)
                                     : MakeFault(Fault::NameStart, offset);
    case pugi::status_bad_pi:
        return MakeFault(Fault::UnclosedProcessingInstruction, offset);
    case pugi::status_bad_comment:
        return MakeFault(Fault::CommentSyntax, offset);
    case pugi::status_bad_cdata: {
        // Reported where the section begins, which is where its author has to look.
        const size_t start = text.rfind("<![CDATA[", offset);
        return MakeFault(Fault::UnclosedCdata, start == std::string_view::npos ? offset : start);
    }
    case pugi::status_bad_doctype:
        return MakeFault(Fault::DtdProhibited, offset);
    case pugi::status_bad_attribute:
        return offset >= text.size() ? MakeFault(Fault::UnexpectedEndOfFile, offset)
                                     : MakeFault(Fault::MissingQuote, offset);
    case pugi::status_bad_end_element:
        return MakeFault(Fault::UnclosedEndTag, offset);
    case pugi::status_end_element_mismatch: {
        // The parser stops on the name of an end tag that names another element than the one
        // open, or at the end of the text when elements are left open.
        const bool atEndTag = offset >= 2 && offset <= text.size() && text.substr(offset - 2, 2) == "</";
        if (!atEndTag) return MakeFault(Fault::UnclosedTags, text.size(), OpenElementNames(partial));
        const pugi::xml_node innermost = InnermostOpenElement(partial);
        return MakeFault(Fault::EndTagMismatch, offset, innermost ? innermost.name() : "",
                         EndTagNameAt(text, offset));
    }
    case pugi::status_no_document_element:
        return MakeFault(Fault::MissingRoot, text.size());
    case pugi::status_bad_pcdata:
    default:
        return MakeFault(Fault::UnexpectedEndOfFile, offset);
    }
}

}  // namespace hl::xml
