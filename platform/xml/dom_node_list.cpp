/*
 * NodeSequence serves a fixed vector of node refs by index or by cursor, holding a reference on
 * the owning document. DomNodeList forwards each IXMLDOMNodeList slot to it, and MakeNodeList is
 * how callers get one. Each Item call wraps its ref in a new COM object through OutNode.
 */
#include "dom_node_list.h"

#include "dom_document.h"
#include "dom_node_ops.h"
#include "dom_object.h"

namespace hl::xml {

NodeSequence::NodeSequence(std::vector<NodeRef> items, DomDocument* owner)
    : m_items(std::move(items)), m_owner(owner) {}

HRESULT NodeSequence::Item(LONG index, IXMLDOMNode** out) {
    return Guarded([&]() -> HRESULT {
        if (!out) return E_POINTER;
        *out = nullptr;
        // With three items, index 3 or -1 gives S_FALSE and a null node.
        if (index < 0 || static_cast<size_t>(index) >= m_items.size()) return S_FALSE;
        return OutNode(m_items[static_cast<size_t>(index)], m_owner, out);
    });
}

HRESULT NodeSequence::Length(LONG* out) const {
    if (!out) return E_POINTER;
    *out = static_cast<LONG>(m_items.size());
    return S_OK;
}

HRESULT NodeSequence::Next(IXMLDOMNode** out) {
    if (!out) return E_POINTER;
    // Only the cursor is read and moved under the lock; Item runs outside it. The cursor stops at
    // the size, so once past the end every Next asks for that index and gets S_FALSE.
    size_t index;
    {
        std::lock_guard<std::mutex> g(m_lock);
        index = m_next;
        if (m_next < m_items.size()) ++m_next;
    }
    return Item(static_cast<LONG>(index), out);
}

HRESULT NodeSequence::Reset() {
    std::lock_guard<std::mutex> g(m_lock);
    m_next = 0;
    return S_OK;
}

namespace {

class DomNodeList final : public DomObject<IXMLDOMNodeList> {
public:
    DomNodeList(std::vector<NodeRef> items, DomDocument* owner) : m_nodes(std::move(items), owner) {}

    STDMETHODIMP get_item(LONG index, IXMLDOMNode** listItem) override { return m_nodes.Item(index, listItem); }
    STDMETHODIMP get_length(LONG* listLength) override { return m_nodes.Length(listLength); }
    STDMETHODIMP nextNode(IXMLDOMNode** nextItem) override { return m_nodes.Next(nextItem); }
    STDMETHODIMP reset() override { return m_nodes.Reset(); }
    // No enumerator is offered; callers walk with nextNode or get_item.
    STDMETHODIMP get__newEnum(IUnknown** ppUnk) override {
        if (ppUnk) *ppUnk = nullptr;
        return E_NOTIMPL;
    }

private:
    void* Interface(REFIID riid) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IXMLDOMNodeList)
            return static_cast<IXMLDOMNodeList*>(this);
        return nullptr;
    }

    NodeSequence m_nodes;
};

}  // namespace

IXMLDOMNodeList* MakeNodeList(std::vector<NodeRef> items, DomDocument* owner) {
    return new DomNodeList(std::move(items), owner);
}

}  // namespace hl::xml
