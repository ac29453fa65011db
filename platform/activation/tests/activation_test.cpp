/*
 * Exercises the activation layer end to end: apartment counting, CoCreateInstance through the
 * registry and a test in-process server, class objects registered at run time, ProgID mapping, the
 * global interface table, per-user registration and module resources. The tests write their own
 * registry contents under HKEY_CLASSES_ROOT. The test server's loads and unloads are read back
 * from a log file named by HL_TEST_SERVER_LOG. Tests that create objects release them before the
 * Com guard ends.
 */
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "com/tests/com_test_objects.h"
#include "hl/strings.h"
#include "test_root.h"
#include "test_server.h"
#include "windows.h"

namespace {

// The CLSID key of CLSID_TestThing, as the ProgID test shows by reading it back through
// ProgIDFromCLSID.
const char16_t kThingKey[] = u"CLSID\\{C0FFEE00-0000-4000-8000-000000000001}";

void SetDefault(HKEY root, const std::u16string& sub, const std::u16string& value) {
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    // The byte count includes the terminating zero, at two bytes per char16_t.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>((value.size() + 1) * 2)));
    RegCloseKey(key);
}

void RegisterServer(const std::string& path) {
    SetDefault(HKEY_CLASSES_ROOT, std::u16string(kThingKey) + u"\\InprocServer32", hl::Utf8ToUtf16(path));
}

// Apartment membership for the duration of a test; the servers the test loaded and no longer uses
// go with it, so the next test loads them afresh.
struct Com {
    Com() { EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED)); }
    ~Com() {
        // Idle servers are freed while the thread still belongs to the apartment.
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
};

using com_test::Counted;

// A class object that hands out Counted objects, for CoRegisterClassObject.
class CountedFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid != IID_IUnknown && riid != IID_IClassFactory) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // Counts without deleting: the factory lives on the test's stack, and refs starts at 1 for
    // that owner.
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    // Ignores any outer object and returns the one embedded Counted, so every instance it makes is
    // the same object.
    STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return object.QueryInterface(riid, ppv); }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
    std::atomic<ULONG> refs{1};
    Counted object;
};

TEST(CoInitializeEx, CountsPerThreadAndRefusesAModelChange) {
    // Runs on its own thread so the main thread's apartment state is untouched.
    std::thread([] {
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        // A model change while initialised is refused and not counted, so two CoUninitialize calls
        // unwind fully.
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        CoUninitialize();
        CoUninitialize();
        // Once fully uninitialised, the thread may choose the other model.
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        CoUninitialize();
    }).join();
    EXPECT_EQ(E_INVALIDARG, CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED));
}

TEST(CoCreateInstance, NeedsAnApartmentUnlessTheProcessHasAMultithreadedOne) {
    void* p = reinterpret_cast<void*>(1);
    // No thread is in an apartment yet, so activation is refused and the out pointer, primed with
    // 1, is cleared.
    EXPECT_EQ(CO_E_NOTINITIALIZED, CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p));
    EXPECT_EQ(nullptr, p);
    Com com;
    // This thread never initialises, but it passes the apartment check because the main thread is
    // multithreaded, and so reaches the class lookup.
    std::thread([] {
        void* q = nullptr;
        EXPECT_EQ(REGDB_E_CLASSNOTREG,
                  CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &q));
    }).join();
}

TEST(CoCreateInstance, LoadsTheServerOnceAndUnloadsItWhenUnused) {
    Com com;
    std::string log = hl_test::RootPath("/server.log");
    // The test server writes a line to this log on each load and unload.
    setenv("HL_TEST_SERVER_LOG", log.c_str(), 1);
    RegisterServer(HL_TEST_SERVER);

    ITestThing* a = nullptr;
    ITestThing* b = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThing, (void**)&a));
    // CLSCTX_ALL also reaches the in-process server, and the module tags match, so both objects
    // come from one load.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_ALL, IID_ITestThing, (void**)&b));
    EXPECT_EQ(a->ModuleTag(), b->ModuleTag());
    EXPECT_EQ("load\n", hl_test::ReadFile(log));

    a->Release();
    CoFreeUnusedLibraries();  // b still holds the module
    EXPECT_EQ("load\n", hl_test::ReadFile(log));
    b->Release();
    // With both objects released, the server lets itself be unloaded.
    CoFreeUnusedLibraries();
    EXPECT_EQ("load\nunload\n", hl_test::ReadFile(log));

    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThing, (void**)&a));
    a->Release();
    // Creating an object after the unload loads the module again.
    EXPECT_EQ("load\nunload\nload\n", hl_test::ReadFile(log));
    // The process goes on without the server, as the case found it.
    CoFreeUnusedLibraries();
    EXPECT_EQ("load\nunload\nload\nunload\n", hl_test::ReadFile(log));
    unsetenv("HL_TEST_SERVER_LOG");
}

