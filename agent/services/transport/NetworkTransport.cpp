#include "NetworkTransport.h"

#include "ReplyText.h"
#include "qamutility/agentlog.h"

namespace transport {

namespace {

constexpr WCHAR kLogSource[] = u"NetworkTransport";
// Win32 codes of the failures the platform's headers do not name.
constexpr DWORD kNameNotResolved = 12007;       // ERROR_INTERNET_NAME_NOT_RESOLVED
constexpr DWORD kSecureFailure = 12175;         // ERROR_WINHTTP_SECURE_FAILURE
constexpr DWORD kMessageExceedsMaxSize = 4336;  // ERROR_MESSAGE_EXCEEDS_MAX_SIZE
// Windows' HTTP_E_STATUS_* HRESULTs: the facility of HTTP with the status in the low bits.
constexpr HRESULT kHttpStatusBase = static_cast<HRESULT>(0x80190000u);

std::u16string W(const std::string& text) { return Utf8ToWide(text); }
std::u16string Number(unsigned long value) { return W(std::to_string(value)); }

bool IsSuccessStatus(long status) { return status >= 200 && status < 300; }

}  // namespace

NetworkTransport::NetworkTransport() : m_headers(new HeaderCollection) {}

NetworkTransport::~NetworkTransport() { m_headers->Release(); }

STDMETHODIMP NetworkTransport::QueryInterface(REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_INetworkTransport)
        *ppv = static_cast<INetworkTransport*>(this);
    else if (iid == IID_ISupportErrorInfo)
        *ppv = static_cast<ISupportErrorInfo*>(this);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP NetworkTransport::InterfaceSupportsErrorInfo(REFIID iid) {
    return iid == IID_INetworkTransport ? S_OK : S_FALSE;
}

STDMETHODIMP NetworkTransport::get_StatusCode(LONG* status) {
    if (!status) return E_POINTER;
    std::lock_guard<std::mutex> g(m_stateLock);
    *status = m_status;
    return S_OK;
}

STDMETHODIMP NetworkTransport::get_ContentType(BSTR* contentType) {
    if (!contentType) return E_POINTER;
    std::lock_guard<std::mutex> g(m_stateLock);
    std::u16string text = W(m_contentType);
    *contentType = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *contentType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP NetworkTransport::GetHeaders(IHeaderCollection** headers) {
    if (!headers) return E_POINTER;
    m_headers->AddRef();
    *headers = m_headers;
    return S_OK;
}

STDMETHODIMP NetworkTransport::SetHeaders(IHeaderCollection* headers) {
    if (!headers) return E_POINTER;
    IUnknown* given = nullptr;
    IUnknown* own = nullptr;
    headers->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&given));
    m_headers->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&own));
    const bool same = given && given == own;
    if (given) given->Release();
    own->Release();
    if (!same)
        return Fail(E_INVALIDARG, IID_INetworkTransport,
                    u"The header collection does not come from this transport; take it from GetHeaders.");
    HeaderFields fields = m_headers->Fields();
    std::lock_guard<std::mutex> g(m_stateLock);
    m_applied = std::move(fields);
    return S_OK;
}

STDMETHODIMP NetworkTransport::EndRequest() {
    m_headers->Clear();
    std::lock_guard<std::mutex> g(m_stateLock);
    m_applied.clear();
    return S_OK;
}

STDMETHODIMP NetworkTransport::Abort() {
    m_http.Abort();
    return S_OK;
}

STDMETHODIMP NetworkTransport::Post(BSTR url, BSTR body, LONG options, BSTR* response) {
    if (!response) return E_POINTER;
    *response = nullptr;
    if (options != 0)
        return Fail(E_INVALIDARG, IID_INetworkTransport, u"The post's options are reserved and must be 0.");
    std::unique_lock<std::mutex> posting(m_postLock, std::try_to_lock);
    if (!posting.owns_lock())
        return Fail(HRESULT_FROM_WIN32(ERROR_BUSY), IID_INetworkTransport,
                    u"A post is already in progress on this transport; one transport makes one post at a time.");
    const std::string target = WideToUtf8(url ? url : u"", SysStringLen(url));
    const std::string bytes = WideToUtf8(body ? body : u"", SysStringLen(body));
    HeaderFields fields;
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        fields = m_applied;
        m_status = 0;
        m_contentType.clear();
    }
    const TransportSettings settings = ReadTransportSettings();
    PostResult result = m_http.Post(target, fields, bytes, settings);
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        m_status = static_cast<LONG>(result.status);
        m_contentType = result.contentType;
    }
    return Answer(target, result, settings, response);
}

