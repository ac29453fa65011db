// The power service: its decisions against a machine double, and the module as the power action
// handler meets it (registered, activated through COM, called by slot) on the recording machine of
// a relocated root, which never reaches logind.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handlers/PowerService.h"
#include "hl/root.h"
#include "hl/strings.h"
#include "power_action.h"
#include "power_machines.h"
#include "test_root.h"

namespace {

// A machine double whose checks answer from its public fields. Start records each call as text and
// then returns startResult, so a failed start still appears in started.
struct FakeMachine final : PowerMachine {
    bool rebootPending = false;
    bool supported = true;
    std::u16string blocker;
    HRESULT startResult = S_OK;
    std::vector<std::u16string> started;  // "verb force delay"

    bool RebootPending() override { return rebootPending; }
    bool Supports(PowerVerb) override { return supported; }
    std::u16string BlockingInhibitor(PowerVerb) override { return blocker; }
    HRESULT Start(PowerVerb verb, bool ignoreInhibitors, DWORD delaySeconds, const std::u16string&) override {
        started.push_back(std::u16string(VerbName(verb)) + (ignoreInhibitors ? u" force " : u" polite ") +
                          hl::Utf8ToUtf16(std::to_string(delaySeconds)));
        return startResult;
    }
    // Always reports that no action is waiting.
    HRESULT ActionWaiting(bool* waiting) override {
        *waiting = false;
        return S_OK;
    }
};

// Each row runs on a fresh double with delay 7, so every started text ends in " 7". "rEsTaRt"
// shows that the type matches without regard to case, while "Reboot" and an empty type are
// refused. Asking for a pending-reboot restart fails when none is pending, even with force. A
// blocker turns a polite request into ERROR_BUSY, while force starts anyway with inhibitors
// ignored.
TEST(PowerServiceDecision, ChecksTheRequestAgainstTheMachineBeforeActing) {
    const HRESULT busy = HRESULT_FROM_WIN32(ERROR_BUSY);
    const HRESULT unsupported = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    struct Case {
        const char16_t* type;
        bool force, onPendingReboot, rebootPending, supported;
        const char16_t* blocker;
        HRESULT expected;
        const char16_t* started;  // null: nothing started
    } cases[] = {
        {u"Restart", false, false, false, true, u"", S_OK, u"reboot polite 7"},
        {u"rEsTaRt", false, false, false, true, u"", S_OK, u"reboot polite 7"},
        {u"Shutdown", false, false, false, true, u"", S_OK, u"poweroff polite 7"},
        {u"Suspend", false, false, false, true, u"", S_OK, u"suspend polite 7"},
        {u"Hibernate", true, false, false, true, u"", S_OK, u"hibernate force 7"},
        {u"Hibernate", false, false, false, false, u"", unsupported, nullptr},
        {u"Reboot", false, false, false, true, u"", E_INVALIDARG, nullptr},
        {u"", false, false, false, true, u"", E_INVALIDARG, nullptr},
        {u"Restart", false, true, false, true, u"", QAM_E_NO_PENDING_REBOOT, nullptr},
        {u"Restart", true, true, false, true, u"", QAM_E_NO_PENDING_REBOOT, nullptr},
        {u"Restart", false, true, true, true, u"", S_OK, u"reboot polite 7"},
        {u"Restart", false, false, false, true, u"apt (upgrading)", busy, nullptr},
        {u"Shutdown", true, false, false, true, u"apt (upgrading)", S_OK, u"poweroff force 7"},
    };
    for (const Case& c : cases) {
        // Names the row in any failure message, since all rows share one loop.
        SCOPED_TRACE(hl::Utf16ToUtf8(c.type) + (c.force ? " force" : "") + (c.onPendingReboot ? " pending" : ""));
        FakeMachine machine;
        machine.rebootPending = c.rebootPending;
        machine.supported = c.supported;
        machine.blocker = c.blocker;
        PowerRequest request{c.type, c.force, c.onPendingReboot};
        EXPECT_EQ(c.expected, CarryOutPowerAction(request, u"<powerAction/>", machine, 7));
        // The expected vector holds at most one entry, proving that a decision starts the machine
        // at most once.
        EXPECT_EQ(c.started ? std::vector<std::u16string>{c.started} : std::vector<std::u16string>{}, machine.started);
    }
}

// The HRESULT from Start is returned unchanged as the action's result.
TEST(PowerServiceDecision, AFailedStartIsTheAnswer) {
    FakeMachine machine;
    machine.startResult = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, CarryOutPowerAction(PowerRequest{u"Restart", false, false}, u"", machine, 1));
}

