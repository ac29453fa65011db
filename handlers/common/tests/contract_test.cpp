// The client task contract: status operations polled from other threads while a run works, the
// stop signal, and the result setters. The handler is seen through IClientTask only, as the agent
// sees it, running a real script. The concurrency cases also run under the thread sanitizer.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CScriptTaskHandler.h"
#include "handlers/TaskHandlerState.h"
#include "handlers/TaskResults.h"
#include "machine_settings.h"
#include "recording_list.h"
#include "win32/atlbase.h"
#include "win32/objbase.h"

namespace {

using handler_test::RecordingList;

std::u16string Text(IClientTask* task) {
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, task->GetStatusText(&text));
    std::u16string s = text ? std::u16string(text, SysStringLen(text)) : u"<null>";
    SysFreeString(text);
    return s;
}

class ClientTaskContract : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // The launcher finds the agent's output proxy in the install folder.
        hl_test::SetInstallDir(std::filesystem::path(QAM_AGENT_DESKTOP).parent_path().string());
        ASSERT_EQ(S_OK, CComCreator<CComObject<CScriptTaskHandler>>::CreateInstance(nullptr, IID_IClientTask,
                                                                                    (void**)&task_));
    }
    void TearDown() override {
        if (task_) {
            EXPECT_EQ(0u, task_->Release());
        }
        EXPECT_EQ(0, _pAtlModule->GetLockCount());
        CoUninitialize();
    }
    // A run of a script that sleeps: only a stop ends it early, as a TaskStoppedException.
    HRESULT RunSleeper(RecordingList* results) {
        const CComBSTR xml(u"<script><scriptText>sleep 10</scriptText><scriptExtension>sh</scriptExtension>"
                           u"<scriptCommandLine>/bin/sh \"!s\"</scriptCommandLine></script>");
        return task_->Run(xml, nullptr, results);
    }

    IClientTask* task_ = nullptr;
};

TEST_F(ClientTaskContract, StatusIsPolledAndStopIsHonouredWhileRunWorks) {
    const std::set<std::u16string> texts = {u"Start pending", u"Getting script information", u"Executing script",
                                            u"Waiting for script to finish", u"Finalizing task"};
    RecordingList results;
    HRESULT ran = E_FAIL;
    std::atomic<bool> running{true};
    std::thread run([&] {
        ran = RunSleeper(&results);
        running = false;
    });

    std::mutex seenLock;
    std::set<std::u16string> seen;
    std::atomic<int> unexpected{0};
    std::vector<std::thread> pollers;
    for (int i = 0; i < 3; ++i)
        pollers.emplace_back([&] {
            while (running) {
                const std::u16string text = Text(task_);
                if (!texts.count(text)) ++unexpected;
                {
                    std::lock_guard<std::mutex> g(seenLock);
                    seen.insert(text);
                }
                SHORT percent = -2;
                if (task_->GetStatusPercent(&percent) != S_OK || percent < 0) ++unexpected;
            }
        });
    // The stop comes from a thread of its own once the script is being waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (running && Text(task_) != u"Waiting for script to finish" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::thread stopper([&] { EXPECT_EQ(S_OK, task_->Stop()); });
    stopper.join();
    run.join();
    for (std::thread& t : pollers) t.join();

    EXPECT_EQ(S_OK, ran);
    EXPECT_EQ(u"TaskStoppedException", results.Value(u"@ExceptionType")) << "the script slept to its end";
    EXPECT_EQ(0, unexpected);
    EXPECT_TRUE(seen.count(u"Waiting for script to finish"));
    EXPECT_EQ(u"Waiting for script to finish", Text(task_)) << "a stopped run does not reach its finalizing";
}

// The stop event is manual-reset: a stop before Run ends that run, and the next one too.
TEST_F(ClientTaskContract, StopBeforeRunIsSeenByEveryLaterWait) {
    EXPECT_EQ(S_OK, task_->Stop());
    for (int i = 0; i < 2; ++i) {
        RecordingList results;
        EXPECT_EQ(S_OK, RunSleeper(&results));
        EXPECT_EQ(u"TaskStoppedException", results.Value(u"@ExceptionType")) << "run " << i;
        EXPECT_EQ(u"false", results.Value(u"@Success")) << "run " << i;
    }
}

