// Hearthline.so as the agent uses it: loaded through LoadLibraryW and COM, registered with its own
// entry points.
#include <dlfcn.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "handlers/ClientTask.h"
#include "handlers/HearthlineLib.h"
#include "hl/faults.h"
#include "hl/strings.h"
#include "own_process.h"
#include "test_root.h"

namespace {

// DllGetClassObject has this signature once it is resolved through GetProcAddress. NoArgumentFn
// serves the other three exports, which take nothing and return an HRESULT.
typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*NoArgumentFn)();

// The registry and loader calls take UTF-16, so every UTF-8 literal in these tests passes through
// here first.
std::u16string U(const std::string& s) { return hl::Utf8ToUtf16(s); }

// True while the process has the module loaded.
bool ModuleLoaded() {
    // RTLD_NOLOAD returns a handle only when the module is already mapped and never loads it. The
    // dlclose gives back the reference this probe just added, so checking leaves the load count as
    // it was.
    void* loaded = dlopen(HL_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (loaded) dlclose(loaded);
    return loaded != nullptr;
}

class Module : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test loads the module again, but TearDown never frees it, so within one process
        // later tests reuse the same module state, including its cached class objects and lock
        // counts.
        m_module = LoadLibraryW(U(HL_MODULE_PATH).c_str());
        ASSERT_NE(nullptr, m_module);
        getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(m_module, "DllGetClassObject"));
        canUnloadNow = reinterpret_cast<NoArgumentFn>(GetProcAddress(m_module, "DllCanUnloadNow"));
        registerServer = reinterpret_cast<NoArgumentFn>(GetProcAddress(m_module, "DllRegisterServer"));
        unregisterServer = reinterpret_cast<NoArgumentFn>(GetProcAddress(m_module, "DllUnregisterServer"));
        // A missing export fails SetUp fatally, and gtest then skips the test body.
        ASSERT_TRUE(getClassObject && canUnloadNow && registerServer && unregisterServer);
        // CoGetClassObject refuses with CO_E_NOTINITIALIZED on a thread that has not entered COM.
        // The multithreaded apartment matches the "Free" threading model the registration writes.
        ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    }
    // The module stays loaded, as it does in the agent's process until CoFreeUnusedLibraries: an
    // unloaded module leaves its agent log allocated for writers that may still hold it, which the
    // leak checker reports. A case that needs the module as freshly loaded runs in a process of its own.
    void TearDown() override { CoUninitialize(); }

    // Asks DllGetClassObject directly, without the registry, so it works before registerServer
    // runs. On failure it records a non-fatal failure and returns nullptr. The caller owns the
    // returned reference.
    IClassFactory* ClassObject(REFCLSID clsid) {
        IClassFactory* cf = nullptr;
        EXPECT_EQ(S_OK, getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&cf)));
        return cf;
    }

    // Resolved in SetUp. If any of them stays null, SetUp has failed and no test body runs.
    GetClassObjectFn getClassObject = nullptr;
    NoArgumentFn canUnloadNow = nullptr, registerServer = nullptr, unregisterServer = nullptr;

private:
    // Kept only for GetProcAddress. It is deliberately never passed to FreeLibrary.
    HMODULE m_module = nullptr;
};

