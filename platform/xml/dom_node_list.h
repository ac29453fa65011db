// Node lists: the children of a node, or what selectNodes found, in document order; and the
// indexed, cursor-walked sequence that lists and attribute maps share.
#pragma once

#include <mutex>
#include <vector>

#include "dom_node_ref.h"
#include "win32/atlbase.h"
#include "win32/msxml.h"

namespace hl::xml {

class NodeSequence {
public:
    NodeSequence(std::vector<NodeRef> items, DomDocument* owner);
    // An index out of range gives S_FALSE and null.
    HRESULT Item(LONG index, IXMLDOMNode** out);
    HRESULT Length(LONG* out) const;
    // The item at the cursor, which then moves on; S_FALSE and null past the end.
    HRESULT Next(IXMLDOMNode** out);
    HRESULT Reset();
    const std::vector<NodeRef>& Items() const { return m_items; }

private:
    const std::vector<NodeRef> m_items;
    CComPtr<DomDocument> m_owner;
    std::mutex m_lock;
    size_t m_next = 0;
};

IXMLDOMNodeList* MakeNodeList(std::vector<NodeRef> items, DomDocument* owner);

}  // namespace hl::xml
