// The client task contract: status operations polled from other threads while a run works, the
// stop signal, and the result setters. The concurrency cases also run under the thread sanitizer.
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CScriptTaskHandler.h"
#include "handlers/TaskResults.h"
#include "recording_list.h"

namespace {

// The script handler with its state in reach, so a test can play the part of Run.
class ScriptHandler : public CScriptTaskHandler {
public:
    CTaskHandlerState& State() { return m_state; }
};

CComObject<ScriptHandler>* NewScriptHandler() {
    IUnknown* unk = nullptr;
    EXPECT_EQ(S_OK, CComCreator<CComObject<ScriptHandler>>::CreateInstance(nullptr, IID_IUnknown, (void**)&unk));
    return static_cast<CComObject<ScriptHandler>*>(static_cast<IScriptTaskHandler*>(unk));
}

std::u16string Text(IClientTask* task) {
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, task->GetStatusText(&text));
    std::u16string s = text ? std::u16string(text, SysStringLen(text)) : u"<null>";
    SysFreeString(text);
    return s;
}

TEST(ClientTaskContract, StatusIsPolledAndStopIsHonouredWhileRunWorks) {
    CComObject<ScriptHandler>* handler = NewScriptHandler();
    ASSERT_NE(nullptr, handler);
    IClientTask* task = handler;
    const std::set<std::u16string> texts = {u"Start pending", u"Getting script information", u"Executing script",
                                            u"Waiting for script to finish", u"Finalizing task"};

    // The run: walks through its status texts and then waits, as the launcher does, in slices that
    // watch the stop event.
    std::atomic<bool> stoppedRun{false};
    std::thread run([&] {
        CTaskHandlerState& state = handler->State();
        state.MarkStart();
        for (int round = 0; round < 200; ++round)
            for (const char16_t* t : {u"Getting script information", u"Executing script",
                                      u"Waiting for script to finish", u"Finalizing task"})
                state.SetStatusText(t);
        while (WaitForSingleObject(state.StopEvent().GetHandle(), 10) == WAIT_TIMEOUT) {
        }
        stoppedRun = true;
    });

    std::atomic<bool> polling{true};
    std::vector<std::thread> pollers;
    std::atomic<int> unexpected{0};
    for (int i = 0; i < 3; ++i)
        pollers.emplace_back([&] {
            while (polling) {
                if (!texts.count(Text(task))) ++unexpected;
                SHORT percent = -2;
                if (task->GetStatusPercent(&percent) != S_OK || percent < 0) ++unexpected;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::thread stopper([&] { EXPECT_EQ(S_OK, task->Stop()); });
    stopper.join();
    run.join();
    polling = false;
    for (std::thread& t : pollers) t.join();

    EXPECT_TRUE(stoppedRun);
    EXPECT_EQ(0, unexpected);
    EXPECT_EQ(u"Finalizing task", Text(task));
    EXPECT_EQ(0u, task->Release());
    EXPECT_EQ(0, _pAtlModule->GetLockCount());
}

TEST(ClientTaskContract, StopBeforeRunIsSeenByEveryLaterWait) {
    CComObject<ScriptHandler>* handler = NewScriptHandler();
    ASSERT_NE(nullptr, handler);
    EXPECT_EQ(S_OK, handler->Stop());
    HANDLE stop = handler->State().StopEvent().GetHandle();
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stop, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stop, 0)) << "manual reset: it stays signalled";
    handler->Release();
}

TEST(ClientTaskContract, StatusBeforeRunAndThePercentageRule) {
    CComObject<ScriptHandler>* handler = NewScriptHandler();
    ASSERT_NE(nullptr, handler);
    EXPECT_EQ(u"Start pending", Text(handler));
    SHORT percent = -2;
    ASSERT_EQ(S_OK, handler->GetStatusPercent(&percent));
    EXPECT_EQ(0, percent);

    handler->State().SetExpectedDuration(0);
    ASSERT_EQ(S_OK, handler->GetStatusPercent(&percent));
    EXPECT_EQ(-1, percent);

    // Past the expected duration the percentage goes beyond 100: it is not clamped.
    handler->State().SetExpectedDuration(1);
    handler->State().MarkStart();
    Sleep(2100);
    ASSERT_EQ(S_OK, handler->GetStatusPercent(&percent));
    EXPECT_GE(percent, 200);

    EXPECT_EQ(E_POINTER, handler->GetStatusText(nullptr));
    EXPECT_EQ(E_POINTER, handler->GetStatusPercent(nullptr));
    handler->Release();
}

using handler_test::RecordingList;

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

}  // namespace
