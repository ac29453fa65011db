// The agent's result list as a test double for handler tests: records every value it is given, or
// refuses it with the answer it was made with; made to take values over, it also answers to
// ITaskParamListTake, as the agent's own list does.
#pragma once

#include <string>
#include <vector>

#include "handlers/ClientTask.h"

namespace handler_test {

class RecordingList final : public ITaskParamList, public ITaskParamListTake {
public:
    struct Entry {
        std::u16string name, type;
        VARTYPE vt;
        LONG number;          // a boolean's or an integer's value
        std::u16string text;  // a string's value
        // The value as text: a string as written, an integer in decimal, a boolean as "true" or "false".
        std::u16string value;
        bool taken = false;  // given through TakeValue rather than SetValue
    };
    explicit RecordingList(HRESULT answer = S_OK, bool takes = false) : m_answer(answer), m_takes(takes) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        *ppv = m_takes && riid == IID_ITaskParamListTake ? static_cast<ITaskParamListTake*>(this) : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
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
    // Records as SetValue; a value it accepts it owns, and frees.
    STDMETHODIMP TakeValue(BSTR name, BSTR typeName, VARIANT* value) override;

    std::vector<std::u16string> Names() const;
    // The value written under `name` as text, or "(none)".
    std::u16string Value(const std::u16string& name) const;

    std::vector<Entry> entries;

private:
    HRESULT m_answer;
    bool m_takes;
};

}  // namespace handler_test
