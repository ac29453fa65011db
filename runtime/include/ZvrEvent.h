// Events of the runtime: CZvrEvent adds the signal operations, CZvrWin32Event is the system's event.
#pragma once

#include "ZvrSyncObject.h"

class CZvrEvent : public CZvrWin32SyncObject {
public:
    using CZvrWin32SyncObject::CZvrWin32SyncObject;

    // A test that never blocks.
    virtual bool IsSignalled();
    virtual void Reset() = 0;
    virtual void Set() = 0;
};

class CZvrWin32Event : public CZvrEvent {
public:
    // Always created not signalled. Failure raises "Unable to create default event".
    explicit CZvrWin32Event(bool manualReset, LPCWSTR name = nullptr, LPSECURITY_ATTRIBUTES security = nullptr);
    ~CZvrWin32Event() override;

    void Reset() override;
    void Set() override;
};
