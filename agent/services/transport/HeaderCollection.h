// The header collection a transport hands out: request header fields in the order first set.
#pragma once

#include <mutex>

#include "ComObject.h"
#include "HttpPost.h"
#include "transport/NetworkTransport.h"

namespace transport {

// A field name must be an HTTP token and a value may hold no line break or other control character
// (tab aside); otherwise the text that names the fault. Empty when the field is sound.
std::u16string HeaderFieldFault(const std::u16string& name, const std::u16string& value);

class HeaderCollection final : public DispatchObject<IHeaderCollection>, public ISupportErrorInfo {
public:
    // Starts with one reference, the creator's.
    HeaderCollection() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return DispatchObject::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return DispatchObject::Release(); }
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) override;
    STDMETHODIMP SetField(BSTR name, BSTR value) override;

    HeaderFields Fields();
    void Clear();

private:
    std::mutex m_lock;
    HeaderFields m_fields;
};

}  // namespace transport
