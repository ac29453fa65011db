/*
 * Presents an element's attributes as a read-only IXMLDOMNamedNodeMap. At construction the
 * attributes are captured in document order as NodeRefs sharing the element's tree, and a
 * NodeSequence handles indexing, length and iteration over them. Lookup by name scans the captured
 * list and hands the match out through the same sequence. Calls that would change the map are
 * refused as a read-only DOM, and qualified lookup and enumeration return E_NOTIMPL.
 */
#include "dom_attribute_map.h"

#include <vector>

#include "dom_document.h"
#include "dom_node_list.h"
#include "dom_node_ops.h"
#include "dom_object.h"
#include "hl/strings.h"

namespace hl::xml {
namespace {

// Each NodeRef keeps the element's tree pointer, so the captured attributes stay usable even after
// the owning document loads new text.
std::vector<NodeRef> AttributesOf(const NodeRef& element) {
    std::vector<NodeRef> attributes;
    for (pugi::xml_attribute a = element.Node().first_attribute(); a; a = a.next_attribute())
        attributes.push_back(NodeRef{element.tree, pugi::xpath_node(a, element.Node())});
    return attributes;
}

class DomAttributeMap final : public DomObject<IXMLDOMNamedNodeMap> {
public:
    DomAttributeMap(const NodeRef& element, DomDocument* owner) : m_attributes(AttributesOf(element), owner) {}

    STDMETHODIMP getNamedItem(BSTR name, IXMLDOMNode** namedItem) override {
        return Guarded([&]() -> HRESULT {
            if (!namedItem) return E_POINTER;
            *namedItem = nullptr;
            if (!name) return E_INVALIDARG;
            // Compared as UTF-8 against the pugixml attribute name, exactly and case-sensitively;
            // the first match in document order is returned.
            const std::string wanted = Utf16ToUtf8(name);
            const std::vector<NodeRef>& items = m_attributes.Items();
            for (size_t i = 0; i < items.size(); ++i)
                if (wanted == items[i].at.attribute().name()) return m_attributes.Item(static_cast<LONG>(i), namedItem);
            // A missing name is not an error: S_FALSE with a null result.
            return S_FALSE;
        });
    }
    STDMETHODIMP setNamedItem(IXMLDOMNode*, IXMLDOMNode** nameItem) override {
        if (nameItem) *nameItem = nullptr;
        return ReadOnlyDom(IID_IXMLDOMNamedNodeMap);
    }
    STDMETHODIMP removeNamedItem(BSTR, IXMLDOMNode** namedItem) override {
        if (namedItem) *namedItem = nullptr;
        return ReadOnlyDom(IID_IXMLDOMNamedNodeMap);
    }
    STDMETHODIMP get_item(LONG index, IXMLDOMNode** listItem) override { return m_attributes.Item(index, listItem); }
    STDMETHODIMP get_length(LONG* listLength) override { return m_attributes.Length(listLength); }
    STDMETHODIMP getQualifiedItem(BSTR, BSTR, IXMLDOMNode** qualifiedItem) override {
        if (qualifiedItem) *qualifiedItem = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP removeQualifiedItem(BSTR, BSTR, IXMLDOMNode** qualifiedItem) override {
        if (qualifiedItem) *qualifiedItem = nullptr;
        return ReadOnlyDom(IID_IXMLDOMNamedNodeMap);
    }
    STDMETHODIMP nextNode(IXMLDOMNode** nextItem) override { return m_attributes.Next(nextItem); }
    STDMETHODIMP reset() override { return m_attributes.Reset(); }
    STDMETHODIMP get__newEnum(IUnknown** ppUnk) override {
        if (ppUnk) *ppUnk = nullptr;
        return E_NOTIMPL;
    }

private:
    void* Interface(REFIID riid) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IXMLDOMNamedNodeMap)
            return static_cast<IXMLDOMNamedNodeMap*>(this);
        return nullptr;
    }

    NodeSequence m_attributes;
};

}  // namespace

IXMLDOMNamedNodeMap* MakeAttributeMap(const NodeRef& element, DomDocument* owner) {
    return new DomAttributeMap(element, owner);
}

}  // namespace hl::xml
