// Four agent processes append to one log at the same moment while it rotates every 10 KB: every
// record must land exactly once, whole, in Agent.log or one of its rotated siblings.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "child_run.h"
#include "hl/root.h"
#include "test_root.h"
#include "test_user.h"
#include "win32/registry.h"
#include "win32/sync.h"

extern char** environ;

namespace {

constexpr int kWriters = 4;
constexpr int kRecordsEach = 5000;

void SetWriterLimit(const char16_t* name, DWORD value) {
    const char16_t* keyPath = u"Software\\Zenvar\\Zenvar Agent\\Event Logging\\agentlog_e2e_writer\\logfile";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
    RegCloseKey(key);
}

pid_t StartWriter(int id, const char* startGate) {
    std::string idText = std::to_string(id), countText = std::to_string(kRecordsEach);
    char* argv[] = {const_cast<char*>(AGENTLOG_WRITER), idText.data(), countText.data(), const_cast<char*>(startGate),
                    nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, AGENTLOG_WRITER, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// The writer's exit status, or -1 when it was still running at the deadline (it is then killed):
// a writer that hangs fails the test instead of hanging it.
int WaitWriter(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0) return -2;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(20000);
    }
}

// Every record of every writer exactly once, across Agent.log and its rotated siblings.
void ExpectEveryRecordOnce(const std::string& folder) {
    std::map<std::string, int> seen;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::string name = entry.path().filename().string();
        std::string wrapped = "<log>" + hl_test::ReadFile(entry.path().string()) + "</log>";
        pugi::xml_document doc;
        pugi::xml_parse_result parsed = doc.load_buffer(wrapped.data(), wrapped.size());
        ASSERT_TRUE(parsed) << name << ": " << parsed.description() << " at " << parsed.offset;
        for (pugi::xml_node event : doc.child("log").children()) ++seen[event.text().get()];
    }
    int missing = 0, repeated = 0;
    for (int id = 0; id < kWriters; ++id) {
        for (int n = 0; n < kRecordsEach; ++n) {
            auto it = seen.find("writer " + std::to_string(id) + " record " + std::to_string(n));
            if (it == seen.end())
                ++missing;
            else if (it->second != 1)
                ++repeated;
        }
    }
    EXPECT_EQ(0, missing);
    EXPECT_EQ(0, repeated);
}

TEST(AgentLogE2E, FourProcessesLoseAndRepeatNoRecordAcrossRotations) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "configuring the log in HKLM needs root";
    SetWriterLimit(u"MaxSize", 10);
    SetWriterLimit(u"MaxFiles", 100000);  // keep every rotated file

    // The writers pass this gate only once all of them are running.
    const char* gateName = "Global\\AgentLogE2EStart";
    std::u16string gateName16(gateName, gateName + std::char_traits<char>::length(gateName));
    HANDLE gate = CreateMutexW(nullptr, TRUE, gateName16.c_str());
    ASSERT_NE(nullptr, gate);
    std::vector<pid_t> writers;
    for (int id = 0; id < kWriters; ++id) {
        writers.push_back(StartWriter(id, gateName));
        ASSERT_GT(writers.back(), 0);
    }
    ReleaseMutex(gate);
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    }
    CloseHandle(gate);

    std::string folder = hl_test::RootPath("var/lib/Tollan/Tollan Agent/Logs");
    std::map<std::string, int> seen;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        ASSERT_EQ(0u, name.rfind("Agent", 0)) << name;
        ++files;
        std::string wrapped = "<log>" + hl_test::ReadFile(entry.path().string()) + "</log>";
        pugi::xml_document doc;
        pugi::xml_parse_result parsed = doc.load_buffer(wrapped.data(), wrapped.size());
        ASSERT_TRUE(parsed) << name << ": " << parsed.description() << " at " << parsed.offset;
        for (pugi::xml_node event : doc.child("log").children()) {
            ASSERT_STREQ("event", event.name()) << name;
            std::string source = event.attribute("source").value();
            std::string text = event.text().get();
            ASSERT_EQ("writer" + text.substr(7, 1), source) << name << ": " << text;
            ++seen[text];
        }
        // Each file was rotated only once it held more than 10 KB, and not much more.
        if (name != "Agent.log") {
            EXPECT_GT(entry.file_size(), 10u * 1024) << name;
        }
        EXPECT_LT(entry.file_size(), 11u * 1024) << name;
    }
    EXPECT_GT(files, 100);

    int missing = 0, repeated = 0;
    for (int id = 0; id < kWriters; ++id) {
        for (int n = 0; n < kRecordsEach; ++n) {
            auto it = seen.find("writer " + std::to_string(id) + " record " + std::to_string(n));
            if (it == seen.end()) {
                ++missing;
            } else if (it->second != 1) {
                ++repeated;
            }
        }
    }
    EXPECT_EQ(0, missing);
    EXPECT_EQ(0, repeated);
    EXPECT_EQ(static_cast<size_t>(kWriters * kRecordsEach), seen.size());
}

}  // namespace