// Reads the default value, or the named one, as UTF-8. "<no key>" and "<no value>" cannot equal
// any expected value, so an absent entry fails the comparison visibly. The value type is not
// checked.
std::string Read(HKEY root, const std::string& sub, const char* name = nullptr) {
    HKEY key;
    if (RegOpenKeyExW(root, U(sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    // The buffer holds 1024 WCHARs and size is in bytes. A longer value makes the query fail and
    // reads as "<no value>".
    WCHAR buf[1024];
    DWORD size = sizeof buf, type = 0;
    std::u16string n = name ? U(name) : std::u16string();
    LSTATUS rc = RegQueryValueExW(key, name ? n.c_str() : nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "<no value>";
    // The stored size includes the terminating null. For example, "Free" is 10 bytes, which is 5
    // UTF-16 units, which keeps 4 characters. A zero size gives an empty string instead of
    // underflowing.
    return hl::Utf16ToUtf8(std::u16string(buf, size / 2 ? size / 2 - 1 : 0));
}

bool Exists(HKEY root, const std::string& sub) {
    HKEY key;
    // Only opening is tested. A key with no values still counts as existing.
    if (RegOpenKeyExW(root, U(sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Dumps all of HKLM\SOFTWARE into a file below the test root and returns the file's text, so two
// registry states can be compared as strings.
std::string Export(const char* file) {
    std::string path = hl_test::RootPath(file);
    EXPECT_EQ(ERROR_SUCCESS, hl::RegExportKey(HKEY_LOCAL_MACHINE, u"SOFTWARE", path));
    return hl_test::ReadFile(path);
}

// Cuts the path at its last '/', for example "/a/b/m.so" gives "/a/b". With no '/', rfind gives
// npos and the whole path is returned.
std::string ModuleFolder() {
    std::string path = HL_MODULE_PATH;
    return path.substr(0, path.rfind('/'));
}

// One row of expected registration per handler class: the CLSID text as written to the registry,
// its constant, both ProgIDs, the default description, the type library text, the class's own
// interface, and whether it answers IDispatch.
struct ClassFacts {
    const char* clsid;
    const CLSID* id;
    const char* progId;
    const char* independentProgId;
    const char* description;
    const char* typeLib;
    const IID* own;
    bool answersDispatch;
};

// Read compares strings exactly, so each CLSID and type library string keeps the letter case the
// registration writes for it. Only the third row answers IDispatch.
const ClassFacts kClasses[] = {
    {"{7af82b14-ca55-4c5d-a4ec-b51249d91aa1}", &CLSID_ScriptTaskHandler, "Zenvar.ScriptTaskAgent.1",
     "Zenvar.ScriptTaskAgent", "ScriptTaskAgent Class", "{a1ecf818-73e8-49e0-b95f-5fec435a480d}",
     &IID_IScriptTaskHandler, false},
    {"{50d17246-d8da-4158-b5a5-a456f0d2e455}", &CLSID_ServiceControlTaskHandler, "Zenvar.ServiceControlTask.Agent.2",
     "Zenvar.ServiceControlTask.Agent", "ServiceControlTask Class", "{bb7dd3de-3825-4259-babc-03f1e8eb061a}",
     &IID_IServiceControlTaskHandler, false},
    {"{BF3009BD-3C87-44DF-BC88-F2434A0EF35F}", &CLSID_ShutdownTaskHandler, "ShutdownHandler.TaskHandler.1",
     "ShutdownHandler.TaskHandler", "TaskHandler Class", "{692B0F4D-4ED3-488B-8508-07FEF6D59FA3}",
     &IID_IShutdownTaskHandler, true},
    {"{a6a9ed26-7799-48c0-bb31-890109b85a3b}", &CLSID_WebServiceTaskHandler, "Zenvar.WebServiceTaskHandler.1",
     "Zenvar.WebServiceTaskHandler", "WebServiceTaskHandler Class", "{c228a935-9332-4862-889b-f39b83ffab42}",
     &IID_IWebServiceTaskHandler, false},
};

// kAppId is the AppID all four classes point to. kAgents must exist after registration and survive
// unregistration.
const char kAppId[] = "{1350a533-57f7-42c1-b699-b50b110de872}";
const char kAgents[] = "SOFTWARE\\Zenvar\\Zenvar Agent\\Plugin Objects\\Agents";

TEST_F(Module, RegistrationWritesEveryKeyAndValueOfTheScriptsAndTheTypeLibrary) {
    // A non-default thread locale is set first, so the check after registerServer shows that
    // registration puts back whatever locale the caller had.
    ASSERT_TRUE(SetThreadLocale(0x0407));
    ASSERT_EQ(S_OK, registerServer());
    EXPECT_EQ(0x0407u, GetThreadLocale()) << "the caller's thread locale is restored";
    // Each class must be reachable both ways: ProgID to CLSID, version-independent ProgID to
    // current ProgID, and CLSID back to both ProgIDs.
    for (const ClassFacts& c : kClasses) {
        std::string clsid = std::string("CLSID\\") + c.clsid;
        EXPECT_EQ(c.description, Read(HKEY_CLASSES_ROOT, c.progId)) << c.progId;
        EXPECT_EQ(c.clsid, Read(HKEY_CLASSES_ROOT, std::string(c.progId) + "\\CLSID"));
        EXPECT_EQ(c.description, Read(HKEY_CLASSES_ROOT, c.independentProgId));
        EXPECT_EQ(c.clsid, Read(HKEY_CLASSES_ROOT, std::string(c.independentProgId) + "\\CLSID"));
        EXPECT_EQ(c.progId, Read(HKEY_CLASSES_ROOT, std::string(c.independentProgId) + "\\CurVer"));
        EXPECT_EQ(c.description, Read(HKEY_CLASSES_ROOT, clsid));
        EXPECT_EQ(c.progId, Read(HKEY_CLASSES_ROOT, clsid + "\\ProgID"));
        EXPECT_EQ(c.independentProgId, Read(HKEY_CLASSES_ROOT, clsid + "\\VersionIndependentProgID"));
        EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, clsid + "\\Programmable"));
        // The InprocServer32 default is the path COM loads for the class, so it must be exactly
        // this module's path.
        EXPECT_EQ(HL_MODULE_PATH, Read(HKEY_CLASSES_ROOT, clsid + "\\InprocServer32"));
        EXPECT_EQ("Free", Read(HKEY_CLASSES_ROOT, clsid + "\\InprocServer32", "ThreadingModel"));
        EXPECT_EQ(kAppId, Read(HKEY_CLASSES_ROOT, clsid, "AppID"));
        EXPECT_EQ(c.typeLib, Read(HKEY_CLASSES_ROOT, clsid + "\\TypeLib"));
    }
    EXPECT_EQ("Zenvar.ScriptTask", Read(HKEY_CLASSES_ROOT, std::string("AppID\\") + kAppId));
    EXPECT_EQ(kAppId, Read(HKEY_CLASSES_ROOT, "AppID\\Hearthline.DLL", "AppID"));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, kAgents));

    // The type library key is named with the GUID in upper case.
    std::string lib = "TypeLib\\{A1ECF818-73E8-49E0-B95F-5FEC435A480D}\\1.0";
    EXPECT_EQ("Hearthline 1.0 Type Library", Read(HKEY_CLASSES_ROOT, lib));
    // Below the library version, the "0" locale and "win64" platform key hold the file the library
    // is loaded from.
    EXPECT_EQ(HL_MODULE_PATH, Read(HKEY_CLASSES_ROOT, lib + "\\0\\win64"));
    EXPECT_EQ("0", Read(HKEY_CLASSES_ROOT, lib + "\\FLAGS"));
    EXPECT_EQ(ModuleFolder(), Read(HKEY_CLASSES_ROOT, lib + "\\HELPDIR"));
    struct Interface {
        const char* iid;
        const char* name;
    } interfaces[] = {
        {"{74CF8713-D30D-42A7-8E34-8555B7740518}", "IScriptTaskHandler"},
        {"{7DDECB43-47A4-49BD-B919-BA5A58DDF2EE}", "IServiceControlTaskHandler"},
        {"{C2D1BF00-2B88-4BA0-9A6F-9E3E4A2CF92A}", "IShutdownTaskHandler"},
        {"{151FDA17-2477-4EBC-BBBD-0281EBC65739}", "IWebServiceTaskHandler"},
    };
    for (const Interface& i : interfaces) {
        std::string key = std::string("Interface\\") + i.iid;
        EXPECT_EQ(i.name, Read(HKEY_CLASSES_ROOT, key));
        // All four interfaces name the same proxy/stub CLSID and the same library at version 1.0.
        EXPECT_EQ("{00020424-0000-0000-C000-000000000046}", Read(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid32"));
        EXPECT_EQ("{A1ECF818-73E8-49E0-B95F-5FEC435A480D}", Read(HKEY_CLASSES_ROOT, key + "\\TypeLib"));
        EXPECT_EQ("1.0", Read(HKEY_CLASSES_ROOT, key + "\\TypeLib", "Version"));
    }
    // This interface ID must not be registered at all.
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, "Interface\\{D103CCD0-A13D-4837-9595-35CE0BCABF46}"));
}

TEST_F(Module, RegisteringTwiceGivesTheSameRegistry) {
    ASSERT_EQ(S_OK, registerServer());
    // Exports taken before and after a second registration must match, so registering again adds,
    // duplicates and loses nothing.
    std::string once = Export("/once.reg");
    ASSERT_EQ(S_OK, registerServer());
    std::string twice = Export("/twice.reg");
    EXPECT_EQ(once, twice);
    // This guards against two empty exports comparing equal.
    EXPECT_NE(std::string::npos, once.find("7af82b14-ca55-4c5d-a4ec-b51249d91aa1"));
}

TEST_F(Module, RegistrationRemovesTheOldPluginEntryAndKeepsAgents) {
    HKEY key;
    // The old entry is given nested sub-keys, so removing it takes a recursive delete.
    std::u16string old = U(std::string(kAgents) + "\\HearthlineAgent\\Settings\\Deeper");
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, old.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    RegCloseKey(key);
    // A sibling under the agents key must outlive registration.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, U(std::string(kAgents) + "\\OtherAgent").c_str(), 0,
                                             nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    RegCloseKey(key);
    ASSERT_EQ(S_OK, registerServer());
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, std::string(kAgents) + "\\HearthlineAgent"));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, std::string(kAgents) + "\\OtherAgent"));
}