TEST(CoCreateInstance, ReportsWhyAClassCannotBeHad) {
    Com com;
    struct Case {
        const char* what;
        std::string server;  // empty: no registration
        DWORD context;
        HRESULT expected;
    } cases[] = {
        {"not registered", "", CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {"module missing", hl_test::RootPath("/nowhere/server.so"), CLSCTX_INPROC_SERVER,
         HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"no DllGetClassObject", HL_PLATFORM_LIBRARY, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
        {"no local servers", HL_TEST_SERVER, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
    };
    // The platform library loads but lacks DllGetClassObject, and a local-server request is not
    // served by an InprocServer32 registration.
    for (const Case& c : cases) {
        // Each case starts from no registration, so one case's server does not leak into the next.
        RegDeleteTreeW(HKEY_CLASSES_ROOT, kThingKey);
        if (!c.server.empty()) RegisterServer(c.server);
        // Primed with a non-null value to check that every failure clears it.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.expected, CoCreateInstance(CLSID_TestThing, nullptr, c.context, IID_IUnknown, &p)) << c.what;
        EXPECT_EQ(nullptr, p) << c.what;
    }
    EXPECT_EQ(E_POINTER, CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr));
    // A null out pointer gives E_POINTER from CoCreateInstance but E_INVALIDARG from
    // CoGetClassObject.
    EXPECT_EQ(E_INVALIDARG, CoGetClassObject(CLSID_TestThing, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown, nullptr));
}

TEST(CoRegisterClassObject, IsConsultedBeforeTheRegistryUntilRevoked) {
    Com com;
    RegisterServer(HL_TEST_SERVER);
    CountedFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_TestThing, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
    EXPECT_NE(0u, cookie);
    // The registration holds one reference beside the test's own.
    EXPECT_EQ(2u, factory.refs);

    IUnknown* p = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&p));
    // The registered factory wins over the registry's server and returns its embedded object.
    EXPECT_EQ(static_cast<IUnknown*>(&factory.object), p);
    p->Release();
    ITestThing* fromRegistry = nullptr;
    // There is no fallback to the registry: the registered factory's object lacks ITestThing, and
    // that failure is what the caller gets.
    EXPECT_EQ(E_NOINTERFACE,
              CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThing, (void**)&fromRegistry));

    ASSERT_EQ(S_OK, CoRevokeClassObject(cookie));
    // Revoking releases the registration's reference, and the registry's server is used again.
    EXPECT_EQ(1u, factory.refs);
    EXPECT_EQ(CO_E_OBJNOTREG, CoRevokeClassObject(cookie));
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThing, (void**)&fromRegistry));
    fromRegistry->Release();
}

TEST(CoRegisterClassObject, HandsASingleUseRegistrationOutOnce) {
    Com com;
    CountedFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_TestThing, &factory, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie));
    IUnknown* p = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&p));
    p->Release();
    // After one use the registration is withdrawn and its reference released.
    EXPECT_EQ(1u, factory.refs);
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&p));
    // A withdrawn registration's cookie is no longer valid.
    EXPECT_EQ(CO_E_OBJNOTREG, CoRevokeClassObject(cookie));
}