namespace {

// What another user does to the log's lock objects while root's writers run: opens every object
// file it can reach and truncates it, scribbles over it and holds its guard and presence bytes;
// tries to make the names before root does; and plants the shared-memory names this log once used,
// holding their guard. Runs until `stop` exists, for at most a minute.
int Attack(const security_test::TestUser& user, const std::string& stop) {
    if (setgroups(0, nullptr) != 0 || setgid(user.gid()) != 0 || setuid(user.uid()) != 0) return 10;
    const std::string objects = hl_test::RootPath("run/hearthline/objects");
    const std::string lockNames[] = {"m.AGENTLOGMUTEX", "s.Qam_{9769A3C3-F9E1-4125-8257-033D6AF3E43B}"};
    // Root's folders are root's: the user can make neither them nor a name in them.
    mkdir(hl_test::RootPath("run").c_str(), 0777);
    if (access(hl_test::RootPath("run").c_str(), F_OK) == 0) {
        struct stat st;
        if (stat(hl_test::RootPath("run").c_str(), &st) == 0 && st.st_uid != 0) return 11;
    }
    std::vector<int> held;
    auto holdBytes = [&](int fd) {
        for (off_t byte : {0, 1}) {
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = byte;
            fl.l_len = 1;
            fcntl(fd, F_OFD_SETLK, &fl);
        }
        held.push_back(fd);
    };
    for (const char* kind : {".m.AGENTLOGMUTEX", ".s.Qam_{9769A3C3-F9E1-4125-8257-033D6AF3E43B}"}) {
        int fd = open(("/dev/shm/" + hl::RootTag() + kind).c_str(), O_RDWR | O_CREAT, 0666);
        if (fd >= 0) holdBytes(fd);
    }
    const char junk[64] = "scribbled over by another user, scribbled over by another user";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (access(stop.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end) {
        for (const std::string& name : lockNames) {
            const std::string path = objects + "/" + name;
            int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666);
            if (fd < 0) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0) continue;
            (void)!ftruncate(fd, 0);
            (void)!pwrite(fd, junk, sizeof junk, 0);
            (void)!ftruncate(fd, 3);
            if (held.size() < 64) holdBytes(fd); else close(fd);
        }
        for (int fd : held) (void)!ftruncate(fd, 0);
        usleep(500);
    }
    return 0;
}

}  // namespace

TEST(AgentLogE2E, AnotherUsersAttacksOnTheLockObjectsCostNoRecordAndNoProcess) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "needs root to make a user and configure the log";
    auto user = security_test::TestUser::Create("Attacker-Pass1");
    ASSERT_TRUE(user);
    ASSERT_EQ(0, chmod(hl_test::CurrentRoot().c_str(), 0755));
    SetWriterLimit(u"MaxSize", 10);
    SetWriterLimit(u"MaxFiles", 100000);

    const std::string stop = hl_test::RootPath("stop-attack");
    hl_test::Child attacker([&] { return Attack(*user, stop); });
    usleep(100000);  // the plants are in place before root's first open

    const char* gateName = "Global\\AgentLogE2EStart";
    std::u16string gateName16(gateName, gateName + std::char_traits<char>::length(gateName));
    HANDLE gate = CreateMutexW(nullptr, TRUE, gateName16.c_str());
    ASSERT_NE(nullptr, gate);
    std::vector<pid_t> writers;
    for (int id = 0; id < kWriters; ++id) {
        writers.push_back(StartWriter(id, gateName));
        ASSERT_GT(writers.back(), 0);
    }
    ReleaseMutex(gate);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (pid_t pid : writers) {
        int status = WaitWriter(pid, deadline);
        EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "writer status " << status << (status == -1 ? " (hung)" : "");
    }
    CloseHandle(gate);
    std::ofstream(stop).put('x');
    EXPECT_EQ(0, attacker.Wait());

    ExpectEveryRecordOnce(hl_test::RootPath("var/lib/Tollan/Tollan Agent/Logs"));
    for (const char* kind : {".m.AGENTLOGMUTEX", ".s.Qam_{9769A3C3-F9E1-4125-8257-033D6AF3E43B}"})
        unlink(("/dev/shm/" + hl::RootTag() + kind).c_str());
}
