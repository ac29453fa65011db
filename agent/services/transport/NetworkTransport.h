// The agent's network transport: one HTTP POST at a time over libcurl, abortable from any thread.
#pragma once

#include <mutex>

#include "ComObject.h"
#include "HeaderCollection.h"
#include "HttpPost.h"
#include "transport/NetworkTransport.h"

namespace transport {

class NetworkTransport final : public DispatchObject<INetworkTransport>, public ISupportErrorInfo {
public:
    NetworkTransport();
    ~NetworkTransport() override;

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return DispatchObject::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return DispatchObject::Release(); }
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;

    STDMETHODIMP get_StatusCode(LONG* status) override;
    STDMETHODIMP get_ContentType(BSTR* contentType) override;
    STDMETHODIMP Post(BSTR url, BSTR body, LONG options, BSTR* response) override;
    STDMETHODIMP Reserved10() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved11() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved12() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved13() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved14() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved15() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved16() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved17() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved18() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved19() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved20() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved21() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved22() override { return E_NOTIMPL; }
    STDMETHODIMP GetHeaders(IHeaderCollection** headers) override;
    STDMETHODIMP SetHeaders(IHeaderCollection* headers) override;
    STDMETHODIMP EndRequest() override;
    STDMETHODIMP Abort() override;

private:
    // The reply of a finished post as the caller's text, or the failing HRESULT with its error information.
    HRESULT Answer(const std::string& url, const PostResult& result, const TransportSettings& settings, BSTR* response);

    HttpPost m_http;
    HeaderCollection* m_headers;
    std::mutex m_postLock;  // held for the whole of a post: one post at a time
    std::mutex m_stateLock;
    HeaderFields m_applied;
    LONG m_status = 0;
    std::string m_contentType;
};

}  // namespace transport