HRESULT NetworkTransport::Answer(const std::string& url, const PostResult& result, const TransportSettings& settings,
                                 BSTR* response) {
    const std::u16string shown = W(UrlForDisplay(url));
    const std::u16string detail = W(result.detail);
    HRESULT hr = S_OK;
    std::u16string text;
    switch (result.failure) {
        case PostFailure::None: break;
        case PostFailure::InvalidUrl:
            hr = E_INVALIDARG;
            text = u"'" + shown + u"' is not an http or https URL the agent can post to.";
            break;
        case PostFailure::Refused:
            hr = HRESULT_FROM_WIN32(WSAECONNREFUSED);
            text = u"The server at " + shown +
                   u" refused the connection; check that the web service runs and listens on that address and port.";
            break;
        case PostFailure::HostNotFound:
            hr = HRESULT_FROM_WIN32(kNameNotResolved);
            text = u"The host of " + shown + u" could not be found; check the host the task names and the name service (" +
                   detail + u").";
            break;
        case PostFailure::CannotConnect:
            hr = HRESULT_FROM_WIN32(ERROR_INTERNET_CANNOT_CONNECT);
            text = u"No connection could be made to " + shown + u" (" + detail + u").";
            break;
        case PostFailure::ConnectTimeout:
            hr = HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT);
            text = u"No connection to " + shown + u" within " + Number(settings.connectTimeoutSeconds) +
                   u" seconds; the time-out is the agent's registry value ConnectTimeout.";
            break;
        case PostFailure::Stalled:
            hr = HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT);
            text = u"The server at " + shown + u" sent nothing for " + Number(settings.stallTimeoutSeconds) +
                   u" seconds; the time-out is the agent's registry value StallTimeout.";
            break;
        case PostFailure::Aborted:
            hr = HRESULT_FROM_WIN32(ERROR_INTERNET_OPERATION_CANCELLED);
            text = u"The post to " + shown + u" was aborted.";
            break;
        case PostFailure::TooLarge:
            hr = HRESULT_FROM_WIN32(kMessageExceedsMaxSize);
            text = u"The reply from " + shown + u" is larger than the limit of " + Number(settings.maxResponseBytes) +
                   u" bytes; the limit is the agent's registry value MaxResponseSize.";
            break;
        case PostFailure::ConnectionLost:
            hr = HRESULT_FROM_WIN32(ERROR_INTERNET_CONNECTION_ABORTED);
            text = u"The connection to " + shown + u" broke before the reply was complete (" + detail + u").";
            break;
        case PostFailure::Security:
            hr = HRESULT_FROM_WIN32(kSecureFailure);
            text = u"No secure connection could be made to " + shown + u" (" + detail + u").";
            break;
        case PostFailure::Other:
            hr = E_FAIL;
            text = u"The post to " + shown + u" failed (" + detail + u").";
            break;
    }
    if (SUCCEEDED(hr) && !IsSuccessStatus(result.status)) {
        // A SOAP fault comes with an error status and a body the caller wants; only a bare status fails.
        LogMessage(LOG_SEVERITY_WARNING, kLogSource, u"Post to %ls answered HTTP status %d with %u bytes", shown.c_str(),
                   static_cast<int>(result.status), static_cast<unsigned>(result.body.size()));
        if (result.body.empty()) {
            hr = kHttpStatusBase | static_cast<HRESULT>(result.status & 0xFFFF);
            text = u"The server at " + shown + u" answered HTTP status " + Number(result.status) + u" without a body.";
        }
    }
    std::u16string reply;
    if (SUCCEEDED(hr) && !DecodeReply(result.body, result.contentType, &reply)) {
        hr = HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
        text = u"The reply from " + shown + u" names the character set '" + W(CharsetOf(result.contentType)) +
               u"', which the agent cannot decode.";
    }
    if (FAILED(hr)) {
        LogMessage(result.failure == PostFailure::Aborted ? LOG_SEVERITY_INFORMATION : LOG_SEVERITY_WARNING, kLogSource,
                   u"%ls (%08X)", text.c_str(), static_cast<DWORD>(hr));
        return Fail(hr, IID_INetworkTransport, text);
    }
    *response = SysAllocStringLen(reply.data(), static_cast<UINT>(reply.size()));
    if (!*response) return Fail(E_OUTOFMEMORY, IID_INetworkTransport, u"The reply does not fit in memory.");
    LogMessage(LOG_SEVERITY_TRACE, kLogSource, u"Post to %ls: HTTP status %d, %u bytes", shown.c_str(),
               static_cast<int>(result.status), static_cast<unsigned>(result.body.size()));
    return S_OK;
}

}  // namespace transport
