// Job objects: members are killed when the last handle closes, including the copy held for the
// process that ends; break-away children leave; the seams for failed assignments and copies.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>

#include "core/kernel_object.h"
#include "hl/faults.h"
#include "process/process_internal.h"
#include "process_test_support.h"
#include "test_user.h"
#include "win32/security.h"

using namespace process_test;

namespace {

HANDLE KillOnCloseJob(DWORD extra) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | extra;
    EXPECT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
    return job;
}

// Starts `line` suspended, hands the job to it and puts it in the job, closes the own job handle
// and lets it run, as the launcher does; the job then lives as long as the process.
Started StartInJob(HANDLE job, const std::u16string& line, DWORD flags) {
    Started s = Start(line, CREATE_SUSPENDED | flags);
    if (!s.ok) return s;
    HANDLE there = nullptr;
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), job, s.pi.hProcess, &there, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_NE(there, nullptr);
    EXPECT_TRUE(AssignProcessToJobObject(job, s.pi.hProcess));
    const std::string folder = hl::proc::JobGroupFolder(job);
    if (!folder.empty()) {
        // In the job before its first instruction.
        std::string cgroup = hl_test::ReadFile("/proc/" + std::to_string(s.pi.dwProcessId) + "/cgroup");
        EXPECT_NE(cgroup.find(folder.substr(folder.rfind('/'))), std::string::npos) << cgroup;
    }
    EXPECT_TRUE(CloseHandle(job));
    EXPECT_EQ(ResumeThread(s.pi.hThread), 1u);
    return s;
}

// The kernel marks a task that has begun its exit (PF_EXITING) before it shows as a zombie.
bool Exiting(pid_t pid) {
    std::string stat = hl_test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 9 && fields >> field; ++i) {
        if (i == 9) return (std::stoul(field) & 0x4) != 0;
    }
    return false;
}

// True when the process has ended or its SIGKILL is on its way: pending for it, or its exit begun.
// A killed task goes from SIGKILL pending to taking it and then to its exit, so the pending signal
// is looked at before the exit: looked at the other way round, a task that takes the signal between
// the two looks shows neither. A task reaped between them shows no entry at the second.
bool KilledOrEnded(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool any = false;
    while (std::getline(status, line)) {
        any = true;
        if (line.rfind("State:", 0) == 0 && line.find_first_of("ZX", 6) != std::string::npos) return true;
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
            if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGKILL - 1))) return true;
        }
    }
    return !any || Exiting(pid) || access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0;
}

bool FolderRemovedWithinAMinute(const std::string& folder) {
    for (int i = 0; i < 6000; ++i) {
        if (access(folder.c_str(), F_OK) != 0) return true;
        usleep(10000);
    }
    return false;
}

struct JobMode {
    bool processGroups;  // as where no cgroup can be made
    bool impersonating;  // the launcher's thread may impersonate the task's user
};

class JobKill : public ::testing::TestWithParam<JobMode> {
protected:
    void SetUp() override { hl::proc::UseProcessGroupJobs(GetParam().processGroups); }
    void TearDown() override { hl::proc::UseProcessGroupJobs(false); }
};