// The test initializes COM on this thread around the parse calls. Attribute values 'True' and
// 'true' both read as true, and an absent attribute reads as false. Entities are decoded, so
// "a&amp;b" becomes "a&b". A missing type or another element name gives E_INVALIDARG.
TEST(PowerServiceDecision, ReadsThePowerActionElement) {
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    struct Case {
        const char16_t* xml;
        HRESULT expected;
        const char16_t* type;
        bool force, onPendingReboot;
    } cases[] = {
        {u"<powerAction type='Shutdown' forceAppToClose='True' onPendingReboot='False' />", S_OK, u"Shutdown", true, false},
        {u"<powerAction type='Restart' onPendingReboot='true'/>", S_OK, u"Restart", false, true},
        {u"<powerAction type='a&amp;b'/>", S_OK, u"a&b", false, false},
        {u"<powerAction forceAppToClose='True'/>", E_INVALIDARG, u"", false, false},
        {u"<shutdown type='Restart'/>", E_INVALIDARG, u"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hl::Utf16ToUtf8(c.xml));
        PowerRequest request;
        EXPECT_EQ(c.expected, ParsePowerAction(c.xml, &request));
        // On a failed parse the request keeps its defaults: an empty type and both flags false.
        EXPECT_EQ(std::u16string(c.type), request.type);
        EXPECT_EQ(c.force, request.forceAppToClose);
        EXPECT_EQ(c.onPendingReboot, request.onPendingReboot);
    }
    PowerRequest request;
    // Unclosed markup must fail, but no particular code is required.
    EXPECT_TRUE(FAILED(ParsePowerAction(u"<powerAction type='Restart'", &request)));
    CoUninitialize();
}

// The service as the handler reaches it: registered from its module, created with context 23 and
// run, and called through the raw slots of its vtable.
class PowerServiceModule : public ::testing::Test {
protected:
    // The module is registered before CoCreateInstance so the class can be found. The IUnknown is
    // released after QueryInterface, leaving m_service as the only reference the fixture holds.
    void SetUp() override {
        HMODULE module = LoadLibraryW(hl::Utf8ToUtf16(QAM_POWER_SERVICE_MODULE).c_str());
        ASSERT_NE(nullptr, module);
        auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
        ASSERT_NE(nullptr, registerServer);
        ASSERT_EQ(S_OK, registerServer());
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        IUnknown* object = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QamPowerService, nullptr, 0x17, IID_IUnknown, reinterpret_cast<void**>(&object)));
        ASSERT_EQ(S_OK, OleRun(object));
        ASSERT_EQ(S_OK, object->QueryInterface(IID_IQamPowerService, reinterpret_cast<void**>(&m_service)));
        object->Release();
    }
    // The service is released before COM is uninitialized on this thread.
    void TearDown() override {
        if (m_service) m_service->Release();
        CoUninitialize();
    }

    // Reads the vtable pointer stored at the start of the object, then the entry at index.
    void* Slot(int index) const { return (*reinterpret_cast<void* const* const*>(m_service))[index]; }
    // Slot 66 takes the object, a VARIANT and a ULONG pointer. flags is zeroed first, so a slot
    // that leaves it untouched reads as 0.
    HRESULT CallState(ULONG* flags) const {
        VARIANT reserved;
        VariantInit(&reserved);
        *flags = 0;
        HRESULT hr = reinterpret_cast<HRESULT (*)(IQamPowerService*, VARIANT*, ULONG*)>(Slot(66))(m_service, &reserved, flags);
        VariantClear(&reserved);
        return hr;
    }
    // Slot 88 takes the object and a BSTR holding the request XML; the BSTR is freed once the call
    // returns.
    HRESULT CallAction(const char16_t* xml) const {
        BSTR text = SysAllocString(xml);
        HRESULT hr = reinterpret_cast<HRESULT (*)(IQamPowerService*, BSTR)>(Slot(88))(m_service, text);
        SysFreeString(text);
        return hr;
    }
    static std::u16string Recorded(LPCWSTR name) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRecordedPowerActionKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<none>";
        std::u16string text(512, u'\0');
        DWORD size = static_cast<DWORD>(text.size() * sizeof(WCHAR));
        DWORD type = 0;
        LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return u"<none>";
        if (type == REG_DWORD) return hl::Utf8ToUtf16(std::to_string(*reinterpret_cast<const DWORD*>(text.data())));
        return std::u16string(text.c_str());
    }

    IQamPowerService* m_service = nullptr;
};

