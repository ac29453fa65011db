/*
 * Holds one open registry key at a time, with its root and path, and reads values from it. Open
 * closes any earlier key first, Close clears the members before releasing the handle, and the
 * destructor closes without letting an exception out. Reads ask for the size first, then fill a
 * CZvrAlloc, which the string read bounds.
 */
#include "ZvrRegistry.h"

#include "ZvrBoundary.h"

namespace {
constexpr LPCWSTR kClassName = u"CZvrRegistry";
}

// Short root name for messages only; any root not listed here gives "UNK".
LPCWSTR GetRootKeyName(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) return u"HKLM";
    if (root == HKEY_CURRENT_USER) return u"HKCU";
    if (root == HKEY_USERS) return u"HKU";
    if (root == HKEY_DYN_DATA) return u"HKDD";
    if (root == HKEY_CLASSES_ROOT) return u"HKCR";
    return u"UNK";
}

CZvrRegistry::~CZvrRegistry() {
    try {
        ZvrBoundary(kClassName, u"~CZvrRegistry", this, [&] { Close(); });
    } catch (CZvrException* exception) {
        exception->Delete();
    }
}

void CZvrRegistry::Open(HKEY root, LPCWSTR subKey) {
    Open(root, subKey, KEY_ALL_ACCESS);
}

void CZvrRegistry::Open(HKEY root, LPCWSTR subKey, REGSAM access) {
    ZvrBoundary(kClassName, u"Open", this, [&] {
        // A second Open on the same object releases the earlier handle; if the new open then
        // fails, the object is left closed.
        Close();
        HKEY key = nullptr;
        LSTATUS result = RegOpenKeyExW(root, subKey, 0, access, &key);
        if (result != ERROR_SUCCESS)
            throw new CZvrException(__LINE__, static_cast<DWORD>(result), u"Unable to open key %s\\%s",
                                    GetRootKeyName(root), subKey);
        m_root = root;
        m_key = key;
        m_path = subKey;
    });
}

void CZvrRegistry::Close() {
    ZvrBoundary(kClassName, u"Close", this, [&] {
        if (!m_key) return;
        // Members are cleared before RegCloseKey, so even if the close fails and throws, the
        // object reads as closed and the destructor does not close it again.
        HKEY key = m_key;
        m_key = nullptr;
        m_root = nullptr;
        m_path.Empty();
        LSTATUS result = RegCloseKey(key);
        if (result != ERROR_SUCCESS)
            throw new CZvrException(u"Unable to close key", __LINE__, static_cast<DWORD>(result));
    });
}

void CZvrRegistry::Read(LPCWSTR name, CZvrAlloc& buffer, DWORD& type, DWORD requestedType) {
    ZvrBoundary(kClassName, u"Read(CZvrAlloc)", this, [&] {
        DWORD size = 0;
        // The first query passes no buffer to learn type and byte size; a REG_SZ "ab" with its
        // terminator reports 6.
        LSTATUS result = RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size);
        if (result != ERROR_SUCCESS)
            throw new CZvrException(__LINE__, static_cast<DWORD>(result), u"Unable to read value named %s", name);
        if (requestedType != kAnyType && type != requestedType)
            throw new CZvrException(__LINE__, ERROR_DATATYPE_MISMATCH,
                                    u"Value %s is not the requested type %u requested, %u found", name, requestedType,
                                    type);
        // A zero-size value returns without allocating into the buffer.
        if (size == 0) return;
        void* data = buffer.Alloc(static_cast<int>(size), false);
        result = RegQueryValueExW(m_key, name, nullptr, &type, static_cast<LPBYTE>(data), &size);
        if (result != ERROR_SUCCESS)
            throw new CZvrException(__LINE__, static_cast<DWORD>(result), u"Unable to read data from value named %s",
                                    name);
    });
}

void CZvrRegistry::Read(LPCWSTR name, CZvrString& value) {
    ZvrBoundary(kClassName, u"Read(CZvrString)", this, [&] {
        CZvrAlloc block;
        DWORD type = REG_NONE;
        Read(name, block, type, REG_SZ);
        // Stored data need not end in a NUL, so the text is bounded by the block as well.
        const WCHAR* text = static_cast<const WCHAR*>(block.GetData());
        size_t limit = static_cast<size_t>(block.GetSize()) / sizeof(WCHAR);
        size_t length = 0;
        while (length < limit && text[length]) ++length;
        value = CZvrString(std::u16string(text ? text : u"", length));
    });
}
