// Removing folder trees: everything inside goes, and a symbolic link goes as a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "../../../../platform/files/tests/files_fixture.h"
#include "identity_fixture.h"
#include "qamutility/file_utils.h"
#include "test_root.h"

namespace {

using namespace files_test;

// Builds a tree in which any removal that followed links would reach files outside "task", and
// ExpectOutsideIntact proves those files survived.
class DirectoryTreeTest : public ::testing::Test {
protected:
    // A task folder with a planted link to a folder outside it, and one to a file outside it.
    void SetUp() override {
        std::filesystem::create_directories(Path("task/sub/deeper"));
        std::filesystem::create_directories(Path("outside/inner"));
        MakeFile(Path("task/script.sh"), "exit 0");
        MakeFile(Path("task/sub/deeper/output.txt"), "out");
        MakeFile(Path("outside/precious.txt"), "precious");
        MakeFile(Path("outside/inner/nested.txt"), "nested");
        MakeFile(Path("outside-file"), "file");
        // The folder link sits two levels down, so the walker meets it in the middle of its
        // recursion, not only at the top level.
        ASSERT_EQ(symlink(Path("outside").c_str(), Path("task/sub/escape").c_str()), 0);
        ASSERT_EQ(symlink(Path("outside-file").c_str(), Path("task/file-link").c_str()), 0);
    }

    void ExpectOutsideIntact() {
        EXPECT_EQ(hl_test::ReadFile(Path("outside/precious.txt")), "precious");
        EXPECT_EQ(hl_test::ReadFile(Path("outside/inner/nested.txt")), "nested");
        EXPECT_EQ(hl_test::ReadFile(Path("outside-file")), "file");
    }
};

TEST_F(DirectoryTreeTest, APlantedLinkIsRemovedAsALinkAndItsTargetSurvives) {
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "plain");
        // The plain pass already removed task, so the whole layout is rebuilt from scratch before
        // the forced pass.
        if (force) {
            std::filesystem::remove_all(Path("outside"));
            std::filesystem::remove(Path("outside-file"));
            SetUp();
        }
        EXPECT_TRUE(RemoveDirectoryTree(WPath("task"), true, force));
        EXPECT_FALSE(Exists(Path("task")));
        ExpectOutsideIntact();
    }
}

TEST_F(DirectoryTreeTest, AFolderGivenAsALinkIsNotEntered) {
    ASSERT_EQ(symlink(Path("outside").c_str(), Path("task-link").c_str()), 0);
    // A path that is itself a link is refused with ERROR_DIRECTORY even when forced, and both the
    // link and its target stay in place.
    EXPECT_FALSE(RemoveDirectoryTree(WPath("task-link"), true, true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    EXPECT_TRUE(Exists(Path("task-link")));
    ExpectOutsideIntact();
}

TEST_F(DirectoryTreeTest, ReadOnlyFilesGoOnlyWhenForced) {
    MakeFile(Path("task/sub/locked"), "x", 0444);
    // Without force the call reports failure yet still removes what it can: the read-only file
    // stays while the script goes.
    EXPECT_FALSE(RemoveDirectoryTree(WPath("task"), true, false));
    EXPECT_TRUE(Exists(Path("task/sub/locked")));
    EXPECT_FALSE(Exists(Path("task/script.sh")));

    // With force the read-only file goes too, and the whole tree is removed.
    EXPECT_TRUE(RemoveDirectoryTree(WPath("task"), true, true));
    EXPECT_FALSE(Exists(Path("task")));
    ExpectOutsideIntact();
}

TEST_F(DirectoryTreeTest, AWildcardRemovesTheMatchesOnly) {
    MakeFile(Path("task/a.tmp"), "x");
    MakeFile(Path("task/b.tmp"), "x");
    // The call returns false here, yet both matches are gone and the non-matching script stays.
    EXPECT_FALSE(RemoveDirectoryTree(WPath("task/*.tmp"), true, false));
    EXPECT_FALSE(Exists(Path("task/a.tmp")));
    EXPECT_FALSE(Exists(Path("task/b.tmp")));
    EXPECT_TRUE(Exists(Path("task/script.sh")));
}

TEST_F(DirectoryTreeTest, AUserRemovesATreeItMayChange) {
    SKIP_UNLESS_ROOT();
    // The root is opened to everyone and each level is given to owner 65534 with lchown, so the
    // impersonated user owns everything it must change.
    ASSERT_EQ(chmod(hl_test::CurrentRoot().c_str(), 0777), 0);
    for (const char* path : {"task", "task/sub", "task/sub/deeper", "task/sub/deeper/output.txt", "task/script.sh"})
        ASSERT_EQ(lchown(Path(path).c_str(), 65534, 65534), 0) << path;
    identity_test::LoggedOn login("nobody", "pts/0");
    bool removed;
    {
        identity_test::Impersonating as(login.Token());
        // The result is saved so that impersonation ends before the checks run as the test's own
        // user.
        removed = RemoveDirectoryTree(WPath("task"), true, false);
    }
    EXPECT_TRUE(removed);
    EXPECT_FALSE(Exists(Path("task")));
    ExpectOutsideIntact();
}

TEST_F(DirectoryTreeTest, AMissingFolderIsReported) {
    // A missing folder fails with file not found even when forced.
    EXPECT_FALSE(RemoveDirectoryTree(WPath("missing"), true, true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