TEST_P(JobKill, BackgroundGrandchildDiesWhenTheProcessHoldingTheLastHandleEnds) {
    const JobMode mode = GetParam();
    if ((!mode.processGroups || mode.impersonating) && !hl_test::IsRoot()) GTEST_SKIP() << "needs root";
    std::unique_ptr<security_test::TestUser> user;
    HANDLE token = nullptr;
    if (mode.impersonating) {
        user = security_test::TestUser::Create("Job-Pass-42");
        ASSERT_TRUE(user);
        ASSERT_TRUE(LogonUserW(user->wname().c_str(), u".", u"Job-Pass-42", LOGON32_LOGON_INTERACTIVE,
                               LOGON32_PROVIDER_DEFAULT, &token));
        ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    }
    HANDLE job = KillOnCloseJob(JOB_OBJECT_LIMIT_BREAKAWAY_OK);
    ASSERT_NE(job, nullptr);
    const std::string folder = hl::proc::JobGroupFolder(job);
    EXPECT_EQ(folder.empty(), mode.processGroups);
    const std::string pidFile = hl_test::RootPath("grandchild.pid");
    // The shell leaves a sleep behind and ends; only the job can reach the sleep then.
    const std::u16string line = u"/bin/sh -c \"sleep 300 & echo $! > '" + hl::Utf8ToUtf16(pidFile) + u"'\"";
    Started s = StartInJob(job, line, CREATE_NEW_CONSOLE);
    if (token) {
        ASSERT_TRUE(RevertToSelf());
        CloseHandle(token);
    }
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(Finish(s), 0u);
    const pid_t grandchild = static_cast<pid_t>(std::stol("0" + hl_test::ReadFile(pidFile)));
    ASSERT_GT(grandchild, 0);
    // Seeing the process's end means seeing its handles closed: the agent may exit right after.
    EXPECT_TRUE(KilledOrEnded(grandchild)) << "the job was still alive when the process's end was seen";
    const bool ended = EndsWithinAMinute(grandchild);
    if (!ended) Kill(grandchild);
    EXPECT_TRUE(ended) << "the job did not kill its member";
    if (!folder.empty()) {
        EXPECT_TRUE(FolderRemovedWithinAMinute(folder)) << folder;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, JobKill,
                         ::testing::Values(JobMode{false, false}, JobMode{true, false}, JobMode{false, true}),
                         [](const ::testing::TestParamInfo<JobMode>& info) {
                             return std::string(info.param.processGroups ? "ProcessGroups" : "Cgroup") +
                                    (info.param.impersonating ? "WhileImpersonating" : "");
                         });

// The reaper thread and the caller race to see a short-lived process end; whichever wins, the
// caller must not see the end (its exit code, or only its wait returning) before the job is
// closed, for a program may exit right after and take the job's last chance to kill with it.
// Repeated, as the reaper wins only now and then.
TEST(Jobs, AProgramThatExitsOnSeeingTheEndLeavesNoMemberBehind) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "making cgroups needs root";
    const std::string pidFile = hl_test::RootPath("grandchild.pid");
    for (int round = 0; round < 20; ++round) {
        const char* seen = round % 2 ? " wait" : "";
        ASSERT_EQ(0, std::system(("'" + ChildProgram() + "' launch-and-exit '" + pidFile + "'" + seen).c_str()));
        const pid_t grandchild = static_cast<pid_t>(std::stol("0" + hl_test::ReadFile(pidFile)));
        ASSERT_GT(grandchild, 0);
        const bool ended = EndsWithinAMinute(grandchild);
        if (!ended) Kill(grandchild);
        ASSERT_TRUE(ended) << "round " << round << ": the job's member outlived the program";
    }
}

TEST(Jobs, BreakAwayChildSurvivesTheJobWhenTheJobAllowsIt) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "making cgroups needs root";
    for (DWORD extra : {static_cast<DWORD>(JOB_OBJECT_LIMIT_BREAKAWAY_OK), 0u}) {
        HANDLE job = KillOnCloseJob(extra);
        ASSERT_NE(job, nullptr);
        const std::string folder = hl::proc::JobGroupFolder(job);
        ASSERT_FALSE(folder.empty());
        const std::string pidFile = hl_test::RootPath("children.txt");
        const std::u16string line = u"\"" + hl::Utf8ToUtf16(ChildProgram()) + u"\" breakaway \"" +
                                    hl::Utf8ToUtf16(pidFile) + u"\"";
        Started s = StartInJob(job, line, 0);
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_EQ(Finish(s), 0u);
        std::ifstream in(pidFile);
        std::string away;
        pid_t stays = 0;
        in >> away >> stays;
        ASSERT_GT(stays, 0);
        EXPECT_TRUE(EndsWithinAMinute(stays)) << "the member outlived its job";
        if (extra) {
            const pid_t left = static_cast<pid_t>(std::stol("0" + away));
            ASSERT_GT(left, 0) << away;
            EXPECT_TRUE(Running(left)) << "the child that left the job was killed with it";
            Kill(left);
        } else {
            EXPECT_EQ(away, "E5");  // the job does not let children leave
        }
        EXPECT_TRUE(FolderRemovedWithinAMinute(folder)) << folder;
    }
}

