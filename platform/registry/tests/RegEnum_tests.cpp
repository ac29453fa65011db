// RegEnumKeyExW, RegEnumValueW and RegQueryInfoKeyW. Sub-keys enumerate by name without regard to
// case (as Windows keeps them), values in the order they were first set; names keep their case.
#include "registry_test_support.h"

using namespace reg_test;

namespace {

// Walks indexes from 0 until ERROR_NO_MORE_ITEMS. Any other code is reported and ends the walk, so
// a failing key cannot loop forever. cch is reset for each index because each call overwrites it.
std::vector<std::u16string> SubKeyNames(HKEY key) {
    std::vector<std::u16string> out;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD cch = 256;
        LSTATUS rc = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        EXPECT_EQ(rc, ERROR_SUCCESS);
        if (rc != ERROR_SUCCESS) break;
        // On success cch holds the name's length without its NUL.
        out.emplace_back(name, cch);
    }
    return out;
}

}  // namespace

TEST(RegEnumKeyEx, ListsSubKeysByNameWithTheirOwnCase) {
    HKEY root = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Enum");
    for (const char16_t* name : {u"zeta", u"Alpha", u"MixedCase", u"beta", u"Ünïcode", u"_under"})
        RegCloseKey(MakeKey(root, name));
    // Looked up in any case, stored in the first.
    EXPECT_TRUE(KeyExists(root, u"MIXEDCASE"));
    EXPECT_TRUE(KeyExists(root, u"üNÏCODE"));
    // Names compare as if upper-cased. '_' (U+005F) then sorts after "ZETA" ('Z' is U+005A), and
    // 'Ü' (U+00DC) sorts after both. Under lower-casing, '_' would come before "alpha".
    EXPECT_EQ(SubKeyNames(root),
              (std::vector<std::u16string>{u"Alpha", u"beta", u"MixedCase", u"zeta", u"_under", u"Ünïcode"}));
    RegCloseKey(root);
}

