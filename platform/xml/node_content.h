// What a node reads as: its text (MSXML's text property) and its markup (the xml property).
#pragma once

#include <string>

#include <pugixml.hpp>

namespace hl::xml {

// Text and CDATA of the node and all its descendants, in document order. Unless white space is
// preserved, the result loses its leading and trailing white space, as MSXML's text does.
std::u16string NodeText(const pugi::xpath_node& node, bool preserveWhiteSpace);

// The node as markup, without added indentation. A document gives each top-level node followed
// by "\r\n", as MSXML writes it.
std::u16string NodeMarkup(const pugi::xpath_node& node);

}  // namespace hl::xml
