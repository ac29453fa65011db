// The store under load and damage: concurrent writers in several processes and threads, a database
// locked beyond the busy time-out, a corrupt database, a full disk, and a root that moves.
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "hl/root.h"
#include "registry_test_support.h"

using namespace reg_test;

namespace {

// The path of the registry's database file, placed under the current root by hl::RootedPath. Tests
// that lock or damage the store open this file directly with SQLite.
std::string DatabasePath() { return hl::RootedPath("/var/lib/hearthline/registry.db"); }

// Writer w sets 25 values and creates 25 keys in one shared key.
int WriteShare(int w) {
    // Returns 0 on success, or 1, 2 or 3 to name the step that failed, so a child's exit status
    // shows where it stopped. Names carry the writer number, so no two writers collide. The value
    // w * 100 + n gives 224 for writer 2, n 24.
    HKEY shared = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &shared,
                        nullptr) != ERROR_SUCCESS)
        return 1;
    for (int n = 0; n < 25; ++n) {
        std::string name = "w" + std::to_string(w) + "_" + std::to_string(n);
        // The names are ASCII only, so widening each byte to char16_t is exact.
        std::u16string wide(name.begin(), name.end());
        if (SetDword(shared, wide.c_str(), static_cast<DWORD>(w * 100 + n)) != ERROR_SUCCESS) return 2;
        HKEY sub = nullptr;
        // Each subkey takes the same name as a value. Keys and values have separate names, so both
        // counts grow by 25 for each writer.
        if (RegCreateKeyExW(shared, wide.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr) != ERROR_SUCCESS)
            return 3;
        RegCloseKey(sub);
    }
    RegCloseKey(shared);
    return 0;
}

// With 4 writers both counts must be 100. Only each writer's last value is read back, for example
// 324 for writer 3.
void ExpectEveryWrite(int writers) {
    HKEY shared = nullptr;
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", KEY_READ, &shared), ERROR_SUCCESS);
    DWORD subKeys = 0, values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(shared, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, DWORD(writers * 25));
    EXPECT_EQ(subKeys, DWORD(writers * 25));
    for (int w = 0; w < writers; ++w) {
        std::string name = "w" + std::to_string(w) + "_24";
        std::u16string wide(name.begin(), name.end());
        DWORD v = 0, cb = 4;
        ASSERT_EQ(RegQueryValueExW(shared, wide.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb),
                  ERROR_SUCCESS);
        EXPECT_EQ(v, DWORD(w * 100 + 24));
    }
    RegCloseKey(shared);
}

}  // namespace

TEST(RegStore, WritersInSeveralProcessesLoseNothing) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < 4; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            char c;
            // Each child blocks until every write end of the pipe is closed, so read returns 0 for
            // all of them at once. Any byte read instead gives exit status 9.
            if (read(go[0], &c, 1) != 0) _exit(9);  // released together when the pipe closes
            _exit(WriteShare(w));
        }
        children.push_back(pid);
    }
    close(go[0]);
    // Closing the last write end releases all four children together, so their writes overlap.
    close(go[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    }
    ExpectEveryWrite(4);
}

