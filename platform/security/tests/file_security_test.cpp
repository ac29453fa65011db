// Descriptors on real files and folders: owner, mode, access and default ACL entries as Linux
// sees them (read back with libacl), and the Win32 calls around them.
#include <fcntl.h>
#include <sys/acl.h>
#include <acl/libacl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "hl/security_apply.h"
#include "hl/strings.h"
#include "test_root.h"
#include "win32/security.h"

namespace {

// Asks ApplySecurityDescriptor to consider owner, group, DACL, SACL and label in one call. Parts
// an SDDL string leaves out are left as they were: the owner test changes only owner and group,
// and root's earlier grants survive.
constexpr SECURITY_INFORMATION kEveryPart = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                            DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION |
                                            LABEL_SECURITY_INFORMATION;

// Returns "(error)" when libacl cannot read or render the ACL. That keeps a failure apart from the
// empty text a folder without default entries gives.
std::string AclText(const std::string& path, acl_type_t type) {
    acl_t acl = acl_get_file(path.c_str(), type);
    if (!acl) return "(error)";
    // TEXT_NUMERIC_IDS keeps ids as numbers, so expected strings like "u:1234:r-x" don't depend on
    // which names exist on the machine. The ',' separator puts the whole ACL on one line.
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    std::string out = text ? text : "(error)";
    acl_free(text);
    acl_free(acl);
    return out;
}

std::string AccessAcl(const std::string& path) { return AclText(path, ACL_TYPE_ACCESS); }
std::string DefaultAcl(const std::string& path) { return AclText(path, ACL_TYPE_DEFAULT); }

// lstat reports a symbolic link itself, not its target. If lstat fails, the value-initialized
// struct comes back and reads as uid 0 and mode 0.
struct stat StatOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

class FileSecurity : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp also skips the test body, so no test in this fixture runs without
        // root.
        if (!hl_test::IsRoot()) GTEST_SKIP() << "owners and ACLs of other users need root";
    }

    // Applies the SDDL text to an open file or folder the way the files area does for a new object.
    DWORD Apply(const std::string& path, const char16_t* sddl) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
        // O_NOFOLLOW makes open fail on a symbolic link, so the descriptor only ever reaches the
        // object at path itself. O_RDONLY is enough because the change goes through the
        // descriptor, and it also opens folders.
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        DWORD error = 0;
        // The folder flag changes the outcome: inheritable (OICI) grants become default entries
        // only on folders, and read rights map to r-x on a folder but r-- on a file.
        bool ok = hl::ApplySecurityDescriptor(fd, S_ISDIR(StatOf(path).st_mode), sd, kEveryPart, &error);
        close(fd);
        LocalFree(sd);
        // Success and a zero error must agree. Returning the error lets each test compare it with
        // a Win32 code.
        EXPECT_EQ(ok, error == 0);
        return error;
    }

    std::string NewFolder(const std::string& name) {
        std::string path = hl_test::RootPath(name);
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
        return path;
    }

    std::string NewFile(const std::string& name) {
        std::string path = hl_test::RootPath(name);
        // O_EXCL makes a name reused within one test fail the check instead of reusing an earlier
        // file.
        int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0);
        close(fd);
        return path;
    }
};

TEST_F(FileSecurity, TemporaryExecutablesFolderGrantsRootOnly) {
    std::string dir = NewFolder("TempExecutables");
    // SY as owner reads as uid 0. BA reads as group 0, the folder's owning group here, so both
    // grants fold into u:: and g::. That leaves no named entries, no mask and no default entries,
    // since neither ACE carries OICI.
    ASSERT_EQ(Apply(dir, u"O:SYD:P(A;;0x101FFFFF;;;BA)(A;;0x101FFFFF;;;SY)"), 0u);
    struct stat st = StatOf(dir);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0770u);
    EXPECT_EQ(AccessAcl(dir), "u::rwx,g::rwx,o::---");
    EXPECT_EQ(DefaultAcl(dir), "");
}

