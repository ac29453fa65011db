// HKEY_CURRENT_USER is HKEY_USERS\<SID of the calling thread's user>; HKEY_CLASSES_ROOT merges
// HKCU\Software\Classes over HKLM\SOFTWARE\Classes.
#include "registry_test_support.h"

using namespace reg_test;

namespace {

// Returns the default (unnamed) value of root\path as text. A key that will not open gives
// "<missing>", which keeps an absent key apart from a key whose read fails, since ReadString
// reports that as "<error N>".
std::u16string DefaultOf(HKEY root, const char16_t* path) {
    HKEY key = nullptr;
    if (OpenKey(root, path, KEY_READ, &key) != ERROR_SUCCESS) return u"<missing>";
    std::u16string text = ReadString(key, nullptr);
    RegCloseKey(key);
    return text;
}

// Creates or opens the key and stores text as its default value. ASSERT_EQ inside a void helper
// returns only from this helper, so the calling test records the failure and keeps running.
void MakeWithDefault(HKEY root, const char16_t* path, const char16_t* text) {
    HKEY key = MakeKey(root, path);
    ASSERT_EQ(SetString(key, nullptr, text), ERROR_SUCCESS);
    RegCloseKey(key);
}

}  // namespace

TEST(RegViews, CurrentUserIsTheThreadUsersKeyBelowUsers) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "names the root user's key";
    HKEY cu = nullptr;
    ASSERT_EQ(OpenKey(HKEY_CURRENT_USER, u"", KEY_READ, &cu), ERROR_SUCCESS);  // open before anything is in it
    // The fresh key has no value "v", so the read reports error 2, ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(ReadString(cu, u"v"), u"<error 2>");
    MakeWithDefault(HKEY_CURRENT_USER, u"Software\\Hearthline", u"mine");
    // A key written through HKEY_CURRENT_USER must show up below HKEY_USERS under the root user's
    // SID, since the test runs only as root.
    EXPECT_EQ(DefaultOf(HKEY_USERS, u"S-1-5-18\\Software\\Hearthline"), u"mine");
    // The handle opened before the write sees the new subkey. The earlier handle therefore names
    // the live key, not a copy taken when it was opened.
    EXPECT_EQ(DefaultOf(cu, u"Software\\Hearthline"), u"mine");
    RegCloseKey(cu);
}

TEST(RegViews, ClassesRootReadsTheUsersKeyFirstAndListsBoth) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "writes HKLM";
    MakeWithDefault(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Both", u"machine");
    MakeWithDefault(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\MachineOnly", u"machine");
    MakeWithDefault(HKEY_CURRENT_USER, u"Software\\Classes\\Both", u"user");
    MakeWithDefault(HKEY_CURRENT_USER, u"Software\\Classes\\UserOnly", u"user");

    // The lowercase "both" still finds "Both", so lookups ignore case. Of the two copies, the
    // user's is the one read.
    EXPECT_EQ(DefaultOf(HKEY_CLASSES_ROOT, u"both"), u"user");
    EXPECT_EQ(DefaultOf(HKEY_CLASSES_ROOT, u"MachineOnly"), u"machine");
    EXPECT_EQ(DefaultOf(HKEY_CLASSES_ROOT, u"UserOnly"), u"user");
    EXPECT_EQ(DefaultOf(HKEY_CLASSES_ROOT, u"Neither"), u"<missing>");

    std::vector<std::u16string> names;
    WCHAR name[64];
    DWORD cch = 64;
    // RegEnumKeyExW overwrites cch with the length of the name it returned, so the loop sets it
    // back to 64 before each call. The loop stops at the first status other than ERROR_SUCCESS.
    for (DWORD i = 0; RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &cch, nullptr, nullptr, nullptr, nullptr) ==
                      ERROR_SUCCESS;
         ++i, cch = 64)
        names.emplace_back(name, cch);
    // "Both" must be listed once although it exists in both hives. The expectation also fixes this
    // order.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Both", u"MachineOnly", u"UserOnly"}));
}

TEST(RegViews, ClassesRootWritesWhereWindowsWrites) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "writes HKLM";
    MakeWithDefault(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Both", u"machine");
    MakeWithDefault(HKEY_CURRENT_USER, u"Software\\Classes\\Both", u"user");
    MakeWithDefault(HKEY_CURRENT_USER, u"Software\\Classes\\UserOnly", u"user");

    // New keys go to the machine, unless the key above them exists only for the user.
    MakeWithDefault(HKEY_CLASSES_ROOT, u"CLSID\\{7af82b14-ca55-4c5d-a4ec-b51249d91aa1}\\InprocServer32", u"/m.so");
    // The key was made with a lowercase CLSID and is read back in uppercase, so this also checks
    // case-insensitive lookup below HKEY_CLASSES_ROOT.
    EXPECT_EQ(DefaultOf(HKEY_LOCAL_MACHINE,
                        u"SOFTWARE\\Classes\\CLSID\\{7AF82B14-CA55-4C5D-A4EC-B51249D91AA1}\\InprocServer32"),
              u"/m.so");
    // No part of the new path may appear in the user's hive, not even the CLSID key made on the
    // way.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID"));
    // UserOnly exists only under HKCU\Software\Classes, so its new subkey must go there.
    MakeWithDefault(HKEY_CLASSES_ROOT, u"UserOnly\\Sub", u"below the user's key");
    EXPECT_EQ(DefaultOf(HKEY_CURRENT_USER, u"Software\\Classes\\UserOnly\\Sub"), u"below the user's key");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\UserOnly"));

    // Values go to the key that reads return: the user's when it has one.
    MakeWithDefault(HKEY_CLASSES_ROOT, u"Both", u"rewritten");
    EXPECT_EQ(DefaultOf(HKEY_CURRENT_USER, u"Software\\Classes\\Both"), u"rewritten");
    EXPECT_EQ(DefaultOf(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\Both"), u"machine");

    // Deleting removes the key reads return; the machine's then shows through.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Both"), ERROR_SUCCESS);
    EXPECT_EQ(DefaultOf(HKEY_CLASSES_ROOT, u"Both"), u"machine");
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{7af82b14-ca55-4c5d-a4ec-b51249d91aa1}"), ERROR_SUCCESS);
    // Deleting through HKEY_CLASSES_ROOT removes the named key from the machine's hive.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\{7af82b14-ca55-4c5d-a4ec-b51249d91aa1}"));
    // CLSID, the parent that was made on the way, stays.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID"));
}
