/*
 * Holds one process-wide flag that the setter stores and the getter reports; release/acquire
 * ordering makes it visible across threads.
 */
#include <atomic>

#include "win32/objbase.h"

namespace {
std::atomic<bool> g_perUser{false};
}

HRESULT AtlSetPerUserRegistration(bool bEnable) {
    g_perUser.store(bEnable, std::memory_order_release);
    return S_OK;
}

HRESULT AtlGetPerUserRegistration(bool* pbEnabled) {
    if (!pbEnabled) return E_POINTER;
    *pbEnabled = g_perUser.load(std::memory_order_acquire);
    return S_OK;
}
