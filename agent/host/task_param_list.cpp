/*
 * A reference-counted COM list of named, typed values behind one mutex. Names match regardless of
 * case, and a repeated name replaces its entry in place, so the list keeps first-insertion order.
 * A string whose characters all fit in one byte is stored as bytes and widened again on every
 * read. TakeValue moves a caller's VARIANT in without copying it; Entries hands out copies, and
 * TakeEntries empties the list.
 */
#include "task_param_list.h"

#include <algorithm>
#include <utility>

namespace hearthline {

namespace {
// What GetValue answers for a name the list does not hold.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);

// The text at one byte a character when every character fits in one, otherwise nothing. It is
// looked at and narrowed a block at a time, so a text that is not narrow costs little more than
// the look at its first wide block.
bool Narrow(const WCHAR* text, size_t length, TaskParamList::NarrowText* narrow) {
    // Empty text is never narrowed, so it stays an ordinary VARIANT.
    if (length == 0) return false;
    std::unique_ptr<unsigned char, TaskParamList::NarrowText::Free> bytes(
        static_cast<unsigned char*>(CoTaskMemAlloc(length)));
    if (!bytes) return false;
    constexpr size_t kBlock = 4096;
    for (size_t at = 0; at < length; at += kBlock) {
        const size_t end = std::min(length, at + kBlock);
        WCHAR high = 0;
        for (size_t i = at; i < end; ++i) high |= text[i];
        // On a wide block the partly filled buffer is freed by its holder. For example, 10,000
        // characters with one above 0xFF at position 5,000 narrow the first block and give up in
        // the second.
        if (high > 0xFF) return false;
        for (size_t i = at; i < end; ++i) bytes.get()[i] = static_cast<unsigned char>(text[i]);
    }
    narrow->bytes = std::move(bytes);
    narrow->length = length;
    return true;
}
}  // namespace

TaskParamList* TaskParamList::Create() { return new TaskParamList; }

TaskParamList::~TaskParamList() {
    for (Entry& e : m_entries) VariantClear(&e.value);
}

bool TaskParamList::AddString(const std::u16string& name, const std::u16string& value) {
    BSTR n = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    BSTR t = SysAllocString(u"System.String");
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    // A failed allocation skips SetValue and reports false. The frees below release whatever was
    // made, since SetValue keeps its own copies.
    bool ok = n && t && v.bstrVal && SUCCEEDED(SetValue(n, t, v));
    SysFreeString(n);
    SysFreeString(t);
    VariantClear(&v);
    return ok;
}

std::vector<TaskParamList::Entry> TaskParamList::Entries() {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<Entry> copy;
    for (const Entry& e : m_entries) {
        // The copy carries no narrow bytes: CopyValue puts any narrow text into its VARIANT as a
        // wide BSTR.
        Entry c{e.name, e.typeName, {}};
        CopyValue(e, &c.value);
        copy.push_back(std::move(c));
    }
    return copy;
}

std::vector<TaskParamList::Entry> TaskParamList::TakeEntries() {
    std::lock_guard<std::mutex> g(m_lock);
    // Leaves the list empty, so the caller owns the VARIANTs and the destructor has nothing left
    // to clear.
    return std::exchange(m_entries, {});
}

STDMETHODIMP TaskParamList::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // IUnknown and IDispatch come back as the ITaskParamList pointer, so every IUnknown query
    // gives the same identity.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ITaskParamList) {
        *ppv = static_cast<ITaskParamList*>(this);
        AddRef();
        return S_OK;
    }
    if (riid == IID_ITaskParamListTake) {
        *ppv = static_cast<ITaskParamListTake*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) TaskParamList::AddRef() { return ++m_refs; }

STDMETHODIMP_(ULONG) TaskParamList::Release() {
    ULONG n = --m_refs;
    // The count is returned from the local, since the object may already be deleted.
    if (n == 0) delete this;
    return n;
}

STDMETHODIMP TaskParamList::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP TaskParamList::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
}

STDMETHODIMP TaskParamList::GetIDsOfNames(REFIID, LPOLESTR*, UINT cNames, LCID, DISPID* rgDispId) {
    // No names and no type information are offered, so late-bound callers cannot use the list
    // through IDispatch.
    for (UINT i = 0; rgDispId && i < cNames; ++i) rgDispId[i] = -1;
    return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP TaskParamList::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return DISP_E_MEMBERNOTFOUND;
}

