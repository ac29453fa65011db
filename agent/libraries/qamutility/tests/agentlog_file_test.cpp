// The agent log writing real files below a fresh machine-state root, configured through the real
// registry and environment.
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agentlog_fixture.h"
#include "child_run.h"
#include "syslog_capture.h"
#include "agentlog_folder.h"
#include "agentlog_object.h"
#include "qamutility/agentlog.h"
#include "win32/sync.h"

namespace {

using agentlog_test::DefaultLogFile;
using agentlog_test::DefaultLogFolder;
using agentlog_test::Events;
using agentlog_test::ScopedEnvironment;
namespace fs = std::filesystem;

// Sorted names of the folder's entries; a missing folder gives an empty list, because the error
// code ends the iteration.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Record text that starts with its number and is padded with 'x' to the given length, e.g.
// Numbered(3, 12) is "record 3 xxx".
std::u16string Numbered(int n, size_t length) {
    std::u16string text = hl::Utf8ToUtf16("record " + std::to_string(n) + " ");
    text.resize(length, u'x');
    return text;
}

// A missing file counts as size 0, so measuring before the first write does not fail.
uintmax_t SizeOf(const std::string& path) {
    std::error_code ec;
    uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

class AgentLogFile : public ::testing::Test {
protected:
    // Tests that configure the log write HKLM, which needs root.
    void RequireRoot() {
        // Skips the test rather than failing it when not run as root.
        if (!hl_test::IsRoot()) GTEST_SKIP() << "writing HKLM needs root";
    }
};

TEST_F(AgentLogFile, WritesOneRecordPerCallWithTheWritersIdentity) {
    qam::AgentLog log;
    log.Write(LOG_SEVERITY_INFORMATION, u"CScriptTaskHandler", u"first");
    log.Write(LOG_SEVERITY_ERROR, u"zw32lib", u"second\nline");

    std::string raw = hl_test::ReadFile(DefaultLogFile());
    // Without a header record, each record is preceded by CRLF, so the file begins with a line
    // break before the first event.
    EXPECT_EQ(0u, raw.find("\r\n<event date='"));
    std::vector<agentlog_test::Event> events = Events(DefaultLogFile());
    ASSERT_EQ(2u, events.size());
    // Severity is written as its number: information as 4, error as 1.
    EXPECT_EQ("4", events[0].severity);
    EXPECT_EQ("CScriptTaskHandler", events[0].source);
    EXPECT_EQ("first", events[0].text);
    EXPECT_EQ("1", events[1].severity);
    // A line feed inside the text is written as CRLF.
    EXPECT_EQ("second\r\nline", events[1].text);
    for (const auto& e : events) {
        // Two-digit fields, a four-digit year, milliseconds padded with four zeros to seven
        // digits, then the offset from UTC.
        EXPECT_THAT(e.date,
                    ::testing::MatchesRegex("[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}0000 "
                                            "[-+][0-9]{2}:[0-9]{2}"));
        EXPECT_EQ(hl::Utf16ToUtf8(qam::ExecutableFileName()), e.process);
        EXPECT_EQ(hl::Utf16ToUtf8(qam::ExecutableFileName()), e.module);  // linked into the program
        EXPECT_EQ(hl::Utf16ToUtf8(qam::PhysicalDnsHostName()), e.hostName);
        EXPECT_EQ(std::to_string(GetCurrentProcessId()), e.pid);
        EXPECT_EQ(std::to_string(GetCurrentThreadId()), e.thread);
        EXPECT_LT(std::stoul(e.tickCount), 0x80000000ul);
    }
}

TEST_F(AgentLogFile, NothingIsWrittenWithoutMessageOrSource) {
    qam::AgentLog log;
    log.Write(LOG_SEVERITY_ERROR, u"src", u"");
    log.Write(LOG_SEVERITY_ERROR, u"src", nullptr);
    log.Write(LOG_SEVERITY_ERROR, nullptr, u"no source");
    // An empty or null text, or a null source, writes no record and does not even create the file.
    EXPECT_FALSE(fs::exists(DefaultLogFile()));
}

TEST_F(AgentLogFile, SeverityMaskAndModeBitsDecideWhatIsWritten) {
    RequireRoot();
    // Each case sets the registry mask and the inherited flags, writes one record and gives the
    // severity expected in the file, or null for none. Only the mask's low byte counts, so 0x107
    // acts as 7. Flags 00000008 let trace through under mask 7 but keep verbose out. Severity 0 is
    // written as 1 and 200 as 32. Flag bits 0x00100000, 0x00200000 and 0x02000000 turn records
    // into trace, turn errors into information and silence them. Flags are parsed with "%08X", so
    // a non-hex value means no flags.
    struct Case {
        DWORD registrySeverity;
        const char16_t* flags;  // the inherited flags variable, or null
        DWORD severity;
        const char* written;  // the severity written, or null for nothing
    } cases[] = {
        {7, nullptr, LOG_SEVERITY_TRACE, nullptr},
        {7, nullptr, LOG_SEVERITY_INFORMATION, "4"},
        {7, u"00000008", LOG_SEVERITY_TRACE, "8"},
        {7, u"00000008", LOG_SEVERITY_VERBOSE, nullptr},
        {0x107, nullptr, LOG_SEVERITY_TRACE, nullptr},  // only the low byte counts
        {0xFF, nullptr, 0, "1"},
        {0xFF, nullptr, 200, "32"},
        {7, u"00100000", LOG_SEVERITY_ERROR, nullptr},  // every record becomes trace
        {0xFF, u"00100000", LOG_SEVERITY_ERROR, "8"},
        {7, u"00200000", LOG_SEVERITY_ERROR, "4"},               // errors become information
        {7, u"02000000", LOG_SEVERITY_ERROR, nullptr},           // silent
        {7, nullptr, LOG_SEVERITY_ERROR | 0x02000000, nullptr},  // silent by the write's own bits
        {7, u"G0000008", LOG_SEVERITY_TRACE, nullptr},           // not a "%08X" value: no flags
        {7, u" 0x00008 ", LOG_SEVERITY_TRACE, "8"},              // read as swscanf reads "%08X"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "severity mask " << c.registrySeverity << ", flags "
                     << (c.flags ? hl::Utf16ToUtf8(c.flags) : "none") << ", severity " << c.severity);
        // Both settings are in place before the log object is built, since it reads them then and
        // caches them.
        agentlog_test::SetLogDword(u"Severity", c.registrySeverity);
        ScopedEnvironment flags(qam::kLogFlagsVariable, c.flags);
        std::error_code ec;
        // Each case starts without a file, so only its own record is counted.
        fs::remove(DefaultLogFile(), ec);
        qam::AgentLog log;
        log.Write(c.severity, u"src", u"text");
        std::vector<agentlog_test::Event> events;
        // A case that writes nothing leaves no file, so the file is read only when it exists.
        if (fs::exists(DefaultLogFile())) events = Events(DefaultLogFile());
        if (c.written) {
            ASSERT_EQ(1u, events.size());
            EXPECT_EQ(c.written, events[0].severity);
        } else {
            EXPECT_TRUE(events.empty());
        }
    }
}

TEST_F(AgentLogFile, ChildProcessWithoutSeverityFollowsTheInheritedFlags) {
    // With the child marker "OK", only the inherited severity byte 1 (error) counts and the
    // warning is dropped. With no marker or another value, the default mask 7 keeps both records.
    struct Case {
        const char16_t* marker;
        const char* written;  // the severities of the records written, in order
    } cases[] = {
        {u"OK", "1"},    // only the inherited severity byte (1) counts
        {nullptr, "12"},  // not marked: the default mask 7
        {u"NO", "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker ? hl::Utf16ToUtf8(c.marker) : "no marker");
        ScopedEnvironment marker(qam::kChildProcessMarkerVariable, c.marker);
        ScopedEnvironment flags(qam::kLogFlagsVariable, u"00000001");
        std::error_code ec;
        fs::remove(DefaultLogFile(), ec);
        qam::AgentLog log;
        log.Write(LOG_SEVERITY_ERROR, u"src", u"error");
        log.Write(LOG_SEVERITY_WARNING, u"src", u"warning");
        std::string severities;
        // Severities are concatenated in file order, so "12" means an error and then a warning.
        for (const auto& e : Events(DefaultLogFile())) severities += e.severity;
        EXPECT_EQ(c.written, severities);
    }
}

TEST_F(AgentLogFile, FullFileIsRenamedToTheFirstFreeNumber) {
    fs::create_directories(DefaultLogFolder());
    // The file is already over the size limit, so the first write must rotate it.
    std::string full(101 * 1024, 'f');
    std::ofstream(DefaultLogFile(), std::ios::binary) << full;
    // Agent1.log is taken, so the full file must go to Agent2.log, the first free number, and
    // Agent1.log stays untouched.
    std::ofstream(DefaultLogFolder() + "/Agent1.log") << "older";

    qam::AgentLog log;
    log.Write(LOG_SEVERITY_WARNING, u"src", u"after rotation");

    EXPECT_EQ((std::vector<std::string>{"Agent.log", "Agent1.log", "Agent2.log"}), FilesIn(DefaultLogFolder()));
    EXPECT_EQ(full, hl_test::ReadFile(DefaultLogFolder() + "/Agent2.log"));
    EXPECT_EQ("older", hl_test::ReadFile(DefaultLogFolder() + "/Agent1.log"));
    std::vector<agentlog_test::Event> events = Events(DefaultLogFile());
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("after rotation", events[0].text);
}

TEST_F(AgentLogFile, SizeAndCountLimitsHaveMinimums) {
    RequireRoot();
    agentlog_test::SetLogDword(u"MaxSize", 5);   // taken as 10 KB
    agentlog_test::SetLogDword(u"MaxFiles", 1);  // taken as 2 files
    qam::AgentLog log;
    // Sixty records of about 1000 characters are roughly 60 KB, many times the 10 KB limit, so
    // rotation happens repeatedly while at most two files may exist.
    const size_t recordText = 1000;
    uintmax_t largest = 0;
    for (int i = 0; i < 60; ++i) {
        log.Write(LOG_SEVERITY_ERROR, u"src", Numbered(i, recordText).c_str());
        largest = std::max(largest, SizeOf(DefaultLogFile()));
        // Checked after every write, so even a short-lived third file fails the test.
        ASSERT_LE(FilesIn(DefaultLogFolder()).size(), 2u);
    }
    EXPECT_EQ((std::vector<std::string>{"Agent.log", "Agent1.log"}), FilesIn(DefaultLogFolder()));
    // A file grows past 10 KB by at most the record that crossed the line, never to 100 KB.
    EXPECT_GT(largest, 10u * 1024);
    // Twice the text length leaves room for the crossing record's markup as well as its text.
    EXPECT_LT(largest, 10u * 1024 + 2 * recordText);
    std::vector<agentlog_test::Event> kept = Events(DefaultLogFolder() + "/Agent1.log");
    std::vector<agentlog_test::Event> current = Events(DefaultLogFile());
    ASSERT_FALSE(current.empty());
    // The newest record is the last one in the current file.
    EXPECT_EQ(hl::Utf16ToUtf8(Numbered(59, recordText)), current.back().text);
    EXPECT_FALSE(kept.empty());
}

TEST_F(AgentLogFile, RotationWorksInAFolderWithADotInItsName) {
    RequireRoot();
    std::string folder = hl_test::RootPath("logs.d");
    agentlog_test::SetLogString(u"FilePath", folder);
    agentlog_test::SetLogDword(u"MaxSize", 10);
    qam::AgentLog log;
    // With a 10 KB limit, 45 records of 1000 characters force several rotations, which leaves at
    // least four files.
    for (int i = 0; i < 45; ++i) log.Write(LOG_SEVERITY_ERROR, u"src", Numbered(i, 1000).c_str());

    std::vector<std::string> files = FilesIn(folder);
    ASSERT_GE(files.size(), 4u);
    EXPECT_EQ("Agent.log", files[0]);
    EXPECT_EQ("Agent1.log", files[1]);
    std::vector<std::string> texts;
    for (const std::string& name : files)
        for (const auto& e : Events(folder + "/" + name)) texts.push_back(e.text);
    std::sort(texts.begin(), texts.end());
    std::vector<std::string> want;
    for (int i = 0; i < 45; ++i) want.push_back(hl::Utf16ToUtf8(Numbered(i, 1000)));
    std::sort(want.begin(), want.end());
    // Sorting both lists compares the records as a set, whichever file each one landed in.
    EXPECT_EQ(want, texts);  // every record kept, none twice
}

TEST_F(AgentLogFile, NewFileStartsWithTheHeaderRecord) {
    RequireRoot();
    agentlog_test::SetLogFileHeader("Zenvar Agent 9.1 on this computer");
    qam::AgentLog log;
    log.Write(LOG_SEVERITY_INFORMATION, u"src", u"first");
    log.Write(LOG_SEVERITY_INFORMATION, u"src", u"second");

    // Unlike a file without a header, this one starts directly with an event, with no leading line
    // break.
    EXPECT_EQ(0u, hl_test::ReadFile(DefaultLogFile()).find("<event date='"));
    std::vector<agentlog_test::Event> events = Events(DefaultLogFile());
    ASSERT_EQ(3u, events.size());
    // The header is a record of its own, with source "Log File Start" and severity 32, dated the
    // same as the first record written.
    EXPECT_EQ("Log File Start", events[0].source);
    EXPECT_EQ("32", events[0].severity);
    EXPECT_EQ("Zenvar Agent 9.1 on this computer", events[0].text);
    EXPECT_EQ(events[1].date, events[0].date);
    EXPECT_EQ("first", events[1].text);
    EXPECT_EQ("second", events[2].text);
}

TEST_F(AgentLogFile, GenerationChangeMakesTheNextRecordReReadTheSettings) {
    RequireRoot();
    agentlog_test::SetLogDword(u"Severity", 7);
    qam::AgentLog log;
    agentlog_test::SetLogDword(u"Severity", LOG_SEVERITY_TRACE);
    // The settings were read when the log was built, so the trace-only mask does not apply yet and
    // this record stays filtered.
    log.Write(LOG_SEVERITY_TRACE, u"src", u"still filtered: the settings are cached");

    // The shared generation counter is opened by name; incrementing it makes the next write
    // re-read the settings.
    HANDLE section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, qam::kConfigurationGenerationName);
    ASSERT_NE(nullptr, section);
    auto* generation = static_cast<LONG*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
    ASSERT_NE(nullptr, generation);
    ++*generation;
    log.Write(LOG_SEVERITY_TRACE, u"src", u"written after the change");
    // The re-read mask now allows only trace, so information is dropped.
    log.Write(LOG_SEVERITY_INFORMATION, u"src", u"now filtered");
    UnmapViewOfFile(generation);
    CloseHandle(section);

    std::vector<agentlog_test::Event> events = Events(DefaultLogFile());
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("written after the change", events[0].text);
}

TEST_F(AgentLogFile, FolderOverrideVariableWinsOverEverything) {
    std::string folder = hl_test::RootPath("elsewhere/logs");
    // The override ends in a separator, and the expected paths show it is not doubled.
    ScopedEnvironment override(qam::kLogFolderOverrideVariable, hl::Utf8ToUtf16(folder + "/").c_str());
    qam::AgentLog log;
    EXPECT_EQ(hl::Utf8ToUtf16(folder + "/Agent.log"), log.LogFilePath());
    // Rotated files are found through a wildcard in place of the number.
    EXPECT_EQ(hl::Utf8ToUtf16(folder + "/Agent*.log"), log.RotationPattern());
    log.Write(LOG_SEVERITY_ERROR, u"src", u"here");
    EXPECT_EQ(1u, Events(folder + "/Agent.log").size());
}

TEST_F(AgentLogFile, OnlyTheAgentServiceResetsOrCreatesTheFolders) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "the agent service runs as LocalSystem (root)";
    std::string existing = hl_test::RootPath("existing"), created = hl_test::RootPath("new/logs");
    fs::create_directories(existing);
    // The existing folder starts as owner-only, so write permission for others afterwards shows
    // its permissions were reset.
    fs::permissions(existing, fs::perms::owner_all);
    qam::LogSecurity security;
    security.Build(false);

