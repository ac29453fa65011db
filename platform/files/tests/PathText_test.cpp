// GetFullPathNameW and the shlwapi path helpers: text only, no file system.
#include <gtest/gtest.h>

#include "files_fixture.h"

using namespace files_test;

namespace {

// Dot segments are resolved as text only. A ".." at the root is dropped, each separator keeps the
// character it was written with, a leading ".." in a relative path stays, "a/.." becomes ".", and
// doubled separators are not merged.
TEST(PathCanonicalizeW, ResolvesDotSegmentsAsText) {
    struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"/a/b/../c", u"/a/c"},
        {u"/a/./b", u"/a/b"},
        {u"/a/b/..", u"/a"},
        {u"/a/b/../", u"/a/"},
        {u"/a/b/.", u"/a/b"},
        {u"/../a", u"/a"},  // never above the root
        {u"/a/../..", u"/"},
        {u"C:\\x\\y\\..\\z", u"C:\\x\\z"},
        {u"\\a\\.\\b\\..\\c", u"\\a\\c"},
        {u"/a\\b/../c", u"/a\\c"},  // both separators, each kept as written
        {u"../a", u"../a"},          // a relative path keeps what it cannot resolve
        {u"a/..", u"."},
        {u"a//b", u"a//b"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        // The "junk" start makes each case, even the empty one, show that the output was written.
        WCHAR out[MAX_PATH] = u"junk";
        ASSERT_TRUE(PathCanonicalizeW(out, c.in)) << hl::Utf16ToUtf8(c.in);
        EXPECT_EQ(std::u16string(out), c.out) << hl::Utf16ToUtf8(c.in);
    }
    WCHAR out[MAX_PATH];
    // MAX_PATH characters plus the NUL do not fit in MAX_PATH, so the call fails. The last error
    // is only checked after the nullptr call.
    std::u16string tooLong(MAX_PATH, u'a');
    EXPECT_FALSE(PathCanonicalizeW(out, tooLong.c_str()));
    EXPECT_FALSE(PathCanonicalizeW(out, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The extension is taken from the last dot of the file name only, so "dir.d/noext" has none. A
// whole ".bashrc" counts as its own extension, and text after a dot that holds a space does not
// count. A trailing separator stays part of the file name, as in "log/".
TEST(PathHelpers, SplitAndJoinAsShlwapiDoes) {
    struct {
        const char16_t* path;
        const char16_t* fileName;
        const char16_t* extension;
        const char16_t* withoutFileSpec;
    } cases[] = {
        {u"/var/log/Agent.log", u"Agent.log", u".log", u"/var/log"},
        {u"/var/log/", u"log/", u"", u"/var/log"},
        {u"/Agent", u"Agent", u"", u"/"},
        {u"/", u"/", u"", u"/"},
        {u"C:\\dir\\a.b.c", u"a.b.c", u".c", u"C:\\dir"},
        {u"dir.d/noext", u"noext", u"", u"dir.d"},
        {u"name.with space", u"name.with space", u"", u""},
        {u".bashrc", u".bashrc", u".bashrc", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hl::Utf16ToUtf8(c.path));
        EXPECT_EQ(std::u16string(PathFindFileNameW(c.path)), c.fileName);
        EXPECT_EQ(std::u16string(PathFindExtensionW(c.path)), c.extension);
        WCHAR buffer[MAX_PATH];
        // PathRemoveFileSpecW changes its buffer in place, so each case works on a copy of the
        // constant text.
        lstrcpynW(buffer, c.path, MAX_PATH);
        PathRemoveFileSpecW(buffer);
        EXPECT_EQ(std::u16string(buffer), c.withoutFileSpec);
    }
    WCHAR root[MAX_PATH] = u"/";
    // A bare root is left as "/" and the call returns FALSE because nothing was removed.
    EXPECT_FALSE(PathRemoveFileSpecW(root)) << "nothing left to remove";
}

// Exactly one separator ends up between the two parts, even when the second part starts with one,
// so "/x" does not replace the path. The result is then canonicalized, so "/opt/a" joined with
// "../b" gives "/opt/b". An empty base gives the second part alone, and an empty second part
// leaves the base as it is.
TEST(PathAppendW, JoinsWithOneSeparatorAndCanonicalizes) {
    struct {
        const char16_t* path;
        const char16_t* more;
        const char16_t* out;
    } cases[] = {
        {u"/opt/Zenvar", u"Zenvar Agent", u"/opt/Zenvar/Zenvar Agent"},
        {u"/opt/", u"x", u"/opt/x"},
        {u"/opt", u"/x", u"/opt/x"},
        {u"/opt/a", u"../b", u"/opt/b"},
        {u"", u"x", u"x"},
        {u"/opt", u"", u"/opt"},
    };
    for (const auto& c : cases) {
        WCHAR buffer[MAX_PATH];
        lstrcpynW(buffer, c.path, MAX_PATH);
        ASSERT_TRUE(PathAppendW(buffer, c.more));
        EXPECT_EQ(std::u16string(buffer), c.out);
    }
    WCHAR buffer[MAX_PATH] = u"/opt";
    std::u16string tooLong(MAX_PATH, u'a');
    // When the joined result would not fit, the call fails and the buffer keeps its old content.
    EXPECT_FALSE(PathAppendW(buffer, tooLong.c_str()));
    EXPECT_EQ(std::u16string(buffer), u"/opt") << "left as it was";
}

TEST(GetFullPathNameW, TakesRelativeNamesFromTheWorkingFolder) {
    char saved[4096];
    ASSERT_TRUE(getcwd(saved, sizeof saved));
    ASSERT_EQ(chdir(hl_test::CurrentRoot().c_str()), 0);
    WCHAR buffer[MAX_PATH];
    LPWSTR filePart = nullptr;
    DWORD length = GetFullPathNameW(u"sub/../Agent.log", MAX_PATH, buffer, &filePart);
    EXPECT_EQ(hl::Utf16ToUtf8(buffer), Path("Agent.log"));
    EXPECT_EQ(length, Path("Agent.log").size());
    // filePart points into buffer at the last component of the result.
    ASSERT_NE(filePart, nullptr);
    EXPECT_EQ(std::u16string(filePart), u"Agent.log");
    ASSERT_EQ(chdir(saved), 0);

    // Unlike PathCanonicalizeW, this call merges "//" and drops "./". A trailing separator means
    // there is no file part, so filePart is set to nullptr.
    EXPECT_GT(GetFullPathNameW(u"/a//b/./c/", MAX_PATH, buffer, &filePart), 0u);
    EXPECT_EQ(std::u16string(buffer), u"/a/b/c/");
    EXPECT_EQ(filePart, nullptr);
    WCHAR tiny[3] = u"ab";
    // "/abc" needs 4 characters plus the NUL, so the call returns 5 and leaves the 3-character
    // buffer untouched.
    EXPECT_EQ(GetFullPathNameW(u"/abc", 3, tiny, nullptr), 5u);
    EXPECT_EQ(std::u16string(tiny), u"ab");
    EXPECT_EQ(GetFullPathNameW(u"", MAX_PATH, buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(PathFileExistsW, TellsWhetherTheNameIsThere) {
    MakeFile(Path("f"), "");
    EXPECT_TRUE(PathFileExistsW(WPath("f").c_str()));
    // WPath("") is the test root itself, so a folder counts as existing too.
    EXPECT_TRUE(PathFileExistsW(WPath("").c_str()));
    EXPECT_FALSE(PathFileExistsW(WPath("none").c_str()));
    EXPECT_FALSE(PathFileExistsW(u""));
    EXPECT_FALSE(PathFileExistsW(nullptr));
}

}  // namespace
