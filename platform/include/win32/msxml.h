// The XML DOM as MSXML offers it through COM: the document class, and the node, element,
// attribute, node-list, attribute-map and parse-error interfaces in their slot order.
//
// Behaviour of this implementation:
// - loadXML reads the text as it stands (an encoding declaration is ignored: the text already is
//   UTF-16) and answers S_OK with VARIANT_TRUE, or S_FALSE with VARIANT_FALSE and a parse error
//   whose errorCode, reason, line, linepos, filepos and srcText describe the first fault.
// - A document type declaration is refused as a parse error ("DTD is prohibited."), so no entity
//   is ever declared, expanded or fetched; only the five predefined entities and character
//   references are read. Nothing external is loaded: load() of a URL or file is not offered.
// - A text longer than XML_MAX_DOCUMENT_CHARACTERS UTF-16 units is refused as a parse error.
// - selectSingleNode and selectNodes evaluate XPath 1.0 over names as written ("soap:Envelope"
//   matches that qualified name; no namespace mapping is applied). The selection language
//   "XSLPattern" is accepted by setProperty and evaluated as XPath too. A query that is not valid
//   XPath gives E_FAIL with the reason in the thread's error information.
// - text is the concatenation of all descendant text and CDATA; unless preserveWhiteSpace is set,
//   text made only of white space is dropped when loading and the result is trimmed of leading
//   and trailing white space, as MSXML does.
// - The DOM is read-only: methods that change a document answer E_NOTIMPL.
#pragma once

#include "win32/com.h"

#define XML_MAX_DOCUMENT_CHARACTERS (16u * 1024u * 1024u)

extern "C" {
extern const CLSID CLSID_DOMDocument;    // {2933BF90-7B36-11D2-B20E-00C04F983E60}
extern const CLSID CLSID_DOMDocument30;  // {F5078F32-C551-11D3-89B9-0000F81FE221}
extern const CLSID CLSID_DOMDocument60;  // {88D96A05-F192-11D4-A65F-0040963251E5}

extern const IID IID_IXMLDOMNode;          // {2933BF80-7B36-11D2-B20E-00C04F983E60}
extern const IID IID_IXMLDOMDocument;      // {2933BF81-7B36-11D2-B20E-00C04F983E60}
extern const IID IID_IXMLDOMNodeList;      // {2933BF82-7B36-11D2-B20E-00C04F983E60}
extern const IID IID_IXMLDOMNamedNodeMap;  // {2933BF83-7B36-11D2-B20E-00C04F983E60}
extern const IID IID_IXMLDOMAttribute;     // {2933BF85-7B36-11D2-B20E-00C04F983E60}
extern const IID IID_IXMLDOMElement;       // {2933BF86-7B36-11D2-B20E-00C04F983E60}
extern const IID IID_IXMLDOMDocument2;     // {2933BF95-7B36-11D2-B20E-00C04F983E60}
extern const IID IID_IXMLDOMParseError;    // {3EFAA426-272F-11D2-836F-0000F87A7782}
}

typedef enum tagDOMNodeType {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_ENTITY_REFERENCE = 5,
    NODE_ENTITY = 6,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
    NODE_DOCUMENT_TYPE = 10,
    NODE_DOCUMENT_FRAGMENT = 11,
    NODE_NOTATION = 12
} DOMNodeType;

interface IXMLDOMDocument;
interface IXMLDOMNodeList;
interface IXMLDOMNamedNodeMap;
interface IXMLDOMElement;
interface IXMLDOMAttribute;
interface IXMLDOMParseError;
// Interfaces that only appear in slots this implementation does not fill.
interface IXMLDOMDocumentType;
interface IXMLDOMImplementation;
interface IXMLDOMDocumentFragment;
interface IXMLDOMText;
interface IXMLDOMComment;
interface IXMLDOMCDATASection;
interface IXMLDOMProcessingInstruction;
interface IXMLDOMEntityReference;
interface IXMLDOMSchemaCollection;

