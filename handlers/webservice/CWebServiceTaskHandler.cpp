/*
 * Runs a web service task. GetWSParameters parses the task's header into host, path and
 * SOAPAction. _CallWS then posts the task's SOAP envelope over a COM network transport, and the
 * reply goes into the results. Stop can be called from another thread while Run works, so the
 * transport is shared under m_transportLock. m_running and m_stopRequested cover a stop that comes
 * before the transport exists. Failures during the call are written into the results, not into
 * Run's HRESULT.
 */
#include "CWebServiceTaskHandler.h"

#include "WebServiceParameters.h"
#include "ZvrBoundary.h"
#include "ZvrOutermostBoundary.h"
#include "handlers/TaskResults.h"
#include "handlers/TaskXml.h"
#include "qamutility/agentlog.h"
#include "win32/comdef.h"
#include "win32/objbase.h"

namespace {

constexpr WCHAR kClassName[] = u"CWebServiceTaskHandler";
constexpr WCHAR kReturnValueName[] = u"WebServiceReturnValue";
constexpr WCHAR kHeaderPath[] = u"/agentXml/Service/ServiceHeader";
constexpr WCHAR kEnvelopePath[] = u"/agentXml/Service/soap/soap:Envelope";
constexpr DWORD kAnyContext = 0x17;  // in-process server and handler, local and remote server

// The node the path selects from the document, or a CZvrException naming the path.
CComPtr<IXMLDOMNode> SelectTaskNode(IXMLDOMDocument* document, LPCWSTR xpath) {
    CComPtr<IXMLDOMNode> node;
    HRESULT hr = document->selectSingleNode(CComBSTR(xpath), &node);
    // A failed query throws as a COM error instead, carrying the document's error information.
    if (FAILED(hr)) _com_issue_errorex(hr, document, IID_IXMLDOMDocument);
    if (!node)
        throw new CZvrException(
            CZvrString::FormatS(u"Error getting agent XML for WebService!  Cannot find node '%s'", xpath).GetString(),
            __LINE__, 0);
    return node;
}

// Takes ownership of the BSTR and frees it; a null BSTR gives an empty string.
CZvrString TakeBstr(BSTR text) {
    CZvrString taken(std::u16string(text ? text : u"", SysStringLen(text)));
    SysFreeString(text);
    return taken;
}

// Throws the COM error for a failing HRESULT, with the object's error information; success codes
// pass.
void Check(HRESULT hr, IUnknown* object, REFIID iid) {
    if (FAILED(hr)) _com_issue_errorex(hr, object, iid);
}

class RunningFlag {
public:
    // Each run starts with no stop pending, so a stop request from an earlier run cannot abort
    // this one.
    RunningFlag(std::atomic<bool>& running, std::atomic<bool>& stopRequested) : m_running(running) {
        stopRequested.store(false);
        m_running.store(true);
    }
    // The running flag is cleared on every exit from Run, including one by exception.
    ~RunningFlag() { m_running.store(false); }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

private:
    std::atomic<bool>& m_running;
};

}  // namespace

const _ATL_INTMAP_ENTRY* CWebServiceTaskHandler::_GetEntries() {
    static const _ATL_INTMAP_ENTRY entries[] = {
        {&IID_IWebServiceTaskHandler, offsetofclass(IWebServiceTaskHandler, CWebServiceTaskHandler)},
        {&IID_IClientTask, offsetofclass(IClientTask, CWebServiceTaskHandler)},
        {nullptr, 0},
    };
    return entries;
}

// The old transport is moved out under the lock and released when previous goes out of scope. That
// happens after Unlock, so its final Release never runs under the lock.
void CWebServiceTaskHandler::ReplaceTransport(INetworkTransport* transport) {
    CComPtr<INetworkTransport> previous;
    m_transportLock.Lock();
    previous.Attach(m_transport.Detach());
    m_transport = transport;
    m_transportLock.Unlock();
}

// A counted copy taken under the lock stays usable after another thread replaces the transport.
CComPtr<INetworkTransport> CWebServiceTaskHandler::HeldTransport() {
    m_transportLock.Lock();
    CComPtr<INetworkTransport> held = m_transport;
    m_transportLock.Unlock();
    return held;
}