TEST(RegEnumKeyEx, BufferSizesClassAndTime) {
    HKEY root = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Enum");
    HKEY child = nullptr;
    // The class string is fixed when the key is created and is returned by enumeration.
    ASSERT_EQ(RegCreateKeyExW(root, u"Child", 0, const_cast<LPWSTR>(u"MyClass"), 0, KEY_ALL_ACCESS, nullptr, &child,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(child);
    FILETIME before;
    GetSystemTimeAsFileTime(&before);

    WCHAR name[8], cls[8];
    DWORD cch = 5, cchClass = 8;  // "Child" needs 6 with its NUL
    // A count one short of the name plus its NUL gives ERROR_MORE_DATA.
    EXPECT_EQ(RegEnumKeyExW(root, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    cch = 6;
    FILETIME written{};
    ASSERT_EQ(RegEnumKeyExW(root, 0, name, &cch, nullptr, cls, &cchClass, &written), ERROR_SUCCESS);
    // On success both counts come back without the NUL: 5 for "Child" and 7 for "MyClass".
    EXPECT_EQ(cch, 5u);
    EXPECT_EQ(std::u16string(name), u"Child");
    EXPECT_EQ(cchClass, 7u);
    EXPECT_EQ(std::u16string(cls), u"MyClass");
    // Written within the last minute.
    const uint64_t t = (uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    const uint64_t now = (uint64_t(before.dwHighDateTime) << 32) | before.dwLowDateTime;
    // FILETIME counts 100 ns units, so 10,000,000 is one second and 600,000,000 one minute. The
    // write time must lie within a minute before the moment read after the key was made, with one
    // second of slack after it.
    EXPECT_LE(t, now + 10000000ull);
    EXPECT_GT(t + 600000000ull, now);
    // A class buffer too short fails the call even though the name fits.
    cchClass = 3;
    EXPECT_EQ(RegEnumKeyExW(root, 0, name, &cch, nullptr, cls, &cchClass, nullptr), ERROR_MORE_DATA);
    cch = 8;
    // Index 1 is past the only sub-key.
    EXPECT_EQ(RegEnumKeyExW(root, 1, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // A null name buffer and a null count are each rejected.
    EXPECT_EQ(RegEnumKeyExW(root, 0, nullptr, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumKeyExW(root, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(root);
}

TEST(RegEnumValue, ListsValuesInTheOrderTheyWereSet) {
    HKEY key = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Enum");
    ASSERT_EQ(SetString(key, u"zLast", u"1"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, u"Middle", 2), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, nullptr, u"default"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, u"Gone", u"x"), ERROR_SUCCESS);
    // The deleted value drops out of the list. The value set afterwards goes to the end.
    ASSERT_EQ(RegDeleteValueW(key, u"Gone"), ERROR_SUCCESS);
    // Setting an existing value under another case keeps its first name, "zLast", and its place in
    // the order.
    ASSERT_EQ(SetString(key, u"ZLAST", u"rewritten"), ERROR_SUCCESS);  // keeps its place
    ASSERT_EQ(SetString(key, u"aFirst?", u"new"), ERROR_SUCCESS);

    // Expected order and contents. The unnamed default value lists in the place where it was set,
    // with an empty name.
    struct Expected {
        std::u16string name;
        DWORD type;
        std::string data;
    } expected[] = {{u"zLast", REG_SZ, Bytes(u"rewritten")},
                    {u"Middle", REG_DWORD, std::string("\x02\0\0\0", 4)},
                    {u"", REG_SZ, Bytes(u"default")},
                    {u"aFirst?", REG_SZ, Bytes(u"new")}};
    DWORD index = 0;
    for (const Expected& e : expected) {
        WCHAR name[32];
        BYTE data[32];
        DWORD cch = 32, cb = 32, type = 0;
        ASSERT_EQ(RegEnumValueW(key, index++, name, &cch, nullptr, &type, data, &cb), ERROR_SUCCESS);
        EXPECT_EQ(std::u16string(name, cch), e.name);
        EXPECT_EQ(type, e.type);
        // cb comes back as the byte count of the data.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), cb), e.data);
    }
    WCHAR name[32];
    DWORD cch = 32;
    EXPECT_EQ(RegEnumValueW(key, index, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // Short name buffer; short data buffer (name given, size needed); size probe without data.
    cch = 5;  // "zLast" needs 6
    EXPECT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    BYTE small[4];
    DWORD cb = sizeof small;
    cch = 32;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, nullptr, small, &cb), ERROR_MORE_DATA);
    // The needed size is reported: "rewritten" is 9 characters plus a NUL, at 2 bytes each, which
    // makes 20.
    EXPECT_EQ(cb, 20u);
    cb = 0;
    cch = 32;
    // No data buffer but a size pointer is a probe: the call succeeds and reports the size.
    EXPECT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 20u);
    // A data buffer without a size pointer is invalid.
    EXPECT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST(RegQueryInfoKey, CountsAndLongestNames) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Info", 0, const_cast<LPWSTR>(u"Cls"), 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(MakeKey(key, u"a"));
    RegCloseKey(MakeKey(key, u"Longest"));
    ASSERT_EQ(SetString(key, u"v", u"123456789"), ERROR_SUCCESS);  // 20 bytes
    ASSERT_EQ(SetDword(key, u"LongerName", 1), ERROR_SUCCESS);

    WCHAR cls[8];
    // maxClass starts at 9, so reading back 0 shows it was written: neither sub-key has a class.
    DWORD cchClass = 8, subKeys = 0, maxSub = 0, maxClass = 9, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, cls, &cchClass, nullptr, &subKeys, &maxSub, &maxClass, &values, &maxName,
                               &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(cls), u"Cls");
    EXPECT_EQ(cchClass, 3u);
    EXPECT_EQ(subKeys, 2u);
    // "Longest" is 7 characters and "LongerName" 10. Both counts leave out the NUL.
    EXPECT_EQ(maxSub, 7u);
    EXPECT_EQ(maxClass, 0u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 10u);
    EXPECT_EQ(maxData, 20u);
    // 3 fits "Cls" but not its NUL, so the call asks for more data.
    cchClass = 3;
    EXPECT_EQ(RegQueryInfoKeyW(key, cls, &cchClass, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_MORE_DATA);
    EXPECT_EQ(cchClass, 3u);
    RegCloseKey(key);
}
