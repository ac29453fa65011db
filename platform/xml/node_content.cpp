/*
 * Renders a pugixml node as MSXML's text and xml properties, both as UTF-16. NodeText reads an
 * attribute's value directly. For an element or document, it joins the values of every text and
 * CDATA descendant, trimming XML white space unless asked to preserve it. NodeMarkup serialises by
 * walking the subtree without recursion, writing each node's opening as it is entered and each
 * element's closing as the walk climbs back out of it. Escaping is chosen per context so the
 * markup parses back to the same values.
 */
#include "node_content.h"

#include "hl/strings.h"

namespace hl::xml {
namespace {

// Only these four characters count; any other space character is kept by Trimmed.
bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

bool IsText(pugi::xml_node n) { return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata; }

// Preorder walk: descend to the first child when there is one, otherwise climb until a next
// sibling exists. The root's own value is never read, only its descendants'.
void AppendDescendantText(pugi::xml_node root, std::string* out) {
    // Iterative: nesting depth is bounded only by the text's size.
    for (pugi::xml_node n = root.first_child(); n;) {
        if (IsText(n)) out->append(n.value());
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n != root && !n.next_sibling()) n = n.parent();
        // Climbing came back to root, so every descendant has been visited.
        if (n == root) break;
        n = n.next_sibling();
    }
}

// Markup that loads back to the same tree: a carriage return in text, and white space in an
// attribute value, are written as character references, since a parser would normalise them.
void AppendEscaped(std::string_view value, bool attribute, std::string* out) {
    for (char c : value) {
        switch (c) {
        case '&': *out += "&amp;"; break;
        case '<': *out += "&lt;"; break;
        // Inside a double-quoted attribute '>' needs no reference, while '"' would end the value,
        // so only attributes escape it.
        case '>': *out += attribute ? ">" : "&gt;"; break;
        case '"': *out += attribute ? "&quot;" : "\""; break;
        // A carriage return is a reference in both contexts, since a parser turns it into a line
        // feed anywhere; line feed and tab stay literal in text, where a parser keeps them.
        case '\r': *out += "&#13;"; break;
        case '\n': *out += attribute ? "&#10;" : "\n"; break;
        case '\t': *out += attribute ? "&#9;" : "\t"; break;
        default: *out += c;
        }
    }
}

void AppendAttribute(pugi::xml_attribute a, std::string* out) {
    *out += a.name();
    *out += "=\"";
    AppendEscaped(a.value(), true, out);
    *out += '"';
}

// The markup that opens a node; an element without children closes itself here.
void AppendOpening(pugi::xml_node n, std::string* out) {
    switch (n.type()) {
    // An element with no child of any kind, such as <e/>, closes itself here; AppendClosing tests
    // first_child the same way and writes nothing for it.
    case pugi::node_element:
        *out += '<';
        *out += n.name();
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            *out += ' ';
            AppendAttribute(a, out);
        }
        *out += n.first_child() ? ">" : "/>";
        break;
    case pugi::node_pcdata: AppendEscaped(n.value(), false, out); break;
    case pugi::node_cdata: *out += std::string("<![CDATA[") + n.value() + "]]>"; break;
    case pugi::node_comment: *out += std::string("<!--") + n.value() + "-->"; break;
    case pugi::node_pi:
        *out += std::string("<?") + n.name();
        // The space and value are written only when the value is nonempty, so <?p?> gets no
        // trailing space.
        if (*n.value()) *out += std::string(" ") + n.value();
        *out += "?>";
        break;
    case pugi::node_declaration:
        *out += "<?xml";
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            *out += ' ';
            AppendAttribute(a, out);
        }
        *out += "?>";
        break;
    // Any other type, the document node included, writes nothing; NodeMarkup writes a document
    // through its children.
    default: break;
    }
}

void AppendClosing(pugi::xml_node n, std::string* out) {
    if (n.type() == pugi::node_element && n.first_child()) *out += std::string("</") + n.name() + ">";
}

// Iterative, like every walk here: nesting is bounded only by the text's size.
void AppendMarkup(pugi::xml_node root, std::string* out) {
    AppendOpening(root, out);
    for (pugi::xml_node n = root.first_child(); n;) {
        AppendOpening(n, out);
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        // Each climb closes the element just left, so leaving three levels writes three closings.
        // The root's closing comes on the last climb, before the loop breaks.
        while (n != root && !n.next_sibling()) {
            n = n.parent();
            AppendClosing(n, out);
        }
        if (n == root) break;
        n = n.next_sibling();
    }
}

}  // namespace

std::u16string NodeText(const pugi::xpath_node& node, bool preserveWhiteSpace) {
    std::string text;
    // An attribute's value is never trimmed, whatever preserveWhiteSpace says.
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
        // Comments and processing instructions keep their value as is. For example, "<a>  x </a>"
        // reads as "x" unless white space is preserved.
        const bool trims = n.type() == pugi::node_element || n.type() == pugi::node_document || IsText(n);
        if (trims && !preserveWhiteSpace) return Utf8ToUtf16(Trimmed(text));
    }
    return Utf8ToUtf16(text);
}

std::u16string NodeMarkup(const pugi::xpath_node& node) {
    std::string markup;
    if (pugi::xml_attribute a = node.attribute()) {
        AppendAttribute(a, &markup);
    } else if (node.node().type() == pugi::node_document) {
        for (pugi::xml_node child = node.node().first_child(); child; child = child.next_sibling()) {
            AppendMarkup(child, &markup);
            markup += "\r\n";
        }
    } else if (node.node()) {
        AppendMarkup(node.node(), &markup);
    }
    return Utf8ToUtf16(markup);
}

}  // namespace hl::xml