STDMETHODIMP TaskParamList::GetCount(LONG* count) {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    *count = static_cast<LONG>(m_entries.size());
    return S_OK;
}

HRESULT TaskParamList::CopyOut(const Entry& e, BSTR* name, BSTR* typeName, VARIANT* value) {
    BSTR n = nullptr, t = nullptr;
    if (name && !(n = SysAllocStringLen(e.name.data(), static_cast<UINT>(e.name.size())))) return E_OUTOFMEMORY;
    if (typeName && !(t = SysAllocStringLen(e.typeName.data(), static_cast<UINT>(e.typeName.size())))) {
        SysFreeString(n);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = CopyValue(e, value);
    if (FAILED(hr)) {
        SysFreeString(n);
        SysFreeString(t);
        return hr;
    }
    // Outputs are written only after everything is copied; on a failure, the strings made so far
    // are freed and the caller's pointers stay untouched.
    if (name) *name = n;
    if (typeName) *typeName = t;
    return S_OK;
}

HRESULT TaskParamList::CopyValue(const Entry& e, VARIANT* value) {
    VariantInit(value);
    if (!e.IsNarrow()) return VariantCopy(value, &e.value);
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(e.narrow.length));
    if (!text) return E_OUTOFMEMORY;
    std::copy(e.narrow.bytes.get(), e.narrow.bytes.get() + e.narrow.length, text);
    value->vt = VT_BSTR;
    value->bstrVal = text;
    return S_OK;
}

STDMETHODIMP TaskParamList::GetValue(BSTR name, BSTR* typeName, VARIANT* value) {
    if (!name || !value) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    // Returns the first entry whose name matches regardless of case; the name is not asked for.
    for (const Entry& e : m_entries)
        if (_wcsicmp(e.name.c_str(), name) == 0) return CopyOut(e, nullptr, typeName, value);
    return kNotFound;
}

STDMETHODIMP TaskParamList::GetItem(LONG index, BSTR* name, BSTR* typeName, VARIANT* value) {
    if (!value) return E_POINTER;
    std::lock_guard<std::mutex> g(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) return DISP_E_BADINDEX;
    return CopyOut(m_entries[static_cast<size_t>(index)], name, typeName, value);
}

STDMETHODIMP TaskParamList::SetValue(BSTR name, BSTR typeName, VARIANT value) {
    if (!name || !typeName) return E_POINTER;
    Entry entry{std::u16string(name, SysStringLen(name)), std::u16string(typeName, SysStringLen(typeName)), {}};
    VariantInit(&entry.value);
    // Narrowing runs before the lock is taken. A value that is not a BSTR, or is empty or has a
    // character above 0xFF, is deep-copied, so the caller keeps its own VARIANT.
    if (value.vt != VT_BSTR || !Narrow(value.bstrVal, SysStringLen(value.bstrVal), &entry.narrow)) {
        HRESULT hr = VariantCopy(&entry.value, &value);
        if (FAILED(hr)) return hr;
    }
    Store(std::move(entry));
    return S_OK;
}

STDMETHODIMP TaskParamList::TakeValue(BSTR name, BSTR typeName, VARIANT* value) {
    if (!name || !typeName || !value) return E_POINTER;
    // Kept as it came: narrowing it would cost a pass over the text and spare no memory, for the
    // whole string is held at this point anyway.
    Entry entry{std::u16string(name, SysStringLen(name)), std::u16string(typeName, SysStringLen(typeName)), *value};
    // Resets the caller's VARIANT, so clearing it later frees nothing the list now owns.
    VariantInit(value);
    Store(std::move(entry));
    return S_OK;
}

void TaskParamList::Store(Entry&& entry) {
    std::lock_guard<std::mutex> g(m_lock);
    for (Entry& e : m_entries) {
        if (_wcsicmp(e.name.c_str(), entry.name.c_str()) != 0) continue;
        // The old VARIANT is cleared first because the move assignment overwrites it; the entry
        // keeps its place in the list.
        VariantClear(&e.value);
        e = std::move(entry);
        return;
    }
    m_entries.push_back(std::move(entry));
}

}  // namespace hearthline
