// Holding a folder for a tree walk: its entries are reached through the held folder, never by its
// name again, so a folder swapped for a symbolic link after it was held leads nowhere else.
#include <gtest/gtest.h>

#include <cstdio>

#include "files_fixture.h"
#include "hl/tree_removal.h"

namespace {

using namespace files_test;

TEST(TreeRemovalTest, AHeldFolderIsReachedThroughItselfAfterItsNameIsSwappedForALink) {
    ASSERT_EQ(mkdir(Path("tree").c_str(), 0755), 0);
    MakeFile(Path("tree/inside"), "in tree");
    ASSERT_EQ(mkdir(Path("outside").c_str(), 0755), 0);
    MakeFile(Path("outside/inside"), "precious");

    std::u16string held;
    ScopedHandle folder(hl::OpenFolderForTreeRemoval(WPath("tree").c_str(), &held));
    ASSERT_TRUE(folder.valid());

    // Someone moves the folder away and puts a link to another folder in its place.
    ASSERT_EQ(rename(Path("tree").c_str(), Path("moved").c_str()), 0);
    ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree").c_str()), 0);

    EXPECT_TRUE(DeleteFileW((held + u"/inside").c_str()));
    EXPECT_FALSE(Exists(Path("moved/inside")));
    EXPECT_TRUE(Exists(Path("outside/inside")));
    EXPECT_EQ(hl_test::ReadFile(Path("outside/inside")), "precious");
}

TEST(TreeRemovalTest, OnlyAFolderItselfCanBeHeld) {
    ASSERT_EQ(mkdir(Path("target").c_str(), 0755), 0);
    ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
    MakeFile(Path("file"), "x");
    struct Case {
        const char* name;
        DWORD error;
    } cases[] = {{"link", ERROR_DIRECTORY}, {"file", ERROR_DIRECTORY}, {"missing", ERROR_FILE_NOT_FOUND},
                 {"missing/below", ERROR_PATH_NOT_FOUND}};
    for (const Case& c : cases) {
        std::u16string held = u"unchanged";
        SetLastError(0);
        EXPECT_EQ(hl::OpenFolderForTreeRemoval(WPath(c.name).c_str(), &held), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        EXPECT_EQ(held, u"unchanged");
    }
}

}  // namespace