TEST(ProgIDs, MapToClassesAndBack) {
    Com com;
    SetDefault(HKEY_CLASSES_ROOT, u"Test.Thing.1\\CLSID", u"{c0ffee00-0000-4000-8000-000000000001}");
    SetDefault(HKEY_CLASSES_ROOT, std::u16string(kThingKey) + u"\\ProgID", u"Test.Thing.1");
    SetDefault(HKEY_CLASSES_ROOT, u"Test.Broken\\CLSID", u"not a guid");

    CLSID clsid = GUID_NULL;
    // ProgID keys match regardless of case, and the stored GUID text may be lower-case.
    ASSERT_EQ(S_OK, CLSIDFromProgID(u"test.thing.1", &clsid));
    EXPECT_EQ(CLSID_TestThing, clsid);
    for (const char16_t* bad : {u"Test.Missing", u"Test.Broken", u""}) {
        // Primed with another value so the test sees each failure reset it to GUID_NULL.
        clsid = CLSID_TestThing;
        EXPECT_EQ(CO_E_CLASSSTRING, CLSIDFromProgID(bad, &clsid)) << hl::Utf16ToUtf8(bad);
        EXPECT_EQ(GUID_NULL, clsid);
    }

    LPOLESTR progId = nullptr;
    ASSERT_EQ(S_OK, ProgIDFromCLSID(CLSID_TestThing, &progId));
    EXPECT_EQ(std::u16string(u"Test.Thing.1"), progId);
    CoTaskMemFree(progId);
    // A GUID with no ProgID registration fails and leaves the out pointer null.
    EXPECT_EQ(REGDB_E_CLASSNOTREG, ProgIDFromCLSID(IID_ITestThing, &progId));
    EXPECT_EQ(nullptr, progId);
}

TEST(OleRun, RunsRunnableObjectsAndAcceptsOthers) {
    Com com;
    RegisterServer(HL_TEST_SERVER);
    ITestThing* thing = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThing, (void**)&thing));
    EXPECT_FALSE(thing->WasRun());
    // OleRun runs an object that supports running, as WasRun shows. It accepts an object that does
    // not with S_OK and refuses null.
    EXPECT_EQ(S_OK, OleRun(thing));
    EXPECT_TRUE(thing->WasRun());
    thing->Release();
    Counted plain;
    EXPECT_EQ(S_OK, OleRun(&plain));
    EXPECT_EQ(E_INVALIDARG, OleRun(nullptr));
}

TEST(GlobalInterfaceTable, HoldsInterfacesUntilRevoked) {
    Com com;
    IGlobalInterfaceTable* git = nullptr;
    IGlobalInterfaceTable* again = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGlobalInterfaceTable, (void**)&git));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGlobalInterfaceTable, (void**)&again));
    // Every creation returns the one process-wide table.
    EXPECT_EQ(git, again);

    Counted object;
    DWORD cookie = 0;
    ASSERT_EQ(S_OK, git->RegisterInterfaceInGlobal(&object, IID_IUnknown, &cookie));
    // Registration holds one reference beside the test's own.
    EXPECT_EQ(2u, object.refs);
    IUnknown* back = nullptr;
    // Retrieved on another thread, the pointer is the registered one itself, not a proxy.
    std::thread([&] { EXPECT_EQ(S_OK, git->GetInterfaceFromGlobal(cookie, IID_IUnknown, (void**)&back)); }).join();
    EXPECT_EQ(static_cast<IUnknown*>(&object), back);
    back->Release();
    EXPECT_EQ(E_NOINTERFACE, git->GetInterfaceFromGlobal(cookie, IID_IClassFactory, (void**)&back));
    DWORD refused = 1;
    EXPECT_EQ(E_NOINTERFACE, git->RegisterInterfaceInGlobal(&object, IID_IClassFactory, &refused));
    // A refused registration leaves the cookie 0.
    EXPECT_EQ(0u, refused);
    ASSERT_EQ(S_OK, git->RevokeInterfaceFromGlobal(cookie));
    EXPECT_EQ(1u, object.refs);
    // After revoking, the cookie is unknown to both revoke and get.
    EXPECT_EQ(E_INVALIDARG, git->RevokeInterfaceFromGlobal(cookie));
    EXPECT_EQ(E_INVALIDARG, git->GetInterfaceFromGlobal(cookie, IID_IUnknown, (void**)&back));
    // Releasing the table does nothing; it lives as long as the process.
    git->Release();
    again->Release();
}

TEST(CoCreateInstance, MakesXmlDocumentsWithoutRegistration) {
    Com com;
    IXMLDOMDocument* doc = nullptr;
    // CLSID_DOMDocument60 is served without any registry entry, and the document parses XML.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMDocument60, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                     (void**)&doc));
    VARIANT_BOOL loaded = VARIANT_FALSE;
    BSTR text = SysAllocString(u"<task><name>x</name></task>");
    EXPECT_EQ(S_OK, doc->loadXML(text, &loaded));
    EXPECT_EQ(VARIANT_TRUE, loaded);
    SysFreeString(text);
    doc->Release();
}

