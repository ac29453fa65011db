/*
 * Implements the read-only MSXML document over a shared, immutable parsed tree. loadXML parses
 * outside the lock and then swaps in the new tree and load failure under m_lock. Readers copy the
 * tree pointer under the same lock, so nodes handed out earlier keep the tree they came from. The
 * flags and the selection language are also guarded by m_lock. Creating or editing nodes, schemas
 * and events is refused or unimplemented. Process-lifetime class objects for the DOMDocument
 * CLSIDs create documents through Create.
 */
#include "dom_document.h"

#include "dom_node_ops.h"
#include "dom_parse_error.h"
#include "win32/atlbase.h"

namespace hl::xml {
namespace {

std::shared_ptr<const XmlTree> EmptyTree() { return std::make_shared<XmlTree>(); }

bool IsText(const VARIANT& v, const char16_t* text) {
    // Requires a non-null BSTR of exactly that text, comparing its full length and case.
    return v.vt == VT_BSTR && v.bstrVal && std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)) == text;
}

HRESULT NotOffered(void* out) {
    if (out) *static_cast<void**>(out) = nullptr;
    return E_NOTIMPL;
}

HRESULT NotBuildable(void* out) {
    if (out) *static_cast<void**>(out) = nullptr;
    return ReadOnlyDom(IID_IXMLDOMDocument);
}

}  // namespace

DomDocument::DomDocument(std::u16string selectionLanguage)
    : m_tree(EmptyTree()), m_selectionLanguage(std::move(selectionLanguage)) {}

HRESULT DomDocument::Create(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return Guarded([&] {
        // MSXML 6 selects with XPath by default; older versions name XSL patterns, which this
        // layer evaluates as XPath as well.
        CComPtr<DomDocument> document;
        // CComPtr adopts the new object without adding a reference and releases once on exit, so a
        // failed QueryInterface leaves nothing alive.
        document.p = new DomDocument(clsid == CLSID_DOMDocument60 ? u"XPath" : u"XSLPattern");
        return document->QueryInterface(riid, ppv);
    });
}

// Returns a copy of the pointer so the caller's tree survives a concurrent loadXML.
std::shared_ptr<const XmlTree> DomDocument::Tree() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_tree;
}

NodeRef DomDocument::Ref() {
    std::shared_ptr<const XmlTree> tree = Tree();
    const pugi::xml_node root = tree->doc;
    return NodeRef{std::move(tree), pugi::xpath_node(root)};
}

void* DomDocument::Interface(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IXMLDOMNode || riid == IID_IXMLDOMDocument ||
        riid == IID_IXMLDOMDocument2)
        return static_cast<IXMLDOMDocument2*>(this);
    return nullptr;
}

STDMETHODIMP DomDocument::loadXML(BSTR bstrXML, VARIANT_BOOL* isSuccessful) {
    if (!isSuccessful) return E_POINTER;
    *isSuccessful = VARIANT_FALSE;
    return Guarded([&] {
        // A null BSTR is parsed as empty text.
        const std::u16string_view text = bstrXML ? std::u16string_view(bstrXML, SysStringLen(bstrXML))
                                                 : std::u16string_view();
        bool preserve;
        {
            std::lock_guard<std::mutex> g(m_lock);
            preserve = m_preserveWhiteSpace;
        }
        LoadFailure failure;
        // Parsing runs without the lock so other calls are not blocked; the whitespace flag was
        // read first so one load uses one setting.
        std::shared_ptr<const XmlTree> tree = LoadXmlTree(text, preserve, &failure);
        const bool loaded = tree != nullptr;
        // A failed load still replaces the document, with an empty tree, so no content from a
        // previous load remains.
        if (!loaded) tree = EmptyTree();
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_tree = std::move(tree);
            // Success clears the previous failure, so parseError always describes the latest load.
            m_failure = loaded ? LoadFailure{} : std::move(failure);
        }
        *isSuccessful = loaded ? VARIANT_TRUE : VARIANT_FALSE;
        // Failure is S_FALSE rather than an error code; callers check isSuccessful or parseError.
        return loaded ? S_OK : S_FALSE;
    });
}

STDMETHODIMP DomDocument::get_parseError(IXMLDOMParseError** errorObj) {
    if (!errorObj) return E_POINTER;
    return Guarded([&] {
        std::lock_guard<std::mutex> g(m_lock);
        *errorObj = MakeParseError(m_failure);
        return S_OK;
    });
}

STDMETHODIMP DomDocument::get_documentElement(IXMLDOMElement** DOMElement) {
    if (!DOMElement) return E_POINTER;
    *DOMElement = nullptr;
    return Guarded([&]() -> HRESULT {
        const NodeRef document = Ref();
        const pugi::xml_node root = document.tree->doc.document_element();
        // An empty document has no root element: S_FALSE with a null result.
        if (!root) return S_FALSE;
        CComPtr<IXMLDOMNode> node;
        const HRESULT hr = OutNode(document.With(root), this, &node);
        if (FAILED(hr)) return hr;
        return node->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(DOMElement));
    });
}

