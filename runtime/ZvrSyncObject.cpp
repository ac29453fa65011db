/*
 * Owns one Win32 waitable handle: Wait blocks on it with a timeout, and _release_handle closes it
 * at most once by clearing the member before CloseHandle. The destructor deletes any exception
 * from a failed close instead of letting it out.
 */
#include "ZvrSyncObject.h"

#include "ZvrBoundary.h"

namespace {
constexpr LPCWSTR kClassName = u"CZvrWin32SyncObject";
}

CZvrWin32SyncObject::~CZvrWin32SyncObject() {
    try {
        _release_handle();
    } catch (CZvrException* exception) {
        exception->Delete();
    }
}

bool CZvrWin32SyncObject::Wait(DWORD timeout) {
    return ZvrBoundary(kClassName, u"Wait", this, [&] { return WaitSingle(m_handle, timeout); });
}

bool CZvrWin32SyncObject::WaitSingle(HANDLE handle, DWORD timeout) {
    return ZvrBoundary(kClassName, u"WaitSingle", nullptr, [&] {
        switch (WaitForSingleObject(handle, timeout)) {
        case WAIT_OBJECT_0:
        // An abandoned mutex still passes to the waiter, so it counts as signalled.
        case WAIT_ABANDONED:
            return true;
        case WAIT_TIMEOUT:
            return false;
        default:
            // WAIT_FAILED lands here, with GetLastError giving the reason.
            throw new CZvrException(u"Unable to wait for object", __LINE__, GetLastError());
        }
    });
}

void CZvrWin32SyncObject::_release_handle() {
    ZvrBoundary(kClassName, u"_release_handle", this, [&] {
        if (!m_handle) return;
        HANDLE handle = m_handle;
        m_handle = nullptr;
        if (!CloseHandle(handle)) throw new CZvrException(u"Unable to close object handle", __LINE__, GetLastError());
    });
}
