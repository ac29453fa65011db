// FindFirstChangeNotificationW: a folder's changes signal a waitable handle until the next
// FindNextChangeNotification.
#include <sys/stat.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "files_fixture.h"
#include "win32/sync.h"

namespace {

using namespace files_test;

class ChangeNotificationTest : public ::testing::Test {
protected:
    // Each test starts by creating the watched folder, and it fails if that folder already exists.
    void SetUp() override { ASSERT_EQ(0, mkdir(Path("watched").c_str(), 0755)); }
};

TEST_F(ChangeNotificationTest, NameChangesSignalUntilTheNextCallAndOnlyTheFilteredKindsCount) {
    HANDLE names = FindFirstChangeNotificationW(WPath("watched").c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(INVALID_HANDLE_VALUE, names);
    // No change has happened yet, so a zero timeout must not find the handle signalled.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(names, 0));

    MakeFile(Path("watched/a"), "x");
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(names, 5000));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(names, 0)) << "the signal stays until it is cleared";
    ASSERT_TRUE(FindNextChangeNotification(names));
    // FindNextChangeNotification clears the signal until the next change.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(names, 0));

    // A write changes no name; a rename into the folder does, and reaches a wait on several objects.
    MakeFile(Path("watched/a"), "more");
    // Rewriting contents changes no name, so the FILE_NAME filter stays quiet.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(names, 0));
    MakeFile(Path("outside"), "y");
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(0, std::rename(Path("outside").c_str(), Path("watched/b").c_str()));
    HANDLE both[] = {never, names};
    // Index 1 is the notification handle, because the manual-reset event is never set.
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, both, FALSE, 5000));
    CloseHandle(never);
    EXPECT_TRUE(FindCloseChangeNotification(names));
    // A closed notification handle is rejected with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(FindNextChangeNotification(names));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());

    // A LAST_WRITE filter is signalled by rewriting an existing file's contents.
    HANDLE writes = FindFirstChangeNotificationW(WPath("watched").c_str(), FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE);
    ASSERT_NE(INVALID_HANDLE_VALUE, writes);
    MakeFile(Path("watched/b"), "written");
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(writes, 5000));
    EXPECT_TRUE(FindCloseChangeNotification(writes));
}

TEST_F(ChangeNotificationTest, RefusesWhatItCannotWatch) {
    MakeFile(Path("watched/file"), "x");
    struct Case {
        std::string path;
        BOOL subtree;
        DWORD filter;
        DWORD error;
    } cases[] = {
        {Path("watched"), TRUE, FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_NOT_SUPPORTED},
        {Path("watched"), FALSE, 0, ERROR_INVALID_PARAMETER},
        {Path("watched"), FALSE, 0x80000000u, ERROR_INVALID_PARAMETER},
        {Path("watched/file"), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_DIRECTORY},
        {Path("watched/missing"), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_FILE_NOT_FOUND},
        {Path("missing/missing"), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // The last error is reset so a stale value from an earlier case cannot pass.
        SetLastError(0);
        EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstChangeNotificationW(W(c.path).c_str(), c.subtree, c.filter)) << c.path;
        EXPECT_EQ(c.error, GetLastError()) << c.path << " filter " << c.filter;
    }
}

}  // namespace
