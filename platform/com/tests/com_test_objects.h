// Small COM objects for the tests: a counted IUnknown and an object that answers ISupportErrorInfo
// for one interface.
#pragma once

#include <atomic>

#include "win32/com.h"

namespace com_test {

class Counted : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack
    std::atomic<ULONG> refs{1};
};

class SupportsErrorInfo : public ISupportErrorInfo {
public:
    // supportedIid: the interface it reports errors for; answersSupport false: it does not
    // implement ISupportErrorInfo at all.
    SupportsErrorInfo(const IID& supportedIid, bool answersSupport)
        : supported_(supportedIid), answers_(answersSupport) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || (riid == IID_ISupportErrorInfo && answers_)) {
            *ppv = static_cast<ISupportErrorInfo*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override { return riid == supported_ ? S_OK : S_FALSE; }
    std::atomic<ULONG> refs{1};

private:
    IID supported_;
    bool answers_;
};

}  // namespace com_test
