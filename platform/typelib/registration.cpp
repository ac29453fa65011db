// Type library registration as Windows writes it:
//   TypeLib\{libid}\<maj>.<min>            = help string
//   TypeLib\{libid}\<maj>.<min>\<lcid>\win64 = path (win32 for a 32-bit library)
//   TypeLib\{libid}\<maj>.<min>\FLAGS       = library flags, HELPDIR = help folder
//   Interface\{iid} = name, ProxyStubClsid(32) = the automation marshaller, TypeLib = {libid} (Version)
// under HKCR, or under HKCU\Software\Classes for the per-user forms. Windows' own names ("win64")
// are kept, so that readers of the registry find what they look for on Windows.
#include <string>
#include <vector>

#include "activation/classes_registry_read.h"
#include "hl/strings.h"
#include "win32/format.h"
#include "win32/registry.h"
#include "win32/typelib.h"

namespace {

// Dual and oleautomation interfaces are marshalled by the automation marshaller; pure
// dispinterfaces by the IDispatch proxy.
constexpr char16_t kPSOAInterface[] = u"{00020424-0000-0000-C000-000000000046}";
constexpr char16_t kPSDispatch[] = u"{00020420-0000-0000-C000-000000000046}";

// Lcids and version parts are written as lowercase hexadecimal without leading zeros: lcid 0x409
// gives "409", version 2.3 gives "2.3" and 10.12 gives "a.c". The loader's ParseVersion reads them
// back as hex.
std::u16string Hex(unsigned v) { return hl::Utf8ToUtf16(hl::FormatA("%x", v)); }
std::u16string VersionText(WORD major, WORD minor) { return hl::Utf8ToUtf16(hl::FormatA("%x.%x", major, minor)); }

// Stands for one classes root, HKCR or HKCU\Software\Classes, so Register and Unregister use the
// same relative paths for both forms. Each key it opens is closed before the method returns.
class ClassesRoot {
public:
    explicit ClassesRoot(bool perUser) : m_perUser(perUser) {}

    // Creates root\sub and sets its default value (and a named one) when given.
    bool Write(const std::u16string& sub, const std::u16string* value, const char16_t* name = nullptr,
               const std::u16string* named = nullptr) {
        HKEY key;
        // Missing parent keys are created too, so a deep path such as version\409\win64 needs no
        // earlier writes.
        if (RegCreateKeyExW(Root(), Path(sub).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return false;
        bool ok = true;
        if (value) ok = Set(key, nullptr, *value);
        // The named value is written only when both its name and its data are given and the
        // default value was set.
        if (ok && name && named) ok = Set(key, name, *named);
        RegCloseKey(key);
        return ok;
    }

    bool Open(const std::u16string& sub, HKEY* key) {
        return RegOpenKeyExW(Root(), Path(sub).c_str(), 0, KEY_READ, key) == ERROR_SUCCESS;
    }

    bool ReadDefault(const std::u16string& sub, std::u16string* value) {
        HKEY key;
        if (!Open(sub, &key)) return false;
        WCHAR buf[1024];
        DWORD size = sizeof buf - sizeof(WCHAR), type = 0;
        LSTATUS rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
        RegCloseKey(key);
        // Only REG_SZ counts, and one character is held back in size so that the terminator always
        // fits.
        if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
        buf[size / sizeof(WCHAR)] = 0;
        *value = buf;
        return true;
    }

    bool HasSubKeys(const std::u16string& sub) {
        HKEY key;
        if (!Open(sub, &key)) return false;
        DWORD count = 0;
        // If the query fails, count stays 0 and the key reads as having no sub-keys.
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr);
        RegCloseKey(key);
        return count > 0;
    }

    std::vector<std::u16string> SubKeys(const std::u16string& sub) {
        std::vector<std::u16string> names;
        HKEY key;
        if (!Open(sub, &key)) return names;
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            DWORD len = 256;
            if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names.emplace_back(name, len);
        }
        RegCloseKey(key);
        return names;
    }