// The parent keys CLSID, AppID and the agents key must remain after unregistration, while every
// key the module owns goes.
TEST_F(Module, UnregistrationRemovesWhatTheScriptsRemoveAndKeepsNoRemoveKeys) {
    ASSERT_EQ(S_OK, registerServer());
    ASSERT_EQ(S_OK, unregisterServer());
    for (const ClassFacts& c : kClasses) {
        EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, std::string("CLSID\\") + c.clsid)) << c.clsid;
        EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, c.progId));
        EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, c.independentProgId));
    }
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, std::string("AppID\\") + kAppId));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, "AppID\\Hearthline.DLL"));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, "TypeLib\\{A1ECF818-73E8-49E0-B95F-5FEC435A480D}"));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, "Interface\\{74CF8713-D30D-42A7-8E34-8555B7740518}"));
    for (const char* kept : {"CLSID", "AppID"}) EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, kept)) << kept;
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, kAgents));
}

TEST_F(Module, PerUserRegistrationGoesBelowTheUsersClasses) {
    // Per-user mode is switched off again before the ASSERT, so a failed registration cannot leave
    // it on for later tests.
    AtlSetPerUserRegistration(true);
    HRESULT hr = registerServer();
    AtlSetPerUserRegistration(false);
    ASSERT_EQ(S_OK, hr);
    std::string userClsid = "Software\\Classes\\CLSID\\{7af82b14-ca55-4c5d-a4ec-b51249d91aa1}";
    EXPECT_EQ(HL_MODULE_PATH, Read(HKEY_CURRENT_USER, userClsid + "\\InprocServer32"));
    EXPECT_EQ(HL_MODULE_PATH,
              Read(HKEY_CURRENT_USER, "Software\\Classes\\TypeLib\\{A1ECF818-73E8-49E0-B95F-5FEC435A480D}\\1.0\\0\\win64"));
    // In per-user mode nothing may land in the machine-wide classes.
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{7af82b14-ca55-4c5d-a4ec-b51249d91aa1}"));

    AtlSetPerUserRegistration(true);
    hr = unregisterServer();
    AtlSetPerUserRegistration(false);
    ASSERT_EQ(S_OK, hr);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, userClsid));
}

