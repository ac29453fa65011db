// The descriptor table, the descriptors made for one user, and taking ownership.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "identity_fixture.h"
#include "qamutility/security_descriptors.h"
#include "test_root.h"

namespace {

using namespace identity_test;

// Renders a descriptor's owner and DACL as SDDL so whole descriptors compare as one string. The
// text buffer is released with LocalFree, as the conversion requires, after it is copied. A failed
// conversion gives "(invalid)", so the expectation fails with readable output.
std::u16string DescriptorText(PSECURITY_DESCRIPTOR descriptor) {
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr))
        return u"(invalid)";
    std::u16string out(text);
    LocalFree(text);
    return out;
}

// Instance is requested from a second thread while the main thread also requests it; equal
// addresses show that both share one table.
TEST(SecurityDescriptorsTest, EveryEntryOfTheTableIsBuiltOnceForAllThreads) {
    std::promise<qam::SecurityDescriptorTable*> other;
    std::thread thread([&] { other.set_value(&qam::SecurityDescriptorTable::Instance()); });
    qam::SecurityDescriptorTable& table = qam::SecurityDescriptorTable::Instance();
    EXPECT_EQ(other.get_future().get(), &table);
    thread.join();

    // Each of the kEntries entries must be a complete, non-inheritable SECURITY_ATTRIBUTES with a
    // descriptor. On a null descriptor the entry's SDDL text from Text(i) is printed.
    for (size_t i = 0; i < qam::SecurityDescriptorTable::kEntries; ++i) {
        LPSECURITY_ATTRIBUTES entry = table.Entry(i);
        EXPECT_EQ(entry->nLength, sizeof(SECURITY_ATTRIBUTES));
        EXPECT_FALSE(entry->bInheritHandle);
        EXPECT_NE(entry->lpSecurityDescriptor, nullptr) << hl::Utf16ToUtf8(qam::SecurityDescriptorTable::Text(i));
    }
    // The named accessors are fixed slots 0, 2, 3 and 4 of the same table, so reordering the table
    // changes what each accessor returns.
    EXPECT_EQ(table.TempExecutablesFolder(), table.Entry(0));
    EXPECT_EQ(table.EveryoneFullAccess(), table.Entry(2));
    EXPECT_EQ(table.GrabAccess(), table.Entry(3));
    EXPECT_EQ(table.TaskFolderWithoutUser(), table.Entry(4));
    // The executables folder descriptor is protected (P), so it takes no inherited entries. It is
    // owned by SY and grants only BA and SY.
    EXPECT_EQ(DescriptorText(table.TempExecutablesFolder()->lpSecurityDescriptor), u"O:SYD:P(A;;0x101fffff;;;BA)(A;;0x101fffff;;;SY)");
    EXPECT_EQ(security_test::SidText(table.LowIntegritySid()), u"S-1-16-4096");
    EXPECT_EQ(security_test::SidText(table.MediumIntegritySid()), u"S-1-16-8192");
    EXPECT_EQ(security_test::SidText(table.HighIntegritySid()), u"S-1-16-12288");
}

TEST(SecurityDescriptorsTest, TheCurrentUsersDescriptorNamesTheImpersonatedUser) {
    PSECURITY_DESCRIPTOR own = qam::CreateCurrentUserSecurityDescriptor();
    ASSERT_NE(own, nullptr);
    // Run as root, the process is LocalSystem, so its own descriptor names SY; otherwise it names
    // the real uid in the form S-1-22-1-<uid>.
    const std::u16string self = hl_test::IsRoot() ? u"SY" : UserSidText(getuid());
    // The caller's entry comes first, then BA and SY, each with OICI so files and folders created
    // below inherit it.
    EXPECT_EQ(DescriptorText(own), u"O:" + self + u"D:P(A;OICI;0x101fffff;;;" + self +
                                       u")(A;OICI;0x101fffff;;;BA)(A;OICI;0x101fffff;;;SY)");
    LocalFree(own);

    // The impersonated half needs a login, and logins need root.
    if (!hl_test::IsRoot()) return;
    LoggedOn login("nobody", "pts/0");
    PSECURITY_DESCRIPTOR user = nullptr;
    {
        Impersonating as(login.Token());
        user = qam::CreateCurrentUserSecurityDescriptor();
    }
    ASSERT_NE(user, nullptr);
    // The descriptor follows the impersonating thread's token, not the process's, so nobody
    // becomes both the owner and the first entry.
    EXPECT_EQ(DescriptorText(user), u"O:S-1-22-1-65534D:P(A;OICI;0x101fffff;;;S-1-22-1-65534)(A;OICI;0x101fffff;;;BA)"
                                    u"(A;OICI;0x101fffff;;;SY)");
    LocalFree(user);
}

TEST(SecurityDescriptorsTest, TheDescriptorForASidIsOwnedByAdministrators) {
    // Unlike the current-user descriptor, the owner here is BA; the given SID only gets the first
    // access entry.
    PSECURITY_DESCRIPTOR forSid = qam::CreateSecurityDescriptorForSid(u"S-1-22-1-1234");
    ASSERT_NE(forSid, nullptr);
    EXPECT_EQ(DescriptorText(forSid),
              u"O:BAD:P(A;OICI;0x101fffff;;;S-1-22-1-1234)(A;OICI;0x101fffff;;;BA)(A;OICI;0x101fffff;;;SY)");
    LocalFree(forSid);
    // A string that does not parse as a SID yields null instead of a descriptor.
    EXPECT_EQ(qam::CreateSecurityDescriptorForSid(u"not a sid"), nullptr);
}

TEST(SecurityDescriptorsTest, TakingOwnershipMakesTheCallerTheOwnerAndKeepsThePrivilege) {
    SKIP_UNLESS_ROOT();
    std::string path = hl_test::RootPath("owned");
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The file starts owned by another uid, so taking ownership has something to change.
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    close(fd);

    EXPECT_TRUE(qam::TakeOwnership(hl::Utf8ToUtf16(path).c_str()));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Success leaves root (uid 0) as the owner.
    EXPECT_EQ(st.st_uid, 0u);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    LUID takeOwnership;
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_TAKE_OWNERSHIP_NAME, &takeOwnership));
    // TokenInfo returns the raw TOKEN_PRIVILEGES bytes. The loop finds the take-ownership
    // privilege by the low part of its LUID and reads its enabled bit, which shows the privilege
    // is still enabled after TakeOwnership returns.
    std::vector<BYTE> info = security_test::TokenInfo(token, TokenPrivileges);
    auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(info.data());
    bool enabled = false;
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
        if (privileges->Privileges[i].Luid.LowPart == takeOwnership.LowPart)
            enabled = privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED;
    EXPECT_TRUE(enabled);
    CloseHandle(token);

    // A missing path fails with ERROR_FILE_NOT_FOUND and an empty path with
    // ERROR_INVALID_PARAMETER, both reported through GetLastError.
    EXPECT_FALSE(qam::TakeOwnership(hl::Utf8ToUtf16(hl_test::RootPath("missing")).c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(qam::TakeOwnership(u""));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
