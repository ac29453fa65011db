// The node objects: elements, attributes, and every other kind of node.
#pragma once

#include "dom_node_ref.h"
#include "win32/msxml.h"

namespace hl::xml {

// A new object for `node` of `owner` (AddRef'd), answering the interface its kind has.
IXMLDOMNode* MakeNodeObject(const NodeRef& node, DomDocument* owner);

}  // namespace hl::xml
