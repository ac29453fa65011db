/*
 * Keeps the class objects the process registers itself, keyed by cookie; each holds one reference
 * until it is revoked. TakeRegisteredClassObject hands out the first live match and withdraws
 * single-use registrations.
 */
#include "registered_classes.h"

#include <map>
#include <mutex>

#include "apartment.h"

namespace {

struct Registration {
    CLSID clsid;
    IUnknown* object;
    DWORD context;
    DWORD flags;
};

std::mutex g_lock;
// Counts up from 1 and is read and bumped only under g_lock.
DWORD g_nextCookie = 1;
std::map<DWORD, Registration>& Table() {
    static auto* table = new std::map<DWORD, Registration>;
    return *table;
}

}  // namespace

namespace hl {

IUnknown* TakeRegisteredClassObject(REFCLSID clsid, DWORD clsContext) {
    IUnknown* found = nullptr;
    IUnknown* withdrawn = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        for (auto it = Table().begin(); it != Table().end(); ++it) {
            Registration& r = it->second;
            // A registration matches when its context shares at least one bit with the request.
            // The map is ordered, so the lowest cookie wins.
            if (r.clsid != clsid || (r.context & clsContext) == 0 || (r.flags & REGCLS_SUSPENDED)) continue;
            found = r.object;
            found->AddRef();
            // With neither multiple-use flag the registration is single use: it is erased here and
            // its own reference released after the lock, while the caller keeps the one added
            // above.
            if ((r.flags & (REGCLS_MULTIPLEUSE | REGCLS_MULTI_SEPARATE)) == 0) {
                withdrawn = r.object;
                Table().erase(it);
            }
            break;
        }
    }
    if (withdrawn) withdrawn->Release();
    return found;
}

}  // namespace hl

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                              LPDWORD lpdwRegister) {
    if (!pUnk || !lpdwRegister) return E_INVALIDARG;
    *lpdwRegister = 0;
    if (!hl::ThreadMayUseCom()) return CO_E_NOTINITIALIZED;
    pUnk->AddRef();
    std::lock_guard<std::mutex> g(g_lock);
    DWORD cookie = g_nextCookie++;
    // The suspended flag is cleared, so a registration is offered at once.
    Table()[cookie] = Registration{rclsid, pUnk, dwClsContext, flags & ~DWORD(REGCLS_SUSPENDED)};
    *lpdwRegister = cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    IUnknown* object = nullptr;
    {
        std::lock_guard<std::mutex> g(g_lock);
        auto it = Table().find(dwRegister);
        if (it == Table().end()) return CO_E_OBJNOTREG;
        object = it->second.object;
        Table().erase(it);
    }
    object->Release();
    return S_OK;
}
