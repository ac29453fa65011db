/*
 * Keeps a table for each object kind that maps numeric handles to shared objects, each table under
 * its own mutex. Find returns a shared pointer, so an object stays alive through a call even if
 * its handle is released meanwhile. Handles come from one counter shared by all kinds. Fail and
 * OutParameter give the CryptoAPI calls their error and output conventions.
 */
#include "crypto_objects.h"

#include <atomic>
#include <cstring>
#include <unordered_map>

namespace hl::crypto {
namespace {

// One numbering for all three kinds, so a key handle passed as a hash handle is not found.
std::atomic<ULONG_PTR> g_nextHandle{0x10000};

template <class T>
struct HandleTable {
    std::mutex lock;
    std::unordered_map<ULONG_PTR, std::shared_ptr<T>> objects;
};

// Left to the end of the process, as handles a caller forgot to release would be.
template <class T>
HandleTable<T>& TableOf() {
    // Never deleted, so the tables stay usable during static destruction.
    static auto* table = new HandleTable<T>;
    return *table;
}

}  // namespace

template <class T>
std::shared_ptr<T> Find(ULONG_PTR handle) {
    HandleTable<T>& table = TableOf<T>();
    std::lock_guard<std::mutex> g(table.lock);
    auto it = table.objects.find(handle);
    return it == table.objects.end() ? nullptr : it->second;
}

template <class T>
ULONG_PTR Register(std::shared_ptr<T> object) {
    // Counts by 8 from 0x10000: 0x10000, 0x10008 and so on.
    const ULONG_PTR handle = g_nextHandle.fetch_add(8);
    HandleTable<T>& table = TableOf<T>();
    std::lock_guard<std::mutex> g(table.lock);
    table.objects.emplace(handle, std::move(object));
    return handle;
}

template <class T>
bool Unregister(ULONG_PTR handle) {
    // Declared before the lock guard, so the object is destroyed after the table's lock is
    // released and its destructor runs outside the lock.
    std::shared_ptr<T> released;
    HandleTable<T>& table = TableOf<T>();
    std::lock_guard<std::mutex> g(table.lock);
    auto it = table.objects.find(handle);
    if (it == table.objects.end()) return false;
    released = std::move(it->second);
    table.objects.erase(it);
    return true;
}

// The templates are defined only in this file, so the versions for the three object kinds are
// instantiated here.
template std::shared_ptr<CryptProvider> Find<CryptProvider>(ULONG_PTR);
template std::shared_ptr<CryptKey> Find<CryptKey>(ULONG_PTR);
template std::shared_ptr<CryptHash> Find<CryptHash>(ULONG_PTR);
template ULONG_PTR Register<CryptProvider>(std::shared_ptr<CryptProvider>);
template ULONG_PTR Register<CryptKey>(std::shared_ptr<CryptKey>);
template ULONG_PTR Register<CryptHash>(std::shared_ptr<CryptHash>);
template bool Unregister<CryptProvider>(ULONG_PTR);
template bool Unregister<CryptKey>(ULONG_PTR);
template bool Unregister<CryptHash>(ULONG_PTR);

BOOL Fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// A null buffer asks only for the size; a short one gets the size and ERROR_MORE_DATA; otherwise
// the bytes are copied and the size set.
BOOL OutParameter(const void* data, DWORD size, BYTE* pbData, DWORD* pdwDataLen) {
    if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);
    if (!pbData) {
        *pdwDataLen = size;
        return TRUE;
    }
    if (*pdwDataLen < size) {
        *pdwDataLen = size;
        return Fail(ERROR_MORE_DATA);
    }
    std::memcpy(pbData, data, size);
    *pdwDataLen = size;
    return TRUE;
}

}  // namespace hl::crypto
