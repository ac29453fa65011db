// Power action tasks run by `hearthline run --json --handler power`, each in a fresh machine-state
// root where the power service only records what it was asked: the restart cycle across a simulated
// reboot (a new boot id), the outcome without a reboot, the task forms, the purge of old restart
// records, the pending-reboot answer, a missing task GUID and a missing power service.
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hl/strings.h"
#include "program_run.h"
#include "result_json.h"
#include "run_results.h"
#include "test_root.h"
#include "win32/registry.h"

namespace {

using hl_test::ResultNames;
using hl_test::ResultValue;

// The GUID most runs pass with --task-guid; restart records and RunOnce markers are named after
// it, so Record() and Marker() without arguments look for this run's entries.
constexpr char kGuid[] = "{6B1D4F0A-3C2E-4D5F-8A9B-0C1D2E3F4A5B}";
constexpr const char16_t* kTaskManagement = u"SOFTWARE\\Zenvar\\Zenvar Agent\\Task Management";
constexpr const char16_t* kRunOnce = u"SOFTWARE\\Zenvar\\Zenvar Agent\\Dynamic Data\\RunOnce";
constexpr const char16_t* kServiceRecord = u"SOFTWARE\\Zenvar\\Zenvar Agent\\Dynamic Data\\Power Service";
// The request the service records for a plain restart, with both flags False; tests that expect a
// default restart compare ServiceRequest() against it.
constexpr char kDefaultRestart[] = "<powerAction type='Restart' forceAppToClose='False' onPendingReboot='False' />";

// Gives "(none)" when the key cannot be opened or the value cannot be read, and the tests compare
// against that sentinel; the buffer holds 4096 UTF-16 units (8192 bytes), so a longer value gets
// ERROR_MORE_DATA and also reads as "(none)".
std::string RegistryText(const char16_t* path, const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "(none)";
    std::u16string text(4096, u'\0');
    DWORD size = static_cast<DWORD>(text.size() * sizeof(char16_t));
    // The value's type is not checked; the text is taken up to its first NUL through c_str, so the
    // unused zeroes at the end of the buffer are dropped.
    LSTATUS rc = RegQueryValueExW(key, hl::Utf8ToUtf16(name).c_str(), nullptr, nullptr,
                                  reinterpret_cast<BYTE*>(text.data()), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? hl::Utf16ToUtf8(text.c_str()) : "(none)";
}

// Creates the key if it is missing; the byte count includes the terminating NUL, e.g. "abc" is
// stored as (3 + 1) * 2 = 8 bytes.
void SetRegistryText(const char16_t* path, const std::string& name, const std::string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const std::u16string text = hl::Utf8ToUtf16(value);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, hl::Utf8ToUtf16(name).c_str(), 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(text.c_str()),
                                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))));
    RegCloseKey(key);
}

// The value under "PowerActionInitiated_" plus the GUID holds the local time the restart was
// started, the same text the handler later writes into its log lines.
std::string Record(const std::string& guid = kGuid) { return RegistryText(kTaskManagement, "PowerActionInitiated_" + guid); }
std::string Marker(const std::string& guid = kGuid) { return RegistryText(kRunOnce, guid); }
// What the power service was last asked, as it recorded it.
std::string ServiceRequest() { return RegistryText(kServiceRecord, "Request"); }