TEST(RegStore, WritersInSeveralThreadsLoseNothing) {
    std::vector<std::thread> threads;
    std::vector<int> results(4, -1);
    // The results start at -1, so a thread that never stored its result fails the comparison.
    for (int w = 0; w < 4; ++w) threads.emplace_back([w, &results] { results[w] = WriteShare(w); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(results, std::vector<int>(4, 0));
    ExpectEveryWrite(4);
}

TEST(RegStore, ADatabaseLockedBeyondTheBusyTimeoutGivesBusyAndReadsGoOn) {
    HKEY key = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test");
    ASSERT_EQ(SetString(key, u"v", u"before"), ERROR_SUCCESS);
    int locked[2], release[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    if (holder == 0) {
        close(locked[0]);
        close(release[1]);
        sqlite3* db = nullptr;
        if (sqlite3_open(DatabasePath().c_str(), &db) != SQLITE_OK) _exit(1);
        // BEGIN IMMEDIATE takes SQLite's write lock. The byte sent on locked tells the parent the
        // lock is held.
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) _exit(2);
        if (write(locked[1], "L", 1) != 1) _exit(3);
        char c;
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    close(locked[1]);
    close(release[0]);
    char c = 0;
    // The parent waits until the lock is held before it tries the write.
    ASSERT_EQ(read(locked[0], &c, 1), 1);

    // The write waits out the busy time-out and fails with ERROR_BUSY, while the read still sees
    // the committed value.
    EXPECT_EQ(SetString(key, u"v", u"while locked"), ERROR_BUSY);
    EXPECT_EQ(ReadString(key, u"v"), u"before");

    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(SetString(key, u"v", u"after"), ERROR_SUCCESS);
    EXPECT_EQ(ReadString(key, u"v"), u"after");
    RegCloseKey(key);
    close(locked[0]);
}

TEST(RegStore, ACorruptDatabaseGivesRegistryCorrupt) {
    struct Case {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"not a database",
         [] {
             std::filesystem::create_directories(std::filesystem::path(DatabasePath()).parent_path());
             // 8192 bytes of text that is not a SQLite database take the database file's place.
             std::ofstream(DatabasePath()) << std::string(8192, 'x');
         }},
        {"pages overwritten",
         [] {
             ASSERT_EQ(RunInChild([] {
                           HKEY k = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test\\Deeper");
                           return SetString(k, u"v", std::u16string(3000, u'v')) == ERROR_SUCCESS ? 0 : 1;
                       }),
                       0);
             // Everything into the main file, then every page after the first overwritten.
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(DatabasePath().c_str(), &db), SQLITE_OK);
             // A TRUNCATE checkpoint copies the write-ahead log into the main file and empties the
             // log. Overwriting the main file then damages all of the data.
             ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
             sqlite3_close(db);
             int fd = open(DatabasePath().c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             struct stat st;
             ASSERT_EQ(fstat(fd, &st), 0);
             ASSERT_GT(st.st_size, 4096);
             // For a 12288-byte file, 8192 bytes of junk go in at offset 4096, so only the first
             // 4096 bytes stay intact.
             std::string junk(static_cast<size_t>(st.st_size) - 4096, '\xA5');
             ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 4096), ssize_t(junk.size()));
             close(fd);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so the damage is the only state there.
        std::filesystem::remove_all(hl::RootedPath("/var/lib/hearthline"));
        c.damage();
        HKEY key = nullptr;
        EXPECT_EQ(OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_REGISTRY_CORRUPT);
        // A value written directly on the root also reports the corruption.
        EXPECT_EQ(SetString(HKEY_LOCAL_MACHINE, u"v", u"x"), ERROR_REGISTRY_CORRUPT);
    }
}

TEST(RegStore, AFullDiskGivesDiskFullAndKeepsWhatWasWritten) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "needs root to mount a small file system";
    int failed = RunInChild([] {
        // A 256 KB file system under the database's folder, in a mount namespace of this child.
        std::string folder = hl::RootedPath("/var/lib/hearthline");
        std::filesystem::create_directories(folder);
        // The mount namespace is unshared and propagation made private, so the 256 KB tmpfs is
        // seen only by this child and goes away with it. Exit code 100 marks a setup failure
        // rather than a failed check.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0)
            return 100;
        ChildChecks c;
        HKEY key = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test");
        c.ExpectCode(SetString(key, u"first", u"kept"), ERROR_SUCCESS, "first write");
        const std::u16string big(8192, u'b');
        LSTATUS rc = ERROR_SUCCESS;
        for (int n = 0; n < 200 && rc == ERROR_SUCCESS; ++n) {
            // Two letters make each name distinct, so every write adds a value. For example, n =
            // 27 gives bigBb.
            std::u16string name = u"big" + std::u16string(1, char16_t(u'A' + n % 26)) + char16_t(u'a' + n / 26);
            // Up to 200 values of 8192 characters are written, far more than 256 KB, and the loop
            // stops at the first failure.
            rc = SetString(key, name.c_str(), big);
        }
        c.ExpectCode(rc, ERROR_DISK_FULL, "writing until the disk is full");
        // The value committed before the disk filled still reads back after the failed writes.
        c.Expect(ReadString(key, u"first") == u"kept", "the first value reads back");
        RegCloseKey(key);
        return c.failed;
    });
    EXPECT_EQ(failed, 0);
}

TEST(RegStore, EachRootHasItsOwnRegistry) {
    RegCloseKey(MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\InFirstRoot"));
    const std::string first = hl_test::CurrentRoot();
    const std::string second = first + "/second";
    std::filesystem::create_directories(second);
    // HEARTHLINE_ROOT is changed for the whole process, and the following calls reach a separate,
    // empty registry.
    setenv("HEARTHLINE_ROOT", second.c_str(), 1);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\InFirstRoot"));
    RegCloseKey(MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\InSecondRoot"));
    // The first root is restored; its key is still there and the second root's key is not.
    setenv("HEARTHLINE_ROOT", first.c_str(), 1);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\InFirstRoot"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\InSecondRoot"));
}
