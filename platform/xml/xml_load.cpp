/*
 * Turns UTF-16 text into a shared XmlTree or a LoadFailure, in a fixed order. First come the size
 * bound and the characters XML does not allow. Next is a raw in-place parse of the UTF-8 form,
 * whose faults the parser or FindWellFormednessFault report. Only then does the parse run that
 * builds the kept tree, with references and line ends translated. Every fault goes through Fail,
 * which turns a UTF-16 unit into line, column and source line, and a bad_alloc anywhere becomes an
 * out-of-memory failure instead of leaving the function.
 */
#include "xml_load.h"

#include <new>
#include <optional>

#include "hl/strings.h"
#include "parse_errors.h"
#include "well_formedness.h"
#include "win32/msxml.h"

namespace hl::xml {
namespace {

unsigned TreeParseOptions(bool preserveWhiteSpace) {
    unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute |
                       pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration;
    if (preserveWhiteSpace) options |= pugi::parse_ws_pcdata;
    return options;
}

// Returns null so each failing path can return this call directly; the reason is moved out of
// fault.
std::shared_ptr<const XmlTree> Fail(std::u16string_view text, size_t unit, ParseFault fault, LoadFailure* failure) {
    failure->code = fault.code;
    failure->reason = std::move(fault.reason);
    failure->where = PositionOfUnit(text, unit);
    return nullptr;
}

std::optional<ParseFault> FindFault(const std::string& utf8, bool preserveWhiteSpace) {
    // A copy, because the in-place parse cuts the buffer into strings while utf8 must stay whole
    // for the trailing-text check and for position conversion.
    std::string raw(utf8);
    pugi::xml_document rawTree;
    // White space is kept as text when asked, so blank top-level text reaches the checks in the
    // form the tree would hold it.
    const unsigned options = kRawParseOptions | (preserveWhiteSpace ? pugi::parse_ws_pcdata : 0);
    const pugi::xml_parse_result parsed =
        rawTree.load_buffer_inplace(raw.data(), raw.size(), options, pugi::encoding_utf8);
    if (!parsed) return FaultFromParser(parsed, utf8, rawTree);
    return FindWellFormednessFault(rawTree, raw.data(), utf8);
}

}  // namespace

std::shared_ptr<const XmlTree> LoadXmlTree(std::u16string_view text, bool preserveWhiteSpace, LoadFailure* failure) {
    try {
        if (text.size() > XML_MAX_DOCUMENT_CHARACTERS)
            return Fail(text, XML_MAX_DOCUMENT_CHARACTERS, MakeFault(Fault::TooLarge, 0), failure);
        const size_t invalid = FindInvalidCharacter(text);
        if (invalid != std::u16string_view::npos)
            return Fail(text, invalid, MakeFault(Fault::InvalidCharacter, 0), failure);

        const std::string utf8 = Utf16ToUtf8(text);
        if (auto fault = FindFault(utf8, preserveWhiteSpace))
            return Fail(text, UnitOfUtf8Offset(utf8, fault->offset), std::move(*fault), failure);

        auto tree = std::make_shared<XmlTree>();
        tree->preserveWhiteSpace = preserveWhiteSpace;
        const pugi::xml_parse_result parsed =
            tree->doc.load_buffer(utf8.data(), utf8.size(), TreeParseOptions(preserveWhiteSpace), pugi::encoding_utf8);
        // Text that passed the raw checks and fails here has no located fault, so the start of the
        // text is reported.
        if (!parsed) return Fail(text, 0, FaultFromParser(parsed, utf8, tree->doc), failure);
        return tree;
    } catch (const std::bad_alloc&) {
        return Fail(text, 0, MakeFault(Fault::OutOfMemory, 0), failure);
    }
}

}  // namespace hl::xml