TEST_F(FileSecurity, PerUserTaskFolderGrantsTheUserAndItsNewFiles) {
    std::string dir = NewFolder("task");
    // The chown happens before Apply so that the owning group is 1234. The SDDL has no G: part, so
    // the group stays 1234 afterwards.
    ASSERT_EQ(chown(dir.c_str(), 1234, 1234), 0);
    ASSERT_EQ(Apply(dir, u"O:BAD:P(A;OICI;0x101FFFFF;;;S-1-22-1-1234)(A;OICI;0x101FFFFF;;;BA)"
                         u"(A;OICI;0x101FFFFF;;;SY)"),
              0u);
    EXPECT_EQ(StatOf(dir).st_uid, 0u);  // Administrators own it: root
    EXPECT_EQ(StatOf(dir).st_gid, 1234u);
    // The owning group 1234 has no grant, so g:: is empty. BA becomes a named g:0 entry because
    // the owning group is not 0, and any named entry brings a mask.
    EXPECT_EQ(AccessAcl(dir), "u::rwx,u:1234:rwx,g::---,g:0:rwx,m::rwx,o::---");
    // In the default ACL, SY also appears as named u:0. The owner of a file created later need not
    // be root, so root's grant cannot ride on u::.
    EXPECT_EQ(DefaultAcl(dir), "u::rwx,u:0:rwx,u:1234:rwx,g::---,g:0:rwx,m::rwx,o::---");

    // A file the user creates there stays the user's to use, and nobody else's.
    std::string file = dir + "/script.sh";
    int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    // fchown changes only the owner and group. The ACL entries copied from the folder's default
    // stay as they are.
    ASSERT_EQ(fchown(fd, 1234, 1234), 0);
    close(fd);
    // The 0666 create mode is ANDed into the default u:: and mask. u::rwx becomes rw- and m::rwx
    // becomes rw-, so u:1234 still lists rwx but can act only as rw-.
    EXPECT_EQ(AccessAcl(file), "u::rw-,u:0:rwx,u:1234:rwx,g::---,g:0:rwx,m::rw-,o::---");
}

TEST_F(FileSecurity, LogFolderLetsUsersAddButNotRemoveOthersFiles) {
    std::string dir = NewFolder("Logs");
    // BU's grant lets users add files but not remove other people's. It shows up as the sticky bit
    // on a folder writable by all (01777), with BU read as the other entry.
    ASSERT_EQ(Apply(dir, u"D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1201bf;;;BU)"), 0u);
    EXPECT_EQ(StatOf(dir).st_mode & 07777, 01777u);
    EXPECT_EQ(AccessAcl(dir), "u::rwx,g::rwx,o::rwx");
    // SY and BA get named u:0 and g:0 default entries because a new file's owner and group are not
    // known in advance.
    EXPECT_EQ(DefaultAcl(dir), "u::rwx,u:0:rwx,g::rwx,g:0:rwx,m::rwx,o::rwx");

    std::string log = NewFile("Logs/Agent.log");
    // For a file, the same BU grant gives only rw-. The mandatory label in the SACL leaves no
    // trace in the ACL read back.
    ASSERT_EQ(Apply(log, u"D:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1201bf;;;BU)S:(ML;;NW;;;LW)"), 0u);
    EXPECT_EQ(AccessAcl(log), "u::rwx,g::rwx,o::rw-");

    // A protected DACL without write-only grants takes the sticky bit away again.
    ASSERT_EQ(Apply(dir, u"O:SYD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)"), 0u);
    // Without BU's grant, the other entry loses everything, and the sticky bit goes with it.
    EXPECT_EQ(StatOf(dir).st_mode & 07777, 0770u);
}

