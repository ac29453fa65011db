/*
 * Builds the COM objects that stand for nodes. MakeNodeObject picks an attribute, element or plain
 * class from the ref's kind, and each object keeps its NodeRef, and so its tree, plus a counted
 * reference on the owning document. Node slots come from NodeMethods; these classes add the
 * element and attribute interfaces, and each Interface lists the IIDs it answers to. Every request
 * makes a new object, so two lookups of one node give two objects.
 */
#include "dom_nodes.h"

#include "dom_document.h"
#include "dom_node_methods.h"
#include "hl/strings.h"
#include "win32/atlbase.h"

namespace hl::xml {
namespace {

// What every node object holds: its node and a reference on its document.
template <class Interface>
class NodeObject : public NodeMethods<Interface> {
public:
    NodeObject(const NodeRef& node, DomDocument* owner) : m_node(node), m_owner(owner) {}

protected:
    NodeRef Ref() override { return m_node; }
    DomDocument* Owner() override { return m_owner; }

    NodeRef m_node;
    // Keeps the document alive for as long as the node object lives.
    CComPtr<DomDocument> m_owner;
};

// Text, CDATA, comments, processing instructions, the declaration, the doctype and the document
// node of an older tree all land here, answering IXMLDOMNode only.
class DomPlainNode final : public NodeObject<IXMLDOMNode> {
public:
    using NodeObject::NodeObject;

private:
    void* Interface(REFIID riid) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IXMLDOMNode)
            return static_cast<IXMLDOMNode*>(this);
        return nullptr;
    }
};

class DomElement final : public NodeObject<IXMLDOMElement> {
public:
    using NodeObject::NodeObject;

    STDMETHODIMP get_tagName(BSTR* tagName) override { return GetNodeName(m_node, tagName); }
    STDMETHODIMP getAttribute(BSTR name, VARIANT* value) override {
        return Guarded([&]() -> HRESULT {
            if (!value) return E_POINTER;
            // Initialised before the name check so even the E_INVALIDARG return leaves a valid
            // VARIANT.
            VariantInit(value);
            if (!name) return E_INVALIDARG;
            // The name is matched exactly as written, prefix included: "p:id" does not find an
            // attribute written "id".
            const pugi::xml_attribute a = m_node.Node().attribute(Utf16ToUtf8(name).c_str());
            if (!a) {
                value->vt = VT_NULL;
                return S_FALSE;
            }
            const std::u16string text = Utf8ToUtf16(a.value());
            BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (!copy) return E_OUTOFMEMORY;
            value->vt = VT_BSTR;
            value->bstrVal = copy;
            return S_OK;
        });
    }
    STDMETHODIMP setAttribute(BSTR, VARIANT) override { return ReadOnlyDom(IID_IXMLDOMElement); }
    STDMETHODIMP removeAttribute(BSTR) override { return ReadOnlyDom(IID_IXMLDOMElement); }
    STDMETHODIMP getAttributeNode(BSTR name, IXMLDOMAttribute** attributeNode) override {
        return Guarded([&]() -> HRESULT {
            if (!attributeNode) return E_POINTER;
            *attributeNode = nullptr;
            if (!name) return E_INVALIDARG;
            const pugi::xml_node element = m_node.Node();
            const pugi::xml_attribute a = element.attribute(Utf16ToUtf8(name).c_str());
            if (!a) return S_FALSE;
            CComPtr<IXMLDOMNode> node;
            // The ref pairs the attribute with its element, which namespace lookups on the
            // attribute later climb from.
            node.p = MakeNodeObject(NodeRef{m_node.tree, pugi::xpath_node(a, element)}, m_owner);
            // MakeNodeObject gives a DomAttribute for an attribute ref, so this asks for an
            // interface that object lists.
            return node->QueryInterface(IID_IXMLDOMAttribute, reinterpret_cast<void**>(attributeNode));
        });
    }
    STDMETHODIMP setAttributeNode(IXMLDOMAttribute*, IXMLDOMAttribute** attributeNode) override {
        if (attributeNode) *attributeNode = nullptr;
        return ReadOnlyDom(IID_IXMLDOMElement);
    }
    STDMETHODIMP removeAttributeNode(IXMLDOMAttribute*, IXMLDOMAttribute** attributeNode) override {
        if (attributeNode) *attributeNode = nullptr;
        return ReadOnlyDom(IID_IXMLDOMElement);
    }
    // Unlike the read-only slots, this sets no error description.
    STDMETHODIMP getElementsByTagName(BSTR tagName, IXMLDOMNodeList** resultList) override {
        if (resultList) *resultList = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP normalize() override { return ReadOnlyDom(IID_IXMLDOMElement); }

private:
    void* Interface(REFIID riid) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IXMLDOMNode || riid == IID_IXMLDOMElement)
            return static_cast<IXMLDOMElement*>(this);
        return nullptr;
    }
};

class DomAttribute final : public NodeObject<IXMLDOMAttribute> {
public:
    using NodeObject::NodeObject;

    STDMETHODIMP get_name(BSTR* attributeName) override {
        return Guarded([&] { return GetNodeName(m_node, attributeName); });
    }
    STDMETHODIMP get_value(VARIANT* attributeValue) override {
        // Same text as nodeValue on the attribute, as a VT_BSTR.
        return Guarded([&] { return GetNodeValue(m_node, attributeValue); });
    }
    STDMETHODIMP put_value(VARIANT) override { return ReadOnlyDom(IID_IXMLDOMAttribute); }

private:
    void* Interface(REFIID riid) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IXMLDOMNode ||
            riid == IID_IXMLDOMAttribute)
            return static_cast<IXMLDOMAttribute*>(this);
        return nullptr;
    }
};

}  // namespace

IXMLDOMNode* MakeNodeObject(const NodeRef& node, DomDocument* owner) {
    if (node.IsAttribute()) return new DomAttribute(node, owner);
    if (node.Node().type() == pugi::node_element) return new DomElement(node, owner);
    return new DomPlainNode(node, owner);
}

}  // namespace hl::xml