    // With this process name the folder is not created.
    qam::PrepareLogFolder(hl::Utf8ToUtf16(hl_test::RootPath("other")), u"hearthline", security);
    EXPECT_FALSE(fs::exists(hl_test::RootPath("other")));

    // With these process names the existing folder is reset and the missing one is created, each
    // with a "Low" subfolder.
    qam::PrepareLogFolder(hl::Utf8ToUtf16(existing), u"CinderAgent.EXE", security);
    qam::PrepareLogFolder(hl::Utf8ToUtf16(created), u"rarizuvared.exe", security);
    for (const std::string& folder : {existing, created}) {
        SCOPED_TRACE(folder);
        // Users may add records to the folder, as the descriptor grants them.
        EXPECT_NE(fs::perms::none, fs::status(folder).permissions() & fs::perms::others_write);
        EXPECT_TRUE(fs::is_directory(folder + "/Low"));
    }
}

TEST_F(AgentLogFile, ConsoleAndInstallLogOutputsFollowTheModeBits) {
    qam::AgentLog log;
    ::testing::internal::CaptureStdout();
    // The two mode bits also send the record to standard output and to the install log, besides
    // the log file.
    log.Write(LOG_SEVERITY_INFORMATION | 0x04000000 | 0x01000000, u"src", u"to every output");
    // The console line holds the severity label, the source, an empty field and the text,
    // separated by tabs and ending in CRLF.
    EXPECT_EQ(" INFO\tsrc\t\tto every output\r\n", ::testing::internal::GetCapturedStdout());

    std::string installLog =
        hl_test::ReadFile(hl_test::RootPath("var/lib/Tollan/Tollan Agent/InstallLogs/QAMHUBC.log"));
    EXPECT_THAT(installLog, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                                    "P:[0-9]+ +T:[0-9]+ + INFO src: to every output\r\n"));
    EXPECT_EQ(1u, Events(DefaultLogFile()).size());
}