interface IXMLDOMNode : public IDispatch {
    STDMETHOD(get_nodeName)(BSTR* name) PURE;
    STDMETHOD(get_nodeValue)(VARIANT* value) PURE;
    STDMETHOD(put_nodeValue)(VARIANT value) PURE;
    STDMETHOD(get_nodeType)(DOMNodeType* type) PURE;
    STDMETHOD(get_parentNode)(IXMLDOMNode** parent) PURE;
    STDMETHOD(get_childNodes)(IXMLDOMNodeList** childList) PURE;
    STDMETHOD(get_firstChild)(IXMLDOMNode** firstChild) PURE;
    STDMETHOD(get_lastChild)(IXMLDOMNode** lastChild) PURE;
    STDMETHOD(get_previousSibling)(IXMLDOMNode** previousSibling) PURE;
    STDMETHOD(get_nextSibling)(IXMLDOMNode** nextSibling) PURE;
    STDMETHOD(get_attributes)(IXMLDOMNamedNodeMap** attributeMap) PURE;
    STDMETHOD(insertBefore)(IXMLDOMNode* newChild, VARIANT refChild, IXMLDOMNode** outNewChild) PURE;
    STDMETHOD(replaceChild)(IXMLDOMNode* newChild, IXMLDOMNode* oldChild, IXMLDOMNode** outOldChild) PURE;
    STDMETHOD(removeChild)(IXMLDOMNode* childNode, IXMLDOMNode** oldChild) PURE;
    STDMETHOD(appendChild)(IXMLDOMNode* newChild, IXMLDOMNode** outNewChild) PURE;
    STDMETHOD(hasChildNodes)(VARIANT_BOOL* hasChild) PURE;
    STDMETHOD(get_ownerDocument)(IXMLDOMDocument** DOMDocument) PURE;
    STDMETHOD(cloneNode)(VARIANT_BOOL deep, IXMLDOMNode** cloneRoot) PURE;
    STDMETHOD(get_nodeTypeString)(BSTR* nodeType) PURE;
    STDMETHOD(get_text)(BSTR* text) PURE;
    STDMETHOD(put_text)(BSTR text) PURE;
    STDMETHOD(get_specified)(VARIANT_BOOL* isSpecified) PURE;
    STDMETHOD(get_definition)(IXMLDOMNode** definitionNode) PURE;
    STDMETHOD(get_nodeTypedValue)(VARIANT* typedValue) PURE;
    STDMETHOD(put_nodeTypedValue)(VARIANT typedValue) PURE;
    STDMETHOD(get_dataType)(VARIANT* dataTypeName) PURE;
    STDMETHOD(put_dataType)(BSTR dataTypeName) PURE;
    STDMETHOD(get_xml)(BSTR* xmlString) PURE;
    STDMETHOD(transformNode)(IXMLDOMNode* stylesheet, BSTR* xmlString) PURE;
    STDMETHOD(selectNodes)(BSTR queryString, IXMLDOMNodeList** resultList) PURE;
    STDMETHOD(selectSingleNode)(BSTR queryString, IXMLDOMNode** resultNode) PURE;
    STDMETHOD(get_parsed)(VARIANT_BOOL* isParsed) PURE;
    STDMETHOD(get_namespaceURI)(BSTR* namespaceURI) PURE;
    STDMETHOD(get_prefix)(BSTR* prefixString) PURE;
    STDMETHOD(get_baseName)(BSTR* nameString) PURE;
    STDMETHOD(transformNodeToObject)(IXMLDOMNode* stylesheet, VARIANT outputObject) PURE;
};

interface IXMLDOMNodeList : public IDispatch {
    STDMETHOD(get_item)(LONG index, IXMLDOMNode** listItem) PURE;
    STDMETHOD(get_length)(LONG* listLength) PURE;
    STDMETHOD(nextNode)(IXMLDOMNode** nextItem) PURE;
    STDMETHOD(reset)() PURE;
    STDMETHOD(get__newEnum)(IUnknown** ppUnk) PURE;
};

