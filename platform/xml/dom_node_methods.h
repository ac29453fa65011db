// The IXMLDOMNode slots of every node object, forwarded to the shared node operations. A class
// built on it says which node it stands for and which document owns it.
#pragma once

#include "dom_node_ops.h"
#include "dom_object.h"

namespace hl::xml {

// Every slot calls the matching free operation with Ref(), and with Owner() when the answer is a
// node object or list, so a derived class only supplies those two. Slots that would change the
// tree null their out-pointer, if any, and return E_NOTIMPL through ReadOnlyDom, which also sets a
// description in the error information.
template <class Interface>
class NodeMethods : public DomObject<Interface> {
public:
    STDMETHODIMP get_nodeName(BSTR* name) override { return Guarded([&] { return GetNodeName(Ref(), name); }); }
    STDMETHODIMP get_nodeValue(VARIANT* value) override {
        return Guarded([&] { return GetNodeValue(Ref(), value); });
    }
    STDMETHODIMP put_nodeValue(VARIANT) override { return ReadOnlyDom(IID_IXMLDOMNode); }
    STDMETHODIMP get_nodeType(DOMNodeType* type) override { return GetNodeType(Ref(), type); }
    // An attribute, or a node with no parent, gives S_FALSE and null.
    STDMETHODIMP get_parentNode(IXMLDOMNode** parent) override {
        return Guarded([&] { return GetParentNode(Ref(), Owner(), parent); });
    }
    STDMETHODIMP get_childNodes(IXMLDOMNodeList** childList) override {
        return Guarded([&] { return GetChildNodes(Ref(), Owner(), childList); });
    }
    STDMETHODIMP get_firstChild(IXMLDOMNode** firstChild) override {
        return Guarded([&] { return GetFirstChild(Ref(), Owner(), firstChild); });
    }
    STDMETHODIMP get_lastChild(IXMLDOMNode** lastChild) override {
        return Guarded([&] { return GetLastChild(Ref(), Owner(), lastChild); });
    }
    STDMETHODIMP get_previousSibling(IXMLDOMNode** previousSibling) override {
        return Guarded([&] { return GetPreviousSibling(Ref(), Owner(), previousSibling); });
    }
    STDMETHODIMP get_nextSibling(IXMLDOMNode** nextSibling) override {
        return Guarded([&] { return GetNextSibling(Ref(), Owner(), nextSibling); });
    }
    // Only elements get a map; other nodes give S_FALSE and null.
    STDMETHODIMP get_attributes(IXMLDOMNamedNodeMap** attributeMap) override {
        return Guarded([&] { return GetAttributes(Ref(), Owner(), attributeMap); });
    }
    // Nulling the out-pointer first means a caller that ignores the failure code still finds null,
    // not a stale pointer.
    STDMETHODIMP insertBefore(IXMLDOMNode*, VARIANT, IXMLDOMNode** outNewChild) override {
        if (outNewChild) *outNewChild = nullptr;
        return ReadOnlyDom(IID_IXMLDOMNode);
    }
    STDMETHODIMP replaceChild(IXMLDOMNode*, IXMLDOMNode*, IXMLDOMNode** outOldChild) override {
        if (outOldChild) *outOldChild = nullptr;
        return ReadOnlyDom(IID_IXMLDOMNode);
    }
    STDMETHODIMP removeChild(IXMLDOMNode*, IXMLDOMNode** oldChild) override {
        if (oldChild) *oldChild = nullptr;
        return ReadOnlyDom(IID_IXMLDOMNode);
    }
    STDMETHODIMP appendChild(IXMLDOMNode*, IXMLDOMNode** outNewChild) override {
        if (outNewChild) *outNewChild = nullptr;
        return ReadOnlyDom(IID_IXMLDOMNode);
    }
    STDMETHODIMP hasChildNodes(VARIANT_BOOL* hasChild) override { return HasChildNodes(Ref(), hasChild); }
    // The document node itself gives S_FALSE and null; any other node hands back Owner() as
    // IXMLDOMDocument.
    STDMETHODIMP get_ownerDocument(IXMLDOMDocument** document) override {
        return GetOwnerDocument(Ref(), Owner(), document);
    }
    STDMETHODIMP cloneNode(VARIANT_BOOL, IXMLDOMNode** cloneRoot) override {
        if (cloneRoot) *cloneRoot = nullptr;
        return ReadOnlyDom(IID_IXMLDOMNode);
    }
    STDMETHODIMP get_nodeTypeString(BSTR* nodeType) override {
        return Guarded([&] { return GetNodeTypeString(Ref(), nodeType); });
    }
    STDMETHODIMP get_text(BSTR* text) override { return Guarded([&] { return GetText(Ref(), text); }); }
    STDMETHODIMP put_text(BSTR) override { return ReadOnlyDom(IID_IXMLDOMNode); }
    // Every node is reported as specified and without a schema definition, whatever its source.
    STDMETHODIMP get_specified(VARIANT_BOOL* isSpecified) override { return OutBool(true, isSpecified); }
    STDMETHODIMP get_definition(IXMLDOMNode** definitionNode) override {
        return OutNull(reinterpret_cast<void**>(definitionNode));
    }
    // No data types are kept, so the typed value is the same string the node value gives, or
    // VT_NULL for elements and the document.
    STDMETHODIMP get_nodeTypedValue(VARIANT* typedValue) override {
        return Guarded([&] { return GetNodeValue(Ref(), typedValue); });
    }
    STDMETHODIMP put_nodeTypedValue(VARIANT) override { return ReadOnlyDom(IID_IXMLDOMNode); }
    // VT_NULL with S_FALSE reads as an untyped node.
    STDMETHODIMP get_dataType(VARIANT* dataTypeName) override {
        if (!dataTypeName) return E_POINTER;
        VariantInit(dataTypeName);
        dataTypeName->vt = VT_NULL;
        return S_FALSE;
    }
    STDMETHODIMP put_dataType(BSTR) override { return ReadOnlyDom(IID_IXMLDOMNode); }
    STDMETHODIMP get_xml(BSTR* xmlString) override { return Guarded([&] { return GetXml(Ref(), xmlString); }); }
    // Transforms return E_NOTIMPL without the error description the read-only slots set.
    STDMETHODIMP transformNode(IXMLDOMNode*, BSTR* xmlString) override {
        if (xmlString) *xmlString = nullptr;
        return E_NOTIMPL;
    }
    // The query runs from this node. Hits come back in document order, and a bad query fails with
    // E_FAIL and pugixml's reason in the error information.
    STDMETHODIMP selectNodes(BSTR queryString, IXMLDOMNodeList** resultList) override {
        return Guarded([&] { return SelectNodes(Ref(), Owner(), queryString, resultList); });
    }
    // The first hit, or S_FALSE and null when the query finds nothing.
    STDMETHODIMP selectSingleNode(BSTR queryString, IXMLDOMNode** resultNode) override {
        return Guarded([&] { return SelectSingleNode(Ref(), Owner(), queryString, resultNode); });
    }
    STDMETHODIMP get_parsed(VARIANT_BOOL* isParsed) override { return OutBool(true, isParsed); }
    STDMETHODIMP get_namespaceURI(BSTR* namespaceURI) override {
        return Guarded([&] { return GetNamespaceUri(Ref(), namespaceURI); });
    }
    STDMETHODIMP get_prefix(BSTR* prefixString) override {
        return Guarded([&] { return GetPrefix(Ref(), prefixString); });
    }
    // Processing instructions also have a base name, their target; other nodes without a qualified
    // name give the empty string.
    STDMETHODIMP get_baseName(BSTR* nameString) override {
        return Guarded([&] { return GetBaseName(Ref(), nameString); });
    }
    STDMETHODIMP transformNodeToObject(IXMLDOMNode*, VARIANT) override { return E_NOTIMPL; }

protected:
    // The node this object stands for, and the document it came from.
    virtual NodeRef Ref() = 0;
    // The document returns itself; every other node object returns the document it holds a
    // reference on.
    virtual DomDocument* Owner() = 0;
};

}  // namespace hl::xml