TEST_F(AgentLogFile, EventTracingModeTracesEachRecordInsteadOfFilingIt) {
    RequireRoot();  // the system log is caught in a mount namespace of its own
    // Event tracing is switched on through the environment, and the inherited flags are cleared so
    // they cannot filter anything.
    ScopedEnvironment tracing(qam::kEventTracingVariable, u"1");
    ScopedEnvironment flags(qam::kLogFlagsVariable, nullptr);
    std::u16string handedDown;
    hl_test::CapturedSyslog caught = hl_test::CaptureSyslog([] {
        qam::AgentLog log;
        log.Write(LOG_SEVERITY_ERROR, u"src", u"traced, not filed");
        log.Write(LOG_SEVERITY_VERBOSE, u"other", u"every severity is traced");
        log.Write(LOG_SEVERITY_WARNING, nullptr, u"without a source");
        // Tracing mode is handed to child processes as flags 08000000; the exit code reports
        // whether that happened.
        return qam::ReadEnvironment(qam::kLogFlagsVariable, 8) == u"08000000" ? 0 : 10;  // handed to children
    });
    ASSERT_EQ("", caught.failure);
    EXPECT_EQ(0, caught.exitCode);
    ASSERT_EQ(3u, caught.messages.size());
    // Syslog priorities are facility user (8) plus the level. Error 3 gives <11>, verbose maps to
    // debug 7 for <15>, and warning 4 gives <12>. A null source is written as NULL.
    const struct {
        const char* priority;
        const char* text;
    } expected[] = {
        {"<11>", ": src: traced, not filed"},
        {"<15>", ": other: every severity is traced"},
        {"<12>", ": NULL: without a source"},
    };
    for (size_t i = 0; i < 3; ++i) {
        const std::string& m = caught.messages[i];
        EXPECT_EQ(0u, m.rfind(expected[i].priority, 0)) << m;
        EXPECT_THAT(m, ::testing::EndsWith(expected[i].text));
    }
    // Nothing was filed, so the log folder was never created.
    EXPECT_FALSE(fs::exists(DefaultLogFolder()));
}