interface IXMLDOMNamedNodeMap : public IDispatch {
    STDMETHOD(getNamedItem)(BSTR name, IXMLDOMNode** namedItem) PURE;
    STDMETHOD(setNamedItem)(IXMLDOMNode* newItem, IXMLDOMNode** nameItem) PURE;
    STDMETHOD(removeNamedItem)(BSTR name, IXMLDOMNode** namedItem) PURE;
    STDMETHOD(get_item)(LONG index, IXMLDOMNode** listItem) PURE;
    STDMETHOD(get_length)(LONG* listLength) PURE;
    STDMETHOD(getQualifiedItem)(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** qualifiedItem) PURE;
    STDMETHOD(removeQualifiedItem)(BSTR baseName, BSTR namespaceURI, IXMLDOMNode** qualifiedItem) PURE;
    STDMETHOD(nextNode)(IXMLDOMNode** nextItem) PURE;
    STDMETHOD(reset)() PURE;
    STDMETHOD(get__newEnum)(IUnknown** ppUnk) PURE;
};

interface IXMLDOMAttribute : public IXMLDOMNode {
    STDMETHOD(get_name)(BSTR* attributeName) PURE;
    STDMETHOD(get_value)(VARIANT* attributeValue) PURE;
    STDMETHOD(put_value)(VARIANT attributeValue) PURE;
};

interface IXMLDOMElement : public IXMLDOMNode {
    STDMETHOD(get_tagName)(BSTR* tagName) PURE;
    // Present: S_OK and a VT_BSTR. Absent: S_FALSE and VT_NULL.
    STDMETHOD(getAttribute)(BSTR name, VARIANT* value) PURE;
    STDMETHOD(setAttribute)(BSTR name, VARIANT value) PURE;
    STDMETHOD(removeAttribute)(BSTR name) PURE;
    STDMETHOD(getAttributeNode)(BSTR name, IXMLDOMAttribute** attributeNode) PURE;
    STDMETHOD(setAttributeNode)(IXMLDOMAttribute* DOMAttribute, IXMLDOMAttribute** attributeNode) PURE;
    STDMETHOD(removeAttributeNode)(IXMLDOMAttribute* DOMAttribute, IXMLDOMAttribute** attributeNode) PURE;
    STDMETHOD(getElementsByTagName)(BSTR tagName, IXMLDOMNodeList** resultList) PURE;
    STDMETHOD(normalize)() PURE;
};

interface IXMLDOMParseError : public IDispatch {
    STDMETHOD(get_errorCode)(LONG* errorCode) PURE;
    STDMETHOD(get_url)(BSTR* urlString) PURE;
    STDMETHOD(get_reason)(BSTR* reasonString) PURE;
    STDMETHOD(get_srcText)(BSTR* sourceString) PURE;
    STDMETHOD(get_line)(LONG* lineNumber) PURE;
    STDMETHOD(get_linepos)(LONG* linePosition) PURE;
    STDMETHOD(get_filepos)(LONG* filePosition) PURE;
};