// The interfaces each object answers, through CoCreateInstance by CLSID and by ProgID.
TEST_F(Module, EachClassAnswersExactlyItsInterfaces) {
    ASSERT_EQ(S_OK, registerServer());
    for (const ClassFacts& c : kClasses) {
        CLSID byProgId = GUID_NULL;
        // CLSIDFromProgID goes through the registry, which is why the test registers first.
        ASSERT_EQ(S_OK, CLSIDFromProgID(U(c.progId).c_str(), &byProgId));
        EXPECT_EQ(*c.id, byProgId);
        ASSERT_EQ(S_OK, CLSIDFromProgID(U(c.independentProgId).c_str(), &byProgId));
        EXPECT_EQ(*c.id, byProgId);
        // Each class is created twice: once from its constant and once from the CLSID its ProgID
        // resolved to.
        for (const CLSID* clsid : {c.id, static_cast<const CLSID*>(&byProgId)}) {
            IUnknown* object = nullptr;
            // CoCreateInstance fetches the class object through CoGetClassObject and asks it for
            // an instance.
            ASSERT_EQ(S_OK, CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&object));
            IUnknown* own = nullptr;
            ASSERT_EQ(S_OK, object->QueryInterface(*c.own, (void**)&own));
            // COM identity: the class's own interface and IUnknown must be the same pointer.
            EXPECT_EQ(object, own) << "IUnknown is the own interface's face";
            own->Release();
            IClientTask* task = nullptr;
            ASSERT_EQ(S_OK, object->QueryInterface(IID_IClientTask, (void**)&task));
            IUnknown* back = nullptr;
            // Asking IClientTask for IUnknown must lead back to the same identity pointer.
            ASSERT_EQ(S_OK, task->QueryInterface(IID_IUnknown, (void**)&back));
            EXPECT_EQ(object, back);
            back->Release();
            IDispatch* dispatch = nullptr;
            HRESULT hr = object->QueryInterface(IID_IDispatch, (void**)&dispatch);
            if (c.answersDispatch) {
                ASSERT_EQ(S_OK, hr) << c.progId;
                // Where IDispatch is answered, it is the IDispatch base of the IClientTask
                // pointer, not a separate object.
                EXPECT_EQ(static_cast<IDispatch*>(task), dispatch);
                dispatch->Release();
            } else {
                EXPECT_EQ(E_NOINTERFACE, hr) << c.progId;
                EXPECT_EQ(nullptr, dispatch);
            }
            task->Release();
            for (const ClassFacts& other : kClasses) {
                if (&other == &c) continue;
                // The out-pointer starts non-null, so the check shows a refused QueryInterface
                // clears it.
                void* p = reinterpret_cast<void*>(1);
                EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(*other.own, &p));
                EXPECT_EQ(nullptr, p);
            }
            // IRunnableObject is refused, so OleRun on a handler finds nothing to run and returns
            // S_OK.
            for (const IID* foreign : {&IID_IClassFactory, &IID_ISupportErrorInfo, &IID_IRunnableObject}) {
                void* p = nullptr;
                EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(*foreign, &p));
            }
            // A return of 0 shows every reference taken in this round has been given back and the
            // object is destroyed.
            EXPECT_EQ(0u, object->Release());
        }
    }
}

