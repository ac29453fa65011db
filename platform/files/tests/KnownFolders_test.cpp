// Known folders, the temporary folder and SHCreateDirectoryExW: all below the machine-state root.
#include <cstdlib>

#include <gtest/gtest.h>

#include "files_fixture.h"
#include "win32/shlobj.h"

using namespace files_test;

namespace {

// stat follows symbolic links, so a link that leads to a folder also counts as a folder here; a
// failed stat gives false.
bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each known folder must come back as S_OK, as the same path placed below the test root, and as a
// folder that exists. Adding CSIDL_FLAG_CREATE to an id still gives the same folder.
TEST(SHGetFolderPathW, KnownFoldersLieBelowTheRootAndExist) {
    struct {
        int csidl;
        const char* rel;
    } cases[] = {
        {CSIDL_COMMON_APPDATA, "/var/lib"},
        {CSIDL_PROGRAM_FILES, "/opt"},
        {CSIDL_COMMON_DOCUMENTS, "/var/lib/documents"},
        {CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, "/var/lib"},
    };
    for (const auto& c : cases) {
        // The buffer starts as "junk" so that a call which returns S_OK without writing the path
        // fails the comparison.
        WCHAR path[MAX_PATH] = u"junk";
        ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK) << c.rel;
        EXPECT_EQ(hl::Utf16ToUtf8(path), Path(c.rel));
        EXPECT_TRUE(IsFolder(Path(c.rel)));
    }
    // On the first failing id the "junk" start shows that a failure writes an empty string into
    // the buffer rather than leaving it as it was.
    WCHAR path[MAX_PATH] = u"junk";
    for (int csidl : {CSIDL_WINDOWS, CSIDL_SYSTEM}) {
        // CSIDL_WINDOWS and CSIDL_SYSTEM are known but unsupported, so they give E_FAIL and set
        // the last error.
        EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL);
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
        EXPECT_EQ(path[0], u'\0');
    }
    // An id the call does not know gives E_INVALIDARG, which is kept apart from the E_FAIL of the
    // known but unsupported ids.
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
}

// Each success hands back memory that the caller frees with CoTaskMemFree. Both failures set the
// out pointer to nullptr, so nothing is left to free: an unknown GUID gives the Win32 not-found
// code, and FOLDERID_Windows gives E_FAIL just as CSIDL_WINDOWS does.
TEST(SHGetKnownFolderPath, AllocatesThePathForTheCallerToFree) {
    PWSTR path = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path), S_OK);
    EXPECT_EQ(hl::Utf16ToUtf8(path), Path("/var/lib"));
    CoTaskMemFree(path);
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &path), S_OK);
    EXPECT_EQ(hl::Utf16ToUtf8(path), Path("/opt"));
    CoTaskMemFree(path);
    GUID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(SHGetKnownFolderPath(unknown, 0, nullptr, &path), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Windows, 0, nullptr, &path), E_FAIL);
    EXPECT_EQ(path, nullptr);
}