STDMETHODIMP DomDocument::load(VARIANT, VARIANT_BOOL* isSuccessful) {
    if (isSuccessful) *isSuccessful = VARIANT_FALSE;
    // Task text always arrives as text; nothing is read from a file or fetched from a URL.
    return DomError(E_NOTIMPL, u"Loading from a file or URL is not supported; load the text with loadXML.",
                    IID_IXMLDOMDocument);
}

STDMETHODIMP DomDocument::get_readyState(LONG* value) {
    if (!value) return E_POINTER;
    *value = 4;  // READYSTATE_COMPLETE: loading is synchronous
    return S_OK;
}

STDMETHODIMP DomDocument::get_url(BSTR* urlString) { return OutNull(reinterpret_cast<void**>(urlString)); }

STDMETHODIMP DomDocument::get_async(VARIANT_BOOL* isAsync) {
    std::lock_guard<std::mutex> g(m_lock);
    return OutBool(m_async, isAsync);
}

STDMETHODIMP DomDocument::put_async(VARIANT_BOOL isAsync) {
    // Kept for callers that read it back; loadXML completes before it returns either way.
    std::lock_guard<std::mutex> g(m_lock);
    m_async = isAsync != VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP DomDocument::abort() { return S_OK; }

STDMETHODIMP DomDocument::get_validateOnParse(VARIANT_BOOL* isValidating) {
    std::lock_guard<std::mutex> g(m_lock);
    return OutBool(m_validateOnParse, isValidating);
}

STDMETHODIMP DomDocument::put_validateOnParse(VARIANT_BOOL isValidating) {
    // Validation needs a document type, which is never accepted, so there is nothing to validate.
    std::lock_guard<std::mutex> g(m_lock);
    m_validateOnParse = isValidating != VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP DomDocument::get_resolveExternals(VARIANT_BOOL* isResolving) {
    std::lock_guard<std::mutex> g(m_lock);
    return OutBool(m_resolveExternals, isResolving);
}

STDMETHODIMP DomDocument::put_resolveExternals(VARIANT_BOOL isResolving) {
    // Only turning resolution off is accepted.
    if (isResolving != VARIANT_FALSE)
        return DomError(E_NOTIMPL, u"External definitions are never resolved.", IID_IXMLDOMDocument);
    std::lock_guard<std::mutex> g(m_lock);
    m_resolveExternals = false;
    return S_OK;
}

STDMETHODIMP DomDocument::get_preserveWhiteSpace(VARIANT_BOOL* isPreserving) {
    std::lock_guard<std::mutex> g(m_lock);
    return OutBool(m_preserveWhiteSpace, isPreserving);
}

STDMETHODIMP DomDocument::put_preserveWhiteSpace(VARIANT_BOOL isPreserving) {
    // Applies from the next load on.
    std::lock_guard<std::mutex> g(m_lock);
    m_preserveWhiteSpace = isPreserving != VARIANT_FALSE;
    return S_OK;
}

STDMETHODIMP DomDocument::setProperty(BSTR name, VARIANT value) {
    // A null name becomes an empty view and ends in the invalid-name error.
    const std::u16string_view property = name ? std::u16string_view(name) : std::u16string_view();
    if (property == u"SelectionLanguage") {
        // Values must match exactly; for example, "xpath" in lower case is rejected.
        if (!IsText(value, u"XPath") && !IsText(value, u"XSLPattern"))
            return DomError(E_INVALIDARG, u"The selection language must be \"XPath\" or \"XSLPattern\".",
                            IID_IXMLDOMDocument2);
        std::lock_guard<std::mutex> g(m_lock);
        m_selectionLanguage = value.bstrVal;
        return S_OK;
    }
    if (property == u"ProhibitDTD") {
        // Only setting it to true is accepted, which matches the value getProperty always reports.
        if (value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE) return S_OK;
        return DomError(E_NOTIMPL, u"Document type declarations are always refused.", IID_IXMLDOMDocument2);
    }
    if (property == u"SelectionNamespaces")
        return DomError(E_NOTIMPL, u"Queries match qualified names as written; namespaces are not mapped.",
                        IID_IXMLDOMDocument2);
    return DomError(E_INVALIDARG, u"Property name is invalid.", IID_IXMLDOMDocument2);
}

STDMETHODIMP DomDocument::getProperty(BSTR name, VARIANT* value) {
    if (!value) return E_POINTER;
    VariantInit(value);
    const std::u16string_view property = name ? std::u16string_view(name) : std::u16string_view();
    if (property == u"SelectionLanguage") {
        std::lock_guard<std::mutex> g(m_lock);
        value->bstrVal = SysAllocStringLen(m_selectionLanguage.data(), static_cast<UINT>(m_selectionLanguage.size()));
        if (!value->bstrVal) return E_OUTOFMEMORY;
        value->vt = VT_BSTR;
        return S_OK;
    }
    // Reported as true whatever was set, since only true is ever accepted.
    if (property == u"ProhibitDTD") {
        value->vt = VT_BOOL;
        value->boolVal = VARIANT_TRUE;
        return S_OK;
    }
    return DomError(E_INVALIDARG, u"Property name is invalid.", IID_IXMLDOMDocument2);
}

// Building and changing documents, schemas and events are not part of this read-only DOM.
STDMETHODIMP DomDocument::get_doctype(IXMLDOMDocumentType** documentType) {
    return OutNull(reinterpret_cast<void**>(documentType));
}
STDMETHODIMP DomDocument::get_implementation(IXMLDOMImplementation** impl) { return NotOffered(impl); }
STDMETHODIMP DomDocument::putref_documentElement(IXMLDOMElement*) { return ReadOnlyDom(IID_IXMLDOMDocument); }
STDMETHODIMP DomDocument::createElement(BSTR, IXMLDOMElement** element) { return NotBuildable(element); }
STDMETHODIMP DomDocument::createDocumentFragment(IXMLDOMDocumentFragment** docFrag) { return NotBuildable(docFrag); }
STDMETHODIMP DomDocument::createTextNode(BSTR, IXMLDOMText** text) { return NotBuildable(text); }
STDMETHODIMP DomDocument::createComment(BSTR, IXMLDOMComment** comment) { return NotBuildable(comment); }
STDMETHODIMP DomDocument::createCDATASection(BSTR, IXMLDOMCDATASection** cdata) { return NotBuildable(cdata); }
STDMETHODIMP DomDocument::createProcessingInstruction(BSTR, BSTR, IXMLDOMProcessingInstruction** pi) {
    return NotBuildable(pi);
}
STDMETHODIMP DomDocument::createAttribute(BSTR, IXMLDOMAttribute** attribute) { return NotBuildable(attribute); }
STDMETHODIMP DomDocument::createEntityReference(BSTR, IXMLDOMEntityReference** entityRef) {
    return NotBuildable(entityRef);
}
STDMETHODIMP DomDocument::getElementsByTagName(BSTR, IXMLDOMNodeList** resultList) { return NotOffered(resultList); }
STDMETHODIMP DomDocument::createNode(VARIANT, BSTR, BSTR, IXMLDOMNode** node) { return NotBuildable(node); }
STDMETHODIMP DomDocument::nodeFromID(BSTR, IXMLDOMNode** node) { return NotOffered(node); }
STDMETHODIMP DomDocument::save(VARIANT) { return E_NOTIMPL; }
STDMETHODIMP DomDocument::put_onreadystatechange(VARIANT) { return E_NOTIMPL; }
STDMETHODIMP DomDocument::put_ondataavailable(VARIANT) { return E_NOTIMPL; }
STDMETHODIMP DomDocument::put_ontransformnode(VARIANT) { return E_NOTIMPL; }
STDMETHODIMP DomDocument::get_namespaces(IXMLDOMSchemaCollection** namespaceCollection) {
    return NotOffered(namespaceCollection);
}
STDMETHODIMP DomDocument::get_schemas(VARIANT* otherCollection) {
    if (otherCollection) VariantInit(otherCollection);
    return E_NOTIMPL;
}
STDMETHODIMP DomDocument::putref_schemas(VARIANT) { return E_NOTIMPL; }
STDMETHODIMP DomDocument::validate(IXMLDOMParseError** errorObj) { return NotOffered(errorObj); }

namespace {

// The class objects live as long as the process, as those of a loaded MSXML would.
class DocumentClassObject final : public IClassFactory {
public:
    // Remembers which CLSID it serves so Create can choose the default selection language.
    explicit DocumentClassObject(const CLSID& clsid) : m_clsid(clsid) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = riid == IID_IUnknown || riid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    // Fixed counts: these objects are never freed, so reference counting is not tracked.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
        if (ppvObject) *ppvObject = nullptr;
        // Aggregation is refused before any document is made.
        if (pUnkOuter) return CLASS_E_NOAGGREGATION;
        return DomDocument::Create(m_clsid, riid, ppvObject);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    const CLSID m_clsid;
};

}  // namespace

}  // namespace hl::xml

namespace hl {

// Each class object is created once, on the first call, and kept for the life of the process; an
// unknown CLSID gets null.
IClassFactory* XmlDocumentClassObject(REFCLSID clsid) {
    static auto* document = new xml::DocumentClassObject(CLSID_DOMDocument);
    static auto* document30 = new xml::DocumentClassObject(CLSID_DOMDocument30);
    static auto* document60 = new xml::DocumentClassObject(CLSID_DOMDocument60);
    if (clsid == CLSID_DOMDocument) return document;
    if (clsid == CLSID_DOMDocument30) return document30;
    if (clsid == CLSID_DOMDocument60) return document60;
    return nullptr;
}

// Uses CLSID_DOMDocument, so documents made here start with XSLPattern as their selection
// language.
HRESULT CreateXmlDocument(REFIID riid, void** ppv) { return xml::DomDocument::Create(CLSID_DOMDocument, riid, ppv); }

}  // namespace hl
