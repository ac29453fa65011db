/*
 * Finds the well-formedness faults a pugixml parse leaves unreported, on a tree parsed in place,
 * so each name and value still points into the buffer and its distance from the buffer's start is
 * its UTF-8 byte offset. FindWellFormednessFault walks the nodes in document order with CheckNode,
 * which refuses any document type and checks attributes, references in text, comments and
 * declarations. Only when every node passes does it check the top level (one root, no text, a
 * declaration only at the start) and then the text after the last '>'. The first fault is returned
 * with its byte offset.
 */
#include "well_formedness.h"

#include <cstring>
#include <string>
#include <unordered_set>

namespace hl::xml {
namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Bytes of non-ASCII characters count as name characters: the names of the predefined entities
// are ASCII, so any other name is undefined whichever characters it holds.
bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c) || c == '-' || c == '.'; }

// The Char production of XML 1.0: tab, line feed, carriage return and ranges that leave out
// surrogates, U+FFFE, U+FFFF and everything past U+10FFFF.
bool IsXmlCharacter(uint32_t v) {
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
           (v >= 0x10000 && v <= 0x10FFFF);
}

// A character reference "&#...;" starting at `s` (just after "&#").
std::optional<Fault> CheckCharacterReference(std::string_view s, size_t* length) {
    // *length becomes the index just past the digits, 'x' included, which is where ';' must be.
    // Example: for "x110000;" the digits give 0x110000, *length is 7, the ';' is found and the
    // value is refused as no XML character.
    size_t i = 0;
    const bool hex = i < s.size() && s[i] == 'x';
    if (hex) ++i;
    uint32_t value = 0;
    const size_t digitsStart = i;
    while (i < s.size() && (hex ? IsHexDigit(s[i]) : IsDigit(s[i]))) {
        const char c = s[i];
        // OR with 0x20 lowercases 'A' to 'F', so both cases give 10 to 15.
        const uint32_t digit = IsDigit(c) ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF) value = 0x110000;  // stays out of range without overflowing
        ++i;
    }
    *length = i;
    // "&#;" or "&#x;": no digit at all.
    if (i == digitsStart) return Fault::InvalidCharacterReference;
    if (i >= s.size() || s[i] != ';') return Fault::MissingSemicolon;
    if (!IsXmlCharacter(value)) return Fault::InvalidCharacterReference;
    return std::nullopt;
}

// References in text or an attribute value: only the predefined entities and character references
// exist, since no document type may declare others.
std::optional<ParseFault> CheckReferences(const char* value, const char* buffer, bool attribute) {
    const std::string_view s(value);
    const size_t base = static_cast<size_t>(value - buffer);
    for (size_t i = 0; i < s.size(); ++i) {
        if (attribute && s[i] == '<') return MakeFault(Fault::LessThanInAttribute, base + i);
        if (!attribute && s.compare(i, 3, "]]>") == 0) return MakeFault(Fault::CdataEndInContent, base + i);
        if (s[i] != '&') continue;
        const size_t at = i + 1;
        if (at < s.size() && s[at] == '#') {
            size_t length = 0;
            if (auto fault = CheckCharacterReference(s.substr(at + 1), &length))
                return MakeFault(*fault, base + at + 1 + length);
            // i lands on the ';', and the loop's increment moves past it.
            i = at + 1 + length;
            continue;
        }
        if (at >= s.size() || !IsNameStart(s[at]))
            return MakeFault(at < s.size() && IsXmlSpace(s[at]) ? Fault::WhitespaceNotAllowed : Fault::NameStart,
                             base + at);
        // The name runs to the first non-name character, which must be ';'; in "a &amp b" that is
        // the space after "amp", reported at its own byte.
        size_t end = at;
        while (end < s.size() && IsNameChar(s[end])) ++end;
        if (end >= s.size() || s[end] != ';') return MakeFault(Fault::MissingSemicolon, base + end);
        const std::string_view name = s.substr(at, end - at);
        // An unknown name is reported at its '&', whatever follows, and carries the name for the
        // reason text.
        if (name != "lt" && name != "gt" && name != "amp" && name != "apos" && name != "quot")
            return MakeFault(Fault::UndefinedEntity, base + i, name);
        i = end;
    }
    return std::nullopt;
}

