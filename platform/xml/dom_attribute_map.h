// The attributes of an element as a named node map.
#pragma once

#include "dom_node_ref.h"
#include "win32/msxml.h"

namespace hl::xml {

IXMLDOMNamedNodeMap* MakeAttributeMap(const NodeRef& element, DomDocument* owner);

}  // namespace hl::xml