// TMPDIR as the case sets it, restored afterwards.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied into a std::string because the pointer from getenv may not survive
        // the setenv and unsetenv calls the test makes.
        const char* saved = std::getenv("TMPDIR");
        had_ = saved != nullptr;
        if (had_) saved_ = saved;
    }
    // This restores TMPDIR or unsets it, so later tests see the environment as it was before this
    // case.
    void TearDown() override {
        if (had_)
            setenv("TMPDIR", saved_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    // had_ tells an unset TMPDIR apart from one that was set to an empty string.
    bool had_ = false;
    std::string saved_;
};

TEST_F(TempFolder, IsTmpdirOrTmpBelowTheRootWithATrailingSlash) {
    unsetenv("TMPDIR");
    WCHAR buffer[MAX_PATH + 1];
    // The length returned leaves out the NUL, so it equals the byte size of the expected UTF-8
    // text, which is all ASCII.
    DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    EXPECT_EQ(hl::Utf16ToUtf8(buffer), Path("/tmp/"));
    EXPECT_EQ(length, Path("/tmp/").size());
    EXPECT_TRUE(IsFolder(Path("/tmp")));
    // 01777 is a world-writable folder with the sticky bit, the usual mode of /tmp.
    EXPECT_EQ(ModeOf(Path("/tmp")), 01777u);

    // A TMPDIR that is set is used in place of /tmp, still placed below the root, and the test
    // expects it to be a folder after the call.
    setenv("TMPDIR", "/var/tmp/agent/", 1);
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, buffer), 0u);
    EXPECT_EQ(hl::Utf16ToUtf8(buffer), Path("/var/tmp/agent/"));
    EXPECT_TRUE(IsFolder(Path("/var/tmp/agent")));

    WCHAR tiny[4] = u"abc";
    // When the buffer is too small, the call returns the size needed counting the NUL and leaves
    // the buffer untouched. For example, a 40-character path returns 41.
    EXPECT_EQ(GetTempPathW(4, tiny), Path("/var/tmp/agent/").size() + 1) << "the size needed, with the NUL";
    EXPECT_EQ(std::u16string(tiny), u"abc");
}

TEST(GetTempFileNameW, CreatesAPrivateFileWithAFreshName) {
    std::u16string folder = WPath("");
    WCHAR first[MAX_PATH], second[MAX_PATH];
    // Only the first three characters of the prefix are used, so both calls make names that start
    // with "Qam". They still differ because each call picks a fresh number.
    UINT a = GetTempFileNameW(folder.c_str(), u"Qam-ignored", 0, first);
    UINT b = GetTempFileNameW(folder.c_str(), u"Qam", 0, second);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(std::u16string(first), std::u16string(second));
    std::string name = hl::Utf16ToUtf8(first);
    char expected[32];
    // The number is written in uppercase hex with no padding. For example, a = 0x1A2B gives
    // "/Qam1A2B.tmp".
    snprintf(expected, sizeof expected, "/Qam%X.tmp", a);
    EXPECT_EQ(name, Path(expected));
    EXPECT_TRUE(Exists(name));
    EXPECT_EQ(ModeOf(name), 0600u);

    // A nonzero number is used as given but cut to its low 16 bits, so 0x1234A becomes 0x234A. The
    // name is built without checking it or creating a file.
    EXPECT_EQ(GetTempFileNameW(folder.c_str(), u"x", 0x1234A, first), 0x234Au) << "only the low 16 bits count";
    EXPECT_EQ(hl::Utf16ToUtf8(first), Path("x234A.tmp"));
    EXPECT_FALSE(Exists(Path("x234A.tmp"))) << "a given number creates nothing";

    // A folder that does not exist makes the call return 0 with ERROR_DIRECTORY.
    EXPECT_EQ(GetTempFileNameW(WPath("missing").c_str(), u"x", 0, first), 0u);
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST(SHCreateDirectoryExW, CreatesEveryMissingFolder) {
    // Every missing level, a then b then c, is made in one call. Calling again on the same path
    // reports ERROR_ALREADY_EXISTS rather than success.
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, WPath("a/b/c").c_str(), nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(IsFolder(Path("a/b/c")));
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, WPath("a/b/c").c_str(), nullptr), ERROR_ALREADY_EXISTS);
    MakeFile(Path("a/file"), "");
    // When a file has the folder's name, the result is ERROR_FILE_EXISTS, not
    // ERROR_ALREADY_EXISTS.
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, WPath("a/file").c_str(), nullptr), ERROR_FILE_EXISTS);
    // Only absolute paths are accepted. A relative path or an empty string gives
    // ERROR_BAD_PATHNAME, and the same code is also left as the last error.
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"relative/path", nullptr), ERROR_BAD_PATHNAME);
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"", nullptr), ERROR_BAD_PATHNAME);
    EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
}

}  // namespace