size_t OffsetOf(const char* p, const char* buffer) { return static_cast<size_t>(p - buffer); }

// Where a node's markup begins: its name or value follows a fixed opener in the source.
size_t MarkupOffset(pugi::xml_node node, const char* buffer) {
    // Elements, instructions and declarations point at their name, after '<' or '<?'; a CDATA
    // value follows "<![CDATA[", nine bytes, and each subtraction stops at 0. Example: in
    // "<a/><b/>" the second name is at byte 5, so that element starts at byte 4.
    const char* p = node.type() == pugi::node_element || node.type() == pugi::node_pi ||
                            node.type() == pugi::node_declaration
                        ? node.name()
                        : node.value();
    size_t offset = OffsetOf(p, buffer);
    switch (node.type()) {
    case pugi::node_element: return offset >= 1 ? offset - 1 : 0;
    case pugi::node_pi:
    case pugi::node_declaration: return offset >= 2 ? offset - 2 : 0;
    case pugi::node_cdata: return offset >= 9 ? offset - 9 : 0;
    // A doctype's value follows a keyword and spacing of varying length, so the offset walks back
    // to the '<' that opened it.
    case pugi::node_doctype:
        while (offset > 0 && buffer[offset] != '<') --offset;
        return offset;
    default: return offset;
    }
}

bool IsBlank(std::string_view text) {
    for (char c : text)
        if (!IsXmlSpace(c)) return false;
    return true;
}

// Looks only at top-level nodes: a second element, text that is not blank, CDATA, and a
// declaration anywhere but the start (after a byte-order mark if there is one). Example: in
// "x<a/>" the text "x" is refused at its own byte 0.
std::optional<ParseFault> CheckTopLevel(const pugi::xml_document& raw, const char* buffer, size_t size) {
    // A text may begin with a byte-order mark, which the parser skips.
    const size_t declarationOffset = size >= 3 && std::strncmp(buffer, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    bool haveRoot = false;
    for (pugi::xml_node n = raw.first_child(); n; n = n.next_sibling()) {
        switch (n.type()) {
        case pugi::node_element:
            if (haveRoot) return MakeFault(Fault::MultipleRoots, MarkupOffset(n, buffer));
            haveRoot = true;
            break;
        case pugi::node_pcdata:
            // White space between top-level markup is kept as text when white space is preserved.
            if (IsBlank(n.value())) break;
            return MakeFault(Fault::InvalidAtTopLevel, MarkupOffset(n, buffer));
        case pugi::node_cdata:
            return MakeFault(Fault::InvalidAtTopLevel, MarkupOffset(n, buffer));
        case pugi::node_declaration:
            if (MarkupOffset(n, buffer) != declarationOffset)
                return MakeFault(Fault::BadDeclaration, MarkupOffset(n, buffer));
            break;
        default:
            break;
        }
    }
    if (!haveRoot) return MakeFault(Fault::MissingRoot, size);
    return std::nullopt;
}

// Text after the last markup: the parser drops it, although it lies outside the root element.
// Everything that ends in '>' was parsed as markup, so what follows the last '>' can only be text.
std::optional<ParseFault> CheckTrailingText(std::string_view text) {
    const size_t lastMarkup = text.rfind('>');
    const size_t start = lastMarkup == std::string_view::npos ? 0 : lastMarkup + 1;
    for (size_t i = start; i < text.size(); ++i)
        if (!IsXmlSpace(text[i])) return MakeFault(Fault::InvalidAtTopLevel, i);
    return std::nullopt;
}

std::optional<ParseFault> CheckAttributes(pugi::xml_node element, const char* buffer) {
    // The views point at names the in-place parse ended in the buffer, so they stay valid through
    // this call; the second of two equal names is the one reported.
    std::unordered_set<std::string_view> seen;
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        if (!seen.insert(a.name()).second) return MakeFault(Fault::DuplicateAttribute, OffsetOf(a.name(), buffer));
        if (auto fault = CheckReferences(a.value(), buffer, true)) return fault;
    }
    return std::nullopt;
}

