// The agent's parameter list: (name, type name, value) triples in the order they were written,
// handed to a handler as its input and its result list.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "handlers/ClientTask.h"

namespace hearthline {

class TaskParamList final : public ITaskParamList {
public:
    struct Entry {
        std::u16string name;
        std::u16string typeName;
        VARIANT value;
    };

    // A new list with one reference.
    static TaskParamList* Create();

    // A string entry ("System.String"), as the agent puts the task's inputs.
    bool AddString(const std::u16string& name, const std::u16string& value);
    // Copies of the entries, in the order written; the caller clears their VARIANTs.
    std::vector<Entry> Entries();
    // Hands the values over instead of copying them, leaving the list empty: a collected output
    // may be hundreds of megabytes.
    std::vector<Entry> TakeEntries();

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // The list is called through its vtable; it describes no members for dispatch.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID, DISPID* rgDispId) override;
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;

    STDMETHODIMP GetCount(LONG* count) override;
    STDMETHODIMP GetValue(BSTR name, BSTR* typeName, VARIANT* value) override;
    STDMETHODIMP GetItem(LONG index, BSTR* name, BSTR* typeName, VARIANT* value) override;
    STDMETHODIMP SetValue(BSTR name, BSTR typeName, VARIANT value) override;

private:
    TaskParamList() = default;
    ~TaskParamList();
    static HRESULT CopyOut(const Entry& e, BSTR* name, BSTR* typeName, VARIANT* value);

    std::mutex m_lock;
    std::vector<Entry> m_entries;
    std::atomic<ULONG> m_refs{1};
};

}  // namespace hearthline
