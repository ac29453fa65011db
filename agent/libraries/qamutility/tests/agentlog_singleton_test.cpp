// The utility library's singleton life cycle, which the agent log lives by. Unload can happen only
// once per process, so those cases run in a child process. The debug texts go to the platform's
// debugger output (the system log when no debugger is attached), so these cases see the exit code.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qamutility/agentlog.h"
#include "qamutility/singleton.h"
#include "win32/core.h"

namespace {

using qam::Singleton;

struct Counted {
    static inline std::atomic<int> built{0};
    Counted() {
        ++built;
        Sleep(20);  // widens the window in which a second creator could slip in
    }
};

TEST(AgentLogSingleton, ConcurrentFirstUsesBuildOneObject) {
    std::vector<std::thread> threads;
    std::vector<Counted*> seen(8, nullptr);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &Singleton<Counted, 100>::Instance(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(1, Counted::built.load());
    for (Counted* p : seen) EXPECT_EQ(seen[0], p);
}

std::string g_order;

template <char Name>
struct Named {
    ~Named() { g_order += Name; }
};

// Its clean-up creates another singleton, as a clean-up that logs creates the log.
struct CreatesDuringUnload {
    ~CreatesDuringUnload() {
        g_order += 'c';
        Singleton<Named<'n'>, 10>::Instance();
    }
};

void UnloadThenUseAgain() {
    Singleton<Named<'a'>, 100>::Instance();
    Singleton<Named<'L'>, qam::SINGLETON_PRIORITY_AGENT_LOG>::Instance();
    Singleton<Named<'b'>, 100>::Instance();
    Singleton<CreatesDuringUnload, 500>::Instance();
    Singleton<Named<'z'>, 50>::Instance();
    qam::UnloadSingletons();
    std::fprintf(stderr, "order %s\n", g_order.c_str());
    Singleton<Named<'a'>, 100>::Instance();
    std::_Exit(0);
}

TEST(AgentLogSingletonDeathTest, UnloadRunsCleanUpsByPriorityThenEndsAnyLaterUse) {
    EXPECT_EXIT(UnloadThenUseAgain(), ::testing::ExitedWithCode(50), "order zbacnL\n");
}

TEST(AgentLogSingletonDeathTest, LoggingAfterUnloadEndsTheProcess) {
    EXPECT_EXIT(
        {
            LogMessage(LOG_SEVERITY_INFORMATION, u"src", u"before unload");
            qam::UnloadSingletons();
            LogMessage(LOG_SEVERITY_INFORMATION, u"src", u"after unload");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(50), "");
}

TEST(AgentLogSingletonDeathTest, RecordsLoggedWhileTheProcessExitsLeaveItsExitCode) {
    EXPECT_EXIT(
        {
            LogMessage(LOG_SEVERITY_INFORMATION, u"src", u"before exit");
            // Still logging while exit unloads the log, as a worker thread of an ending agent does.
            std::thread([] {
                for (;;) LogMessage(LOG_SEVERITY_INFORMATION, u"src", u"still working");
            }).detach();
            Sleep(20);
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}

// Its clean-up has another thread create a singleton while unload runs.
struct CreatesOnAnotherThread {
    ~CreatesOnAnotherThread() {
        std::thread other([] { Singleton<Named<'x'>, 100>::Instance(); });
        other.join();
    }
};

void UnloadWhileAnotherThreadCreates() {
    Singleton<CreatesOnAnotherThread, 100>::Instance();
    qam::UnloadSingletons();
    std::_Exit(0);
}

TEST(AgentLogSingletonDeathTest, CreationOnAnotherThreadDuringUnloadEndsTheProcess) {
    EXPECT_EXIT(UnloadWhileAnotherThreadCreates(), ::testing::ExitedWithCode(50), "");
}

}  // namespace