bool IsEncodingName(std::string_view name) {
    // An ASCII letter first, then only ASCII letters, digits, '-', '.' and '_'.
    if (name.empty() || !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) return false;
    for (char c : name)
        if (!IsNameChar(c) || c == ':' || static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// version, then optionally encoding, then optionally standalone, with the values XML 1.0 allows.
bool IsValidDeclaration(pugi::xml_node declaration) {
    // Example: version='1.0' standalone='maybe' fails on the value, and an attribute after
    // standalone, or one out of order, leaves a non-null and fails the final test.
    pugi::xml_attribute a = declaration.first_attribute();
    if (!a || std::strcmp(a.name(), "version") != 0 || std::strcmp(a.value(), "1.0") != 0) return false;
    a = a.next_attribute();
    if (a && std::strcmp(a.name(), "encoding") == 0) {
        if (!IsEncodingName(a.value())) return false;
        a = a.next_attribute();
    }
    if (a && std::strcmp(a.name(), "standalone") == 0) {
        if (std::strcmp(a.value(), "yes") != 0 && std::strcmp(a.value(), "no") != 0) return false;
        a = a.next_attribute();
    }
    return !a;
}

std::optional<ParseFault> CheckNode(pugi::xml_node n, const char* buffer) {
    switch (n.type()) {
    case pugi::node_doctype:
        return MakeFault(Fault::DtdProhibited, MarkupOffset(n, buffer));
    case pugi::node_element:
        return CheckAttributes(n, buffer);
    case pugi::node_pcdata:
        return CheckReferences(n.value(), buffer, false);
    case pugi::node_comment: {
        const std::string_view text(n.value());
        // Any "--" inside a comment is refused at its first dash, and a value ending in '-' would
        // close as "--->"; for " x -- y " starting at byte 7 the fault is byte 10, linepos 11.
        const size_t dashes = text.find("--");
        if (dashes != std::string_view::npos)
            return MakeFault(Fault::CommentSyntax, OffsetOf(n.value(), buffer) + dashes);
        if (!text.empty() && text.back() == '-')
            return MakeFault(Fault::CommentSyntax, OffsetOf(n.value(), buffer) + text.size() - 1);
        return std::nullopt;
    }
    case pugi::node_declaration:
        if (!IsValidDeclaration(n)) return MakeFault(Fault::BadDeclaration, MarkupOffset(n, buffer));
        return std::nullopt;
    case pugi::node_pi:
        // A processing instruction named exactly "xml" is refused as a declaration.
        if (std::strcmp(n.name(), "xml") == 0) return MakeFault(Fault::BadDeclaration, MarkupOffset(n, buffer));
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

}  // namespace

std::optional<ParseFault> FindWellFormednessFault(const pugi::xml_document& raw, const char* buffer,
                                                  std::string_view text) {
    // Document order without recursion: task text may nest as deeply as its size allows.
    for (pugi::xml_node n = raw.first_child(); n;) {
        if (auto fault = CheckNode(n, buffer)) return fault;
        // Descend first; with no child, climb until an ancestor has a next sibling, and reaching
        // the document itself or null ends the walk.
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && !n.next_sibling()) n = n.parent();
        if (!n || n == raw) break;
        n = n.next_sibling();
    }
    // Top-level and trailing checks run only after every node passed, so a fault inside the tree
    // is reported before, say, a second root after it.
    if (auto fault = CheckTopLevel(raw, buffer, text.size())) return fault;
    return CheckTrailingText(text);
}

}  // namespace hl::xml
