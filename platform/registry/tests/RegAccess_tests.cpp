// Access: a handle keeps the rights it was opened with; HKLM, the HKLM part of HKCR and other
// users' keys below HKEY_USERS change only for root (the thread's effective uid); reads are open to
// every user.
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <thread>

#include "registry_test_support.h"

using namespace reg_test;

namespace {

// The uid and gid the child processes drop to. Its HKCU key appears below HKEY_USERS as
// S-1-22-1-65534, as the impersonation test checks.
constexpr uid_t kNobody = 65534;

// Drops the supplementary groups first, then the group, then the user. Once setresuid gives up
// root, the process can no longer change its groups. Any failure ends the child with _exit(100)
// instead of letting its checks run with root's rights.
void BecomeNobody() {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
        _exit(100);
}

}  // namespace

TEST(RegAccess, AHandleOpenedForReadingCannotWrite) {
    // MakeKey creates the whole path, so Child already exists before the read-only handle is asked
    // to create it.
    HKEY full = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\Child");
    RegCloseKey(full);
    HKEY read = nullptr, setOnly = nullptr, sub = nullptr;
    // KEY_READ grants querying and enumerating but neither setting values nor creating sub-keys.
    // Every change through this handle is therefore refused, whether its target exists or not.
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", KEY_READ, &read), ERROR_SUCCESS);
    EXPECT_EQ(SetString(read, u"v", u"x"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(read, u"v"), ERROR_ACCESS_DENIED);
    // The KeyExists check that follows proves the refused create left no key behind.
    EXPECT_EQ(RegCreateKeyExW(read, u"New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\New"));
    // An existing sub-key opens: nothing is created.
    ASSERT_EQ(RegCreateKeyExW(read, u"Child", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), ERROR_SUCCESS);
    RegCloseKey(sub);
    // Reading needs KEY_QUERY_VALUE, enumerating KEY_ENUMERATE_SUB_KEYS.
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", KEY_SET_VALUE, &setOnly), ERROR_SUCCESS);
    // KEY_SET_VALUE alone is enough to write, although the same handle cannot read back what it
    // wrote.
    ASSERT_EQ(SetString(setOnly, u"v", u"x"), ERROR_SUCCESS);
    DWORD size = 0;
    WCHAR name[16];
    DWORD cch = 16;
    // Even a size probe with no data buffer counts as a read, so it needs KEY_QUERY_VALUE.
    EXPECT_EQ(RegQueryValueExW(setOnly, u"v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegEnumKeyExW(setOnly, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    // The value written through setOnly reads back through the earlier KEY_READ handle: rights
    // belong to each handle, not to the key.
    EXPECT_EQ(ReadString(read, u"v"), u"x");
    RegCloseKey(setOnly);
    RegCloseKey(read);
}

TEST(RegAccess, AnotherUserReadsEverythingAndChangesNothingOutsideItsOwnKey) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "needs root to become another user";
    // The stores are readable by every user whatever the umask of the process that makes them.
    const mode_t umaskBefore = umask(077);
    HKEY key = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test");
    ASSERT_EQ(SetString(key, u"v", u"root's"), ERROR_SUCCESS);
    RegCloseKey(key);
    // Made by root, so it is a machine class: the child can read it but not delete it.
    RegCloseKey(MakeKey(HKEY_CLASSES_ROOT, u"Zenvar.ScriptTaskAgent"));
    // Restores the umask so that files made later in this process get the usual bits.
    umask(umaskBefore);
    // The test root folder must be searchable by nobody, or the child could not reach the store
    // files below it.
    ASSERT_EQ(chmod(hl_test::CurrentRoot().c_str(), 0755), 0);

    // The lambda runs in a child process. The count of failed checks it returns comes back here
    // and must be 0.
    int failed = RunInChild([] {
        BecomeNobody();
        // Failures are counted in c and returned, so the parent learns of them through the child's
        // result.
        ChildChecks c;
        HKEY k = nullptr, other = nullptr;
        c.ExpectCode(OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", KEY_READ, &k), ERROR_SUCCESS, "open to read");
        c.Expect(ReadString(k, u"v") == u"root's", "read root's value");
        c.ExpectCode(SetString(k, u"v", u"x"), ERROR_ACCESS_DENIED, "write through a read handle");
        // KEY_ALL_ACCESS asks for write rights that nobody lacks on HKLM. The open itself fails
        // instead of returning a weaker handle.
        c.ExpectCode(OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", KEY_ALL_ACCESS, &other), ERROR_ACCESS_DENIED,
                     "open HKLM for writing");
        // MAXIMUM_ALLOWED grants whatever the caller may have, here only reading. The open
        // succeeds and the write through it fails.
        c.ExpectCode(OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", MAXIMUM_ALLOWED, &other), ERROR_SUCCESS,
                     "open HKLM for as much as allowed");
        c.ExpectCode(SetString(other, u"v", u"x"), ERROR_ACCESS_DENIED, "write through that handle");
        // Writing through the predefined root handle is judged by the caller's uid, not by rights
        // held on a handle.
        c.ExpectCode(SetString(HKEY_LOCAL_MACHINE, u"v", u"x"), ERROR_ACCESS_DENIED, "write to the HKLM root");
        c.ExpectCode(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New", 0, nullptr, 0, KEY_READ, nullptr, &other,
                                     nullptr),
                     ERROR_ACCESS_DENIED, "create below HKLM");
        c.ExpectCode(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test"), ERROR_ACCESS_DENIED, "delete below HKLM");
        c.ExpectCode(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Zenvar.ScriptTaskAgent"), ERROR_ACCESS_DENIED,
                     "delete a machine class");
        c.ExpectCode(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"Zenvar.New", 0, nullptr, 0, KEY_READ, nullptr, &other,
                                     nullptr),
                     ERROR_ACCESS_DENIED, "create a class");
        // The key of another user below HKEY_USERS is refused just like HKLM.
        c.ExpectCode(RegCreateKeyExW(HKEY_USERS, u"S-1-5-18\\Software", 0, nullptr, 0, KEY_READ, nullptr, &other,
                                     nullptr),
                     ERROR_ACCESS_DENIED, "create below another user's key");
        // The lower-case name still finds the class, because names match without regard to case,
        // and reading needs no special rights.
        c.Expect(KeyExists(HKEY_CLASSES_ROOT, u"zenvar.scripttaskagent"), "read a class");
        return c.failed;
    });
    EXPECT_EQ(failed, 0);
    // Back in the parent as root: none of the refused changes left anything behind, and root's
    // value is unchanged.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\New"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Zenvar.New"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"Zenvar.ScriptTaskAgent"));
    EXPECT_FALSE(KeyExists(HKEY_USERS, u"S-1-5-18\\Software"));
    HKEY key2 = nullptr;
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", KEY_READ, &key2), ERROR_SUCCESS);
    EXPECT_EQ(ReadString(key2, u"v"), u"root's");
    RegCloseKey(key2);
}

TEST(RegAccess, AUserProcessWithoutARegistryReadsAnEmptyOneAndCannotMakeIt) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "needs root to become another user";
    // Nothing is made in this test before the child runs. The child, as nobody, cannot create a
    // store, so it sees a placeholder that reads as empty and refuses writes.
    ASSERT_EQ(chmod(hl_test::CurrentRoot().c_str(), 0755), 0);
    int failed = RunInChild([] {
        BecomeNobody();
        ChildChecks c;
        HKEY k = nullptr;
        // The store reads as empty, so a key nobody made is not found.
        c.ExpectCode(OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvar", KEY_READ, &k), ERROR_FILE_NOT_FOUND, "open");
        // This key opens even though no database exists.
        c.ExpectCode(OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes", KEY_READ, &k), ERROR_SUCCESS,
                     "open a key every machine has");
        // An empty path opens the user's own HKCU key itself.
        c.ExpectCode(OpenKey(HKEY_CURRENT_USER, u"", KEY_READ, &k), ERROR_SUCCESS, "open HKCU");
        c.ExpectCode(SetString(k, u"v", u"x"), ERROR_ACCESS_DENIED, "write through a read handle");
        // Even the user's own key refuses the write here: a placeholder store cannot be written,
        // and that shows as ERROR_ACCESS_DENIED.
        c.ExpectCode(SetString(HKEY_CURRENT_USER, u"v", u"x"), ERROR_ACCESS_DENIED, "write without a database");
        return c.failed;
    });
    EXPECT_EQ(failed, 0);
}

TEST(RegAccess, AnImpersonatingThreadHasItsUsersRightsAndKey) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "needs root to impersonate";
    HKEY key = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test");
    // Gives root an HKCU sub-key that the impersonating thread must not see.
    RegCloseKey(MakeKey(HKEY_CURRENT_USER, u"Software\\Mine"));
    // A fork closes the process's connection, so the impersonating thread is the one to reopen it.
    ASSERT_EQ(RunInChild([] { return 0; }), 0);

    // The codes are pushed in call order. They are read only after join, so the two threads never
    // touch the vector at the same time.
    std::vector<LSTATUS> got;
    // Starts true so that the test fails if the thread returns early because setresuid failed.
    bool sawRootsKey = true;
    std::thread impersonating([&] {
        // The raw syscall changes only this thread's effective uid, while the libc setresuid
        // wrapper applies it to every thread. Passing -1 keeps the real and saved uids at root, so
        // the thread can switch back afterwards.
        if (syscall(SYS_setresuid, -1, kNobody, -1) != 0) return;
        HKEY k = nullptr;
        // HKCU now resolves to nobody's key, created here with full access.
        got.push_back(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Theirs", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      &k, nullptr));
        got.push_back(SetString(k, u"v", u"nobody's"));
        RegCloseKey(k);
        got.push_back(SetString(HKEY_LOCAL_MACHINE, u"v", u"x"));
        // key was opened by root with full access. A handle keeps its rights, so this write
        // succeeds while the thread acts as nobody.
        got.push_back(SetString(key, u"through root's handle", u"allowed: the handle's rights"));
        // From this thread HKCU is nobody's key, so root's Software\Mine must not be visible.
        sawRootsKey = KeyExists(HKEY_CURRENT_USER, u"Software\\Mine");
        // Returns the effective uid to 0, which the saved uid allows, before the thread ends.
        syscall(SYS_setresuid, -1, 0, -1);
    });
    impersonating.join();
    EXPECT_EQ(got, (std::vector<LSTATUS>{ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_SUCCESS}));
    EXPECT_FALSE(sawRootsKey);
    HKEY theirs = nullptr;
    // Nobody's HKCU lives below HKEY_USERS under S-1-22-1 followed by the uid.
    ASSERT_EQ(OpenKey(HKEY_USERS, u"S-1-22-1-65534\\Software\\Theirs", KEY_READ, &theirs), ERROR_SUCCESS);
    EXPECT_EQ(ReadString(theirs, u"v"), u"nobody's");
    RegCloseKey(theirs);
    // The connection the thread opened serves root as well.
    EXPECT_EQ(SetString(key, u"after", u"root again"), ERROR_SUCCESS);
    RegCloseKey(key);
}