TEST_F(Module, HandlersAnswerTheContractAsTabled) {
    struct Case {
        const CLSID* clsid;
        // The expected result of Run with all-null arguments.
        HRESULT status;  // of GetStatusText, GetStatusPercent and Stop
        bool writes;
        // Of Run without a task: the script, power and web service handlers report the unreadable
        // task in their result lists and succeed; the service handler ends Run with the reading's
        // HRESULT, as it does for every task it cannot read.
        HRESULT run;
    } cases[] = {
        {&CLSID_ScriptTaskHandler, S_OK, true, S_OK},
        {&CLSID_ServiceControlTaskHandler, S_OK, false, static_cast<HRESULT>(0xC00CE558)},
        {&CLSID_ShutdownTaskHandler, E_NOTIMPL, false, S_OK},
        {&CLSID_WebServiceTaskHandler, S_OK, false, S_OK},
    };
    for (const Case& c : cases) {
        IClassFactory* cf = ClassObject(*c.clsid);
        ASSERT_NE(nullptr, cf);
        IClientTask* task = nullptr;
        ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, IID_IClientTask, (void**)&task));
        cf->Release();
        // Sentinel values show whether the status calls write their out-parameters. Only the first
        // case expects them written.
        BSTR text = reinterpret_cast<BSTR>(0x1);
        SHORT percent = 12345;
        EXPECT_EQ(c.status, task->GetStatusText(&text));
        EXPECT_EQ(c.status, task->GetStatusPercent(&percent));
        if (c.writes) {
            EXPECT_EQ(std::u16string(u"Start pending"), std::u16string(text));
            SysFreeString(text);
            // The percentage is only bounded to 0..100, not fixed.
            EXPECT_GE(percent, 0);
            EXPECT_LE(percent, 100);
        } else {
            EXPECT_EQ(reinterpret_cast<BSTR>(0x1), text);
            EXPECT_EQ(12345, percent);
        }
        EXPECT_EQ(c.status, task->Stop());
        EXPECT_EQ(c.run, task->Run(nullptr, nullptr, nullptr));

        UINT count = 0;
        // Every class reports one type info, including those whose QueryInterface refuses
        // IDispatch.
        EXPECT_EQ(S_OK, task->GetTypeInfoCount(&count));
        EXPECT_EQ(1u, count);
        LPOLESTR name = const_cast<LPOLESTR>(u"Run");
        DISPID id = 0;
        // Even the name "Run" is unknown to GetIDsOfNames, and id is set to -1.
        EXPECT_EQ(DISP_E_UNKNOWNNAME, task->GetIDsOfNames(IID_NULL, &name, 1, 0, &id));
        EXPECT_EQ(-1, id);
        task->Release();
    }
}

