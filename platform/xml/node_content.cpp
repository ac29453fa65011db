#include "node_content.h"

#include "hl/strings.h"

namespace hl::xml {
namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool IsText(pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

void AppendDescendantText(pugi::xml_node root, std::string* out) {
    // Iterative: nesting depth is bounded only by the text's size.
    for (pugi::xml_node n = root.first_child(); n;) {
        if (IsText(n)) out->append(n.value());
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n != root && !n.next_sibling()) n = n.parent();
        if (n == root) break;
        n = n.next_sibling();
    }
}

class StringWriter : public pugi::xml_writer {
public:
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    std::string text;
};

std::string EscapedAttributeValue(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::u16string NodeText(const pugi::xpath_node& node, bool preserveWhiteSpace) {
    std::string text;
    if (node.attribute()) {
        text = node.attribute().value();
    } else {
        const pugi::xml_node n = node.node();
        switch (n.type()) {
        case pugi::node_element:
        case pugi::node_document:
            AppendDescendantText(n, &text);
            break;
        default:
            text = n.value();
            break;
        }
        const bool trims = n.type() == pugi::node_element || n.type() == pugi::node_document || IsText(n);
        if (trims && !preserveWhiteSpace) return Utf8ToUtf16(Trimmed(text));
    }
    return Utf8ToUtf16(text);
}

std::u16string NodeMarkup(const pugi::xpath_node& node) {
    if (pugi::xml_attribute a = node.attribute())
        return Utf8ToUtf16(std::string(a.name()) + "=\"" + EscapedAttributeValue(a.value()) + "\"");
    StringWriter writer;
    const unsigned flags = pugi::format_raw;
    const pugi::xml_node n = node.node();
    if (n.type() == pugi::node_document) {
        for (pugi::xml_node child = n.first_child(); child; child = child.next_sibling()) {
            child.print(writer, "", flags, pugi::encoding_utf8);
            writer.text += "\r\n";
        }
    } else if (n) {
        n.print(writer, "", flags, pugi::encoding_utf8);
    }
    return Utf8ToUtf16(writer.text);
}

}  // namespace hl::xml