// The system call a thread of this process is blocked in, or -1 while it runs.
long BlockedIn(DWORD thread) {
    // The file's first field is the call number, or the word "running", which fails to parse and
    // gives -1.
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    if (!(in >> number)) return -1;
    return number;
}

// Waits at most ten seconds for the thread to block in one of the calls.
bool AwaitBlockedIn(const std::atomic<DWORD>& thread, std::initializer_list<long> calls) {
    // Polls every millisecond for 10000 rounds; a zero id means the thread has not started yet.
    for (int waited = 0; waited < 10000; ++waited, Sleep(1)) {
        DWORD id = thread.load();
        if (id && std::find(calls.begin(), calls.end(), BlockedIn(id)) != calls.end()) return true;
    }
    return false;
}

TEST_F(AgentLogFile, TeardownWaitsForAWriterAndStopsLaterWrites) {
    qam::AgentLog log;
    // Another agent process holds the machine-wide log mutex until told to let go.
    hl_test::Signal holding, letGo;
    // The holder is a separate process, so the two sides compete for the mutex the way two agent
    // processes would.
    hl_test::Child holder([&] {
        HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, qam::kAgentLogMutexName);
        if (!mutex || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 10;
        holding.Raise();
        if (!letGo.Await()) return 11;
        return ReleaseMutex(mutex) ? 0 : 12;
    });
    const bool held = holding.Await();

    std::atomic<DWORD> writerId{0}, teardownId{0};
    std::thread writer([&] {
        writerId = GetCurrentThreadId();
        log.Write(LOG_SEVERITY_ERROR, u"src", u"in flight when teardown began");
    });
    // The writer is inside its write, waiting for the other process's turn to end.
    const bool writerWaits = held && AwaitBlockedIn(writerId, {SYS_flock});
    std::string fileWhenTeardownEnded = "(teardown did not run)";
    std::thread teardown([&] {
        teardownId = GetCurrentThreadId();
        // Without a waiting writer there is nothing to test, so teardown is skipped and the
        // assertions below report why.
        if (!writerWaits) return;
        log.Teardown();
        fileWhenTeardownEnded = hl_test::ReadFile(DefaultLogFile());
    });
    // Seeing teardown asleep shows that it waits for the writer rather than returning at once.
    const bool teardownWaits = writerWaits && AwaitBlockedIn(teardownId, {SYS_nanosleep, SYS_clock_nanosleep});
    // Only now is the other process released, so the writer and then teardown can finish.
    letGo.Raise();
    writer.join();
    teardown.join();
    EXPECT_EQ(0, holder.Wait());
    ASSERT_TRUE(held) << "the other process could not take the log mutex";
    ASSERT_TRUE(writerWaits) << "the writer never waited for the log mutex";
    ASSERT_TRUE(teardownWaits) << "teardown did not wait for the writer";
    // Teardown ended only once the writer had written its record.
    EXPECT_THAT(fileWhenTeardownEnded, ::testing::HasSubstr("in flight when teardown began"));

    // After teardown, writes are dropped, so the file holds only the record that was in flight.
    log.Write(LOG_SEVERITY_ERROR, u"src", u"after teardown");
    std::vector<agentlog_test::Event> events = Events(DefaultLogFile());
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("in flight when teardown began", events[0].text);
}

}  // namespace
