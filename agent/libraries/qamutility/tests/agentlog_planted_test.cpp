// Entries another user plants in the log folder, which every user may add to: a FIFO under the log's
// name (before the first record, or again each time rotation has moved the file away) and folders
// under rotated names. Each costs no record and no hang. The writing runs in a child with a bound,
// so a writer stuck on a FIFO fails the case instead of hanging it.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "agentlog_fixture.h"
#include "agentlog_object.h"
#include "child_run.h"
#include "qamutility/agentlog.h"
#include "test_user.h"
#include "win32/format.h"

namespace {

namespace fs = std::filesystem;
using agentlog_test::DefaultLogFile;
using agentlog_test::DefaultLogFolder;

constexpr int kRecords = 200;

// Runs body in a child; its exit code, or -1 when it did not end within 30 seconds.
int RunBounded(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool BecomeUser(const security_test::TestUser& user) {
    return setgroups(0, nullptr) == 0 && setgid(user.gid()) == 0 && setuid(user.uid()) == 0;
}

// Writes kRecords numbered records of about 300 bytes, with rotation every 10 KB.
int WriteRecords() {
    qam::AgentLog log;
    std::u16string padding(280, u'p');
    for (int n = 0; n < kRecords; ++n)
        log.Write(LOG_SEVERITY_WARNING, u"planted", hl::FormatW(u"record %d %ls", n, padding).c_str());
    return 0;
}

// Every numbered record, exactly once, in the regular files of the log folder.
void ExpectEveryRecordOnce() {
    std::multiset<std::string> seen;
    for (const auto& entry : fs::directory_iterator(DefaultLogFolder())) {
        if (!entry.is_regular_file()) continue;
        for (const auto& e : agentlog_test::Events(entry.path().string())) seen.insert(e.text.substr(0, e.text.find(" p")));
    }
    for (int n = 0; n < kRecords; ++n) EXPECT_EQ(1u, seen.count("record " + std::to_string(n))) << n;
}

class AgentLogPlanted : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hl_test::IsRoot()) GTEST_SKIP() << "needs root to make a user and configure the log";
        user_ = security_test::TestUser::Create("Planter-Pass1");
        ASSERT_TRUE(user_);
        ASSERT_EQ(0, chmod(hl_test::CurrentRoot().c_str(), 0755));
        agentlog_test::SetLogDword(u"MaxSize", 10);
        // The log makes its folder as it makes it for everyone: users may add entries to it.
        qam::AgentLog().Write(LOG_SEVERITY_WARNING, u"planted", u"folder made");
        ASSERT_EQ(0, unlink(DefaultLogFile().c_str()));
    }
    std::unique_ptr<security_test::TestUser> user_;
};

TEST_F(AgentLogPlanted, AFifoUnderTheLogsNameBeforeTheFirstRecordCostsNothing) {
    ASSERT_EQ(0, hl_test::RunInChild([&] { return BecomeUser(*user_) ? mkfifo(DefaultLogFile().c_str(), 0666) : 10; }));
    EXPECT_EQ(0, RunBounded(WriteRecords)) << "the writer hung or failed";
    EXPECT_TRUE(fs::is_regular_file(DefaultLogFile()));
    ExpectEveryRecordOnce();
}

TEST_F(AgentLogPlanted, AFifoPlantedAgainAfterEachRotationCostsNothing) {
    // Each time rotation has moved the log away, the user's FIFO takes its name before root reopens.
    const std::string stop = hl_test::RootPath("stop-planting");
    hl_test::Signal firstPlanted;
    hl_test::Child planter([&] {
        if (!BecomeUser(*user_)) return 10;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int planted = 0;
        struct stat st;
        while (access(stop.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end) {
            if (mkfifo(DefaultLogFile().c_str(), 0666) != 0) continue;
            if (++planted == 1) firstPlanted.Raise();
            // Once the log has moved this one aside, the next rotation gets another.
            while (lstat(DefaultLogFile().c_str(), &st) == 0 && S_ISFIFO(st.st_mode) && access(stop.c_str(), F_OK) != 0)
                usleep(100);
        }
        return planted > 0 ? 0 : 11;
    });
    // The writer starts only once a FIFO is in place: it is quick enough to be done before the
    // planter has begun otherwise.
    const bool planting = firstPlanted.Await();
    const int written = planting ? RunBounded(WriteRecords) : -1;
    close(open(stop.c_str(), O_CREAT | O_WRONLY, 0600));
    EXPECT_TRUE(planting) << "no FIFO was planted";
    EXPECT_EQ(0, planter.Wait()) << "no FIFO was planted";
    EXPECT_EQ(0, written) << "the writer hung or failed";
    ExpectEveryRecordOnce();
}

TEST_F(AgentLogPlanted, FoldersUnderRotatedNamesNeitherFillTheQuotaNorStopRotation) {
    ASSERT_EQ(0, hl_test::RunInChild([&] {
        if (!BecomeUser(*user_)) return 10;
        for (int n = 1; n <= 20; ++n)
            if (mkdir(hl::FormatA("%s/Agent%02d.log", DefaultLogFolder().c_str(), n).c_str(), 0755) != 0) return 11;
        return 0;
    }));
    EXPECT_EQ(0, RunBounded(WriteRecords));
    ExpectEveryRecordOnce();
    for (int n = 1; n <= 20; ++n)
        EXPECT_TRUE(fs::is_directory(hl::FormatA("%s/Agent%02d.log", DefaultLogFolder().c_str(), n))) << n;
}

}  // namespace