interface IXMLDOMDocument : public IXMLDOMNode {
    STDMETHOD(get_doctype)(IXMLDOMDocumentType** documentType) PURE;
    STDMETHOD(get_implementation)(IXMLDOMImplementation** impl) PURE;
    STDMETHOD(get_documentElement)(IXMLDOMElement** DOMElement) PURE;
    STDMETHOD(putref_documentElement)(IXMLDOMElement* DOMElement) PURE;
    STDMETHOD(createElement)(BSTR tagName, IXMLDOMElement** element) PURE;
    STDMETHOD(createDocumentFragment)(IXMLDOMDocumentFragment** docFrag) PURE;
    STDMETHOD(createTextNode)(BSTR data, IXMLDOMText** text) PURE;
    STDMETHOD(createComment)(BSTR data, IXMLDOMComment** comment) PURE;
    STDMETHOD(createCDATASection)(BSTR data, IXMLDOMCDATASection** cdata) PURE;
    STDMETHOD(createProcessingInstruction)(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi) PURE;
    STDMETHOD(createAttribute)(BSTR name, IXMLDOMAttribute** attribute) PURE;
    STDMETHOD(createEntityReference)(BSTR name, IXMLDOMEntityReference** entityRef) PURE;
    STDMETHOD(getElementsByTagName)(BSTR tagName, IXMLDOMNodeList** resultList) PURE;
    STDMETHOD(createNode)(VARIANT Type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) PURE;
    STDMETHOD(nodeFromID)(BSTR idString, IXMLDOMNode** node) PURE;
    STDMETHOD(load)(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) PURE;
    STDMETHOD(get_readyState)(LONG* value) PURE;
    STDMETHOD(get_parseError)(IXMLDOMParseError** errorObj) PURE;
    STDMETHOD(get_url)(BSTR* urlString) PURE;
    STDMETHOD(get_async)(VARIANT_BOOL* isAsync) PURE;
    STDMETHOD(put_async)(VARIANT_BOOL isAsync) PURE;
    STDMETHOD(abort)() PURE;
    STDMETHOD(loadXML)(BSTR bstrXML, VARIANT_BOOL* isSuccessful) PURE;
    STDMETHOD(save)(VARIANT destination) PURE;
    STDMETHOD(get_validateOnParse)(VARIANT_BOOL* isValidating) PURE;
    STDMETHOD(put_validateOnParse)(VARIANT_BOOL isValidating) PURE;
    STDMETHOD(get_resolveExternals)(VARIANT_BOOL* isResolving) PURE;
    STDMETHOD(put_resolveExternals)(VARIANT_BOOL isResolving) PURE;
    STDMETHOD(get_preserveWhiteSpace)(VARIANT_BOOL* isPreserving) PURE;
    STDMETHOD(put_preserveWhiteSpace)(VARIANT_BOOL isPreserving) PURE;
    STDMETHOD(put_onreadystatechange)(VARIANT readystatechangeSink) PURE;
    STDMETHOD(put_ondataavailable)(VARIANT ondataavailableSink) PURE;
    STDMETHOD(put_ontransformnode)(VARIANT ontransformnodeSink) PURE;
};

interface IXMLDOMDocument2 : public IXMLDOMDocument {
    STDMETHOD(get_namespaces)(IXMLDOMSchemaCollection** namespaceCollection) PURE;
    STDMETHOD(get_schemas)(VARIANT* otherCollection) PURE;
    STDMETHOD(putref_schemas)(VARIANT otherCollection) PURE;
    STDMETHOD(validate)(IXMLDOMParseError** errorObj) PURE;
    STDMETHOD(setProperty)(BSTR name, VARIANT value) PURE;
    STDMETHOD(getProperty)(BSTR name, VARIANT* value) PURE;
};

HL_DEFINE_IID(IXMLDOMNode, IID_IXMLDOMNode);
HL_DEFINE_IID(IXMLDOMDocument, IID_IXMLDOMDocument);
HL_DEFINE_IID(IXMLDOMDocument2, IID_IXMLDOMDocument2);
HL_DEFINE_IID(IXMLDOMNodeList, IID_IXMLDOMNodeList);
HL_DEFINE_IID(IXMLDOMNamedNodeMap, IID_IXMLDOMNamedNodeMap);
HL_DEFINE_IID(IXMLDOMAttribute, IID_IXMLDOMAttribute);
HL_DEFINE_IID(IXMLDOMElement, IID_IXMLDOMElement);
HL_DEFINE_IID(IXMLDOMParseError, IID_IXMLDOMParseError);

// The platform serves the document classes itself, as MSXML would be installed on Windows.
// XmlDocumentClassObject gives the class object (AddRef'd) for CLSID_DOMDocument, _30 and _60,
// null for any other class; CreateXmlDocument makes a document directly.
namespace hl {
IClassFactory* XmlDocumentClassObject(REFCLSID clsid);
HRESULT CreateXmlDocument(REFIID riid, void** ppv);
}  // namespace hl
