// The agent's result list as a test double for handler tests: records every value it is given, or
// refuses it with the answer it was made with.
#pragma once

#include <string>
#include <vector>

#include "handlers/ClientTask.h"

namespace handler_test {

class RecordingList final : public ITaskParamList {
public:
    struct Entry {
        std::u16string name, type;
        VARTYPE vt;
        LONG number;          // a boolean's or an integer's value
        std::u16string text;  // a string's value
        // The value as text: a string as written, an integer in decimal, a boolean as "true" or "false".
        std::u16string value;
    };
    explicit RecordingList(HRESULT answer = S_OK) : m_answer(answer) {}

    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetCount(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetValue(BSTR, BSTR*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetItem(LONG, BSTR*, BSTR*, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP SetValue(BSTR name, BSTR typeName, VARIANT value) override;

    std::vector<std::u16string> Names() const;
    // The value written under `name` as text, or "(none)".
    std::u16string Value(const std::u16string& name) const;

    std::vector<Entry> entries;

private:
    HRESULT m_answer;
};

}  // namespace handler_test
