// The agent's parameter list: (name, type name, value) triples in the order they were written,
// handed to a handler as its input and its result list.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "handlers/ClientTask.h"

namespace hearthline {

class TaskParamList final : public ITaskParamList, public ITaskParamListTake {
public:
    // A string whose characters all lie below U+0100 is kept at one byte a character (Latin-1)
    // instead of in `value`, which is then empty: a collected output may be hundreds of megabytes,
    // most of it ASCII, and the list's copy of it is held beside the handler's own. A value the
    // list takes over (TakeValue) is no copy, and is kept as it came.
    struct NarrowText {
        struct Free {
            void operator()(unsigned char* p) const { CoTaskMemFree(p); }
        };
        std::unique_ptr<unsigned char, Free> bytes;
        size_t length = 0;
    };
    struct Entry {
        std::u16string name;
        std::u16string typeName;
        VARIANT value;
        NarrowText narrow{};
        bool IsNarrow() const { return narrow.bytes != nullptr; }
    };

    // A new list with one reference.
    static TaskParamList* Create();

    // A string entry ("System.String"), as the agent puts the task's inputs.
    bool AddString(const std::u16string& name, const std::u16string& value);
    // Copies of the entries, in the order written, every value in its VARIANT; the caller clears
    // their VARIANTs.
    std::vector<Entry> Entries();
    // Hands the values over instead of copying them, leaving the list empty: a collected output
    // may be hundreds of megabytes. A string may come as narrow text (Entry::narrow).
    std::vector<Entry> TakeEntries();
    // The entry's value as a VARIANT the caller clears, narrow text made a BSTR again.
    static HRESULT CopyValue(const Entry& e, VARIANT* value);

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
    STDMETHODIMP TakeValue(BSTR name, BSTR typeName, VARIANT* value) override;

private:
    TaskParamList() = default;
    ~TaskParamList();
    static HRESULT CopyOut(const Entry& e, BSTR* name, BSTR* typeName, VARIANT* value);
    // Stores the entry, in place of one of the same name or after the others.
    void Store(Entry&& entry);

    std::mutex m_lock;
    std::vector<Entry> m_entries;
    std::atomic<ULONG> m_refs{1};
};

}  // namespace hearthline