TEST_F(Module, TypeInformationComesFromTheRegisteredLibrary) {
    IClassFactory* cf = ClassObject(CLSID_ShutdownTaskHandler);
    ASSERT_NE(nullptr, cf);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, IID_IDispatch, (void**)&dispatch));
    cf->Release();
    ITypeInfo* info = nullptr;
    // Before registration the library cannot be found.
    EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, dispatch->GetTypeInfo(0, 0, &info));
    ASSERT_EQ(S_OK, registerServer());
    // The same object succeeds after registering, so the earlier failure was not remembered.
    ASSERT_EQ(S_OK, dispatch->GetTypeInfo(0, 0, &info));
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attr));
    EXPECT_EQ(IID_IShutdownTaskHandler, attr->guid);
    // The interface's type info must be marked dual.
    EXPECT_EQ(TYPEFLAG_FDUAL, attr->wTypeFlags & TYPEFLAG_FDUAL);
    info->ReleaseTypeAttr(attr);
    info->Release();
    dispatch->Release();
}

TEST_F(Module, CanUnloadOnlyWhenNoObjectNorLockLives) {
    // Relies on earlier tests in this process having released everything they created.
    EXPECT_EQ(S_OK, canUnloadNow());
    IClassFactory* cf = ClassObject(CLSID_ScriptTaskHandler);
    ASSERT_NE(nullptr, cf);
    // The module caches class objects. S_FALSE here shows that a reference the caller holds,
    // beyond the cache's own, keeps the module busy.
    EXPECT_EQ(S_FALSE, canUnloadNow()) << "a class object held besides the cache";
    IUnknown* handler = nullptr;
    ASSERT_EQ(S_OK, cf->CreateInstance(nullptr, IID_IUnknown, (void**)&handler));
    cf->Release();
    EXPECT_EQ(S_FALSE, canUnloadNow()) << "a live handler";
    handler->Release();
    EXPECT_EQ(S_OK, canUnloadNow());

    cf = ClassObject(CLSID_WebServiceTaskHandler);
    ASSERT_NE(nullptr, cf);
    // The lock outlives the factory reference that took it.
    EXPECT_EQ(S_OK, cf->LockServer(TRUE));
    cf->Release();
    EXPECT_EQ(S_FALSE, canUnloadNow()) << "a server lock";
    cf = ClassObject(CLSID_WebServiceTaskHandler);
    // The lock is released through a class object fetched again, so the lock count belongs to the
    // module rather than to one factory pointer.
    EXPECT_EQ(S_OK, cf->LockServer(FALSE));
    cf->Release();
    EXPECT_EQ(S_OK, canUnloadNow());
}