CZvrString CWebServiceTaskHandler::_CallWS(const CZvrString& host, const CZvrString& path, const CZvrString&,
                                           const CZvrString& soapAction, const CZvrString& envelope) {
    return ZvrBoundary(kClassName, u"_CallWS", this, [&] {
        CZvrString url = CZvrString::FormatS(u"http://%s", host);
        CZvrString rest = path;
        if (!rest.IsEmpty()) {
            if (rest[0] == u'/' || rest[0] == u'\\') rest = rest.SubString(1);
            const WCHAR last = url.IsEmpty() ? 0 : url[url.GetLength() - 1];
            if (last != u'/' && last != u'\\') url += u'/';
            url += rest;
        }

        // Drops the previous call's transport first, so a Stop during creation finds no transport
        // rather than the old one.
        ReplaceTransport(nullptr);
        CComPtr<IUnknown> object;
        CComPtr<INetworkTransport> transport;
        HRESULT hr = CoCreateInstance(CLSID_NetworkTransport, nullptr, kAnyContext, IID_IUnknown,
                                      reinterpret_cast<void**>(&object));
        if (SUCCEEDED(hr)) hr = OleRun(object);
        if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_INetworkTransport, reinterpret_cast<void**>(&transport));
        // A missing interface without a failing HRESULT is reported as E_NOINTERFACE.
        if (FAILED(hr) || !transport)
            throw new CZvrException(u"Error creating network transport instance!", __LINE__,
                                    static_cast<DWORD>(FAILED(hr) ? hr : E_NOINTERFACE));
        ReplaceTransport(transport);
        // A Stop that came before the transport was stored found nothing to abort; the flag makes
        // this call abort the new transport itself.
        if (m_stopRequested.load()) transport->Abort();

        CComPtr<IHeaderCollection> headers;
        Check(transport->GetHeaders(&headers), transport, IID_INetworkTransport);
        if (!headers) _com_issue_error(E_POINTER);
        // The SOAPAction header carries the action in double quotes, so urn:op becomes "urn:op".
        const CZvrString quotedAction = CZvrString(u"\"") + soapAction + u"\"";
        Check(headers->SetField(CComBSTR(u"Cache-Control"), CComBSTR(u"no-cache")), headers, IID_IHeaderCollection);
        Check(headers->SetField(CComBSTR(u"SOAPAction"), CComBSTR(quotedAction.GetString())), headers,
              IID_IHeaderCollection);
        Check(headers->SetField(CComBSTR(u"Content-Type"), CComBSTR(u"text/xml; charset=utf-8")), headers,
              IID_IHeaderCollection);
        Check(transport->SetHeaders(headers), transport, IID_INetworkTransport);

        BSTR body = SysAllocStringLen(envelope.Str().data(), static_cast<UINT>(envelope.Str().size()));
        BSTR target = SysAllocStringLen(url.Str().data(), static_cast<UINT>(url.Str().size()));
        // A null body counts as out of memory only when there was text to copy.
        if ((!body && !envelope.IsEmpty()) || !target) {
            SysFreeString(body);
            SysFreeString(target);
            _com_issue_error(E_OUTOFMEMORY);
        }
        BSTR reply = nullptr;
        hr = transport->Post(target, body, 0, &reply);
        SysFreeString(body);
        SysFreeString(target);
        // The reply is taken before the result is checked, so its string is freed even when Post
        // failed.
        CZvrString response = TakeBstr(reply);
        Check(hr, transport, IID_INetworkTransport);
        Check(transport->EndRequest(), transport, IID_INetworkTransport);

        // A leading byte-order mark is dropped before the reply is logged and returned.
        if (!response.IsEmpty() && response[0] == 0xFEFF) response = response.SubString(1);
        LogMessage(LOG_SEVERITY_TRACE, u"WebServiceTaskHandler", u"Post response: %ls", response.GetString());
        return response;
    });
}

void CWebServiceTaskHandler::CallWebService(LPCWSTR taskXml, ITaskParamList* results) {
    // White space stays as written: trimmed, the header text would lose the line feed that makes
    // its last line count, and the envelope would not go out as the task wrote it.
    CComPtr<IXMLDOMDocument> document = LoadXMLDOMDocument(taskXml, true);
    CComBSTR headerText, envelope;
    CComPtr<IXMLDOMNode> headerNode = SelectTaskNode(document, kHeaderPath);
    Check(headerNode->get_text(&headerText), headerNode, IID_IXMLDOMNode);
    CComPtr<IXMLDOMNode> envelopeNode = SelectTaskNode(document, kEnvelopePath);
    Check(envelopeNode->get_xml(&envelope), envelopeNode, IID_IXMLDOMNode);

    CZvrString method, path, host, soapAction;
    const CZvrString header(std::u16string(headerText.m_str ? headerText.m_str : u"", headerText.Length()));
    GetWSParameters(header, method, path, host, soapAction);
    const CZvrString response =
        _CallWS(host, path, method, soapAction, CZvrString(std::u16string(envelope.m_str ? envelope.m_str : u"", envelope.Length())));

    // On success the return value is 1 and the reply text is the string result.
    SetSuccess(results, true);
    SetReturnValue(results, 1);
    SetStringResult(results, kReturnValueName, response.GetString());
}

// The agent learns how the call went from the results only: Run always answers S_OK.
STDMETHODIMP CWebServiceTaskHandler::Run(BSTR taskXml, ITaskParamList*, ITaskParamList* resultParams) {
    CComPtr<ITaskParamList> results = resultParams;
    RunningFlag running(m_running, m_stopRequested);
    return ZvrOutermostBoundary(kClassName, u"Run", [&]() -> HRESULT {
        try {
            CallWebService(taskXml, results);
            return S_OK;
        } catch (CZvrException* exception) {
            // The type text is the same for every CZvrException; only the description varies.
            SetExceptionType(results, u"Zenvar.ServiceControlTask.UnknownException");
            SetExceptionText(results, exception->GetDescription());
            exception->Log(kClassName, u"Run", LOG_SEVERITY_ERROR);
            exception->Delete();
        } catch (...) {
            SetExceptionType(results, u"Unexpected error");
            SetExceptionText(results, u"Unexpected error running web service.");
        }
        // The failure results are success false, return value -1 and an empty reply.
        SetSuccess(results, false);
        SetReturnValue(results, -1);
        SetStringResult(results, kReturnValueName, u"");
        return S_OK;
    });
}

STDMETHODIMP CWebServiceTaskHandler::Stop() {
    return ZvrOutermostBoundary(
        kClassName, u"Stop",
        [&] {
            // The stop flag is set only while a run is in progress; the abort goes to whichever
            // transport is held at that moment.
            if (m_running.load()) m_stopRequested.store(true);
            CComPtr<INetworkTransport> transport = HeldTransport();
            // An Abort failure throws, and the outer boundary logs it at warning level.
            if (transport) Check(transport->Abort(), transport, IID_INetworkTransport);
        },
        LOG_SEVERITY_WARNING);
}