// No state is set at first, so the flags read 0. After a restart is recorded they read
// QAM_POWER_ACTION_NOT_STARTED, since the recording machine never acts. Delay 10 equals
// kDefaultPowerActionDelaySeconds, and forceAppToClose True is stored as IgnoreInhibitors 1.
TEST_F(PowerServiceModule, SlotSixtySixReportsARecordedRestartAsNotStartedUntilTheNextBoot) {
    ULONG flags = 0;
    ASSERT_EQ(S_OK, CallState(&flags));
    EXPECT_EQ(0u, flags);

    const char16_t* restart = u"<powerAction type='Restart' forceAppToClose='True' onPendingReboot='False' />";
    ASSERT_EQ(S_OK, CallAction(restart));
    EXPECT_EQ(std::u16string(restart), Recorded(u"Request"));
    EXPECT_EQ(u"reboot", Recorded(u"Action"));
    EXPECT_EQ(u"1", Recorded(u"IgnoreInhibitors"));
    EXPECT_EQ(u"10", Recorded(u"Delay"));
    ASSERT_EQ(S_OK, CallState(&flags));
    EXPECT_EQ(QAM_POWER_ACTION_NOT_STARTED, flags);

    // Another boot: the record, as a scheduled shutdown would, is gone.
    const std::string bootId = hl::RootedPath("/proc/sys/kernel/random/boot_id");
    // Writing a different boot_id under the relocated root makes the record read as left from an
    // earlier boot.
    std::filesystem::create_directories(std::filesystem::path(bootId).parent_path());
    std::ofstream(bootId) << "33333333-3333-3333-3333-333333333333\n";
    ASSERT_EQ(S_OK, CallState(&flags));
    EXPECT_EQ(0u, flags);
}

// The value is stored little-endian, so the bytes 03 00 00 00 give 3. A DWORD of 0 is kept as 0
// rather than replaced by the default, while a REG_SZ falls back to 10. Each row overwrites the
// same value before a polite shutdown.
TEST_F(PowerServiceModule, TheDelayComesFromTheAgentsSetting) {
    struct Case {
        DWORD type;
        std::string data;
        const char16_t* delay;
    } cases[] = {
        {REG_DWORD, std::string("\x03\x00\x00\x00", 4), u"3"},
        {REG_DWORD, std::string("\x00\x00\x00\x00", 4), u"0"},
        {REG_SZ, std::string("3\0\0\0", 4), u"10"},
    };
    HKEY agent = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvar\\Zenvar Agent", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &agent, nullptr));
    for (const Case& c : cases) {
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(agent, u"PowerActionDelay", 0, c.type,
                                                reinterpret_cast<const BYTE*>(c.data.data()), static_cast<DWORD>(c.data.size())));
        ASSERT_EQ(S_OK, CallAction(u"<powerAction type='Shutdown' forceAppToClose='False' onPendingReboot='False' />"));
        EXPECT_EQ(std::u16string(c.delay), Recorded(u"Delay"));
        EXPECT_EQ(u"poweroff", Recorded(u"Action"));
        EXPECT_EQ(u"0", Recorded(u"IgnoreInhibitors"));
    }
    RegCloseKey(agent);
}

// A restart on a pending reboot fails and records nothing until the marker file exists under the
// root; then it is recorded. An unknown type leaves the earlier record intact. The other slots,
// called with only the object, each answer E_NOTIMPL.
TEST_F(PowerServiceModule, PendingRebootUnknownTypesAndTheAgentsOtherSlots) {
    const char16_t* ifPending = u"<powerAction type='Restart' forceAppToClose='False' onPendingReboot='True' />";
    EXPECT_EQ(QAM_E_NO_PENDING_REBOOT, CallAction(ifPending));
    EXPECT_EQ(u"<none>", Recorded(u"Request"));
    const std::string marker = hl::RootedPath("/run/reboot-required");
    std::filesystem::create_directories(std::filesystem::path(marker).parent_path());
    std::ofstream(marker) << "*** System restart required ***\n";
    EXPECT_EQ(S_OK, CallAction(ifPending));
    EXPECT_EQ(std::u16string(ifPending), Recorded(u"Request"));

    EXPECT_EQ(E_INVALIDARG, CallAction(u"<powerAction type='Logoff' forceAppToClose='False' onPendingReboot='False' />"));
    EXPECT_EQ(std::u16string(ifPending), Recorded(u"Request"));

    for (int slot : {7, 30, 65, 67, 87}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(E_NOTIMPL, reinterpret_cast<HRESULT (*)(IQamPowerService*)>(Slot(slot))(m_service));
    }
}

}  // namespace