TEST_F(ClientTaskContract, StatusBeforeRunAndThePercentageRule) {
    EXPECT_EQ(u"Start pending", Text(task_));
    SHORT percent = -2;
    ASSERT_EQ(S_OK, task_->GetStatusPercent(&percent));
    EXPECT_EQ(0, percent);
    EXPECT_EQ(E_POINTER, task_->GetStatusText(nullptr));
    EXPECT_EQ(E_POINTER, task_->GetStatusPercent(nullptr));

    // The rule itself, on the state every handler's status operations read.
    CTaskHandlerState state;
    state.SetExpectedDuration(0);
    EXPECT_EQ(-1, state.GetStatusPercent());
    // Past the expected duration the percentage goes beyond 100: it is not clamped.
    state.SetExpectedDuration(1);
    state.MarkStart();
    Sleep(2100);
    EXPECT_GE(state.GetStatusPercent(), 200);
}

TEST(ResultSetters, WriteNameTypeNameAndVariant) {
    RecordingList list;
    EXPECT_TRUE(SetSuccess(&list, true));
    EXPECT_TRUE(SetSuccess(&list, false));
    EXPECT_TRUE(SetReturnValue(&list, -1001));
    EXPECT_TRUE(SetExceptionType(&list, u"TaskStoppedException"));
    EXPECT_TRUE(SetExceptionText(&list, u"stopped"));
    EXPECT_TRUE(SetInProgress(&list, u"restart"));
    EXPECT_TRUE(SetStringResult(&list, u"ScriptOutput", nullptr));
    EXPECT_TRUE(SetIntResult(&list, u"ServiceState", 4));

    struct Expect {
        const char16_t* name;
        const char16_t* type;
        VARTYPE vt;
        LONG number;
        const char16_t* text;
    } expected[] = {
        {u"@Success", u"System.Boolean", VT_BOOL, VARIANT_TRUE, u""},
        {u"@Success", u"System.Boolean", VT_BOOL, VARIANT_FALSE, u""},
        {u"@ReturnValue", u"System.Int32", VT_I4, -1001, u""},
        {u"@ExceptionType", u"System.String", VT_BSTR, 0, u"TaskStoppedException"},
        {u"@Exception", u"System.String", VT_BSTR, 0, u"stopped"},
        {u"@InProgress", u"System.String", VT_BSTR, 0, u"restart"},
        {u"ScriptOutput", u"System.String", VT_BSTR, 0, u""},
        {u"ServiceState", u"System.Int32", VT_I4, 4, u""},
    };
    ASSERT_EQ(std::size(expected), list.entries.size());
    for (size_t i = 0; i < list.entries.size(); ++i) {
        const auto& got = list.entries[i];
        EXPECT_EQ(expected[i].name, got.name) << i;
        EXPECT_EQ(expected[i].type, got.type) << i;
        EXPECT_EQ(expected[i].vt, got.vt) << i;
        EXPECT_EQ(expected[i].number, got.number) << i;
        EXPECT_EQ(expected[i].text, got.text) << i;
    }
}

TEST(ResultSetters, ReportARefusedOrImpossibleWrite) {
    RecordingList refusing(E_FAIL);
    EXPECT_FALSE(SetSuccess(&refusing, true));
    EXPECT_EQ(1u, refusing.entries.size());
    RecordingList accepting(S_FALSE);
    EXPECT_TRUE(SetReturnValue(&accepting, 0)) << "a non-negative HRESULT is acceptance";
    EXPECT_FALSE(SetSuccess(nullptr, true));
    EXPECT_FALSE(SetBoolResult(&accepting, nullptr, true));
    VARIANT v;
    VariantInit(&v);
    EXPECT_FALSE(SetResultValue(&accepting, u"x", nullptr, v));
    EXPECT_EQ(1u, accepting.entries.size());
}

// A text given up goes to a list that takes it over without a copy, and leaves the caller with
// nothing to free; any other list, and one that refuses it, leaves it the caller's.
TEST(ResultSetters, GiveATextToAListThatTakesItOrACopyToOneThatDoesNot) {
    struct Case {
        HRESULT answer;
        bool takes;
        bool accepted;
        bool givenUp;
    } cases[] = {
        {S_OK, true, true, true},
        {S_OK, false, true, false},
        {E_FAIL, true, false, false},
        {E_FAIL, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.answer << (c.takes ? " takes" : " copies"));
        RecordingList list(c.answer, c.takes);
        BSTR text = SysAllocString(u"output");
        EXPECT_EQ(c.accepted, GiveBstrResult(&list, u"ScriptOutput", &text));
        EXPECT_EQ(c.givenUp, text == nullptr);
        if (text) {
            EXPECT_EQ(std::u16string(u"output"), std::u16string(text, SysStringLen(text)));
        }
        SysFreeString(text);
        ASSERT_EQ(1u, list.entries.size());
        EXPECT_EQ(c.takes, list.entries[0].taken);
        EXPECT_EQ(u"ScriptOutput", list.entries[0].name);
        EXPECT_EQ(u"System.String", list.entries[0].type);
        EXPECT_EQ(u"output", list.entries[0].text);
    }
}

}  // namespace