    void DeleteTree(const std::u16string& sub) { RegDeleteTreeW(Root(), Path(sub).c_str()); }

private:
    static bool Set(HKEY key, const char16_t* name, const std::u16string& v) {
        // The stored length includes the terminating character: (size + 1) * 2 bytes.
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                              static_cast<DWORD>((v.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
    }
    HKEY Root() const { return m_perUser ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT; }
    std::u16string Path(const std::u16string& sub) const { return m_perUser ? u"Software\\Classes\\" + sub : sub; }

    bool m_perUser;
};

struct LibraryFacts {
    TLIBATTR attr;
    std::u16string docString;
};

// perUser picks the classes root. A null szHelpDir still writes HELPDIR, with an empty value.
HRESULT Register(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir, bool perUser) {
    if (!ptlib || !szFullPath) return E_INVALIDARG;
    TLIBATTR* attr = nullptr;
    HRESULT hr = ptlib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    // The attributes are copied out so they can be released before any registry write.
    LibraryFacts lib{*attr, {}};
    ptlib->ReleaseTLibAttr(attr);
    BSTR doc = nullptr;
    // A library without a help string still registers, with an empty default value on its version
    // key.
    if (FAILED(ptlib->GetDocumentation(-1, nullptr, &doc, nullptr, nullptr))) doc = nullptr;
    if (doc) lib.docString.assign(doc, SysStringLen(doc));
    SysFreeString(doc);

    ClassesRoot root(perUser);
    std::u16string libid = hl::GuidText(lib.attr.guid);
    std::u16string version = u"TypeLib\\" + libid + u"\\" + VersionText(lib.attr.wMajorVerNum, lib.attr.wMinorVerNum);
    std::u16string platform = lib.attr.syskind == SYS_WIN64 ? u"win64" : u"win32";
    std::u16string path = szFullPath;
    // FLAGS is decimal, unlike the hex key names; LIBFLAG_FHIDDEN alone gives "4".
    std::u16string flags = hl::Utf8ToUtf16(hl::FormatA("%u", unsigned(lib.attr.wLibFlags)));
    std::u16string helpDir = szHelpDir ? szHelpDir : u"";
    // The first failed write ends registration with TYPE_E_REGISTRYACCESS, and keys written before
    // it stay.
    if (!root.Write(version, &lib.docString) ||
        !root.Write(version + u"\\" + Hex(lib.attr.lcid) + u"\\" + platform, &path) ||
        !root.Write(version + u"\\FLAGS", &flags) || !root.Write(version + u"\\HELPDIR", &helpDir))
        return TYPE_E_REGISTRYACCESS;

    std::u16string versionValue = VersionText(lib.attr.wMajorVerNum, lib.attr.wMinorVerNum);
    for (UINT i = 0, n = ptlib->GetTypeInfoCount(); i < n; ++i) {
        ITypeInfo* info = nullptr;
        if (FAILED(ptlib->GetTypeInfo(i, &info))) continue;
        TYPEATTR* t = nullptr;
        if (FAILED(info->GetTypeAttr(&t))) {
            info->Release();
            continue;
        }
        // A dual interface may come back as TKIND_DISPATCH with FDUAL set. It is still registered
        // and gets the automation marshaller, while custom interfaces without either flag and
        // coclasses get no Interface key.
        bool automation = t->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION);
        bool registered = (t->typekind == TKIND_INTERFACE && automation) || t->typekind == TKIND_DISPATCH;
        GUID iid = t->guid;
        info->ReleaseTypeAttr(t);
        BSTR name = nullptr;
        // The name is fetched before info is released, and only for types that will be registered.
        if (registered && FAILED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr))) name = nullptr;
        info->Release();
        if (!registered) continue;
        std::u16string key = u"Interface\\" + hl::GuidText(iid);
        std::u16string nameText = name ? std::u16string(name, SysStringLen(name)) : std::u16string();
        SysFreeString(name);
        std::u16string proxy = automation ? kPSOAInterface : kPSDispatch;
        if (!root.Write(key, &nameText) || !root.Write(key + u"\\ProxyStubClsid", &proxy) ||
            !root.Write(key + u"\\ProxyStubClsid32", &proxy) ||
            !root.Write(key + u"\\TypeLib", &libid, u"Version", &versionValue))
            return TYPE_E_REGISTRYACCESS;
    }
    return S_OK;
}

