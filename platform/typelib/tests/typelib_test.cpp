/*
 * Runs the type library layer against the library at HL_TEST_TLB: version 2.3, locale 0x409,
 * win64, the hidden flag, and four types (a dual interface, an oleautomation interface, a custom
 * interface and a coclass). Loading is checked for library and type attributes and for refusing
 * foreign or damaged files. Registration is checked for the keys it writes under HKCR or the
 * user's classes, for version and locale lookup, and for unregistration that leaves interfaces now
 * owned by another library.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hl/strings.h"
#include "test_root.h"
#include "windows.h"

namespace {

// The ids differ only in their last byte, 01 to 05, which the Interface key texts below end in.
const GUID kLibId = {0x5C3A7E90, 0x1D2B, 0x4F6A, {0x8E, 0x11, 0x0A, 0x9B, 0x8C, 0x7D, 0x6E, 0x01}};
const GUID kDual = {0x5C3A7E90, 0x1D2B, 0x4F6A, {0x8E, 0x11, 0x0A, 0x9B, 0x8C, 0x7D, 0x6E, 0x02}};
const GUID kAutomation = {0x5C3A7E90, 0x1D2B, 0x4F6A, {0x8E, 0x11, 0x0A, 0x9B, 0x8C, 0x7D, 0x6E, 0x03}};
const GUID kCustom = {0x5C3A7E90, 0x1D2B, 0x4F6A, {0x8E, 0x11, 0x0A, 0x9B, 0x8C, 0x7D, 0x6E, 0x04}};
const GUID kCoclass = {0x5C3A7E90, 0x1D2B, 0x4F6A, {0x8E, 0x11, 0x0A, 0x9B, 0x8C, 0x7D, 0x6E, 0x05}};

// kLibKey spells kLibId as registry text, so the two must change together.
const char16_t kLibKey[] = u"TypeLib\\{5C3A7E90-1D2B-4F6A-8E11-0A9B8C7D6E01}";
const char16_t kPSOAInterface[] = u"{00020424-0000-0000-C000-000000000046}";

std::u16string TlbPath() { return hl::Utf8ToUtf16(HL_TEST_TLB); }

// The string value name (default when null) of root\sub, or "<missing>".
std::u16string Read(HKEY root, const std::u16string& sub, const char16_t* name = nullptr) {
    HKEY key;
    if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<missing>";
    WCHAR buf[1024];
    DWORD size = sizeof buf, type = 0;
    LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return u"<missing>";
    return std::u16string(buf, size / 2 ? size / 2 - 1 : 0);
}

bool Exists(HKEY root, const std::u16string& sub) {
    HKEY key;
    if (RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Loads without registering, so each test decides itself what goes into the registry. A failure is
// recorded and null returned, which callers check.
ITypeLib* Load() {
    ITypeLib* lib = nullptr;
    EXPECT_EQ(S_OK, LoadTypeLibEx(TlbPath().c_str(), REGKIND_NONE, &lib));
    return lib;
}

std::u16string Bstr(BSTR b) {
    std::u16string s = b ? std::u16string(b, SysStringLen(b)) : u"<null>";
    SysFreeString(b);
    return s;
}

TEST(LoadTypeLibEx, ReadsLibraryAndTypeAttributes) {
    ITypeLib* lib = Load();
    ASSERT_NE(nullptr, lib);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(S_OK, lib->GetLibAttr(&attr));
    EXPECT_EQ(kLibId, attr->guid);
    EXPECT_EQ(2, attr->wMajorVerNum);
    EXPECT_EQ(3, attr->wMinorVerNum);
    EXPECT_EQ(0x409u, attr->lcid);
    EXPECT_EQ(SYS_WIN64, attr->syskind);
    EXPECT_EQ(LIBFLAG_FHIDDEN, attr->wLibFlags & LIBFLAG_FHIDDEN);
    lib->ReleaseTLibAttr(attr);

    BSTR name = nullptr, doc = nullptr;
    ASSERT_EQ(S_OK, lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr));
    EXPECT_EQ(u"ConformanceLib", Bstr(name));
    EXPECT_EQ(u"Conformance Type Library", Bstr(doc));

    // The dual interface is expected to read as TKIND_DISPATCH carrying TYPEFLAG_FDUAL; the flag
    // checks only test the named bits.
    struct Expect {
        GUID guid;
        const char16_t* name;
        TYPEKIND kind;
        WORD flagsSet;
    } expected[] = {
        {kDual, u"IDualThing", TKIND_DISPATCH, TYPEFLAG_FDUAL},
        {kAutomation, u"IAutomationThing", TKIND_INTERFACE, TYPEFLAG_FOLEAUTOMATION},
        {kCustom, u"ICustomThing", TKIND_INTERFACE, 0},
        {kCoclass, u"Thing", TKIND_COCLASS, TYPEFLAG_FCANCREATE},
    };
    ASSERT_EQ(4u, lib->GetTypeInfoCount());
    for (const Expect& e : expected) {
        ITypeInfo* info = nullptr;
        ASSERT_EQ(S_OK, lib->GetTypeInfoOfGuid(e.guid, &info)) << hl::Utf16ToUtf8(e.name);
        TYPEATTR* t = nullptr;
        ASSERT_EQ(S_OK, info->GetTypeAttr(&t));
        EXPECT_EQ(e.kind, t->typekind) << hl::Utf16ToUtf8(e.name);
        EXPECT_EQ(e.flagsSet, t->wTypeFlags & e.flagsSet) << hl::Utf16ToUtf8(e.name);
        // The custom interface must not carry TYPEFLAG_FOLEAUTOMATION, or registration would give
        // it an Interface key.
        if (e.kind == TKIND_INTERFACE && !e.flagsSet) {
            EXPECT_EQ(0, t->wTypeFlags & TYPEFLAG_FOLEAUTOMATION);
        }
        info->ReleaseTypeAttr(t);
        BSTR tn = nullptr;
        ASSERT_EQ(S_OK, info->GetDocumentation(MEMBERID_NIL, &tn, nullptr, nullptr, nullptr));
        EXPECT_EQ(e.name, Bstr(tn));
        ITypeLib* owner = nullptr;
        ASSERT_EQ(S_OK, info->GetContainingTypeLib(&owner, nullptr));
        EXPECT_EQ(lib, owner);
        owner->Release();
        info->Release();
    }
    // The output starts non-null to show that a failed lookup clears it; the library id belongs to
    // no type.
    ITypeInfo* none = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, lib->GetTypeInfoOfGuid(kLibId, &none));
    EXPECT_EQ(nullptr, none);
    // Release must return 0 here, because every type info and containing-library reference taken
    // above has been released.
    EXPECT_EQ(0u, lib->Release());
}

TEST(LoadTypeLibEx, RefusesWhatIsNoTypeLibrary) {
    std::string bytes = hl_test::ReadFile(HL_TEST_TLB);
    ASSERT_GT(bytes.size(), 0x200u);
    // The text file has no magic and no TYPELIB resource, giving CANTLOADLIBRARY. 0x60 bytes hold
    // the 0x54-byte header but not the segment directory, and half the file leaves a segment or
    // record past the end; both give INVDATAREAD.
    struct Case {
        const char* what;
        std::string content;
        HRESULT expected;
    } cases[] = {
        {"text file", "hello, world", TYPE_E_CANTLOADLIBRARY},
        {"header only", bytes.substr(0, 0x60), TYPE_E_INVDATAREAD},
        {"cut in the tables", bytes.substr(0, bytes.size() / 2), TYPE_E_INVDATAREAD},
    };
    for (const Case& c : cases) {
        std::string path = hl_test::RootPath("/case.tlb");
        std::ofstream(path, std::ios::binary) << c.content;
        // A non-null start value shows that the output is cleared on each failure.
        ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
        EXPECT_EQ(c.expected, LoadTypeLibEx(hl::Utf8ToUtf16(path).c_str(), REGKIND_NONE, &lib)) << c.what;
        EXPECT_EQ(nullptr, lib) << c.what;
    }
    // A file that does not exist and cannot be split as module plus number gives CANTLOADLIBRARY,
    // and a null output pointer gives E_INVALIDARG.
    ITypeLib* lib = nullptr;
    EXPECT_EQ(TYPE_E_CANTLOADLIBRARY,
              LoadTypeLibEx(hl::Utf8ToUtf16(hl_test::RootPath("/missing.tlb")).c_str(), REGKIND_NONE, &lib));
    EXPECT_EQ(E_INVALIDARG, LoadTypeLibEx(TlbPath().c_str(), REGKIND_NONE, nullptr));
}

TEST(RegisterTypeLib, WritesLibraryAndAutomationInterfaceKeys) {
    ITypeLib* lib = Load();
    ASSERT_NE(nullptr, lib);
    ASSERT_EQ(S_OK, RegisterTypeLib(lib, TlbPath().c_str(), u"/opt/help"));
    lib->Release();

    std::u16string version = std::u16string(kLibKey) + u"\\2.3";
    EXPECT_EQ(u"Conformance Type Library", Read(HKEY_CLASSES_ROOT, version));
    EXPECT_EQ(TlbPath(), Read(HKEY_CLASSES_ROOT, version + u"\\409\\win64"));
    // FLAGS is stored in decimal, and the hidden flag alone is 4.
    EXPECT_EQ(u"4", Read(HKEY_CLASSES_ROOT, version + u"\\FLAGS"));
    EXPECT_EQ(u"/opt/help", Read(HKEY_CLASSES_ROOT, version + u"\\HELPDIR"));

    // Both automation interfaces get the automation marshaller for both ProxyStubClsid keys, their
    // type name as default value, the libid as TypeLib default and "2.3" as its Version value.
    for (auto [iid, name] : {std::pair{kDual, u"IDualThing"}, std::pair{kAutomation, u"IAutomationThing"}}) {
        WCHAR text[40];
        StringFromGUID2(iid, text, 40);
        std::u16string key = std::u16string(u"Interface\\") + text;
        EXPECT_EQ(name, Read(HKEY_CLASSES_ROOT, key));
        EXPECT_EQ(kPSOAInterface, Read(HKEY_CLASSES_ROOT, key + u"\\ProxyStubClsid"));
        EXPECT_EQ(kPSOAInterface, Read(HKEY_CLASSES_ROOT, key + u"\\ProxyStubClsid32"));
        EXPECT_EQ(u"{5C3A7E90-1D2B-4F6A-8E11-0A9B8C7D6E01}", Read(HKEY_CLASSES_ROOT, key + u"\\TypeLib"));
        EXPECT_EQ(u"2.3", Read(HKEY_CLASSES_ROOT, key + u"\\TypeLib", u"Version"));
    }
    // The custom interface (04) and the coclass (05) get no Interface key.
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"Interface\\{5C3A7E90-1D2B-4F6A-8E11-0A9B8C7D6E04}"));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"Interface\\{5C3A7E90-1D2B-4F6A-8E11-0A9B8C7D6E05}"));
    EXPECT_EQ(E_INVALIDARG, RegisterTypeLib(nullptr, TlbPath().c_str(), nullptr));
}

TEST(LoadRegTypeLib, FindsTheNewestMinorVersionOfTheMajor) {
    ITypeLib* lib = Load();
    ASSERT_NE(nullptr, lib);
    ITypeLib* found = reinterpret_cast<ITypeLib*>(1);
    // Before registration the lookup fails and the non-null start value is cleared.
    EXPECT_EQ(TYPE_E_LIBNOTREGISTERED, LoadRegTypeLib(kLibId, 2, 0, 0x409, &found));
    EXPECT_EQ(nullptr, found);
    ASSERT_EQ(S_OK, RegisterTypeLib(lib, TlbPath().c_str(), nullptr));
    lib->Release();

    // 2.0 and 2.3 both find the registered 2.3, and 2.4 asks for a newer minor. 1.0 and 3.0 name
    // other majors. 0x407 falls back to 7 and 0, neither of which is registered.
    struct Case {
        WORD major, minor;
        LCID lcid;
        HRESULT expected;
    } cases[] = {
        {2, 0, 0x409, S_OK}, {2, 3, 0x409, S_OK}, {2, 3, 0x407, TYPE_E_LIBNOTREGISTERED}, {2, 4, 0x409, TYPE_E_LIBNOTREGISTERED},
        {1, 0, 0x409, TYPE_E_LIBNOTREGISTERED}, {3, 0, 0x409, TYPE_E_LIBNOTREGISTERED},
    };
    for (const Case& c : cases) {
        ITypeLib* got = nullptr;
        EXPECT_EQ(c.expected, LoadRegTypeLib(kLibId, c.major, c.minor, c.lcid, &got)) << c.major << "." << c.minor;
        if (got) {
            TLIBATTR* attr = nullptr;
            ASSERT_EQ(S_OK, got->GetLibAttr(&attr));
            EXPECT_EQ(kLibId, attr->guid);
            got->ReleaseTLibAttr(attr);
            got->Release();
        }
    }
    BSTR path = nullptr;
    ASSERT_EQ(S_OK, QueryPathOfRegTypeLib(kLibId, 2, 3, 0x409, &path));
    EXPECT_EQ(TlbPath(), Bstr(path));
}

TEST(UnRegisterTypeLib, RemovesItsKeysAndLeavesForeignInterfaces) {
    ITypeLib* lib = Load();
    ASSERT_NE(nullptr, lib);
    ASSERT_EQ(S_OK, RegisterTypeLib(lib, TlbPath().c_str(), nullptr));
    lib->Release();
    // Another library has since claimed the automation interface: its key stays.
    HKEY key;
    // Rewriting the TypeLib default of interface 03 to another GUID makes it belong to a foreign
    // library, so unregistration must keep its key.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT,
                                             u"Interface\\{5C3A7E90-1D2B-4F6A-8E11-0A9B8C7D6E03}\\TypeLib", 0, nullptr,
                                             0, KEY_WRITE, nullptr, &key, nullptr));
    const char16_t other[] = u"{00000000-1111-2222-3333-444444444444}";
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof other);
    RegCloseKey(key);

    ASSERT_EQ(S_OK, UnRegisterTypeLib(kLibId, 2, 3, 0x409, SYS_WIN64));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, kLibKey));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"Interface\\{5C3A7E90-1D2B-4F6A-8E11-0A9B8C7D6E02}"));
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u"Interface\\{5C3A7E90-1D2B-4F6A-8E11-0A9B8C7D6E03}"));
    // The platform key is gone after the first call, so a second unregistration finds no path and
    // fails.
    EXPECT_EQ(TYPE_E_REGISTRYACCESS, UnRegisterTypeLib(kLibId, 2, 3, 0x409, SYS_WIN64));
}

TEST(RegisterTypeLibForUser, WritesBelowTheUsersClasses) {
    ITypeLib* lib = Load();
    ASSERT_NE(nullptr, lib);
    std::u16string path = TlbPath();
    ASSERT_EQ(S_OK, RegisterTypeLibForUser(lib, path.data(), nullptr));
    lib->Release();
    // Per-user keys sit under HKCU\Software\Classes, and the HKLM check shows nothing was written
    // machine-wide.
    std::u16string userLib = std::u16string(u"Software\\Classes\\") + kLibKey;
    EXPECT_EQ(path, Read(HKEY_CURRENT_USER, userLib + u"\\2.3\\409\\win64"));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, std::u16string(u"Software\\Classes\\") + kLibKey));
    ITypeLib* found = nullptr;
    // The per-user registration is expected to be visible to LoadRegTypeLib, which looks under
    // HKEY_CLASSES_ROOT.
    EXPECT_EQ(S_OK, LoadRegTypeLib(kLibId, 2, 3, 0x409, &found));
    if (found) found->Release();

    // Unregistering for the user removes both the library key and the dual interface's key from
    // the user's classes.
    ASSERT_EQ(S_OK, UnRegisterTypeLibForUser(kLibId, 2, 3, 0x409, SYS_WIN64));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, userLib));
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Classes\\Interface\\{5C3A7E90-1D2B-4F6A-8E11-0A9B8C7D6E02}"));
}

}  // namespace
