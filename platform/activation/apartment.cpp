/*
 * Tracks COM initialisation per thread as a nesting count plus the chosen model. It also counts,
 * across the process, how many threads are initialised multithreaded. ThreadMayUseCom consults
 * both, so one multithreaded thread lets every thread activate.
 */
#include "apartment.h"

#include <atomic>

#include "win32/objbase.h"

namespace {

struct ThreadApartment {
    unsigned count = 0;
    bool multithreaded = false;
};
thread_local ThreadApartment t_apartment;
// Threads initialised for the multithreaded apartment; while any is, every thread may use COM.
std::atomic<unsigned> g_mtaThreads{0};

}  // namespace

namespace hl {

bool ThreadMayUseCom() { return t_apartment.count > 0 || g_mtaThreads.load(std::memory_order_acquire) > 0; }

}  // namespace hl

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved) return E_INVALIDARG;
    bool multithreaded = (dwCoInit & COINIT_APARTMENTTHREADED) == 0;
    ThreadApartment& a = t_apartment;
    if (a.count > 0 && a.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
    // Post-increment: the first call sees 0 and returns S_OK. Nested calls still count, so each
    // one needs its own CoUninitialize.
    if (a.count++ > 0) return S_FALSE;
    a.multithreaded = multithreaded;
    if (multithreaded) g_mtaThreads.fetch_add(1, std::memory_order_acq_rel);
    return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize(void) {
    ThreadApartment& a = t_apartment;
    if (a.count == 0) return;
    // Only the call that undoes the outermost initialisation takes the thread out of the
    // multithreaded count.
    if (--a.count == 0 && a.multithreaded) g_mtaThreads.fetch_sub(1, std::memory_order_acq_rel);
}
