// The well-formedness rules pugixml leaves to its caller, checked on a tree parsed in place with
// neither references nor line ends translated, so every value still points at its source bytes.
#pragma once

#include <optional>
#include <string_view>

#include <pugixml.hpp>

#include "parse_errors.h"

namespace hl::xml {

// The pugixml options of that raw parse. As a fragment, the tree keeps text outside the root
// element and every top-level element, which the checks then refuse.
inline constexpr unsigned kRawParseOptions = pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi |
                                             pugi::parse_declaration | pugi::parse_doctype | pugi::parse_fragment;

// The first fault of the nodes in document order, else one of the top level, if any. `buffer` is
// where the tree was parsed in place (the parser has cut it into strings); `text` is what it held.
std::optional<ParseFault> FindWellFormednessFault(const pugi::xml_document& raw, const char* buffer,
                                                  std::string_view text);

}  // namespace hl::xml