TEST(Jobs, EmptyGroupsLeftByEndedProcessesAreRemovedByTheNextJobWithTheJobsInside) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "making cgroups needs root";
    HANDLE first = CreateJobObjectW(nullptr, nullptr);
    const std::string folder = hl::proc::JobGroupFolder(first);
    ASSERT_FALSE(folder.empty());
    CloseHandle(first);
    const std::string parent = folder.substr(0, folder.rfind('/'));
    pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string stale = parent + "/hl-job-" + std::to_string(ended) + "-1";
    const std::string mine = parent + "/hl-job-" + std::to_string(getpid()) + "-999";
    ASSERT_EQ(mkdir(stale.c_str(), 0755), 0);
    // A job that a member made inside it goes with it.
    ASSERT_EQ(mkdir((stale + "/hl-job-1-1").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(mine.c_str(), 0755), 0);
    HANDLE next = CreateJobObjectW(nullptr, nullptr);
    EXPECT_NE(access(stale.c_str(), F_OK), 0);
    EXPECT_EQ(access(mine.c_str(), F_OK), 0);  // its creator still runs
    rmdir(mine.c_str());
    CloseHandle(next);
}

TEST(Jobs, LimitsAndFailures) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_BASIC_LIMIT_INFORMATION basic{};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION extended{};
    struct {
        JOBOBJECTINFOCLASS cls;
        void* info;
        DWORD size;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {JobObjectExtendedLimitInformation, &extended, sizeof extended, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, 0},
        {JobObjectBasicLimitInformation, &basic, sizeof basic, 0, 0},
        {JobObjectBasicLimitInformation, &basic, sizeof basic, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, ERROR_INVALID_PARAMETER},
        {JobObjectExtendedLimitInformation, &extended, sizeof basic, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, ERROR_BAD_LENGTH},
        {JobObjectExtendedLimitInformation, &extended, sizeof extended, 0x8 /* active process limit */, ERROR_NOT_SUPPORTED},
        {static_cast<JOBOBJECTINFOCLASS>(5), &extended, sizeof extended, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        static_cast<JOBOBJECT_BASIC_LIMIT_INFORMATION*>(c.info)->LimitFlags = c.flags;
        SetLastError(0);
        EXPECT_EQ(SetInformationJobObject(job, c.cls, c.info, c.size), c.error == 0) << c.cls << " " << c.flags;
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error) << c.cls << " " << c.flags;
        }
    }
    EXPECT_EQ(CreateJobObjectW(nullptr, u"named"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

    Started s = Start(u"sleep 300", CREATE_SUSPENDED);
    ASSERT_TRUE(s.ok) << s.error;
    // The seams let callers see a failed copy and a failed assignment.
    HANDLE there = nullptr;
    hl::InjectFault("DuplicateHandle", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), job, s.pi.hProcess, &there, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    hl::InjectFault("AssignProcessToJobObject", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(AssignProcessToJobObject(job, s.pi.hProcess));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Only jobs can be handed to another process.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), event, s.pi.hProcess, &there, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(AssignProcessToJobObject(event, s.pi.hProcess));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(event);
    ASSERT_TRUE(TerminateProcess(s.pi.hProcess, 7));
    ASSERT_EQ(WaitForSingleObject(s.pi.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_NE(ResumeThread(s.pi.hThread), static_cast<DWORD>(-1));  // the child is gone: nothing to wake
    EXPECT_EQ(Finish(s), 7u);
    CloseHandle(job);
}

TEST(Jobs, SetHandleInformationAcceptsInheritance) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    EXPECT_TRUE(SetHandleInformation(job, HANDLE_FLAG_INHERIT, 0));
    EXPECT_TRUE(SetHandleInformation(job, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
    EXPECT_FALSE(SetHandleInformation(reinterpret_cast<HANDLE>(0x7777), HANDLE_FLAG_INHERIT, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(job);
}

}  // namespace
