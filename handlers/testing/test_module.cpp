// The module object that the handler objects of the tests lock.
#include <atomic>

#include "atl/atl_module.h"

namespace {

class TestModule final : public CAtlModule {
public:
    LONG Lock() override { return ++count; }
    LONG Unlock() override { return --count; }
    LONG GetLockCount() override { return count; }
    std::atomic<LONG> count{0};
};
TestModule g_testModule;

}  // namespace

CAtlModule* _pAtlModule = &g_testModule;
