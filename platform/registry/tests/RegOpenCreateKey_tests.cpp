// RegOpenKeyExW, RegCreateKeyExW and RegCloseKey: dispositions, paths, handles, and keys deleted
// under an open handle.
#include "hl/strings.h"
#include "registry_test_support.h"

using namespace reg_test;

TEST(RegCreateKeyEx, CreatesMissingKeysOnTheWayAndReportsTheDisposition) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // One call creates every missing level of the path, and the two KeyExists checks below confirm
    // that the intermediate keys were made as well as the last one.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvar\\Zenvar Agent\\Folders", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, (DWORD)REG_CREATED_NEW_KEY);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvar"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvar\\Zenvar Agent"));
    ASSERT_EQ(SetString(key, u"TempExecutables", u"/tmp/x"), ERROR_SUCCESS);
    // The handle is closed before the same key is reached again, so the second call has to find
    // the key in the store and cannot lean on an open handle.
    RegCloseKey(key);

    // Again, spelled differently and with a trailing separator: the same key, opened.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\ZENVAR\\zenvar agent\\folders\\", 0, nullptr, 0,
                              KEY_READ, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    // Key paths match without regard to case and ignore one trailing separator, so this finds the
    // key created above and reports REG_OPENED_EXISTING_KEY, even though it asks only for
    // KEY_READ.
    EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(ReadString(key, u"TempExecutables"), u"/tmp/x");
    RegCloseKey(key);
}

// An empty subkey name opens the key itself again and hands back a separate handle. Data written
// through either handle is seen through the other.
TEST(RegOpenKeyEx, EmptySubKeyOpensANewHandleToTheSameKey) {
    HKEY key = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test");
    HKEY again = nullptr;
    ASSERT_EQ(OpenKey(key, u"", KEY_ALL_ACCESS, &again), ERROR_SUCCESS);
    // The handle must be distinct, or closing it below would also invalidate key.
    EXPECT_NE(again, key);
    ASSERT_EQ(SetString(again, u"v", u"through the second handle"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
    // The read goes through the first handle after the second is closed, so closing one handle
    // neither drops the write nor invalidates the other handle.
    EXPECT_EQ(ReadString(key, u"v"), u"through the second handle");
    RegCloseKey(key);
}

TEST(RegOpenKeyEx, PathAndArgumentErrors) {
    // SOFTWARE\Test is created and closed at once. The second case then fails at a missing deeper
    // level rather than at SOFTWARE\Test.
    RegCloseKey(MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test"));
    // One 256-character segment, which both open and create reject with ERROR_INVALID_PARAMETER
    // rather than a not-found error.
    const std::u16string longName(256, u'n');
    struct Case {
        const char16_t* path;
        LSTATUS open;
    } cases[] = {
        {u"SOFTWARE\\Missing", ERROR_FILE_NOT_FOUND},
        {u"SOFTWARE\\Test\\Deeper\\Missing", ERROR_FILE_NOT_FOUND},
        {u"\\SOFTWARE", ERROR_BAD_PATHNAME},
        {u"SOFTWARE\\\\Test", ERROR_BAD_PATHNAME},
        {longName.c_str(), ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // The out handle is given a non-null value first, so the check below proves a failed open
        // writes nullptr rather than leaving it as it was.
        HKEY key = reinterpret_cast<HKEY>(1);
        EXPECT_EQ(OpenKey(HKEY_LOCAL_MACHINE, c.path, KEY_READ, &key), c.open) << hl::Utf16ToUtf8(c.path);
        EXPECT_EQ(key, nullptr);
    }
    // The failed creates leave nothing behind.
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, longName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New\\\\Bad", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_BAD_PATHNAME);
    // REG_OPTION_CREATE_LINK is refused with ERROR_NOT_SUPPORTED, even though the path itself is
    // valid.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", 0, nullptr, REG_OPTION_CREATE_LINK,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New"));
    // A null out-handle pointer for open and a null subkey for create are both argument errors.
    // For open, by contrast, an empty subkey is accepted.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST(RegOpenKeyEx, InvalidRootsAndHandles) {
    HKEY open = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test");
    // The handle is closed here so that its now-stale value can sit in the invalid list beside
    // null, the unsupported predefined roots and a made-up value.
    ASSERT_EQ(RegCloseKey(open), ERROR_SUCCESS);
    const HKEY invalid[] = {nullptr, HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG, HKEY_DYN_DATA,
                            reinterpret_cast<HKEY>(0x1234), open /* closed above */};
    for (HKEY root : invalid) {
        HKEY key = nullptr;
        EXPECT_EQ(OpenKey(root, u"SOFTWARE", KEY_READ, &key), ERROR_INVALID_HANDLE) << root;
        // Null data with zero size is accepted elsewhere, so ERROR_INVALID_HANDLE here can only
        // come from the handle check.
        EXPECT_EQ(RegSetValueExW(root, u"v", 0, REG_SZ, nullptr, 0), ERROR_INVALID_HANDLE) << root;
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExW(root, u"v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE) << root;
    }
    // Closing a handle a second time fails rather than succeeding silently.
    EXPECT_EQ(RegCloseKey(open), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
    // The predefined roots close as a no-op and stay usable.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT, HKEY_USERS})
        EXPECT_EQ(RegCloseKey(root), ERROR_SUCCESS);
    // HKEY_LOCAL_MACHINE still resolves after the no-op close above.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test"));
    // An event handle is not a key.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // A real handle of another kind is rejected as a key. CloseHandle then still succeeds on it,
    // so RegCloseKey did not consume the event.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(event)), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(event));
}

TEST(RegOpenKeyEx, AKeyDeletedUnderAnOpenHandleGivesKeyDeleted) {
    HKEY key = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed");
    ASSERT_EQ(SetString(key, u"v", u"x"), ERROR_SUCCESS);
    // The child is opened through the parent handle, so both handles name keys that the tree
    // delete removes.
    HKEY child = MakeKey(key, u"Child");
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed"), ERROR_SUCCESS);
    // A new key of the same name is another key: the old handles still name the deleted ones.
    RegCloseKey(MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed\\Child"));

    for (HKEY gone : {key, child}) {
        DWORD size = 0, count = 0;
        WCHAR name[32];
        DWORD cch = 32;
        HKEY sub = nullptr;
        EXPECT_EQ(RegQueryValueExW(gone, u"v", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
        EXPECT_EQ(SetString(gone, u"v", u"y"), ERROR_KEY_DELETED);
        EXPECT_EQ(RegDeleteValueW(gone, u"v"), ERROR_KEY_DELETED);
        EXPECT_EQ(RegEnumKeyExW(gone, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
        EXPECT_EQ(RegEnumValueW(gone, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
        EXPECT_EQ(RegQueryInfoKeyW(gone, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
                  ERROR_KEY_DELETED);
        EXPECT_EQ(RegCreateKeyExW(gone, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
                  ERROR_KEY_DELETED);
        // Even reopening the key itself through a deleted handle fails.
        EXPECT_EQ(OpenKey(gone, u"", KEY_READ, &sub), ERROR_KEY_DELETED);
        // Closing a handle to a deleted key still succeeds and releases the handle.
        EXPECT_EQ(RegCloseKey(gone), ERROR_SUCCESS);
    }
    HKEY fresh = nullptr;
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Doomed", KEY_READ, &fresh), ERROR_SUCCESS);
    // The new key of the same name has no value v; code 2 is ERROR_FILE_NOT_FOUND. None of the
    // deleted key's data carried over to the new key.
    EXPECT_EQ(ReadString(fresh, u"v"), u"<error 2>");
    RegCloseKey(fresh);
}