TEST(Transactions, AreNotOfferedSoCallersTakeTheirPlainPath) {
    SetLastError(0);
    // Transactions are not offered. Creation fails with ERROR_NOT_SUPPORTED, transacted registry
    // calls return it and clear the key, and commit and rollback fail, so callers take their
    // untransacted path.
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateTransaction(nullptr, nullptr, 0, 0, 0, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(ERROR_NOT_SUPPORTED, RegCreateKeyTransactedW(HKEY_CURRENT_USER, u"Software\\X", 0, nullptr, 0, KEY_WRITE,
                                                           nullptr, &key, nullptr, INVALID_HANDLE_VALUE, nullptr));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(ERROR_NOT_SUPPORTED,
              RegDeleteKeyTransactedW(HKEY_CURRENT_USER, u"Software\\X", 0, 0, INVALID_HANDLE_VALUE, nullptr));
    EXPECT_FALSE(CommitTransaction(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(RollbackTransaction(INVALID_HANDLE_VALUE));
}

TEST(AtlPerUserRegistration, IsAProcessWideSwitch) {
    bool enabled = true;
    ASSERT_EQ(S_OK, AtlGetPerUserRegistration(&enabled));
    // The switch starts off.
    EXPECT_FALSE(enabled);
    ASSERT_EQ(S_OK, AtlSetPerUserRegistration(true));
    // A setting made on one thread is seen on another.
    std::thread([] {
        bool seen = false;
        AtlGetPerUserRegistration(&seen);
        EXPECT_TRUE(seen);
    }).join();
    // Reset so later tests start from the default.
    AtlSetPerUserRegistration(false);
    EXPECT_EQ(E_POINTER, AtlGetPerUserRegistration(nullptr));
}

TEST(Resources, AreReadFromTheModulesResourceSection) {
    HMODULE module = LoadLibraryW(hl::Utf8ToUtf16(HL_TEST_SERVER).c_str());
    ASSERT_NE(nullptr, module);
    // The numeric name and its "#101" string find the same entry, and the type matches whatever
    // its case.
    for (LPCWSTR name : {static_cast<LPCWSTR>(MAKEINTRESOURCEW(101)), static_cast<LPCWSTR>(u"#101")}) {
        HRSRC r = FindResourceW(module, name, u"registry");
        ASSERT_NE(nullptr, r);
        std::string expected = hl_test::ReadFile(HL_TEST_SERVER_RESOURCE);
        ASSERT_EQ(expected.size(), SizeofResource(module, r));
        // The resource bytes equal the contents of HL_TEST_SERVER_RESOURCE.
        EXPECT_EQ(expected, std::string(static_cast<const char*>(LockResource(LoadResource(module, r))), expected.size()));
    }
    WCHAR text[64];
    // A string resource copies its 15 characters and a terminator; a 5-character buffer gets 4
    // characters and the terminator.
    EXPECT_EQ(15, LoadStringW(module, 100, text, 64));
    EXPECT_EQ(std::u16string(u"Hello resources"), text);
    EXPECT_EQ(4, LoadStringW(module, 100, text, 5));
    EXPECT_EQ(std::u16string(u"Hell"), text);

    struct Case {
        HMODULE module;
        LPCWSTR name, type;
        DWORD error;
    } misses[] = {
        {module, MAKEINTRESOURCEW(101), u"TYPELIB", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {module, MAKEINTRESOURCEW(102), u"REGISTRY", ERROR_RESOURCE_NAME_NOT_FOUND},
        {module, u"Other", u"REGISTRY", ERROR_RESOURCE_NAME_NOT_FOUND},
        {nullptr, MAKEINTRESOURCEW(101), u"REGISTRY", ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    // A known type without the id, or a name in neither numeric form, is a name miss; an unknown
    // type is a type miss; the null module finds no resources at all.
    for (const Case& c : misses) {
        SetLastError(0);
        EXPECT_EQ(nullptr, FindResourceW(c.module, c.name, c.type));
        EXPECT_EQ(c.error, GetLastError());
    }
    FreeLibrary(module);
}

}  // namespace
