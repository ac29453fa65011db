// The script's end as results (success rules, collected output), the script failures that become
// results, and whole runs through Run: exit codes, a stop, a missing interpreter, a failed
// impersonation, and the script folder gone afterwards.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "handler_fixture.h"
#include "own_process.h"

namespace {

namespace fs = std::filesystem;
using script_test::ResultList;

// Each case gets a fresh handler with the agent's install folder set, so Run can start its
// launchers.
class ScriptExecution : public script_test::HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        SetInstallDir();
    }
    // Runs a task with this script, template and advanced settings through IClientTask::Run.
    HRESULT Run(const std::u16string& script, const std::u16string& commandLine, const std::u16string& advanced,
                ResultList* results) {
        // The script and template are placed into the XML without escaping, so they must not
        // contain markup characters; the extension is always sh.
        const std::u16string xml = u"<script><scriptText>" + script + u"</scriptText><scriptExtension>sh</scriptExtension>"
                                   u"<scriptCommandLine>" + commandLine + u"</scriptCommandLine>" + advanced + u"</script>";
        IClientTask* task = handler_;
        // In these tests Run returns S_OK even for a failed task; the outcome is found only in the
        // results.
        return task->Run(CComBSTR(xml.c_str()), nullptr, results);
    }
    std::u16string Status() {
        BSTR text = nullptr;
        EXPECT_EQ(S_OK, handler_->GetStatusText(&text));
        // The length comes from SysStringLen rather than a scan for NUL, and the caller frees the
        // BSTR it received.
        std::u16string status(text, SysStringLen(text));
        SysFreeString(text);
        return status;
    }
    // True when no script folder is left in the temporary executables folder.
    static bool NoScriptFolderLeft() {
        const std::string folder = hl_test::RootPath("var/lib/Tollan/Tollan Agent/TempExecutables");
        // A folder that was never created counts as clean.
        return !fs::exists(folder) || fs::is_empty(folder);
    }
};

void WriteUtf16(CZvrMemoryStream& stream, const std::u16string& text) {
    // Writes the raw UTF-16 bytes, two per code unit, as the handler's output streams hold them;
    // the emoji takes two code units, so four bytes.
    stream.Write(text.data(), static_cast<int>(text.size() * sizeof(char16_t)));
}

TEST_F(ScriptExecution, SuccessRules) {
    // Traced rows: with no codes, only exit 0 succeeds. With {0, 3010}, exits 3010 and 0 succeed
    // and 1 fails. {3010} alone makes 0 fail, because a list replaces the default rule. With any
    // set, 5 and -7 both succeed.
    struct Case {
        bool any;
        std::vector<int32_t> codes;
        int exitCode;
        const char16_t* success;
    } cases[] = {
        {false, {}, 0, u"true"},         {false, {}, 1, u"false"},       {false, {}, -1, u"false"},
        {false, {0, 3010}, 3010, u"true"}, {false, {0, 3010}, 0, u"true"}, {false, {0, 3010}, 1, u"false"},
        {false, {3010}, 0, u"false"},     {false, {-1001}, -1001, u"true"}, {true, {}, 5, u"true"},
        {true, {}, -7, u"true"},
    };
    for (const Case& c : cases) {
        // The settings are written directly, bypassing the XML reader, so each case starts from
        // exactly these two values.
        handler_->MutableSettings().anyReturnCodeSucceeds = c.any;
        handler_->MutableSettings().successCodes = c.codes;
        ResultList results;
        handler_->ProcessScriptReturn(c.exitCode, &results);
        // Every case gives exactly two results, in this order and with these types; nothing about
        // output appears while the streams are empty.
        EXPECT_EQ((std::vector<std::u16string>{u"@Success", u"@ReturnValue"}), results.Names());
        EXPECT_EQ(std::u16string(c.success), results.Value(u"@Success")) << c.exitCode << " any " << c.any;
        EXPECT_EQ(hl::Utf8ToUtf16(std::to_string(c.exitCode)), results.Value(u"@ReturnValue"));
        EXPECT_EQ(u"System.Boolean", results.entries[0].type);
        EXPECT_EQ(u"System.Int32", results.entries[1].type);
    }
    // ProcessScriptReturn leaves the status at Finalizing task.
    EXPECT_EQ(u"Finalizing task", Status());
}