TEST_F(Module, ThreadsAskingAtOnceGetTheSameClassObject) {
    constexpr int kThreads = 8;
    std::vector<IUnknown*> got(kThreads, nullptr);
    // The barrier releases all eight threads together. If the class object's cache slot is still
    // empty, they race to fill it.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            EXPECT_EQ(S_OK, getClassObject(CLSID_ServiceControlTaskHandler, IID_IUnknown, (void**)&got[i]));
        });
    for (std::thread& t : threads) t.join();
    for (IUnknown* p : got) EXPECT_EQ(got[0], p);
    // Each thread holds its own reference, and all of them must be released before the module can
    // unload.
    for (IUnknown* p : got) p->Release();
    EXPECT_EQ(S_OK, canUnloadNow());
}

TEST_F(Module, RefusesWhatItCannotServe) {
    void* p = reinterpret_cast<void*>(1);
    // An interface ID used as a CLSID names no class served here.
    EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, getClassObject(IID_IClientTask, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(E_POINTER, getClassObject(CLSID_ScriptTaskHandler, IID_IClassFactory, nullptr));
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, getClassObject(CLSID_ScriptTaskHandler, IID_IClientTask, &p));
    EXPECT_EQ(nullptr, p);

    IClassFactory* cf = ClassObject(CLSID_ScriptTaskHandler);
    ASSERT_NE(nullptr, cf);
    IUnknown* outer = cf;  // any unknown will do as the controlling one
    p = reinterpret_cast<void*>(1);
    // COM allows aggregation only when IUnknown is requested. Asking for IClientTask with an outer
    // object is refused before any instance exists.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, cf->CreateInstance(outer, IID_IClientTask, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(E_POINTER, cf->CreateInstance(nullptr, IID_IClientTask, nullptr));
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, cf->CreateInstance(nullptr, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
    cf->Release();
    // None of the refused creations may leave a lock or live object behind.
    EXPECT_EQ(S_OK, canUnloadNow()) << "a refused instance leaves no lock behind";
}

TEST_F(Module, ACriticalSectionThatCannotBeCreatedFailsTheCreation) {
    HL_RUN_IN_OWN_PROCESS();  // needs the module as freshly loaded
    const HRESULT expected = HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY);
    // Only the next call to create a critical section fails, and that call is made by the class
    // object's creation.
    hl::InjectFault("InitializeCriticalSectionAndSpinCount", ERROR_NOT_ENOUGH_MEMORY, 1);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(expected, getClassObject(CLSID_ServiceControlTaskHandler, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);

    // The fault is spent, so this call succeeds.
    IClassFactory* cf = ClassObject(CLSID_ServiceControlTaskHandler);  // the empty cache slot is filled now
    ASSERT_NE(nullptr, cf);
    // The fault is armed again, this time for the new handler's critical section.
    hl::InjectFault("InitializeCriticalSectionAndSpinCount", ERROR_NOT_ENOUGH_MEMORY, 1);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(expected, cf->CreateInstance(nullptr, IID_IClientTask, &p));
    EXPECT_EQ(nullptr, p);
    hl::ClearFaults();
    cf->Release();
    EXPECT_EQ(S_OK, canUnloadNow()) << "the object that failed gave its lock back";
}

// The controlling unknown of an aggregate: counts its references and hands IClientTask requests
// to the inner object, as an outer object does.
class Outer final : public IUnknown {
public:
    // IUnknown answers with the outer object itself. Everything else goes to the inner object's
    // non-delegating IUnknown.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Release never deletes anything, because the object lives on the test's stack.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    // Starts at 1 for the stack owner, so the counts checked below are offsets from that
    // reference.
    std::atomic<ULONG> refs{1};
    IUnknown* inner = nullptr;
};

TEST_F(Module, AggregatedHandlersForwardTheirIUnknownToTheOuterObject) {
    HL_RUN_IN_OWN_PROCESS();  // needs the module as freshly loaded
    IClassFactory* cf = ClassObject(CLSID_ScriptTaskHandler);
    ASSERT_NE(nullptr, cf);
    Outer outer;
    // The inner object hands back its own non-delegating IUnknown. That reference is counted on
    // the inner object, which is why outer.refs stays 1.
    ASSERT_EQ(S_OK, cf->CreateInstance(&outer, IID_IUnknown, (void**)&outer.inner));
    cf->Release();
    EXPECT_EQ(1u, outer.refs);
    IClientTask* task = nullptr;
    // The interface reached through the outer object adds its reference to the outer count.
    ASSERT_EQ(S_OK, outer.QueryInterface(IID_IClientTask, (void**)&task));
    EXPECT_EQ(2u, outer.refs) << "the inner face counts on the outer object";
    IUnknown* controlling = nullptr;
    ASSERT_EQ(S_OK, task->QueryInterface(IID_IUnknown, (void**)&controlling));
    // Every interface of the aggregated object must lead back to the controlling unknown.
    EXPECT_EQ(static_cast<IUnknown*>(&outer), controlling);
    controlling->Release();
    task->Release();
    EXPECT_EQ(1u, outer.refs);
    EXPECT_EQ(S_FALSE, canUnloadNow());
    // Releasing the non-delegating IUnknown destroys the inner object, after which the module can
    // unload.
    EXPECT_EQ(0u, outer.inner->Release());
    EXPECT_EQ(S_OK, canUnloadNow());
}

TEST(ModuleExports, AreExactlyTheFourEntryPoints) {
    // nm -D --defined-only prints one dynamic symbol per line: address, kind letter, then name.
    std::string command = std::string("nm -D --defined-only '") + HL_MODULE_PATH + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        size_t space = s.rfind(' ');
        std::string name = s.substr(space + 1);
        // The kind letter is the character just before the last space.
        char kind = space >= 1 ? s[space - 1] : '?';
        // Code, data, bss, weak and read-only symbols count as exports.
        if (kind == 'T' || kind == 'D' || kind == 'B' || kind == 'W' || kind == 'V' || kind == 'R')
            names.insert(name);
    }
    // pclose returns 0 only when nm exited successfully.
    ASSERT_EQ(0, pclose(pipe));
    EXPECT_EQ((std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"}),
              names);
}

TEST(ModuleStartUp, FailedInitialisationLeavesTheModuleServingNothing) {
    HL_RUN_IN_OWN_PROCESS();  // needs the module as freshly loaded
    // If the module were already mapped, LoadLibraryW would only add a reference and the
    // initialisation would not run again under the injected faults.
    ASSERT_FALSE(ModuleLoaded()) << "the load below would not initialise the module";
    // The count of 1000 makes every critical section creation during the load fail. The faults are
    // cleared right after the load, so later calls are unaffected.
    hl::InjectFault("InitializeCriticalSectionAndSpinCount", ERROR_NOT_ENOUGH_MEMORY, 1000);
    HMODULE module = LoadLibraryW(U(HL_MODULE_PATH).c_str());
    hl::ClearFaults();
    ASSERT_NE(nullptr, module);
    auto get = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
    ASSERT_NE(nullptr, get);
    void* p = reinterpret_cast<void*>(1);
    // The module loads but serves nothing, refusing each request with E_UNEXPECTED.
    EXPECT_EQ(E_UNEXPECTED, get(CLSID_ScriptTaskHandler, IID_IClassFactory, &p));
    EXPECT_EQ(nullptr, p);
}

}  // namespace
