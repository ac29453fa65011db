// The document object (DOMDocument): loads task text, and owns the tree its nodes point into.
#pragma once

#include <mutex>
#include <string>

#include "dom_node_methods.h"
#include "xml_load.h"

namespace hl::xml {

// Inherits every IXMLDOMNode slot from NodeMethods, so the document answers node calls through the
// shared operations with itself as owner, and the slots that would change the tree reply through
// ReadOnlyDom.
class DomDocument final : public NodeMethods<IXMLDOMDocument2> {
public:
    // A new document of the given class (the class decides the default selection language).
    static HRESULT Create(REFCLSID clsid, REFIID riid, void** ppv);

    // OutNode compares a ref's tree with this one. Only the document node of the current tree is
    // answered with this object; a document node of a tree replaced by a later load gets a
    // separate plain node object.
    std::shared_ptr<const XmlTree> Tree();

    STDMETHODIMP get_doctype(IXMLDOMDocumentType** documentType) override;
    STDMETHODIMP get_implementation(IXMLDOMImplementation** impl) override;
    STDMETHODIMP get_documentElement(IXMLDOMElement** DOMElement) override;
    STDMETHODIMP putref_documentElement(IXMLDOMElement* DOMElement) override;
    STDMETHODIMP createElement(BSTR tagName, IXMLDOMElement** element) override;
    STDMETHODIMP createDocumentFragment(IXMLDOMDocumentFragment** docFrag) override;
    STDMETHODIMP createTextNode(BSTR data, IXMLDOMText** text) override;
    STDMETHODIMP createComment(BSTR data, IXMLDOMComment** comment) override;
    STDMETHODIMP createCDATASection(BSTR data, IXMLDOMCDATASection** cdata) override;
    STDMETHODIMP createProcessingInstruction(BSTR target, BSTR data, IXMLDOMProcessingInstruction** pi) override;
    STDMETHODIMP createAttribute(BSTR name, IXMLDOMAttribute** attribute) override;
    STDMETHODIMP createEntityReference(BSTR name, IXMLDOMEntityReference** entityRef) override;
    STDMETHODIMP getElementsByTagName(BSTR tagName, IXMLDOMNodeList** resultList) override;
    STDMETHODIMP createNode(VARIANT Type, BSTR name, BSTR namespaceURI, IXMLDOMNode** node) override;
    STDMETHODIMP nodeFromID(BSTR idString, IXMLDOMNode** node) override;
    STDMETHODIMP load(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) override;
    STDMETHODIMP get_readyState(LONG* value) override;
    STDMETHODIMP get_parseError(IXMLDOMParseError** errorObj) override;
    STDMETHODIMP get_url(BSTR* urlString) override;
    STDMETHODIMP get_async(VARIANT_BOOL* isAsync) override;
    STDMETHODIMP put_async(VARIANT_BOOL isAsync) override;
    STDMETHODIMP abort() override;
    STDMETHODIMP loadXML(BSTR bstrXML, VARIANT_BOOL* isSuccessful) override;
    STDMETHODIMP save(VARIANT destination) override;
    STDMETHODIMP get_validateOnParse(VARIANT_BOOL* isValidating) override;
    STDMETHODIMP put_validateOnParse(VARIANT_BOOL isValidating) override;
    STDMETHODIMP get_resolveExternals(VARIANT_BOOL* isResolving) override;
    STDMETHODIMP put_resolveExternals(VARIANT_BOOL isResolving) override;
    STDMETHODIMP get_preserveWhiteSpace(VARIANT_BOOL* isPreserving) override;
    STDMETHODIMP put_preserveWhiteSpace(VARIANT_BOOL isPreserving) override;
    STDMETHODIMP put_onreadystatechange(VARIANT readystatechangeSink) override;
    STDMETHODIMP put_ondataavailable(VARIANT ondataavailableSink) override;
    STDMETHODIMP put_ontransformnode(VARIANT ontransformnodeSink) override;

    STDMETHODIMP get_namespaces(IXMLDOMSchemaCollection** namespaceCollection) override;
    STDMETHODIMP get_schemas(VARIANT* otherCollection) override;
    STDMETHODIMP putref_schemas(VARIANT otherCollection) override;
    STDMETHODIMP validate(IXMLDOMParseError** errorObj) override;
    STDMETHODIMP setProperty(BSTR name, VARIANT value) override;
    STDMETHODIMP getProperty(BSTR name, VARIANT* value) override;

private:
    // Private, so documents are made only through Create.
    explicit DomDocument(std::u16string selectionLanguage);
    NodeRef Ref() override;
    // Being its own owner, the document is what every node object reached from it holds a counted
    // reference on, through the CComPtr in NodeObject, so it stays alive while any of its nodes
    // do.
    DomDocument* Owner() override { return this; }
    void* Interface(REFIID riid) override;

    std::mutex m_lock;
    // Shared with every NodeRef taken from it. Each ref holds its own pointer, so nodes keep the
    // tree they came from even after m_tree is replaced.
    std::shared_ptr<const XmlTree> m_tree;
    LoadFailure m_failure;  // of the last load; code 0 after a good one
    bool m_async = true;
    bool m_validateOnParse = true;
    bool m_resolveExternals = false;
    // Node text reads the flag stored in the tree (node.tree->preserveWhiteSpace), not this field.
    bool m_preserveWhiteSpace = false;
    std::u16string m_selectionLanguage;
};

}  // namespace hl::xml
