/*
 * Exposes one parsed TypeLibraryData as COM ITypeLib and ITypeInfo objects. CreateTypeLibrary
 * moves the data into a reference-counted TypeLibrary, and only its constructor sets that data.
 * GetTypeInfo makes a fresh TypeInfo on each call, and GetTypeInfoOfGuid and FindName reach it
 * through GetTypeInfo. Each TypeInfo holds a library reference and reads its entry by index.
 * Documentation for both the library and its types goes through Document, which allocates the
 * requested strings all or nothing. Type-level facts are answered, while member descriptions,
 * names, invocation and type comps return E_NOTIMPL with their outputs cleared.
 */
#include "type_library.h"

#include <atomic>
#include <memory>

extern "C" {
const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}

namespace hl {

namespace {

// Fills whichever of the documentation outputs the caller asked for.
HRESULT Document(const std::u16string& name, const std::u16string& doc, DWORD helpContext,
                 const std::u16string* helpFile, BSTR* pName, BSTR* pDoc, DWORD* pContext, BSTR* pFile) {
    // An empty string yields a null BSTR and still counts as success; a non-empty one succeeds
    // only if the allocation returned non-null.
    auto alloc = [](const std::u16string& s, BSTR* out) -> bool {
        *out = s.empty() ? nullptr : SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        return s.empty() || *out;
    };
    BSTR n = nullptr, d = nullptr, f = nullptr;
    // Short-circuiting stops at the first failed allocation; the file string is skipped both when
    // not requested and when no help file is given, leaving f null.
    bool ok = (!pName || alloc(name, &n)) && (!pDoc || alloc(doc, &d)) &&
              (!pFile || !helpFile || alloc(*helpFile, &f));
    // Frees whatever was allocated before the failure; SysFreeString accepts null, so unallocated
    // slots need no check.
    if (!ok) {
        SysFreeString(n);
        SysFreeString(d);
        SysFreeString(f);
        return E_OUTOFMEMORY;
    }
    // Outputs are written only after every allocation succeeded, so on E_OUTOFMEMORY the caller's
    // pointers are left untouched; on success the caller owns the BSTRs.
    if (pName) *pName = n;
    if (pDoc) *pDoc = d;
    if (pContext) *pContext = helpContext;
    if (pFile) *pFile = f;
    return S_OK;
}

class TypeLibrary;

// One type entry of a TypeLibrary, looked up by index into the library's data on every call rather
// than copied.
class TypeInfo final : public ITypeInfo {
public:
    TypeInfo(TypeLibrary* lib, UINT index);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
            *ppv = static_cast<ITypeInfo*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetTypeAttr(TYPEATTR** ppTypeAttr) override;
    STDMETHODIMP GetTypeComp(ITypeComp** pp) override { return Unread(reinterpret_cast<void**>(pp)); }
    STDMETHODIMP GetFuncDesc(UINT, FUNCDESC** pp) override { return Unread(reinterpret_cast<void**>(pp)); }
    STDMETHODIMP GetVarDesc(UINT, VARDESC** pp) override { return Unread(reinterpret_cast<void**>(pp)); }
    STDMETHODIMP GetNames(MEMBERID, BSTR*, UINT, UINT* pcNames) override {
        if (pcNames) *pcNames = 0;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetRefTypeOfImplType(UINT, HREFTYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP GetImplTypeFlags(UINT, INT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(LPOLESTR*, UINT, MEMBERID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetDocumentation(MEMBERID memid, BSTR* pName, BSTR* pDoc, DWORD* pContext, BSTR* pFile) override;
    STDMETHODIMP GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
    STDMETHODIMP GetRefTypeInfo(HREFTYPE, ITypeInfo** pp) override { return Unread(reinterpret_cast<void**>(pp)); }
    STDMETHODIMP AddressOfMember(MEMBERID, INVOKEKIND, PVOID* pp) override { return Unread(pp); }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID, PVOID* pp) override { return Unread(pp); }
    STDMETHODIMP GetMops(MEMBERID, BSTR* p) override { return Unread(reinterpret_cast<void**>(p)); }
    STDMETHODIMP GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
    STDMETHODIMP_(void) ReleaseTypeAttr(TYPEATTR* p) override { delete p; }
    STDMETHODIMP_(void) ReleaseFuncDesc(FUNCDESC*) override {}
    STDMETHODIMP_(void) ReleaseVarDesc(VARDESC*) override {}

private:
    // Member descriptions are not read from the library (see win32/typelib.h).
    static HRESULT Unread(void** out) {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    const TypeInfoData& Data() const;

    TypeLibrary* m_lib;  // holds a reference
    UINT m_index;
    // Starts at 1 for the reference handed out by TypeLibrary::GetTypeInfo.
    std::atomic<ULONG> m_refs{1};
};

// Owns the data; its lifetime is kept by callers' references plus one per live TypeInfo.
class TypeLibrary final : public ITypeLib {
public:
    explicit TypeLibrary(TypeLibraryData data) : m_data(std::move(data)) {}
    const TypeLibraryData& Data() const { return m_data; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITypeLib) {
            *ppv = static_cast<ITypeLib*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // Atomic decrement, so concurrent releases agree on which one reaches zero and deletes.
    STDMETHODIMP_(ULONG) Release() override {
        ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

    STDMETHODIMP_(UINT) GetTypeInfoCount() override { return static_cast<UINT>(m_data.types.size()); }
    STDMETHODIMP GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override {
        if (!ppTInfo) return E_INVALIDARG;
        *ppTInfo = nullptr;
        // Index is checked here, which is what keeps TypeInfo::Data in range later.
        if (index >= m_data.types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *ppTInfo = new (std::nothrow) TypeInfo(this, index);
        return *ppTInfo ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
        if (!pTKind) return E_INVALIDARG;
        if (index >= m_data.types.size()) return TYPE_E_ELEMENTNOTFOUND;
        *pTKind = m_data.types[index].kind;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override {
        if (!ppTinfo) return E_INVALIDARG;
        *ppTinfo = nullptr;
        // The first type whose GUID matches wins; each call returns a new TypeInfo object.
        for (UINT i = 0; i < m_data.types.size(); ++i)
            if (m_data.types[i].guid == guid) return GetTypeInfo(i, ppTinfo);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    STDMETHODIMP GetLibAttr(TLIBATTR** ppTLibAttr) override {
        if (!ppTLibAttr) return E_INVALIDARG;
        auto* a = new (std::nothrow) TLIBATTR{m_data.libid,        m_data.lcid,         m_data.syskind,
                                              m_data.majorVersion, m_data.minorVersion, m_data.flags};
        *ppTLibAttr = a;
        return a ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP GetTypeComp(ITypeComp** pp) override {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP GetDocumentation(INT index, BSTR* pName, BSTR* pDoc, DWORD* pContext, BSTR* pFile) override {
        // Index -1 asks for the library's own documentation; types share the library's help file.
        if (index == -1)
            return Document(m_data.name, m_data.docString, m_data.helpContext, &m_data.helpFile, pName, pDoc, pContext,
                            pFile);
        if (index < 0 || static_cast<size_t>(index) >= m_data.types.size()) return TYPE_E_ELEMENTNOTFOUND;
        const TypeInfoData& t = m_data.types[index];
        return Document(t.name, t.docString, t.helpContext, &m_data.helpFile, pName, pDoc, pContext, pFile);
    }
    // Case-insensitive match; on a match the stored spelling of the name is copied back into the
    // caller's buffer. No match still returns S_OK with FALSE.
    STDMETHODIMP IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) override {
        if (!szNameBuf || !pfName) return E_INVALIDARG;
        *pfName = FALSE;
        for (const TypeInfoData& t : m_data.types)
            if (_wcsicmp(t.name.c_str(), szNameBuf) == 0) {
                lstrcpynW(szNameBuf, t.name.c_str(), static_cast<int>(t.name.size() + 1));
                *pfName = TRUE;
            }
        return S_OK;
    }
    STDMETHODIMP FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                          USHORT* pcFound) override {
        // On entry *pcFound is the capacity of ppTInfo and rgMemId; on exit it is the number
        // filled. For example, capacity 1 stops the search after the first matching type.
        if (!szNameBuf || !ppTInfo || !rgMemId || !pcFound || *pcFound == 0) return E_INVALIDARG;
        USHORT found = 0;
        for (UINT i = 0; i < m_data.types.size() && found < *pcFound; ++i) {
            if (_wcsicmp(m_data.types[i].name.c_str(), szNameBuf) != 0) continue;
            // A failed TypeInfo allocation ends the search but still reports the matches already
            // made.
            if (FAILED(GetTypeInfo(i, &ppTInfo[found]))) break;
            // MEMBERID_NIL marks that the name matched a type itself, not one of its members.
            rgMemId[found++] = MEMBERID_NIL;
        }
        *pcFound = found;
        return S_OK;
    }
    // Pairs with the new in GetLibAttr.
    STDMETHODIMP_(void) ReleaseTLibAttr(TLIBATTR* p) override { delete p; }

private:
    TypeLibraryData m_data;
    std::atomic<ULONG> m_refs{1};
};

// The reference taken here keeps the library, and so the entry Data() reads, alive until Release
// drops it.
TypeInfo::TypeInfo(TypeLibrary* lib, UINT index) : m_lib(lib), m_index(index) { m_lib->AddRef(); }

ULONG TypeInfo::AddRef() { return ++m_refs; }
ULONG TypeInfo::Release() {
    ULONG n = --m_refs;
    if (n == 0) {
        // Drops the constructor's library reference, which may destroy the library if this was the
        // last holder.
        m_lib->Release();
        delete this;
    }
    return n;
}

const TypeInfoData& TypeInfo::Data() const { return m_lib->Data().types[m_index]; }

// The attribute is value-initialised, so fields not set below stay zero; the caller frees it with
// ReleaseTypeAttr, which deletes it.
HRESULT TypeInfo::GetTypeAttr(TYPEATTR** ppTypeAttr) {
    if (!ppTypeAttr) return E_INVALIDARG;
    auto* a = new (std::nothrow) TYPEATTR{};
    *ppTypeAttr = a;
    if (!a) return E_OUTOFMEMORY;
    const TypeInfoData& t = Data();
    a->guid = t.guid;
    a->lcid = m_lib->Data().lcid;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->typekind = t.kind;
    a->cFuncs = t.funcs;
    a->cVars = t.vars;
    a->cImplTypes = t.implTypes;
    a->cbSizeVft = t.vtableSize;
    a->cbAlignment = 8;
    a->wTypeFlags = t.flags;
    a->wMajorVerNum = t.majorVersion;
    a->wMinorVerNum = t.minorVersion;
    return S_OK;
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* pName, BSTR* pDoc, DWORD* pContext, BSTR* pFile) {
    // Only the type itself has documentation; member ids are not found.
    if (memid != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
    const TypeInfoData& t = Data();
    return Document(t.name, t.docString, t.helpContext, &m_lib->Data().helpFile, pName, pDoc, pContext, pFile);
}

// The library is returned with a new reference for the caller; S_OK is returned even if both
// outputs are null.
HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
    if (ppTLib) {
        *ppTLib = m_lib;
        m_lib->AddRef();
    }
    if (pIndex) *pIndex = m_index;
    return S_OK;
}

}  // namespace

// Returns null if allocation fails; otherwise the caller owns the single initial reference.
ITypeLib* CreateTypeLibrary(TypeLibraryData data) { return new (std::nothrow) TypeLibrary(std::move(data)); }

}  // namespace hl
