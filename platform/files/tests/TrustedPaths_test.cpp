// OpenTrustedFolder and OpenRootOnlyFile: what root runs from and reads keys from is accepted only
// when no other user can change it, and is then used through the descriptor that was checked. The
// other user is a real one.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "child_run.h"
#include "files_fixture.h"
#include "hl/trusted_paths.h"
#include "test_user.h"
#include "win32/security.h"

using namespace files_test;

namespace {

// Sddl turns SDDL text into a security descriptor that it frees with LocalFree when destroyed. It
// also keeps SECURITY_ATTRIBUTES that point at that descriptor, with no handle inheritance.
class Sddl {
public:
    explicit Sddl(const std::u16string& text) {
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd_, nullptr));
        // sa_ holds a pointer to sd_, so the pointer returned by get() is only good while this
        // object lives.
        sa_ = {sizeof(SECURITY_ATTRIBUTES), sd_, FALSE};
    }
    ~Sddl() { LocalFree(sd_); }
    SECURITY_ATTRIBUTES* get() { return &sa_; }
    PSECURITY_DESCRIPTOR sd() { return sd_; }

private:
    PSECURITY_DESCRIPTOR sd_ = nullptr;
    SECURITY_ATTRIBUTES sa_{};
};

// The held folder's handle, closed when the test leaves.
struct Held {
    // A null handle means the folder was refused. path receives the name through which the held
    // folder is reached.
    HANDLE handle = nullptr;
    std::u16string path;
    // error is read straight after the call in Open, before any other call can change the last
    // error.
    DWORD error = 0;
    ~Held() {
        if (handle) CloseHandle(handle);
    }
};

std::unique_ptr<Held> Open(const std::string& rel, bool create, SECURITY_ATTRIBUTES* sa = nullptr) {
    auto held = std::make_unique<Held>();
    // The handle goes into a Held that closes it when the unique_ptr is released, so an Open(...)
    // used only inside an expression is closed at the end of that statement.
    held->handle = hl::OpenTrustedFolder(WPath(rel).c_str(), sa, create, &held->path);
    held->error = GetLastError();
    return held;
}

void MakeDir(const std::string& rel, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
    // The folder is made as 0700 so no one else can reach it while it is set up. chmod comes last,
    // so the exact mode, the sticky bit included, is set whatever the umask is.
    ASSERT_EQ(0, mkdir(Path(rel).c_str(), 0700)) << rel;
    ASSERT_EQ(0, chown(Path(rel).c_str(), uid, gid)) << rel;
    ASSERT_EQ(0, chmod(Path(rel).c_str(), mode)) << rel;
}

class TrustedPaths : public ::testing::Test {
protected:
    void SetUp() override {
        // Making folders owned by other users and switching user both need root, so without it the
        // case is skipped.
        if (!hl_test::IsRoot()) GTEST_SKIP() << "needs root";
        user_ = security_test::TestUser::Create("Trusted-Paths-1");
        ASSERT_TRUE(user_);
        // Every folder on the way up to the test root must be one no other user can change, so the
        // root is given the same 0755 that "/" has.
        ASSERT_EQ(0, chmod(hl_test::CurrentRoot().c_str(), 0755));  // as "/" is
    }
    std::unique_ptr<security_test::TestUser> user_;
};