TEST_F(FileSecurity, RightsMapToRwxForFilesAndFolders) {
    // Each case applies a protected DACL to a fresh object and expects the access ACL. BU and WD
    // read as o::, and g:: follows them when no grant reaches the owning group. FR on a folder
    // also gives x, and GR on a file reads as r-x. A deny ACE trims only the named entry: case 6
    // leaves uid 1234 with r-x while others keep rwx. S-1-16-4096 and PU add no entry. A null DACL
    // gives everyone rwx.
    struct Case {
        const char16_t* sddl;
        bool folder;
        const char* acl;
    } cases[] = {
        {u"D:P(A;;FA;;;SY)(A;;0x1201bf;;;BU)", false, "u::rwx,g::rw-,o::rw-"},
        {u"D:P(A;;FA;;;SY)(A;;0x1201ff;;;BU)", false, "u::rwx,g::rw-,o::rw-"},
        {u"D:P(A;;FA;;;SY)(A;;FR;;;BU)", false, "u::rwx,g::r--,o::r--"},
        {u"D:P(A;;FA;;;SY)(A;;FX;;;BU)", false, "u::rwx,g::--x,o::--x"},
        {u"D:P(A;;GR;;;SY)(A;;GX;;;WD)", false, "u::r-x,g::--x,o::--x"},
        {u"D:P(A;;0x101FFFFF;;;WD)(D;;FW;;;S-1-22-1-1234)", false, "u::rwx,u:1234:r-x,g::rwx,m::rwx,o::rwx"},
        {u"D:P(A;;FA;;;SY)(A;;FR;;;BU)", true, "u::rwx,g::r-x,o::r-x"},
        {u"D:P(A;;FA;;;SY)(A;;FX;;;BU)", true, "u::rwx,g::--x,o::--x"},
        {u"D:P(A;;FA;;;SY)(A;;0x1201ff;;;BU)", true, "u::rwx,g::rwx,o::rwx"},
        {u"D:P(A;;FA;;;SY)(A;;FA;;;S-1-22-2-77)(A;;FA;;;S-1-16-4096)(A;;FA;;;PU)", true,
         "u::rwx,g::---,g:77:rwx,m::rwx,o::---"},
        {u"D:NO_ACCESS_CONTROL", true, "u::rwx,g::rwx,o::rwx"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own name, so the O_EXCL and mkdir calls of later cases don't collide
        // with earlier ones.
        std::string name = "case" + std::to_string(n++);
        std::string path = c.folder ? NewFolder(name) : NewFile(name);
        // The SDDL string goes into the failure message so a failing case can be told apart from
        // the others.
        ASSERT_EQ(Apply(path, c.sddl), 0u) << hl::Utf16ToUtf8(c.sddl);
        EXPECT_EQ(AccessAcl(path), c.acl) << hl::Utf16ToUtf8(c.sddl);
    }
}

TEST_F(FileSecurity, ProtectedDaclDropsInheritedDefaultEntries) {
    std::string parent = NewFolder("parent");
    ASSERT_EQ(Apply(parent, u"D:P(A;OICI;FA;;;SY)(A;OICI;FR;;;S-1-22-1-1234)"), 0u);
    std::string inherits = NewFolder("parent/inherits");
    std::string isProtected = NewFolder("parent/protected");
    // This precondition checks that the child really inherited the parent's FR grant, as r-x
    // because it is a folder, before the two children are changed.
    ASSERT_NE(DefaultAcl(inherits).find("u:1234:r-x"), std::string::npos);

    ASSERT_EQ(Apply(inherits, u"D:(A;OICI;FA;;;S-1-22-1-5678)"), 0u);
    ASSERT_EQ(Apply(isProtected, u"D:P(A;OICI;FA;;;S-1-22-1-5678)"), 0u);
    // Without P, the new grant is added to the inherited entries: u:0 from SY and u:1234:r-x from
    // the parent's FR grant.
    EXPECT_EQ(DefaultAcl(inherits), "u::rwx,u:0:rwx,u:1234:r-x,u:5678:rwx,g::---,m::rwx,o::---");
    // With P, inherited entries are dropped, and only the new grant and the required base entries
    // remain.
    EXPECT_EQ(DefaultAcl(isProtected), "u::rwx,u:5678:rwx,g::---,m::rwx,o::---");
}

TEST_F(FileSecurity, OwnerAndGroupComeFromTheDescriptorAndKeepEveryonesGrants) {
    std::string dir = NewFolder("owned");
    ASSERT_EQ(Apply(dir, u"O:SYG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)"), 0u);
    // No D: part here, so only ownership changes. 1234 becomes owner and group, and the earlier
    // grants of SY and BA stay as named entries.
    ASSERT_EQ(Apply(dir, u"O:S-1-22-1-1234G:S-1-22-2-1234"), 0u);
    struct stat st = StatOf(dir);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1234u);
    // root keeps what it was granted as owner and group, now as named entries.
    EXPECT_EQ(AccessAcl(dir), "u::---,u:0:rwx,g::---,g:0:rwx,m::rwx,o::---");

    EXPECT_EQ(Apply(dir, u"O:WD"), static_cast<DWORD>(ERROR_INVALID_OWNER));
    // 4294967295 is (uid_t)-1, which chown reads as "leave the owner unchanged", so it is refused
    // as an owner.
    EXPECT_EQ(Apply(dir, u"O:S-1-22-1-4294967295"), static_cast<DWORD>(ERROR_INVALID_OWNER));
    EXPECT_EQ(Apply(dir, u"G:BU"), static_cast<DWORD>(ERROR_INVALID_PRIMARY_GROUP));
    // The refused calls leave the owner that was set before them.
    EXPECT_EQ(StatOf(dir).st_uid, 1234u);
}