// Creates the parent folders first, so paths such as proc/sys/kernel/random or run can be written
// into a fresh root; unqualified calls in this file use this helper rather than
// hl_test::WriteRootFile.
void WriteRootFile(const std::string& rel, const std::string& text) {
    const std::string path = hl_test::RootPath(rel);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// A reboot as the layer sees it: another boot id. The volatile keys of the old boot are gone.
void Reboot(const std::string& bootId) { WriteRootFile("proc/sys/kernel/random/boot_id", bootId + "\n"); }

// Local time `hoursAgo` hours back, as restart records hold it.
std::string LocalTimeText(int hoursAgo) {
    // The cast comes before the multiplication, so the product is computed in time_t; e.g. 721
    // hours is 2,595,600 seconds, one hour past 30 days (720 hours).
    time_t then = time(nullptr) - static_cast<time_t>(hoursAgo) * 3600;
    tm local{};
    localtime_r(&then, &local);
    char text[32];
    // Gives a year-month-day hour:minute:second text of 19 characters, which fits the 32-byte
    // buffer with room left over.
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

class PowerTask : public ::testing::Test {
protected:
    // Each test starts registered, with every log severity on so the handler's informational lines
    // can be searched, and on a known boot id that the restart tests then change.
    void SetUp() override {
        ASSERT_EQ(0, hl_test::RunProgram(HEARTHLINE_PROGRAM, {"register"}).exitCode);
        ASSERT_EQ(ERROR_SUCCESS, hl_test::SetLogSeverity(0xFF));
        Reboot("aaaaaaaa-0000-0000-0000-000000000001");
    }
    // An empty `guid` leaves out --task-guid altogether, which is how the missing-GUID test
    // reaches its failure; the task file is rewritten on each call.
    static hl_test::ProgramRun Run(const std::string& task, const std::string& guid = kGuid) {
        std::vector<std::string> args{"run", "--json", "--handler", "power"};
        if (!guid.empty()) args.insert(args.end(), {"--task-guid", guid});
        args.push_back(hl_test::WriteRootFile("task.xml", task));
        return hl_test::RunProgram(HEARTHLINE_PROGRAM, args);
    }
};

TEST_F(PowerTask, ARestartIsReportedInProgressUntilTheMachineHasRestarted) {
    hl_test::ProgramRun first = Run("<shutdown type='Restart'/>");
    // While the restart is pending, the results also hold @InProgress; ResultNames gives the names
    // in their sorted order here.
    EXPECT_EQ((std::vector<std::string>{"@InProgress", "@ReturnValue", "@Success"}), ResultNames(first.out)) << first.out << first.err;
    EXPECT_EQ("REBOOT", ResultValue(first.out, "@InProgress"));
    EXPECT_EQ("1", ResultValue(first.out, "@ReturnValue"));
    EXPECT_EQ("true", ResultValue(first.out, "@Success"));
    // Kept so the second run can show the record is left as it was, and so the final log line can
    // be matched by its exact time.
    const std::string initiatedAt = Record();
    EXPECT_NE("(none)", initiatedAt);
    EXPECT_NE("(none)", Marker());
    EXPECT_EQ(kDefaultRestart, ServiceRequest());

    // The service still waits to restart: the same answer, and the record stays.
    hl_test::ProgramRun waiting = Run("<shutdown type='Restart'/>");
    EXPECT_EQ("REBOOT", ResultValue(waiting.out, "@InProgress")) << waiting.out;
    EXPECT_EQ("true", ResultValue(waiting.out, "@Success"));
    EXPECT_EQ(initiatedAt, Record());

    // After this new boot id the marker and the service's request read as missing, so the third
    // run sees a restart that has happened rather than one still waiting.
    Reboot("aaaaaaaa-0000-0000-0000-000000000002");
    EXPECT_EQ("(none)", Marker());
    EXPECT_EQ("(none)", ServiceRequest());
    hl_test::ProgramRun after = Run("<shutdown type='Restart'/>");
    EXPECT_EQ((std::vector<std::string>{"@ReturnValue", "@Success"}), ResultNames(after.out)) << after.out << after.err;
    EXPECT_EQ("1", ResultValue(after.out, "@ReturnValue"));
    EXPECT_EQ("true", ResultValue(after.out, "@Success"));
    // Once the completed restart is reported, the record is gone, so a later run of the same task
    // would start a new restart.
    EXPECT_EQ("(none)", Record());
    EXPECT_EQ("(none)", ServiceRequest());
    const std::string log = hl_test::AgentLogText();
    EXPECT_NE(std::string::npos, log.find("Shutdown Task Handler: Power action has not yet started, waiting")) << log;
    EXPECT_NE(std::string::npos, log.find("Shutdown Task Handler: Power action initiated at " + initiatedAt + " succeeded"))
        << log;
}

TEST_F(PowerTask, WithoutARestartTheNextRunReportsFailureAndDropsTheRecord) {
    hl_test::ProgramRun first = Run("<shutdown type='Restart'/>");
    ASSERT_EQ("REBOOT", ResultValue(first.out, "@InProgress")) << first.out << first.err;
    const std::string initiatedAt = Record();
    // The scheduled restart was called off: the service no longer has an action waiting.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, kServiceRecord));

    // The boot id is unchanged and the service has nothing waiting, so the handler concludes the
    // restart never came: it reports -1 and false and drops the record.
    hl_test::ProgramRun second = Run("<shutdown type='Restart'/>");
    EXPECT_EQ((std::vector<std::string>{"@ReturnValue", "@Success"}), ResultNames(second.out)) << second.out << second.err;
    EXPECT_EQ("-1", ResultValue(second.out, "@ReturnValue"));
    EXPECT_EQ("false", ResultValue(second.out, "@Success"));
    EXPECT_EQ("(none)", Record());
    EXPECT_NE(std::string::npos,
              hl_test::AgentLogText().find("Shutdown Task Handler: Power action initiated at " + initiatedAt + " failed"));
}

TEST_F(PowerTask, EachFormOfTheTaskReachesTheServiceAsItShould) {
    struct Case {
        const char* task;
        const char* success;
        const char* returnValue;
        const char* inProgress;
        // Only the request the service recorded is compared; "(none)" means the service was not
        // called for this case.
        std::string request;  // what the service recorded; "(none)" when it was not called
        bool record;
        const char* logged;
    } cases[] = {
        {"<task/>", "true", "1", "REBOOT", kDefaultRestart, true, "power action XML: \r\n<powerAction type='Restart'"},
        {"<shutdown type='wAkEoNlAn'/>", "true", "1", "(none)", "(none)", false,
         "Shutdown Task Handler: WOL operation completed successfully"},
        {"<shutdown terminateProcesses='True'/>", "false", "-1", "(none)", "(none)", false,
         "Shutdown Task Handler: Power action type is missing from task XML"},
        {"<shutdown type='Shutdown'/>", "true", "1", "(none)",
         "<powerAction type='Shutdown' forceAppToClose='False' onPendingReboot='False' />", false,
         "Shutdown Task Handler: Power action initiated successfully"},
        {"<shutdown type='Shutdown' terminateProcesses='True' restartIfRequired=''/>", "true", "1", "(none)",
         "<powerAction type='Shutdown' forceAppToClose='True' onPendingReboot='' />", false, nullptr},
        // A value is handed on as the task wrote it: quotes and ampersands stay escaped.
        {"<shutdown type='Shutdown' terminateProcesses=\"'x' &amp; y\"/>", "true", "1", "(none)",
         "<powerAction type='Shutdown' forceAppToClose='&apos;x&apos; &amp; y' onPendingReboot='False' />", false, nullptr},
        {"<shutdown type='Restart' terminateProcesses='False'><powerAction type=\"Shutdown\" forceAppToClose=\"True\" "
         "onPendingReboot=\"False\"/></shutdown>",
         "true", "1", "REBOOT", "<powerAction type=\"Shutdown\" forceAppToClose=\"True\" onPendingReboot=\"False\"/>", true,
         nullptr},
        {"<shutdown type='Logoff'/>", "false", "-1", "(none)", "(none)", false, "Shutdown Task Handler: Power action failed"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.task);
        // Each case gets its own GUID ("...4A10", "...4A11" and so on, the same length as kGuid),
        // so no record from an earlier case can be mistaken for this case's record.
        const std::string guid = "{6B1D4F0A-3C2E-4D5F-8A9B-0C1D2E3F4A" + std::to_string(10 + n++) + "}";
        // Clears what the previous case asked for, so ServiceRequest() reflects this case alone;
        // the result is ignored because the key may not exist.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kServiceRecord);
        hl_test::ProgramRun run = Run(c.task, guid);
        EXPECT_EQ(c.success, ResultValue(run.out, "@Success")) << run.out << run.err;
        EXPECT_EQ(c.returnValue, ResultValue(run.out, "@ReturnValue"));
        EXPECT_EQ(c.inProgress, ResultValue(run.out, "@InProgress"));
        EXPECT_EQ(c.request, ServiceRequest());
        EXPECT_EQ(c.record, Record(guid) != "(none)");
        // A null `logged` means the case checks no log line.
        if (c.logged) {
            EXPECT_NE(std::string::npos, hl_test::AgentLogText().find(c.logged)) << hl_test::AgentLogText();
        }
    }
}

// The fresh root has no run/reboot-required file, so the handler sees no pending reboot: it
// reports success and writes no record, no marker and no request.
TEST_F(PowerTask, NoPendingRebootIsSuccessWithNothingLeftBehind) {
    const std::string task = "<shutdown type='Restart' restartIfRequired='True'/>";
    hl_test::ProgramRun run = Run(task);
    EXPECT_EQ((std::vector<std::string>{"@ReturnValue", "@Success"}), ResultNames(run.out)) << run.out << run.err;
    EXPECT_EQ("true", ResultValue(run.out, "@Success"));
    EXPECT_EQ("1", ResultValue(run.out, "@ReturnValue"));
    EXPECT_EQ("(none)", Record());
    EXPECT_EQ("(none)", Marker());
    EXPECT_NE(std::string::npos, hl_test::AgentLogText().find(
                                     "Shutdown Task Handler: Power action succeeded, no pending reboot, no action required"));

    // Once a package asks for a reboot, the same task restarts.
    WriteRootFile("run/reboot-required", "*** System restart required ***\n");
    run = Run(task);
    EXPECT_EQ("REBOOT", ResultValue(run.out, "@InProgress")) << run.out << run.err;
    EXPECT_NE("(none)", Record());
    // The pending reboot turns the task's restartIfRequired='True' into onPendingReboot='True' in
    // the request.
    EXPECT_EQ("<powerAction type='Restart' forceAppToClose='False' onPendingReboot='True' />", ServiceRequest());
}

TEST_F(PowerTask, WithoutATaskGuidNothingReachesTheService) {
    for (const char* task : {"<shutdown type='Restart'/>", "<shutdown type='Shutdown'/>", "<task/>"}) {
        SCOPED_TRACE(task);
        // Every task form fails without a GUID, and the request checks show the service was never
        // called; the log is checked once after all three forms.
        hl_test::ProgramRun run = Run(task, "");
        EXPECT_EQ("false", ResultValue(run.out, "@Success")) << run.out << run.err;
        EXPECT_EQ("-1", ResultValue(run.out, "@ReturnValue"));
        EXPECT_EQ("(none)", ServiceRequest());
    }
    EXPECT_NE(std::string::npos, hl_test::AgentLogText().find("Shutdown Task Handler: Failed to get task GUID"));
}

TEST_F(PowerTask, RestartRecordsOlderThanThirtyDaysGoWithTheNextPowerTask) {
    // 721 hours is just past 30 days and 719 just inside it; "last Tuesday" is not a time, and the
    // lower-case name does not match the prefix exactly.
    const std::string old = LocalTimeText(721);
    SetRegistryText(kTaskManagement, "PowerActionInitiated_{old}", old);
    SetRegistryText(kTaskManagement, "PowerActionInitiated_{recent}", LocalTimeText(719));
    SetRegistryText(kTaskManagement, "PowerActionInitiated_{junk}", "last Tuesday");
    SetRegistryText(kTaskManagement, "poweractioninitiated_{other}", old);

    hl_test::ProgramRun run = Run("<shutdown type='Shutdown'/>");
    EXPECT_EQ("true", ResultValue(run.out, "@Success")) << run.out << run.err;
    // Only the expired, parseable record under the exact-case prefix is removed; the recent one,
    // the unparseable one and the lower-case one all stay.
    EXPECT_EQ("(none)", Record("{old}"));
    EXPECT_NE("(none)", Record("{recent}"));
    EXPECT_EQ("last Tuesday", Record("{junk}"));
    EXPECT_EQ(old, RegistryText(kTaskManagement, "poweractioninitiated_{other}"));
    const std::string log = hl_test::AgentLogText();
    const size_t line = log.find("Shutdown Task Handler: Old power action initiated at ");
    ASSERT_NE(std::string::npos, line) << log;
    // The first and last matches of the removal line fall at the same place, so exactly one old
    // record was reported removed; " was removed" is looked for only from that line on.
    EXPECT_EQ(line, log.rfind("Shutdown Task Handler: Old power action initiated at "));
    EXPECT_NE(std::string::npos, log.find(" was removed", line));
}

}  // namespace

TEST_F(PowerTask, WithoutThePowerServiceTheTaskFailsBeforeAnythingIsRecorded) {
    // Removing this class registration keeps the power service from being created, which has to
    // make the task fail before any record or marker is written.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{43043A36-0302-4375-8086-F7DD368DCADC}"));
    hl_test::ProgramRun run = Run("<shutdown type='Restart'/>");
    EXPECT_EQ((std::vector<std::string>{"@ReturnValue", "@Success"}), ResultNames(run.out)) << run.out << run.err;
    EXPECT_EQ("false", ResultValue(run.out, "@Success"));
    EXPECT_EQ("(none)", Record());
    EXPECT_EQ("(none)", Marker());
    const std::string log = hl_test::AgentLogText();
    EXPECT_NE(std::string::npos, log.find("Shutdown Task Handler: Failed to perform power action: \r\n<shutdown type='Restart'/>"))
        << log;
    EXPECT_NE(std::string::npos, log.find("COM error: ")) << log;
}