TEST_F(TrustedPaths, MakesWhatIsMissingAsRootsAndKeepsUsingTheFolderItChecked) {
    // The descriptor names SYSTEM as the owner and has a protected DACL that grants full access to
    // SYSTEM alone.
    Sddl rootOnly(u"O:SYD:P(A;;FA;;;SY)");
    // With umask set to 0, the modes checked below are the ones the call chose, not ones cut down
    // by the process umask.
    const mode_t umaskBefore = umask(0);
    std::unique_ptr<Held> held = Open("a/b/c", true, rootOnly.get());
    umask(umaskBefore);
    ASSERT_NE(nullptr, held->handle) << held->error;
    EXPECT_EQ(DWORD(ERROR_SUCCESS), held->error);
    // Folders made on the way get 0755, while the last folder takes 0700 from the root-only
    // descriptor.
    for (const char* rel : {"a", "a/b"}) EXPECT_EQ(0755u, ModeOf(Path(rel))) << rel;
    EXPECT_EQ(0700u, ModeOf(Path("a/b/c")));

    // Whatever the name leads to later, the held folder is the one that was checked.
    ASSERT_EQ(0, rename(Path("a/b/c").c_str(), Path("a/b/checked").c_str()));
    ASSERT_EQ(0, mkdir(Path("a/b/c").c_str(), 0700));
    ScopedHandle file(CreateFileW((held->path + u"/f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    EXPECT_TRUE(file.valid());
    EXPECT_TRUE(Exists(Path("a/b/checked/f")));
    EXPECT_FALSE(Exists(Path("a/b/c/f")));

    EXPECT_NE(nullptr, Open("a/b/checked", true)->handle);
    // Opening a folder that already exists succeeds but leaves ERROR_ALREADY_EXISTS as the last
    // error.
    EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), Open("a/b/checked", true)->error);
}

TEST_F(TrustedPaths, AFolderAnotherUserCouldChangeIsRefused) {
    const uid_t uid = user_->uid();
    const gid_t gid = user_->gid();
    struct Case {
        const char* name;
        void (*plant)(uid_t, gid_t);
        const char* open;
        // An error of 0 means the folder is accepted. A sticky world-writable folder is refused as
        // the last folder but accepted on the way, and a group that can write is accepted only
        // when it is root's group 0. The ACL case builds a SID from the user's uid.
        DWORD error;  // 0: accepted
    } cases[] = {
        {"the user's folder", [](uid_t u, gid_t g) { MakeDir("x", 0755, u, g); }, "x", ERROR_ACCESS_DENIED},
        {"below the user's folder", [](uid_t u, gid_t g) { MakeDir("x", 0755, u, g); MakeDir("x/y", 0755); }, "x/y",
         ERROR_ACCESS_DENIED},
        {"open to everyone", [](uid_t, gid_t) { MakeDir("x", 0777); }, "x", ERROR_ACCESS_DENIED},
        {"sticky and open, as the last", [](uid_t, gid_t) { MakeDir("x", 01777); }, "x", ERROR_ACCESS_DENIED},
        {"sticky and open, on the way", [](uid_t, gid_t) { MakeDir("x", 01777); MakeDir("x/y", 0755); }, "x/y", 0},
        {"the user's group may write", [](uid_t, gid_t g) { MakeDir("x", 0775, 0, g); }, "x", ERROR_ACCESS_DENIED},
        {"root's group may write", [](uid_t, gid_t) { MakeDir("x", 0775); }, "x", 0},
        {"an ACL entry lets the user write",
         [](uid_t u, gid_t) {
             MakeDir("x", 0755);
             Sddl grant(u"D:P(A;;FA;;;SY)(A;;FA;;;S-1-22-1-" + W(std::to_string(u)) + u")");
             ASSERT_TRUE(SetFileSecurityW(WPath("x").c_str(), DACL_SECURITY_INFORMATION, grant.sd()));
         },
         "x", ERROR_ACCESS_DENIED},
        {"a link on the way", [](uid_t, gid_t) { MakeDir("real", 0755); MakeDir("real/y", 0755); symlink("real", Path("x").c_str()); },
         "x/y", ERROR_ACCESS_DENIED},
        {"a link as the last", [](uid_t, gid_t) { MakeDir("real", 0755); symlink("real", Path("x").c_str()); }, "x",
         ERROR_ACCESS_DENIED},
        {"a file as the last", [](uid_t, gid_t) { MakeFile(Path("x"), "", 0600); }, "x", ERROR_DIRECTORY},
        {"a file on the way", [](uid_t, gid_t) { MakeFile(Path("x"), "", 0600); }, "x/y", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // x and real are removed before each case so nothing carries over from the one before. ec
        // keeps remove_all from throwing when they are absent.
        for (const char* rel : {"x", "real"}) std::filesystem::remove_all(Path(rel), ec);
        c.plant(uid, gid);
        std::unique_ptr<Held> held = Open(c.open, true);
        // A handle must be returned exactly when the case expects the folder to be accepted.
        EXPECT_EQ(c.error == 0, held->handle != nullptr);
        if (c.error) {
            EXPECT_EQ(c.error, held->error);
        }
    }
    struct stat st {};
    EXPECT_NE(0, lstat(Path("x/y/z").c_str(), &st)) << "nothing is made below a refused folder";
}

TEST_F(TrustedPaths, OnlyARegularFileOfRootsAloneIsOpenedForItsSecrets) {
    const uid_t uid = user_->uid();
    struct Case {
        const char* name;
        void (*plant)(uid_t);
        DWORD error;
    } cases[] = {
        {"root's alone", [](uid_t) { MakeFile(Path("d/store"), "keys", 0600); }, 0},
        {"read-only for root", [](uid_t) { MakeFile(Path("d/store"), "keys", 0400); }, 0},
        {"the user's", [](uid_t u) { MakeFile(Path("d/store"), "keys", 0600); ASSERT_EQ(0, chown(Path("d/store").c_str(), u, 0)); },
         ERROR_ACCESS_DENIED},
        {"group may read", [](uid_t) { MakeFile(Path("d/store"), "keys", 0640); }, ERROR_ACCESS_DENIED},
        {"others may read", [](uid_t) { MakeFile(Path("d/store"), "keys", 0604); }, ERROR_ACCESS_DENIED},
        {"others may write", [](uid_t) { MakeFile(Path("d/store"), "keys", 0602); }, ERROR_ACCESS_DENIED},
        {"a second link", [](uid_t) { MakeFile(Path("d/store"), "keys", 0600); link(Path("d/store").c_str(), Path("d/other").c_str()); },
         ERROR_ACCESS_DENIED},
        {"a symbolic link", [](uid_t) { MakeFile(Path("d/real"), "keys", 0600); symlink("real", Path("d/store").c_str()); },
         ERROR_ACCESS_DENIED},
        {"a FIFO", [](uid_t) { mkfifo(Path("d/store").c_str(), 0600); }, ERROR_ACCESS_DENIED},
        {"a folder", [](uid_t) { MakeDir("d/store", 0700); }, ERROR_ACCESS_DENIED},
        {"missing", [](uid_t) {}, ERROR_FILE_NOT_FOUND},
        {"in a folder everyone may write", [](uid_t) { chmod(Path("d").c_str(), 0777); MakeFile(Path("d/store"), "keys", 0600); },
         ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        std::filesystem::remove_all(Path("d"), ec);
        // Each case starts from a fresh root-owned 0755 folder d.
        MakeDir("d", 0755);
        c.plant(uid);
        ScopedHandle file(hl::OpenRootOnlyFile(WPath("d/store").c_str()));
        // The error is read before the ScopedHandle is used, since ReadAllThrough calls ReadFile
        // and could change it.
        const DWORD error = GetLastError();
        EXPECT_EQ(c.error == 0, file.valid());
        if (c.error) {
            EXPECT_EQ(c.error, error);
        } else {
            // The content is read through the checked handle, not by opening the name again.
            EXPECT_EQ("keys", ReadAllThrough(file.get()));
        }
    }
    // This call signals failure with INVALID_HANDLE_VALUE, unlike OpenTrustedFolder, which returns
    // nullptr. A missing parent folder gives ERROR_PATH_NOT_FOUND, not ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(INVALID_HANDLE_VALUE, hl::OpenRootOnlyFile(WPath("missing/store").c_str()));
    EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), GetLastError());
}

// A file made with a descriptor that grants others nothing is never open to them, not even for the
// moment between its creation and its descriptor: a process that opened it then would keep reading.
TEST_F(TrustedPaths, ANewFileIsNeverOpenToOthersBeforeItsDescriptor) {
    const std::string path = Path("racing");
    const uid_t uid = user_->uid();
    const gid_t gid = user_->gid();
    hl_test::Child racer([&] {
        // Groups are dropped first, then the gid, then the uid, because once the uid is no longer
        // root the process can no longer change its groups. A code of 20 tells a failed switch
        // apart from the 1 returned for a file that was opened.
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) return 20;
        int opened = 0;
        for (unsigned long i = 0;; ++i) {
            int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) {
                ++opened;
                close(fd);
            }
            // The marker file is checked only once every 256 tries, so stat calls take little time
            // away from the open attempts.
            if ((i & 255) == 0) {  // until the test says it is done
                struct stat st {};
                if (stat(Path("racing-done").c_str(), &st) == 0) break;
            }
        }
        return opened == 0 ? 0 : 1;
    });
    Sddl rootOnly(u"D:P(A;;FA;;;SY)");
    // Each round makes, closes and removes the file, which gives the racer 3000 chances to catch a
    // file before its descriptor is in place.
    for (int i = 0; i < 3000; ++i) {
        ScopedHandle file(CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, rootOnly.get(), CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(file.valid());
        file.Close();
        ASSERT_EQ(0, unlink(path.c_str()));
    }
    // The marker file tells the child to stop, and Wait returns its exit code: 0 only if it never
    // opened the file.
    MakeFile(Path("racing-done"), "", 0644);
    EXPECT_EQ(0, racer.Wait()) << "another user opened a file made for root alone";
}

}  // namespace
