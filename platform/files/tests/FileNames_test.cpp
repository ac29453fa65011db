// Folders made and removed, files deleted, moved and copied: Windows' codes, and links never
// followed on the way.
#include <sys/time.h>

#include <gtest/gtest.h>

#include "files_fixture.h"
#include "hl/faults.h"

using namespace files_test;

namespace {

TEST(CreateDirectoryW, MakesOneFolderOrSaysWhyNot) {
    MakeFile(Path("file"), "");
    struct {
        const char* rel;
        BOOL ok;
        DWORD error;
    } cases[] = {
        {"new", TRUE, 0},
        {"new", FALSE, ERROR_ALREADY_EXISTS},
        {"file", FALSE, ERROR_ALREADY_EXISTS},
        {"missing/child", FALSE, ERROR_PATH_NOT_FOUND},
        {"file/child", FALSE, ERROR_PATH_NOT_FOUND},
    };
    // The cases run in order. The first "new" makes the folder, so the second meets it and must
    // report ALREADY_EXISTS.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        // The last error is cleared before each call, so a code left by the previous case cannot
        // satisfy the check.
        SetLastError(0);
        EXPECT_EQ(CreateDirectoryW(WPath(c.rel).c_str(), nullptr), c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    struct stat st;
    // The loop only checks return codes, so this confirms that the one successful case left a real
    // folder.
    ASSERT_EQ(stat(Path("new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(RemoveDirectoryW, RemovesOnlyEmptyFolders) {
    ASSERT_EQ(mkdir(Path("full").c_str(), 0755), 0);
    MakeFile(Path("full/x"), "");
    ASSERT_EQ(mkdir(Path("empty").c_str(), 0755), 0);
    MakeFile(Path("file"), "");
    // "link" names the non-empty folder, so ERROR_DIRECTORY for it shows the link is not followed
    // to its target.
    ASSERT_EQ(symlink(Path("full").c_str(), Path("link").c_str()), 0);
    struct {
        const char* rel;
        BOOL ok;
        DWORD error;
    } cases[] = {
        {"empty", TRUE, 0},
        {"full", FALSE, ERROR_DIR_NOT_EMPTY},
        {"file", FALSE, ERROR_DIRECTORY},
        {"link", FALSE, ERROR_DIRECTORY},
        {"gone", FALSE, ERROR_FILE_NOT_FOUND},
        {"gone/deeper", FALSE, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(RemoveDirectoryW(WPath(c.rel).c_str()), c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    EXPECT_FALSE(Exists(Path("empty")));
    // "full/x" survives, which shows that neither the direct call nor the one through "link"
    // emptied or removed the folder.
    EXPECT_TRUE(Exists(Path("full/x")));
}

TEST(DeleteFileW, RemovesFilesAndLinksButNeverWhatALinkPointsAt) {
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
    MakeFile(Path("dir/inside"), "keep");
    MakeFile(Path("target"), "keep");
    MakeFile(Path("plain"), "");
    MakeFile(Path("readonly"), "keep", 0444);
    ASSERT_EQ(symlink(Path("target").c_str(), Path("file-link").c_str()), 0);
    ASSERT_EQ(symlink(Path("dir").c_str(), Path("dir-link").c_str()), 0);
    ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
    struct {
        const char* rel;
        BOOL ok;
        DWORD error;
    } cases[] = {
        {"plain", TRUE, 0},       {"file-link", TRUE, 0},
        {"dir-link", TRUE, 0},    {"dangling", TRUE, 0},
        {"dir", FALSE, ERROR_ACCESS_DENIED},
        {"readonly", FALSE, ERROR_ACCESS_DENIED},
        {"plain", FALSE, ERROR_FILE_NOT_FOUND},
        {"gone/plain", FALSE, ERROR_PATH_NOT_FOUND},
    };
    // "plain" appears twice: the first delete removes it, so the second must report
    // FILE_NOT_FOUND. Removing "dir-link" and "dangling" takes away only the link.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(DeleteFileW(WPath(c.rel).c_str()), c.ok);
        if (c.ok)
            EXPECT_FALSE(Exists(Path(c.rel)));
        else
            EXPECT_EQ(GetLastError(), c.error);
    }
    // The targets of the deleted links, and the read-only file whose delete was refused, still
    // hold their content.
    EXPECT_EQ(hl_test::ReadFile(Path("target")), "keep");
    EXPECT_EQ(hl_test::ReadFile(Path("dir/inside")), "keep");
    EXPECT_EQ(hl_test::ReadFile(Path("readonly")), "keep");

    // One injected sharing violation makes this delete fail. The retry right after is expected to
    // succeed, so the fault covers only one call.
    hl::InjectFault("DeleteFileW", ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(DeleteFileW(WPath("target").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(DeleteFileW(WPath("target").c_str()));
}

TEST(MoveFileW, NeverReplacesAnExistingTarget) {
    MakeFile(Path("Agent.log"), "current");
    MakeFile(Path("Agent1.log"), "older");
    // Both names exist, so the move is refused and both files keep their content, as checked
    // below.
    EXPECT_FALSE(MoveFileW(WPath("Agent.log").c_str(), WPath("Agent1.log").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
    // A folder as target is also an existing name, so the file is not moved into it.
    EXPECT_FALSE(MoveFileW(WPath("Agent.log").c_str(), WPath("dir").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(hl_test::ReadFile(Path("Agent.log")), "current");
    EXPECT_EQ(hl_test::ReadFile(Path("Agent1.log")), "older");

    EXPECT_TRUE(MoveFileW(WPath("Agent.log").c_str(), WPath("Agent2.log").c_str()));
    EXPECT_FALSE(Exists(Path("Agent.log")));
    EXPECT_EQ(hl_test::ReadFile(Path("Agent2.log")), "current");
    EXPECT_TRUE(MoveFileW(WPath("dir").c_str(), WPath("renamed").c_str())) << "folders move too";

    // "Agent.log" was renamed away above, so the source is now missing.
    EXPECT_FALSE(MoveFileW(WPath("Agent.log").c_str(), WPath("x").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A missing parent of the target gives PATH_NOT_FOUND rather than FILE_NOT_FOUND.
    EXPECT_FALSE(MoveFileW(WPath("Agent2.log").c_str(), WPath("missing/x").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(MoveFileExW, ReplacesOnlyWhenAskedAndOnlyWhatMayBeReplaced) {
    MakeFile(Path("new"), "new");
    MakeFile(Path("old"), "old");
    // With flags 0 the call acts like MoveFileW and refuses to replace the existing "old".
    EXPECT_FALSE(MoveFileExW(WPath("new").c_str(), WPath("old").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileExW(WPath("new").c_str(), WPath("old").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(hl_test::ReadFile(Path("old")), "new");

    MakeFile(Path("a"), "a");
    MakeFile(Path("ro"), "ro", 0444);
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
    // Even with REPLACE_EXISTING, a read-only file or a folder cannot be replaced, and "ro" keeps
    // its content.
    for (const char* target : {"ro", "dir"}) {
        EXPECT_FALSE(MoveFileExW(WPath("a").c_str(), WPath(target).c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(hl_test::ReadFile(Path("ro")), "ro");
    // Delaying until reboot is not offered, and a null target is refused as a parameter. After
    // both calls "a" is still in place.
    EXPECT_FALSE(MoveFileExW(WPath("a").c_str(), WPath("b").c_str(), MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(MoveFileExW(WPath("a").c_str(), nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(Exists(Path("a")));
}

TEST(MoveFileW, CopiesAcrossFileSystemsOnlyWhenAllowed) {
    // mkdtemp fills in the Xs and makes the folder, which gives the test its own folder in
    // /dev/shm.
    char shm[] = "/dev/shm/hl-files-XXXXXX";
    if (!mkdtemp(shm)) GTEST_SKIP() << "no /dev/shm here";
    struct stat a, b;
    // Different st_dev values mean the two paths lie on different file systems. Without that, the
    // cross-device path cannot be reached and the test skips.
    if (stat(shm, &a) != 0 || stat(hl_test::CurrentRoot().c_str(), &b) != 0 || a.st_dev == b.st_dev) {
        rmdir(shm);
        GTEST_SKIP() << "the test root and /dev/shm share a file system";
    }
    std::string there = std::string(shm) + "/moved";
    MakeFile(Path("file"), "payload", 0640);
    // Without a copy flag, MoveFileExW refuses to cross file systems and reports
    // ERROR_NOT_SAME_DEVICE.
    EXPECT_FALSE(MoveFileExW(WPath("file").c_str(), W(there).c_str(), 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SAME_DEVICE));
    // MoveFileW copies across and then removes the source, keeping both the content and the 0640
    // mode.
    EXPECT_TRUE(MoveFileW(WPath("file").c_str(), W(there).c_str()));
    EXPECT_FALSE(Exists(Path("file")));
    EXPECT_EQ(hl_test::ReadFile(there), "payload");
    EXPECT_EQ(ModeOf(there), 0640u);
    // The checks above use EXPECT, so this cleanup runs even when one of them fails.
    unlink(there.c_str());
    rmdir(shm);
}

TEST(CopyFileW, CopiesContentModeAndLastWriteTime) {
    MakeFile(Path("src"), "content", 0640);
    // Access and modification times are both set to 1000000000 seconds, so the copy's st_mtime can
    // be compared exactly.
    struct timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes(Path("src").c_str(), past), 0);
    ASSERT_TRUE(CopyFileW(WPath("src").c_str(), WPath("dst").c_str(), TRUE));
    EXPECT_EQ(hl_test::ReadFile(Path("dst")), "content");
    EXPECT_EQ(ModeOf(Path("dst")), 0640u);
    struct stat st;
    ASSERT_EQ(stat(Path("dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);

    MakeFile(Path("src"), "second");
    // Passing TRUE refuses an existing target with ERROR_FILE_EXISTS, a different code from
    // MoveFileW's ALREADY_EXISTS. Passing FALSE then overwrites the target.
    EXPECT_FALSE(CopyFileW(WPath("src").c_str(), WPath("dst").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(CopyFileW(WPath("src").c_str(), WPath("dst").c_str(), FALSE));
    EXPECT_EQ(hl_test::ReadFile(Path("dst")), "second");
}

TEST(CopyFileW, RefusesTargetsItMustNotWriteThrough) {
    MakeFile(Path("src"), "source");
    MakeFile(Path("victim"), "victim");
    MakeFile(Path("ro"), "ro", 0444);
    ASSERT_EQ(symlink(Path("victim").c_str(), Path("link").c_str()), 0);
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
    struct {
        const char* from;
        const char* to;
        DWORD error;
    } cases[] = {
        {"src", "link", ERROR_ACCESS_DENIED},
        {"src", "ro", ERROR_ACCESS_DENIED},
        {"src", "dir", ERROR_ACCESS_DENIED},
        {"src", "src", ERROR_SHARING_VIOLATION},  // truncating the target would empty the source
        {"dir", "x", ERROR_ACCESS_DENIED},
        {"none", "x", ERROR_FILE_NOT_FOUND},
        {"src", "missing/x", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        // Every case must fail with its own code. A copy that followed "link" would overwrite
        // "victim".
        EXPECT_FALSE(CopyFileW(WPath(c.from).c_str(), WPath(c.to).c_str(), FALSE));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // None of the refused copies may change a target or the source, or create "x".
    EXPECT_EQ(hl_test::ReadFile(Path("victim")), "victim");
    EXPECT_EQ(hl_test::ReadFile(Path("ro")), "ro");
    EXPECT_EQ(hl_test::ReadFile(Path("src")), "source");
    EXPECT_FALSE(Exists(Path("x")));
}

}  // namespace
