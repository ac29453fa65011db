// CZvrRegistry: one open registry key. Failures raise CZvrException with the registry result
// (1629 for a value of the wrong type).
#pragma once

#include "ZvrAlloc.h"
#include "ZvrString.h"
#include "win32/registry.h"

// Short names of the predefined roots for messages ("HKLM", ...); "UNK" for any other handle.
LPCWSTR GetRootKeyName(HKEY root);

class CZvrRegistry {
public:
    // Any stored type is accepted by Read.
    static constexpr DWORD kAnyType = 0xFFFFFFFF;

    CZvrRegistry() = default;
    CZvrRegistry(const CZvrRegistry&) = delete;
    CZvrRegistry& operator=(const CZvrRegistry&) = delete;
    // Closes the key; a failure to close is dropped.
    virtual ~CZvrRegistry();

    // Opens with KEY_ALL_ACCESS. A key still open is closed first.
    void Open(HKEY root, LPCWSTR subKey);
    void Open(HKEY root, LPCWSTR subKey, REGSAM access);
    // Nothing to do when closed.
    void Close();
    // Reads the value's data into `buffer` (left untouched for an empty value) and its stored type
    // into `type`; a stored type other than `requestedType` is refused unless kAnyType is asked.
    void Read(LPCWSTR name, CZvrAlloc& buffer, DWORD& type, DWORD requestedType);
    // A REG_SZ value as a string; an empty value gives "".
    void Read(LPCWSTR name, CZvrString& value);

    HKEY GetRoot() const { return m_root; }
    HKEY GetKey() const { return m_key; }
    const CZvrString& GetPath() const { return m_path; }

private:
    HKEY m_root = nullptr;
    HKEY m_key = nullptr;
    CZvrString m_path;
};