TEST_F(FileSecurity, NamedCallsReadBackWhatWasSet) {
    std::string dir = NewFolder("named");
    std::u16string wide = hl::Utf8ToUtf16(dir);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        u"O:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;;FR;;;BU)", SDDL_REVISION_1, &sd, nullptr));
    ASSERT_TRUE(SetFileSecurityW(wide.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd));
    LocalFree(sd);

    PSID owner = nullptr;
    PACL dacl = nullptr;
    sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                    nullptr, &sd),
              0u);
    EXPECT_TRUE(IsWellKnownSid(owner, WinLocalSystemSid));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr));
    // Reading back drops the P and AI flags. Each OICI grant comes back split in two: an explicit
    // ACE without inheritance flags from the access ACL, and an inherit-only ACE from the default
    // ACL. The default owner entry reads as CO. BU's read grant returns as a WD grant, because the
    // other entry reads as Everyone.
    EXPECT_EQ(std::u16string(text),
              u"O:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;WD)(A;OICIIO;FA;;;CO)(A;OICIIO;FA;;;SY)"
              u"(A;OICIIO;FA;;;BA)");
    EXPECT_TRUE(hl::DescriptorGrantsEveryone(sd));
    LocalFree(text);
    LocalFree(sd);

    // The size probe of GetFileSecurityW.
    DWORD needed = 0;
    // A null buffer of size zero fails with ERROR_INSUFFICIENT_BUFFER and stores the size the
    // descriptor needs.
    EXPECT_FALSE(GetFileSecurityW(wide.c_str(), OWNER_SECURITY_INFORMATION, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::string buffer(needed, '\0');
    ASSERT_TRUE(GetFileSecurityW(wide.c_str(), OWNER_SECURITY_INFORMATION, buffer.data(), needed, &needed));
    EXPECT_TRUE(IsValidSecurityDescriptor(buffer.data()));

    std::u16string missing = wide + u"/missing/deeper";
    // Two path levels are missing, so the reply is ERROR_PATH_NOT_FOUND rather than a
    // file-not-found code.
    EXPECT_EQ(GetNamedSecurityInfoW(missing.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                    nullptr, nullptr, &sd),
              static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileSecurity, SymbolicLinksAreNeverFollowed) {
    std::string target = NewFile("target");
    // Mode 0600 and owner root are checked at the end to prove that the target was never touched.
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    std::string link = hl_test::RootPath("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::u16string wideLink = hl::Utf8ToUtf16(link);

    BYTE world[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof world;
    ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, world, &size));
    EXPECT_EQ(SetNamedSecurityInfoW(wideLink.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    nullptr, nullptr),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The link is refused as such. Even an owner that Apply would reject as invalid gets
    // ERROR_ACCESS_DENIED here.
    EXPECT_EQ(SetNamedSecurityInfoW(wideLink.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, world, nullptr,
                                    nullptr, nullptr),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"O:S-1-22-1-1234D:NO_ACCESS_CONTROL",
                                                                     SDDL_REVISION_1, &sd, nullptr));
    EXPECT_FALSE(SetFileSecurityW(wideLink.c_str(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, sd));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    LocalFree(sd);

    // Neither the target's mode nor its owner changed, and the link itself is still root's.
    struct stat st = StatOf(target);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(StatOf(link).st_uid, 0u);

    // Nor through a trailing separator, which makes Linux follow a final link.
    std::string folder = NewFolder("folder");
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    std::string folderLink = hl_test::RootPath("folder-link");
    ASSERT_EQ(symlink(folder.c_str(), folderLink.c_str()), 0);
    std::u16string withSlash = hl::Utf8ToUtf16(folderLink + "/");
    EXPECT_EQ(SetNamedSecurityInfoW(withSlash.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    nullptr, nullptr),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(StatOf(folder).st_mode & 07777, 0700u);
}

TEST_F(FileSecurity, SetNamedSecurityInfoTakesOwnershipAndANullDacl) {
    std::string file = NewFile("grab");
    ASSERT_EQ(chown(file.c_str(), 1234, 1234), 0);
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    std::u16string wide = hl::Utf8ToUtf16(file);
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof system;
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size));
    ASSERT_EQ(SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, system, nullptr, nullptr,
                                    nullptr),
              0u);
    EXPECT_EQ(StatOf(file).st_uid, 0u);
    // 0600 gave the former owner 1234 rw-. Once the owner becomes root, that grant moves to
    // u:1234:rw- and root's u:: starts empty. The group had nothing under 0600, so g:: stays
    // empty.
    EXPECT_EQ(AccessAcl(file), "u::---,u:1234:rw-,g::---,m::rw-,o::---");

    ASSERT_EQ(SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    nullptr, nullptr),
              0u);
    // A null DACL opens the permission bits to everyone. Masking with 0777 leaves any special bits
    // out of the comparison.
    EXPECT_EQ(StatOf(file).st_mode & 0777, 0777u);
    // Asking to set the owner without passing one is an invalid parameter, not a request to clear
    // it.
    EXPECT_EQ(SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, nullptr, nullptr,
                                    nullptr, nullptr),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Only file objects are supported, so a window object type is refused before any change is
    // made.
    EXPECT_EQ(SetNamedSecurityInfoW(wide.data(), SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    nullptr, nullptr),
              static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

}  // namespace
