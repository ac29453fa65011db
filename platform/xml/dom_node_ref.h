// A node of a loaded tree as the DOM objects hold it: the tree (kept alive) and pugixml's handle,
// which names an attribute together with its element.
#pragma once

#include <memory>

#include <pugixml.hpp>

#include "xml_load.h"

namespace hl::xml {

class DomDocument;

struct NodeRef {
    std::shared_ptr<const XmlTree> tree;
    pugi::xpath_node at;

    explicit operator bool() const { return tree && at; }
    bool IsAttribute() const { return static_cast<bool>(at.attribute()); }
    pugi::xml_node Node() const { return at.node(); }
    NodeRef With(pugi::xml_node n) const { return NodeRef{tree, pugi::xpath_node(n)}; }
};

}  // namespace hl::xml
