// The lock count of the module that holds the COM objects: every live object and every
// IClassFactory::LockServer(TRUE) holds one lock, and the library may be unloaded only at zero.
#pragma once

#include "windows.h"

class CAtlModule {
public:
    virtual LONG Lock() = 0;
    virtual LONG Unlock() = 0;
    virtual LONG GetLockCount() = 0;

protected:
    ~CAtlModule() = default;
};

// Set by the module object when it is constructed.
extern CAtlModule* _pAtlModule;