TEST_F(ScriptExecution, CollectedOutputIsWrittenWhenThereIsSome) {
    ResultList onlyOutput;
    // A non-ASCII character and an emoji check that the text reaches the result unchanged.
    WriteUtf16(handler_->IoHandler().GetOutputText(), u"out \u00f6\U0001F600\nline two\n");
    handler_->ProcessScriptReturn(0, &onlyOutput);
    // Collected output adds a third result, typed System.String.
    EXPECT_EQ((std::vector<std::u16string>{u"@Success", u"@ReturnValue", u"ScriptOutput"}), onlyOutput.Names());
    EXPECT_EQ(u"out \u00f6\U0001F600\nline two\n", onlyOutput.Value(u"ScriptOutput"));
    EXPECT_EQ(u"System.String", onlyOutput.entries[2].type);

    // The text moves to the results: the stream does not hold it a second time.
    EXPECT_EQ(0, handler_->IoHandler().GetOutputText().GetLength());

    // A text ends at its first NUL, whether it ends with one already or carries one inside; a text
    // that is empty up to its NUL is not written.
    ResultList both;
    WriteUtf16(handler_->IoHandler().GetOutputText(), std::u16string(u"out\0hidden", 10));
    WriteUtf16(handler_->IoHandler().GetErrorText(), std::u16string(u"err\0", 4));
    handler_->ProcessScriptReturn(0, &both);
    // Error text follows standard output as ScriptErrorOutput, and both streams are emptied
    // afterwards.
    EXPECT_EQ((std::vector<std::u16string>{u"@Success", u"@ReturnValue", u"ScriptOutput", u"ScriptErrorOutput"}),
              both.Names());
    EXPECT_EQ(u"out", both.Value(u"ScriptOutput"));
    EXPECT_EQ(u"err", both.Value(u"ScriptErrorOutput"));
    EXPECT_EQ(0, handler_->IoHandler().GetErrorText().GetLength());
    ResultList none;
    WriteUtf16(handler_->IoHandler().GetErrorText(), std::u16string(u"\0x", 2));
    handler_->ProcessScriptReturn(0, &none);
    // An error text that is empty before its NUL adds nothing, and the output stream, already
    // emptied, adds nothing either.
    EXPECT_EQ((std::vector<std::u16string>{u"@Success", u"@ReturnValue"}), none.Names());
}

TEST_F(ScriptExecution, ScriptFailuresBecomeResultsAndOthersAreThrownOn) {
    struct Case {
        // The test keeps ownership of each exception: ProcessScriptException reports it, and the
        // loop deletes it afterwards.
        CZvrException* exception;
        const char16_t* reported;
    } cases[] = {
        {new ScriptInitializationException(u"m", __LINE__, 1), u"ScriptInitializationException"},
        {new ScriptWriteException(u"m", __LINE__, 2), u"ScriptWriteException"},
        {new ScriptImpersonationException(u"m", __LINE__, 3), u"ScriptImpersonationException"},
        {new ScriptExecutionException(u"m", __LINE__, 4), u"ScriptExecutionException"},
        {new ScriptInterpreterNotFoundException(u"m", __LINE__, 2), u"ScriptInterpreterNotFoundException"},
        {new CZvrWin32ExecuteStoppedException(u"m", __LINE__, 0), u"TaskStoppedException"},
    };
    for (const Case& c : cases) {
        ResultList results;
        // The type string is passed separately from the object; the stopped exception is reported
        // under the name TaskStoppedException.
        handler_->ProcessScriptException(c.exception, c.exception->GetType(), &results);
        EXPECT_EQ((std::vector<std::u16string>{u"@Success", u"@ReturnValue", u"@ExceptionType", u"@Exception"}),
                  results.Names());
        EXPECT_EQ(u"false", results.Value(u"@Success"));
        // A reported failure gives -1 as the return value in place of an exit code.
        EXPECT_EQ(u"-1", results.Value(u"@ReturnValue"));
        EXPECT_EQ(std::u16string(c.reported), results.Value(u"@ExceptionType"));
        EXPECT_EQ(std::u16string(c.exception->GetDescription()), results.Value(u"@Exception"));
        c.exception->Delete();
    }

    // A generic exception and the Win32 impersonation exception do not become results. Each is
    // thrown on as the same pointer with no results written, and the catch deletes it.
    for (CZvrException* other : {new CZvrException(u"other", __LINE__, 5),
                                 static_cast<CZvrException*>(new CZvrWin32ImpersonationException(u"i", __LINE__, 5))}) {
        ResultList results;
        try {
            handler_->ProcessScriptException(other, other->GetType(), &results);
            ADD_FAILURE() << "not thrown on";
        } catch (CZvrException* e) {
            EXPECT_EQ(other, e);
            e->Delete();
        }
        EXPECT_TRUE(results.entries.empty());
    }
}

TEST_F(ScriptExecution, ARunReportsTheExitCodeAndLeavesNoFolder) {
    ResultList results;
    // Exit 3 succeeds because the list 0,3 names it. The echoed text is not collected without
    // collectOutput, so only two results come back. The "!s" in the template marks where the
    // script path goes.
    EXPECT_EQ(S_OK, Run(u"echo dropped; exit 3", u"/bin/sh \"!s\"",
                        u"<scriptAdvanced useReturnCodeToSucceed='true' returnCodeToSucceed='0,3'/>", &results));
    EXPECT_EQ((std::vector<std::u16string>{u"@Success", u"@ReturnValue"}), results.Names())
        << hl::Utf16ToUtf8(results.Value(u"@Exception"));
    EXPECT_EQ(u"true", results.Value(u"@Success"));
    EXPECT_EQ(u"3", results.Value(u"@ReturnValue"));
    EXPECT_EQ(u"Finalizing task", Status());
    // The script's folder is removed once the run ends.
    EXPECT_TRUE(NoScriptFolderLeft());
}

