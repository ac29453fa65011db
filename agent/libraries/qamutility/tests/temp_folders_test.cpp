// The process's temporary folder and the temporary executables folder with the access each needs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "agentlog_fixture.h"
#include "identity_fixture.h"
#include "qamutility/file_utils.h"
#include "test_root.h"
#include "win32/registry.h"

namespace {

using namespace identity_test;

std::string Path(const std::string& rel) { return hl_test::RootPath(rel); }

// A POSIX ACL as getfacl writes it ("user::rwx", "user:1001:rwx", ...), read from its extended
// attribute; empty when the object has none beyond its mode.
std::vector<std::string> Acl(const std::string& path, const char* attribute) {
    // The attribute value is a 4-byte header followed by 8-byte entries of tag, permission and id.
    // The loop stops at the last whole entry, and a failed getxattr (size -1) gives no entries.
    // The 1024-byte buffer holds at most 127 entries.
    std::vector<char> bytes(1024);
    ssize_t size = getxattr(path.c_str(), attribute, bytes.data(), bytes.size());
    std::vector<std::string> entries;
    for (ssize_t at = 4; size > 0 && at + 8 <= size; at += 8) {
        uint16_t tag, perm;
        uint32_t id;
        std::memcpy(&tag, &bytes[at], 2);
        std::memcpy(&perm, &bytes[at + 2], 2);
        std::memcpy(&id, &bytes[at + 4], 4);
        const char* kind = tag <= 2 ? "user" : tag <= 8 ? "group" : tag == 0x10 ? "mask" : "other";
        // Only tags 2 and 8 carry an id, printed as a number; the other entries leave the middle
        // field empty, as in "user::rwx".
        std::string who = (tag == 2 || tag == 8) ? std::to_string(id) : "";
        // Bits 4, 2 and 1 of perm become r, w and x; for example, perm 5 gives "r-x".
        std::string rights = std::string(perm & 4 ? "r" : "-") + (perm & 2 ? "w" : "-") + (perm & 1 ? "x" : "-");
        entries.push_back(std::string(kind) + ":" + who + ":" + rights);
    }
    return entries;
}

// A failure is recorded with the path, but the zeroed stat is still returned so the case goes on.
struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// Sets the configured folder value that GetTempExecutablesFolder reads.
void SetTempExecutablesValue(const std::u16string& value) {
    agentlog_test::SetString(u"SOFTWARE\\Zenvar\\Zenvar Agent\\Folders", u"TempExecutables", value);
}

TEST(TempFoldersTest, TheTaskFolderOfAUserIsTheirsAndNoOneElses) {
    SKIP_UNLESS_ROOT();
    // Other users must be able to pass through the test's root to reach anything below it.
    ASSERT_EQ(chmod(hl_test::CurrentRoot().c_str(), 0711), 0);
    auto user = TestUser::Create("Task-Folder-1");
    ASSERT_TRUE(user);
    // Two logins give tokens for the folder's user and for a stranger, both used for impersonation
    // below.
    LoggedOn owner(user->name(), "pts/0");
    LoggedOn stranger("nobody", "pts/1");

    std::u16string folder, sub;
    ASSERT_EQ(GetTempExecutablesFolder(folder, nullptr, true), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(folder, hl::Utf8ToUtf16(Path("var/lib/Tollan/Tollan Agent/TempExecutables")));
    const std::u16string sid = UserSidText(user->uid());
    // With a user SID, a new task folder is made below the base. Its name is "/{" plus a
    // 38-character braced upper-case name, so its length is the base length plus 1 plus 38.
    ASSERT_EQ(GetTempExecutablesFolder(sub, sid.c_str(), false), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(sub.rfind(folder + u"/{", 0), 0u);
    EXPECT_EQ(sub.size(), folder.size() + 1 + 38);
    EXPECT_EQ(sub.find_first_of(u"abcdef", folder.size()), std::u16string::npos);  // upper case

    // The folder: LocalSystem's, for root and Administrators only, which every user may pass through.
    const std::string f = hl::Utf16ToUtf8(folder), s = hl::Utf16ToUtf8(sub);
    struct stat st = Stat(f);
    EXPECT_EQ(st.st_uid, 0u);
    // Mode 0771 lets others pass through the base folder (x) but not list it, and there are no ACL
    // entries beyond the mode.
    EXPECT_EQ(st.st_mode & 07777, 0771u);
    EXPECT_EQ(Acl(f, "system.posix_acl_access"), std::vector<std::string>{});
    // The task folder: Administrators' (root), full access for the user, root and Administrators, also
    // for everything made inside; nothing for anyone else.
    st = Stat(s);
    EXPECT_EQ(st.st_uid, 0u);
    // Others get no mode bits; the user's access comes from the named ACL entry.
    EXPECT_EQ(st.st_mode & 07, 0u);
    const std::string named = "user:" + std::to_string(user->uid()) + ":rwx";
    EXPECT_EQ(Acl(s, "system.posix_acl_access"),
              (std::vector<std::string>{"user::rwx", named, "group::rwx", "mask::rwx", "other::---"}));
    // The default ACL, which files made inside inherit, also names the user and gives others
    // nothing.
    std::vector<std::string> inherited = Acl(s, "system.posix_acl_default");
    EXPECT_NE(std::find(inherited.begin(), inherited.end(), named), inherited.end());
    EXPECT_NE(std::find(inherited.begin(), inherited.end(), "other::---"), inherited.end());

    const std::u16string script = sub + u"/script.sh";
    {
        // While impersonating the owner, CREATE_NEW makes the script, and it belongs to the user's
        // uid rather than root's. That shows the creation ran as the impersonated user.
        Impersonating as(owner.Token());
        HANDLE file = CreateFileW(script.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
    }
    EXPECT_EQ(Stat(hl::Utf16ToUtf8(script)).st_uid, user->uid());
    {
        // The stranger can neither list the task folder, nor read a file's attributes in it, nor
        // list the base folder; each attempt fails with ERROR_ACCESS_DENIED.
        Impersonating as(stranger.Token());
        WIN32_FIND_DATAW data;
        EXPECT_EQ(FindFirstFileW((sub + u"/*").c_str(), &data), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(GetFileAttributesW(script.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(FindFirstFileW((folder + u"/*").c_str(), &data), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
}

TEST(TempFoldersTest, OnlyLocalSystemMayAsk) {
    SKIP_UNLESS_ROOT();
    LoggedOn login("nobody", "pts/0");
    // The sentinel value shows the output is left alone when the caller is refused, and the base
    // folder is never created.
    std::u16string folder = u"unchanged";
    DWORD result;
    {
        Impersonating as(login.Token());
        result = GetTempExecutablesFolder(folder, nullptr, false);
    }
    EXPECT_EQ(result, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(folder, u"unchanged");
    EXPECT_FALSE(std::filesystem::exists(Path("var/lib/Tollan/Tollan Agent/TempExecutables")));
}

TEST(TempFoldersTest, AConfiguredFolderIsUsedWhenItIsAnAbsolutePath) {
    SKIP_UNLESS_ROOT();
    // An absolute configured path replaces the default base, and the task folder is created under
    // it.
    SetTempExecutablesValue(hl::Utf8ToUtf16(Path("configured")));
    std::u16string folder;
    ASSERT_EQ(GetTempExecutablesFolder(folder, nullptr, false), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(folder.rfind(hl::Utf8ToUtf16(Path("configured/{")), 0), 0u);
    // Without a user, the task folder is the service's alone.
    struct stat st = Stat(hl::Utf16ToUtf8(folder));
    // Without a user, the group digit of the mode is 7 and the others digit is 0, so mode & 077 is
    // 070.
    EXPECT_EQ(st.st_mode & 077, 070u);
}

TEST(TempFoldersTest, ARelativeFolderFallsBackToTheDefaultWithAWarning) {
    SKIP_UNLESS_ROOT();
    // A relative value is rejected: the default base is used and a warning is logged, checked
    // below by its exact text, severity and source.
    SetTempExecutablesValue(u"relative/TempExecutables");
    std::u16string folder;
    EXPECT_EQ(GetTempExecutablesFolder(folder, nullptr, true), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(folder, hl::Utf8ToUtf16(Path("var/lib/Tollan/Tollan Agent/TempExecutables")));
    std::vector<agentlog_test::Event> events = agentlog_test::Events(agentlog_test::DefaultLogFile());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].text,
              "Failed to validate temporary executables folder path 'relative/TempExecutables', will use the default folder");
    EXPECT_EQ(events[0].severity, "2");
    EXPECT_EQ(events[0].source, "FileUtils");
}

std::u16string Environment(const char16_t* name) {
    WCHAR value[4096];
    DWORD length = GetEnvironmentVariableW(name, value, 4096);
    // A length of 4096 or more means the buffer was too small, so the value is taken as empty, as
    // it is for a length of 0.
    return std::u16string(value, length < 4096 ? length : 0);
}

// The pid makes the variable and probe names distinct for each test process.
std::u16string Marker() {
    return u"Qam_{A4597EF2-B2F1-4954-A2FF-A65C393439AF}_" + hl::Utf8ToUtf16(std::to_string(getpid()));
}

std::u16string TempFolder() {
    WCHAR temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // The separator that ends GetTempPathW's result is removed, to match the TEMP value that
    // SetupProcessTempFolder sets.
    return RemoveTrailingSeparator(std::u16string(temp, length));
}

// What SetupProcessTempFolder sets for the process, put back as it was when the case ends, so the
// next case in the same process starts from the same environment.
class KeptTempEnvironment {
public:
    // Saves TEMP, TMP and the marker variable. The destructor restores each one, and deletes any
    // that had no value saved.
    KeptTempEnvironment() {
        for (auto& [name, value] : saved_) value = Saved(name.c_str());
    }
    ~KeptTempEnvironment() {
        for (auto& [name, value] : saved_) SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
    }
    KeptTempEnvironment(const KeptTempEnvironment&) = delete;
    KeptTempEnvironment& operator=(const KeptTempEnvironment&) = delete;

private:
    static std::optional<std::u16string> Saved(const char16_t* name) {
        WCHAR value[4096];
        DWORD length = GetEnvironmentVariableW(name, value, 4096);
        // A zero length counts as absent only together with ERROR_ENVVAR_NOT_FOUND; otherwise the
        // value is kept as a string.
        if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::u16string(value, length < 4096 ? length : 0);
    }
    std::vector<std::pair<std::u16string, std::optional<std::u16string>>> saved_ = {
        {u"TEMP", {}}, {u"TMP", {}}, {Marker(), {}}};
};

TEST(TempFoldersTest, TheProcessGetsAWritableTemporaryFolderOnce) {
    KeptTempEnvironment kept;
    const std::u16string temp = TempFolder();
    // After setup, TEMP and TMP name the folder and the marker variable reads "OK".
    SetupProcessTempFolder();
    EXPECT_EQ(Environment(u"TEMP"), temp);
    EXPECT_EQ(Environment(u"TMP"), temp);
    EXPECT_EQ(Environment(Marker().c_str()), u"OK");
    // The probe stays while the process lives.
    EXPECT_TRUE(std::filesystem::exists(hl::Utf16ToUtf8(temp + u"/" + Marker() + u".tmp")));

    SetEnvironmentVariableW(u"TEMP", u"/elsewhere");
    // The second call leaves the changed TEMP in place, so setup takes effect only once per
    // process.
    SetupProcessTempFolder();
    EXPECT_EQ(Environment(u"TEMP"), u"/elsewhere");
}

TEST(TempFoldersTest, AProbeNamePlantedAsALinkIsNotFollowed) {
    KeptTempEnvironment kept;
    const std::string temp = hl::Utf16ToUtf8(TempFolder());
    const std::string target = Path("target");
    {
        int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "keep", 4), 4);
        close(fd);
    }
    // A symlink planted at the probe's name in the system temp folder makes that folder unusable
    // as a candidate.
    ASSERT_EQ(symlink(target.c_str(), (temp + "/" + hl::Utf16ToUtf8(Marker()) + ".tmp").c_str()), 0);
    SetupProcessTempFolder();
    // The next candidate serves instead, and the link's target is untouched.
    EXPECT_EQ(Environment(u"TEMP"), hl::Utf8ToUtf16(Path("var/lib/Tollan/Tollan Agent/Temp")));
    EXPECT_EQ(hl_test::ReadFile(target), "keep");
}

}  // namespace
