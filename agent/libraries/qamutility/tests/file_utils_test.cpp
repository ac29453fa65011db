// Path text, folder creation, files written and deleted with retries, and text files in an encoding.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "../../../../platform/files/tests/files_fixture.h"
#include "hl/faults.h"
#include "identity_fixture.h"
#include "qamutility/file_utils.h"
#include "test_root.h"

namespace {

using namespace identity_test;
using namespace files_test;

// A leading "//server/share/" counts as a network root, "/" as a drive root, and a relative path
// has no root; name and parent split at the last separator.
TEST(FileUtilsTest, PathTextSplitsAndJoinsAsWindowsPathsDo) {
    EXPECT_EQ(GetPathRoot(u"//server/share/folder/file"), u"//server/share/");
    EXPECT_EQ(GetPathRoot(u"/var/lib/x"), u"/");
    EXPECT_EQ(GetPathRoot(u"relative/x"), u"");
    EXPECT_EQ(GetFileNamePart(u"/var/lib/x.txt"), u"x.txt");
    EXPECT_EQ(GetFileNamePart(u"x.txt"), u"x.txt");
    EXPECT_EQ(GetParentFolder(u"/var/lib/x.txt"), u"/var/lib");
    EXPECT_EQ(GetParentFolder(u"x.txt"), u"");

    struct Case {
        const char16_t *first, *second, *combined;
    } joins[] = {{u"/var/lib", u"x", u"/var/lib/x"},   {u"/var/lib/", u"x", u"/var/lib/x"},
                 {u"/var/lib", u"/opt/y", u"/opt/y"},  {u"//srv/share/a", u"//other/s", u"//other/s"},
                 {u"//srv/share/a", u"\\b", u"//srv/share\\b"}, {u"", u"x", u"x"}};
    // A rooted second part replaces the first, a separator-led "\b" keeps only the first part's
    // network root, and an empty first part returns the second unchanged.
    for (const Case& c : joins) EXPECT_EQ(CombinePath(c.first, c.second), c.combined) << hl::Utf16ToUtf8(c.combined);

    EXPECT_EQ(AddTrailingSeparator(u"/var/lib"), u"/var/lib/");
    EXPECT_EQ(AddTrailingSeparator(u"/var/lib/"), u"/var/lib/");
    EXPECT_EQ(AddTrailingSeparator(u"c", u'\\'), u"c\\");
    // Only one trailing separator is removed, so "/var/lib//" keeps one.
    EXPECT_EQ(RemoveTrailingSeparator(u"/var/lib//"), u"/var/lib/");
    EXPECT_EQ(RemoveTrailingSeparator(u"/var/lib"), u"/var/lib");

    EXPECT_TRUE(IsDrivePath(u"/var"));
    EXPECT_FALSE(IsDrivePath(u"//srv/share"));
    EXPECT_TRUE(IsNetworkPath(u"\\\\srv\\share"));
    EXPECT_FALSE(IsRootedPath(u"var/lib"));
}

TEST(FileUtilsTest, LongPathNamesAreCanonicalOnlyForDrivePaths) {
    struct Case {
        const char16_t *given, *passed;
    } cases[] = {{u"/a/./b//c", u"/a/b/c"},      {u"/a/b/../c", u"/a/c"},
                 {u"/a//b///c", u"/a/b/c"},      {u"//srv/share/./x", u"//srv/share/./x"},
                 {u"rel/./x", u"rel/./x"},       {u"/plain/path", u"/plain/path"}};
    // Dots and doubled separators are folded only in drive-rooted paths; network and relative
    // paths pass through as given.
    for (const Case& c : cases) EXPECT_EQ(LongPath::Name(c.given), c.passed) << hl::Utf16ToUtf8(c.given);
}

TEST(FileUtilsTest, CreatingAPathMakesEveryMissingLevel) {
    // Every missing level is created; for a path that already exists the call still returns true
    // but sets ERROR_ALREADY_EXISTS.
    EXPECT_TRUE(CreateDirectoryPath(WPath("one/two/three"), nullptr, true));
    EXPECT_TRUE(std::filesystem::is_directory(Path("one/two/three")));

    EXPECT_TRUE(CreateDirectoryPath(WPath("one"), nullptr, true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    MakeFile(Path("file"), "x");
    // A file standing where the folder should be gives ERROR_CANNOT_MAKE, and an empty path fails
    // outright.
    EXPECT_FALSE(CreateDirectoryPath(WPath("file"), nullptr, true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_MAKE));
    EXPECT_FALSE(CreateDirectoryPath(WPath("file/below"), nullptr, false));
    EXPECT_FALSE(CreateDirectoryPath(u"", nullptr, true));
}

TEST(FileUtilsTest, TextFilesAreWrittenByteForByteWithThePlatformsLineEnds) {
    // Each CRLF becomes a bare line feed; ANSI writes plain UTF-8, CP_UTF8 adds the three-byte
    // mark, and UTF-16 is written little-endian after FF FE.
    const char16_t* text = u"echo \u00e9\r\nexit 3\r\n";
    const std::string utf8 = "echo \xC3\xA9\nexit 3\n";
    std::string utf16 = "\xFF\xFE";
    for (char16_t c : std::u16string(u"echo \u00e9\nexit 3\n")) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    struct Case {
        const char* name;
        const char16_t* text;
        UINT codePage;
        std::string bytes;
    } cases[] = {
        {"ansi", text, CP_ACP, utf8},
        {"utf8", text, CP_UTF8, "\xEF\xBB\xBF" + utf8},
        {"utf16", text, CP_UTF16LE, utf16},
        // A bare line feed is already this platform's line end; a lone carriage return is text.
        {"bare", u"a\nb\rc", CP_ACP, "a\nb\rc"},
        {"empty", nullptr, CP_ACP, ""},
        {"empty utf8", nullptr, CP_UTF8, "\xEF\xBB\xBF"},
        // A code page that converts nothing gets the text as UTF-16.
        {"unknown", text, 12345, utf16},
    };
    for (const Case& c : cases) {
        std::string path = Path(c.name);
        ASSERT_TRUE(SaveEncodedTextFile(W(path), c.text, c.codePage)) << c.name;
        EXPECT_EQ(hl_test::ReadFile(path), c.bytes) << c.name;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // Every file written, whatever its encoding, gets mode 0700.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
    }
}

TEST(FileUtilsTest, AScriptFileBelongsToTheUserWhoWritesIt) {
    SKIP_UNLESS_ROOT();
    ASSERT_EQ(chmod(hl_test::CurrentRoot().c_str(), 0777), 0);
    LoggedOn login("nobody", "pts/0");
    std::string path = Path("script.sh");
    {
        Impersonating as(login.Token());
        // The file is written while impersonating, so it belongs to the logged-on user rather than
        // root, with its line ends converted as well.
        ASSERT_TRUE(SaveEncodedTextFile(W(path), u"#!/bin/sh\r\nexit 0\r\n", CP_ACP));
    }
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(hl_test::ReadFile(path), "#!/bin/sh\nexit 0\n");
}

TEST(FileUtilsTest, ACreationThatIsDeniedIsRetried) {
    std::string path = Path("retried");
    // A single injected access-denied costs one retry, and the elapsed time shows a wait of at
    // least 900 ms before it; the "pre" prefix is written ahead of the data.
    hl::InjectFault("CreateFileW", ERROR_ACCESS_DENIED, 1);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteFileWithRetries(W(path), "data", 4, "pre", GENERIC_WRITE, 0));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(hl_test::ReadFile(path), "predata");

    // Other errors end at once.
    EXPECT_FALSE(WriteFileWithRetries(WPath("missing/file"), "data", 4, nullptr, GENERIC_WRITE, 0));
    // Path not found is not retried and fails at once with its own code.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    hl::ClearFaults();
}

TEST(FileUtilsTest, DeletingClearsReadOnlyAndRetriesWhileTheFileIsInUse) {
    MakeFile(Path("readonly"), "x", 0444);
    auto start = std::chrono::steady_clock::now();
    // A read-only file is deleted on the first attempt once its attribute is cleared, well under
    // the 900 ms a retry would take.
    EXPECT_TRUE(DeleteFileEx(WPath("readonly"), false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_FALSE(Exists(Path("readonly")));

    MakeFile(Path("busy"), "x");
    // With retries off, a single sharing violation fails the delete; with retries on, two
    // violations are ridden out and the last error ends as success.
    hl::InjectFault("DeleteFileW", ERROR_SHARING_VIOLATION, 1);
    EXPECT_FALSE(DeleteFileEx(WPath("busy"), false));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    hl::InjectFault("DeleteFileW", ERROR_SHARING_VIOLATION, 2);
    EXPECT_TRUE(DeleteFileEx(WPath("busy"), true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(Exists(Path("busy")));

    // A missing file and an empty path both fail at once with their own codes.
    EXPECT_FALSE(DeleteFileEx(WPath("missing"), true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileEx(u"", true));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    hl::ClearFaults();
}

TEST(FileUtilsTest, ASymbolicLinkIsDeletedAndGrabbedNeverThroughItsTarget) {
    MakeFile(Path("target"), "keep", 0640);
    ASSERT_EQ(symlink(Path("target").c_str(), Path("link").c_str()), 0);
    // GrabAccessToFile refuses a link, while ClearReadOnly and DeleteFileEx act on the link
    // itself, so the target keeps its 0640 mode and its content.
    EXPECT_FALSE(GrabAccessToFile(WPath("link")));
    EXPECT_TRUE(ClearReadOnly(WPath("link")));
    EXPECT_TRUE(DeleteFileEx(WPath("link"), true));
    EXPECT_FALSE(Exists(Path("link")));
    struct stat st;
    ASSERT_EQ(stat(Path("target").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(hl_test::ReadFile(Path("target")), "keep");
}

TEST(FileUtilsTest, GrabbingGivesTheServiceAccessAndFailsForAnotherUser) {
    SKIP_UNLESS_ROOT();
    std::string path = Path("theirs");
    // A file with no permission bits, owned by 65534, is taken over from the test's root identity.
    MakeFile(path, "x", 0000);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(GrabAccessToFile(W(path)));
    // LocalSystem and Administrators have full access now; the owner's own entry is gone.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(W(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                                     nullptr));
    // Only the two full-access entries remain in the DACL, one for SY and one for BA.
    EXPECT_EQ(std::u16string(text), u"D:(A;;FA;;;SY)(A;;FA;;;BA)");
    LocalFree(text);
    LocalFree(sd);

    // Someone who neither owns the file nor may take it over gets access denied, and nothing changes.
    std::string root = Path("root-owned");
    // The root-owned file is grabbed while impersonating; the result and the error are saved
    // inside the scope so they are read before impersonation ends, and owner and mode must stay
    // unchanged.
    MakeFile(root, "x", 0600);
    LoggedOn login("nobody", "pts/0");
    bool grabbed;
    DWORD error;
    {
        Impersonating as(login.Token());
        grabbed = GrabAccessToFile(W(root));
        error = GetLastError();
    }
    EXPECT_FALSE(grabbed);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    struct stat st;
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