TEST_F(ScriptExecution, ThePercentageCountsFromTheStartOfRun) {
    handler_->State().SetExpectedDuration(1);
    Sleep(2500);  // counted from the handler's creation, 250 would already be due
    const auto before = std::chrono::steady_clock::now();
    ResultList results;
    ASSERT_EQ(S_OK, Run(u"exit 0", u"/bin/sh \"!s\"", u"", &results));
    // Preset below the allowed range, so a call that writes nothing fails the first check.
    SHORT percent = -2;
    ASSERT_EQ(S_OK, handler_->GetStatusPercent(&percent));
    const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    // Whole seconds at both ends: at most one second more than the run took.
    EXPECT_GE(percent, 0);
    // Worked bound: a run of 0.4 s allows at most 140, far below the 250 that counting from the
    // handler's creation would give.
    EXPECT_LE(percent, (runSeconds + 1) * 100) << "run took " << runSeconds << " s";
}

TEST_F(ScriptExecution, FailedRunsReportTheirExceptionAndLeaveNoFolder) {
    HL_RUN_IN_OWN_PROCESS();  // reads the agent log of its own root
    // Rows: an interpreter that does not exist fails while the script is awaited. A Stop before
    // Run still ends the run as stopped. runAs with no user name fails at the impersonation,
    // before any wait, as the status shows.
    struct Case {
        const char16_t* commandLine;
        const char16_t* advanced;
        bool stop;
        const char16_t* reported;
        const char16_t* status;
    } cases[] = {
        {u"/nonexistent/interpreter \"!s\"", u"", false, u"ScriptInterpreterNotFoundException", u"Waiting for script to finish"},
        {u"/bin/sh \"!s\"", u"", true, u"TaskStoppedException", u"Waiting for script to finish"},
        {u"/bin/sh \"!s\"", u"<scriptAdvanced runAs='specificuser'/>", false, u"ScriptImpersonationException",
         u"Executing script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hl::Utf16ToUtf8(c.reported));
        // Each case starts from a new handler, so a stop or a failed run does not carry over into
        // the next case.
        TearDown();
        SetUp();
        if (c.stop) {
            // Stop is called before Run, and the run still reports the stop, so a stop requested
            // early is kept for the next run.
            EXPECT_EQ(S_OK, handler_->Stop());
        }
        ResultList results;
        // Run still returns S_OK; the failure appears only in the four results.
        EXPECT_EQ(S_OK, Run(u"sleep 30", c.commandLine, c.advanced, &results));
        EXPECT_EQ(u"false", results.Value(u"@Success"));
        EXPECT_EQ(u"-1", results.Value(u"@ReturnValue"));
        EXPECT_EQ(std::u16string(c.reported), results.Value(u"@ExceptionType"));
        // The description carries the re-throw trail through RunScript.
        EXPECT_NE(std::u16string::npos, results.Value(u"@Exception").find(u"re-throw at CScriptTaskHandler::RunScript"));
        EXPECT_EQ(std::u16string(c.status), Status());
        EXPECT_TRUE(NoScriptFolderLeft());
    }
    // The empty user name is the first failure; the logon without a name is the second.
    const std::string log = Log();
    // The log keeps the inner exception thrown in ExecuteScript, which reaches the results as
    // ScriptImpersonationException.
    EXPECT_NE(std::string::npos, log.find("CScriptTaskHandler::ExecuteScript(): CZvrWin32ImpersonationException exception, "
                                          "error: Failed to run task as specific user, the user name is empty"))
        << log;
}

}  // namespace

namespace {

// The agent's other threads while a run works: one polls the status and, once the script is
// waited for, calls Stop, as the agent does on a task's stop; the run reports the stop. Also run
// under the thread sanitizer.
TEST_F(ScriptExecution, StopFromAnotherThreadEndsARunningScript) {
    ResultList results;
    HRESULT hr = E_FAIL;
    // Only done is shared while both threads run. hr and results are read after join, which orders
    // those reads after the runner's writes.
    std::atomic<bool> done{false};
    std::thread runner([&] {
        hr = Run(u"echo started; sleep 30", u"/bin/sh \"!s\"",
                 u"<scriptAdvanced collectOutput='true' killChildProcesses='true'/>", &results);
        done = true;
    });
    bool stopped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The 60-second limit ends the loop if the status never reaches the wait; stopped then stays
    // false and the test fails.
    while (!done && std::chrono::steady_clock::now() < deadline) {
        SHORT percent = 0;
        EXPECT_EQ(S_OK, handler_->GetStatusPercent(&percent));
        // Stop is called only once, 200 ms after the handler reports the wait, so it reaches a
        // script that is already running.
        if (!stopped && Status() == u"Waiting for script to finish") {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(S_OK, handler_->Stop());
            stopped = true;
        }
        // GetStatusPercent and GetStatusText are polled every 5 ms while the run works on the
        // other thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    runner.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(u"TaskStoppedException", results.Value(u"@ExceptionType"));
    EXPECT_EQ(u"-1", results.Value(u"@ReturnValue"));
    // The folder is gone even when the run ends through a stop.
    EXPECT_TRUE(NoScriptFolderLeft());
}

}  // namespace
