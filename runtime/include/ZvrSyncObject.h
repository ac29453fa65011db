// Waitable objects of the runtime. Failures raise CZvrException with the system error code.
#pragma once

#include "win32/sync.h"

class CZvrSyncObject {
public:
    virtual ~CZvrSyncObject() = default;
    // True when the object was signalled within `timeout` milliseconds (INFINITE waits without limit).
    virtual bool Wait(DWORD timeout) = 0;
};

class CZvrWin32SyncObject : public CZvrSyncObject {
public:
    explicit CZvrWin32SyncObject(HANDLE handle = nullptr) : m_handle(handle) {}
    CZvrWin32SyncObject(const CZvrWin32SyncObject&) = delete;
    CZvrWin32SyncObject& operator=(const CZvrWin32SyncObject&) = delete;
    // Closes the handle; a failure to close is dropped.
    ~CZvrWin32SyncObject() override;

    bool Wait(DWORD timeout) override;
    // Signalled and abandoned both count as acquired; a time-out gives false.
    static bool WaitSingle(HANDLE handle, DWORD timeout);

    HANDLE GetHandle() const { return m_handle; }

protected:
    void _release_handle();

    HANDLE m_handle;
};