// Needs the path registered for this version, lcid and syskind to find the library's interfaces.
HRESULT Unregister(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind, bool perUser) {
    ClassesRoot root(perUser);
    std::u16string libid = hl::GuidText(libID);
    std::u16string libKey = u"TypeLib\\" + libid;
    std::u16string version = libKey + u"\\" + VersionText(wVerMajor, wVerMinor);
    std::u16string lcidKey = version + u"\\" + Hex(lcid);
    std::u16string platformKey = lcidKey + u"\\" + (syskind == SYS_WIN64 ? u"win64" : u"win32");
    std::u16string path;
    // Without the platform key nothing is removed and the call fails, so a second unregistration
    // returns TYPE_E_REGISTRYACCESS.
    if (!root.ReadDefault(platformKey, &path)) return TYPE_E_REGISTRYACCESS;

    // The interfaces are those of the registered library that still name it as theirs.
    ITypeLib* lib = nullptr;
    // If the library no longer loads, its Interface keys are left in place and only the TypeLib
    // keys are pruned.
    if (SUCCEEDED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib))) {
        for (UINT i = 0, n = lib->GetTypeInfoCount(); i < n; ++i) {
            ITypeInfo* info = nullptr;
            if (FAILED(lib->GetTypeInfo(i, &info))) continue;
            TYPEATTR* t = nullptr;
            if (SUCCEEDED(info->GetTypeAttr(&t))) {
                std::u16string key = u"Interface\\" + hl::GuidText(t->guid);
                std::u16string owner;
                // An Interface key is deleted only while its TypeLib default still names this
                // libid, compared without regard to case; a key claimed by another library
                // survives.
                if (root.ReadDefault(key + u"\\TypeLib", &owner) && _wcsicmp(owner.c_str(), libid.c_str()) == 0)
                    root.DeleteTree(key);
                info->ReleaseTypeAttr(t);
            }
            info->Release();
        }
        lib->Release();
    }

    // Pruning goes from the leaf upward. The lcid key goes once no platform is left under it, the
    // version key once nothing but FLAGS and HELPDIR remains, and the library key once it holds no
    // version.
    root.DeleteTree(platformKey);
    if (!root.HasSubKeys(lcidKey)) root.DeleteTree(lcidKey);
    bool otherLocales = false;
    for (const std::u16string& sub : root.SubKeys(version))
        if (_wcsicmp(sub.c_str(), u"FLAGS") != 0 && _wcsicmp(sub.c_str(), u"HELPDIR") != 0) otherLocales = true;
    if (!otherLocales) root.DeleteTree(version);
    if (!root.HasSubKeys(libKey)) root.DeleteTree(libKey);
    return S_OK;
}

}  // namespace

HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
    return Register(ptlib, szFullPath, szHelpDir, false);
}

HRESULT RegisterTypeLibForUser(ITypeLib* ptlib, OLECHAR* szFullPath, OLECHAR* szHelpDir) {
    return Register(ptlib, szFullPath, szHelpDir, true);
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind) {
    return Unregister(libID, wVerMajor, wVerMinor, lcid, syskind, false);
}

HRESULT UnRegisterTypeLibForUser(REFGUID libID, WORD wMajorVerNum, WORD wMinorVerNum, LCID lcid, SYSKIND syskind) {
    return Unregister(libID, wMajorVerNum, wMinorVerNum, lcid, syskind, true);
}
