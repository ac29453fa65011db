// The IXMLDOMNode operations, shared by the document, element, attribute and other node objects.
// `owner` is the document the node came from.
#pragma once

#include "dom_node_ref.h"
#include "win32/msxml.h"

namespace hl::xml {

// The COM object for a node (an element answers IXMLDOMElement, an attribute IXMLDOMAttribute);
// the owner itself for its own document node. An empty ref gives S_FALSE and null.
HRESULT OutNode(const NodeRef& node, DomDocument* owner, IXMLDOMNode** out);

HRESULT GetNodeName(const NodeRef& node, BSTR* out);
HRESULT GetNodeValue(const NodeRef& node, VARIANT* out);
HRESULT GetNodeType(const NodeRef& node, DOMNodeType* out);
HRESULT GetNodeTypeString(const NodeRef& node, BSTR* out);
HRESULT GetParentNode(const NodeRef& node, DomDocument* owner, IXMLDOMNode** out);
HRESULT GetChildNodes(const NodeRef& node, DomDocument* owner, IXMLDOMNodeList** out);
HRESULT GetFirstChild(const NodeRef& node, DomDocument* owner, IXMLDOMNode** out);
HRESULT GetLastChild(const NodeRef& node, DomDocument* owner, IXMLDOMNode** out);
HRESULT GetPreviousSibling(const NodeRef& node, DomDocument* owner, IXMLDOMNode** out);
HRESULT GetNextSibling(const NodeRef& node, DomDocument* owner, IXMLDOMNode** out);
HRESULT GetAttributes(const NodeRef& node, DomDocument* owner, IXMLDOMNamedNodeMap** out);
HRESULT HasChildNodes(const NodeRef& node, VARIANT_BOOL* out);
HRESULT GetOwnerDocument(const NodeRef& node, DomDocument* owner, IXMLDOMDocument** out);
HRESULT GetText(const NodeRef& node, BSTR* out);
HRESULT GetXml(const NodeRef& node, BSTR* out);
HRESULT SelectNodes(const NodeRef& node, DomDocument* owner, BSTR query, IXMLDOMNodeList** out);
HRESULT SelectSingleNode(const NodeRef& node, DomDocument* owner, BSTR query, IXMLDOMNode** out);
HRESULT GetNamespaceUri(const NodeRef& node, BSTR* out);
HRESULT GetPrefix(const NodeRef& node, BSTR* out);
HRESULT GetBaseName(const NodeRef& node, BSTR* out);

// The answer of the methods that would change a document: this DOM is read-only.
HRESULT ReadOnlyDom(REFIID iid);

}  // namespace hl::xml
