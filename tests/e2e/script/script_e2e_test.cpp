// Script tasks run by `hearthline run --json`, each in a fresh machine-state root: success rules on
// real exit codes, collected output (bytes that are no text included), a missing interpreter, a
// command that cannot start, a stop (also of a proxy held stopped before it connects), child
// processes, named and logged-on users, the script file's encoding, and the script folder gone
// after the run.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_user.h"
#include "../../../platform/sessions/tests/utmp_login.h"
#include "hl/strings.h"
#include "machine_settings.h"
#include "process_watch.h"
#include "program_run.h"
#include "result_json.h"
#include "run_results.h"
#include "test_root.h"
#include "win32/registry.h"

namespace {

namespace fs = std::filesystem;
using Outcome = hl_test::ProgramRun;

// `limitMs` of -1 is passed through unchanged; the proxy test gives a positive limit and then
// reads run.timedOut.
Outcome Hearthline(const std::vector<std::string>& args, const std::string& input = "", int limitMs = -1) {
    return hl_test::RunProgram(HEARTHLINE_PROGRAM, args, hl_test::WriteRootFile("stdin", input), limitMs);
}

// The script text goes into the XML as it is, so a script must write its own &gt;, &lt; and &amp;,
// as the tests below do; the extension defaults to sh.
std::string Task(const std::string& script, const std::string& commandLine, const std::string& advanced,
                 const std::string& extension = "sh") {
    return "<script><scriptText>" + script + "</scriptText><scriptExtension>" + extension +
           "</scriptExtension><scriptCommandLine>" + commandLine + "</scriptCommandLine>" + advanced + "</script>";
}

using hl_test::ResultNames;
using hl_test::ResultValue;

// Writes each UTF-16 code unit low byte first, e.g. U+00F6 (0x00F6) becomes the bytes F6 00; the
// ps1 cases prepend FF FE to this.
std::string Utf16Le(const std::u16string& text) {
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

std::string TempExecutables() { return hl_test::RootPath("var/lib/Tollan/Tollan Agent/TempExecutables"); }

// Counts the entries under TempExecutables, each run's script folder among them; a missing folder
// counts as zero, so both "never made" and "removed" pass the checks that expect none.
size_t ScriptFoldersLeft() {
    if (!fs::exists(TempExecutables())) return 0;
    return static_cast<size_t>(std::distance(fs::directory_iterator(TempExecutables()), fs::directory_iterator()));
}

// Gives -1 for an empty file, i.e. the process never wrote its pid; std::stol throws on text that
// is not a number.
pid_t ReadPid(const std::string& path) {
    std::string text = hl_test::ReadFile(path);
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// The ASSERT returns only from this helper, so a failed severity change is recorded but the
// calling test goes on.
void SetLogSeverity(DWORD mask) { ASSERT_EQ(ERROR_SUCCESS, hl_test::SetLogSeverity(mask)); }

class ScriptTask : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, Hearthline({"register"}).exitCode); }
    // `options` go between --json and the task path, e.g. {"--stop-after", "2500"}.
    static Outcome Run(const std::string& task, std::vector<std::string> options = {}, int limitMs = -1) {
        std::vector<std::string> args{"run", "--json"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(hl_test::WriteRootFile("task.xml", task));
        return Hearthline(args, "", limitMs);
    }
};

TEST_F(ScriptTask, SuccessRulesOnRealExitCodes) {
    struct Case {
        const char* script;
        const char* advanced;
        const char* success;
        const char* returnValue;
    } cases[] = {
        {"exit 0", "", "true", "0"},
        {"exit 1", "", "false", "1"},
        {"exit 194", "<scriptAdvanced useReturnCodeToSucceed='true' returnCodeToSucceed='0,194'/>", "true", "194"},
        {"exit 0", "<scriptAdvanced useReturnCodeToSucceed='true' returnCodeToSucceed='0,194'/>", "true", "0"},
        {"exit 1", "<scriptAdvanced useReturnCodeToSucceed='true' returnCodeToSucceed='0,194'/>", "false", "1"},
        {"exit 194", "<scriptAdvanced returnCodeToSucceed='0,194'/>", "false", "194"},
        {"exit 5", "<scriptAdvanced useReturnCodeToSucceed='true' anyReturnCodeToSucceed='true'/>", "true", "5"},
    };
    for (const Case& c : cases) {
        Outcome run = Run(Task(c.script, "/bin/sh \"!s\"", c.advanced));
        SCOPED_TRACE(std::string(c.script) + " " + c.advanced + "\n" + run.out + run.err);
        // The whole output is compared exactly, including the order of the results, the single
        // line and the trailing newline.
        EXPECT_EQ("{\"hresult\": \"0x00000000\", \"results\": [{\"name\": \"@Success\", \"type\": \"System.Boolean\", \"value\": " +
                      std::string(c.success) + "}, {\"name\": \"@ReturnValue\", \"type\": \"System.Int32\", \"value\": " +
                      c.returnValue + "}]}\n",
                  run.out);
        // The program's exit code mirrors @Success: 0 for success, 1 otherwise.
        EXPECT_EQ(std::string(c.success) == "true" ? 0 : 1, run.exitCode);
        EXPECT_EQ(0u, ScriptFoldersLeft());
    }
}

TEST_F(ScriptTask, CollectedOutputArrivesSeparatelyAndWhole) {
    // After the XML is read, &gt;&amp;2 becomes >&2. Each stream gets one MiB of a single letter,
    // and the lone echo ends the o's with a newline while "end" follows the e's directly.
    const std::string script =
        "echo 'out line'; echo 'err line' &gt;&amp;2; echo 'gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC \xF0\x9F\x98\x80'; head -c 1048576 /dev/zero | tr '\\0' o; "
        "head -c 1048576 /dev/zero | tr '\\0' e &gt;&amp;2; echo; echo end &gt;&amp;2";
    Outcome off = Run(Task(script, "/bin/sh \"!s\"", ""));
    EXPECT_EQ((std::vector<std::string>{"@Success", "@ReturnValue"}), ResultNames(off.out)) << off.out.substr(0, 300);
    EXPECT_EQ("true", ResultValue(off.out, "@Success"));

    Outcome on = Run(Task(script, "/bin/sh \"!s\"", "<scriptAdvanced collectOutput='true'/>"));
    // With collection on, both streams are reported separately, stdout first, and each arrives
    // whole.
    EXPECT_EQ((std::vector<std::string>{"@Success", "@ReturnValue", "ScriptOutput", "ScriptErrorOutput"}), ResultNames(on.out))
        << on.out.substr(0, 300) << on.err;
    EXPECT_EQ("out line\ngr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80\n" + std::string(1048576, 'o') + "\n",
              ResultValue(on.out, "ScriptOutput"));
    EXPECT_EQ("err line\n" + std::string(1048576, 'e') + "end\n", ResultValue(on.out, "ScriptErrorOutput"));
    EXPECT_EQ(0, on.exitCode);

    // Nothing on standard error: only the output is written.
    Outcome quiet = Run(Task("echo only", "/bin/sh \"!s\"", "<scriptAdvanced collectOutput='TRUE'/>"));
    EXPECT_EQ((std::vector<std::string>{"@Success", "@ReturnValue", "ScriptOutput"}), ResultNames(quiet.out)) << quiet.out;
    EXPECT_EQ("only\n", ResultValue(quiet.out, "ScriptOutput"));
    EXPECT_EQ(0u, ScriptFoldersLeft());
}

// Collected text keeps every character where the proxy cuts the output into messages (a character
// across the first message's end), in outputs of several megabytes, narrow (below U+0100) and wide
// alike, and ends at its first NUL.
TEST_F(ScriptTask, CollectedTextSurvivesMessageEdgesLengthAndNuls) {
    // The 4095 a's put the three-byte character at bytes 4095 to 4097 of the output. Then
    // 3,000,000 x's and a two-byte character with a newline go to stdout, and 2,500,000 y's and
    // the same two-byte character go to stderr.
    const std::string script =
        "awk 'BEGIN { s = sprintf(\"%4095s\", \"\"); gsub(/ /, \"a\", s); printf \"%s\\342\\202\\254\", s }'; "
        "head -c 3000000 /dev/zero | tr '\\0' x; printf '\\303\\251\\n'; "
        "head -c 2500000 /dev/zero | tr '\\0' y &gt;&amp;2; printf '\\303\\251' &gt;&amp;2";
    Outcome big = Run(Task(script, "/bin/sh \"!s\"", "<scriptAdvanced collectOutput='true'/>"));
    EXPECT_EQ("true", ResultValue(big.out, "@Success")) << big.out.substr(0, 300) << big.err;
    EXPECT_EQ(std::string(4095, 'a') + "\xE2\x82\xAC" + std::string(3000000, 'x') + "\xC3\xA9\n",
              ResultValue(big.out, "ScriptOutput"));
    EXPECT_EQ(std::string(2500000, 'y') + "\xC3\xA9", ResultValue(big.out, "ScriptErrorOutput"));

    // Stdout is "first", a NUL and "second", and becomes "first"; stderr starts with a NUL, so it
    // collects nothing and ScriptErrorOutput is left out of the results.
    Outcome nuls = Run(Task("printf 'first\\000second'; printf '\\000x' &gt;&amp;2", "/bin/sh \"!s\"",
                            "<scriptAdvanced collectOutput='true'/>"));
    EXPECT_EQ((std::vector<std::string>{"@Success", "@ReturnValue", "ScriptOutput"}), ResultNames(nuls.out)) << nuls.out;
    EXPECT_EQ("first", ResultValue(nuls.out, "ScriptOutput"));
    EXPECT_EQ(0u, ScriptFoldersLeft());
}

TEST_F(ScriptTask, AMissingInterpreterIsReportedWithAndWithoutCollection) {
    for (const char* advanced : {"", "<scriptAdvanced collectOutput='true'/>"}) {
        // The interpreter path does not exist; the check is the same whether output is collected
        // or not.
        Outcome run = Run(Task("echo never", "/nonexistent/interpreter \"!s\"", advanced));
        SCOPED_TRACE(std::string(advanced) + "\n" + run.out + run.err);
        EXPECT_EQ((std::vector<std::string>{"@Success", "@ReturnValue", "@ExceptionType", "@Exception"}), ResultNames(run.out));
        EXPECT_EQ("false", ResultValue(run.out, "@Success"));
        EXPECT_EQ("-1", ResultValue(run.out, "@ReturnValue"));
        EXPECT_EQ("ScriptInterpreterNotFoundException", ResultValue(run.out, "@ExceptionType"));
        // rfind(prefix, 0) == 0 is a starts-with test: the message must begin with the exception
        // name.
        EXPECT_EQ(0u, ResultValue(run.out, "@Exception").rfind("ScriptInterpreterNotFoundException exception, error: ", 0));
        EXPECT_EQ(1, run.exitCode);
        EXPECT_EQ(0u, ScriptFoldersLeft());
    }
}

TEST_F(ScriptTask, AStopEndsTheScriptAndRemovesItsFolder) {
    const std::string pidFile = hl_test::RootPath("script.pid");
    // exec makes the sleep take over the shell's pid, so the pid written is the process the stop
    // must end; --stop-after 2500 stops the task after 2.5 seconds.
    Outcome run = Run(Task("echo $$ &gt; " + pidFile + "; exec sleep 60", "/bin/sh \"!s\"", ""), {"--stop-after", "2500"});
    EXPECT_EQ("false", ResultValue(run.out, "@Success")) << run.out << run.err;
    EXPECT_EQ("-1", ResultValue(run.out, "@ReturnValue"));
    EXPECT_EQ("TaskStoppedException", ResultValue(run.out, "@ExceptionType"));
    EXPECT_EQ(0u, ResultValue(run.out, "@Exception").rfind("CZvrWin32ExecuteStoppedException exception, error: ", 0)) << run.out;
    const pid_t script = ReadPid(pidFile);
    ASSERT_GT(script, 0) << "the script ran";
    const bool ended = hl_test::EndsWithinAMinute(script);
    // The process is killed here if the stop did not end it, so a failing case does not leave a
    // sleep behind.
    if (!ended) hl_test::Kill(script);
    EXPECT_TRUE(ended) << "the script's process was ended";
    EXPECT_EQ(0u, ScriptFoldersLeft());
}

// The task's user may stop the proxy before it has connected its pipes; the task's Stop still ends
// the wait, the proxy goes and so does the folder.
TEST_F(ScriptTask, AStopEndsTheWaitForAProxyThatNeverConnects) {
    const std::string pidFile = hl_test::RootPath("proxy.pid");
    const std::string agent = hl_test::RootPath("agent");
    ASSERT_EQ(0, mkdir(agent.c_str(), 0755));
    // This file is written directly rather than inside a task, so its > is plain; the proxy writes
    // its pid, then stops itself with SIGSTOP and never connects its pipes.
    const std::string proxy =
        hl_test::WriteRootFile("agent/QamAgentDesktop.exe", "#!/bin/sh\necho $$ > " + pidFile + "\nkill -STOP $$\n");
    ASSERT_EQ(0, chmod(proxy.c_str(), 0755));
    // The run will look for the proxy in this folder rather than in a real install.
    hl_test::SetInstallDir(agent);

    const auto started = std::chrono::steady_clock::now();
    // The stop comes at 300 ms, and the whole run is given 5000 ms; going past that sets
    // run.timedOut.
    Outcome run = Run(Task("echo never", "/bin/sh \"!s\"", "<scriptAdvanced collectOutput='true'/>"),
                      {"--stop-after", "300"}, 5000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("the stopped task ended after %lld ms\n", static_cast<long long>(took.count()));
    const pid_t stopped = ReadPid(pidFile);
    // Gone is judged before any assertion, and a proxy still running is killed, so a failed check
    // does not leave a stopped process behind.
    const bool proxyGone = stopped > 0 && !hl_test::Running(stopped);
    if (stopped > 0 && !proxyGone) hl_test::Kill(stopped);

    EXPECT_FALSE(run.timedOut) << "the task did not end within five seconds of its start";
    EXPECT_EQ("false", ResultValue(run.out, "@Success")) << run.out << run.err;
    EXPECT_EQ("-1", ResultValue(run.out, "@ReturnValue"));
    EXPECT_EQ("TaskStoppedException", ResultValue(run.out, "@ExceptionType"));
    EXPECT_EQ(0u, ResultValue(run.out, "@Exception").rfind("CZvrWin32ExecuteStoppedException exception, error: ", 0)) << run.out;
    ASSERT_GT(stopped, 0) << "the proxy ran";
    EXPECT_TRUE(proxyGone) << "the stopped proxy was ended";
    EXPECT_EQ(0u, ScriptFoldersLeft());
}

TEST_F(ScriptTask, ChildProcessesEndWithTheScriptOnlyWhenAsked) {
    const std::string childFile = hl_test::RootPath("child.pid");
    // The child's standard streams go to /dev/null, so it holds none of the run's pipes and the
    // script can end at once; $! is the child's pid.
    const std::string script = "sleep 60 &lt;/dev/null &gt;/dev/null 2&gt;&amp;1 &amp; echo $! &gt; " + childFile;
    Outcome killing = Run(Task(script, "/bin/sh \"!s\"", "<scriptAdvanced killChildProcesses='true'/>"));
    EXPECT_EQ("true", ResultValue(killing.out, "@Success")) << killing.out << killing.err;
    const pid_t ended = ReadPid(childFile);
    ASSERT_GT(ended, 0);
    const bool killed = hl_test::EndsWithinAMinute(ended);
    if (!killed) hl_test::Kill(ended);
    EXPECT_TRUE(killed);

    Outcome leaving = Run(Task(script, "/bin/sh \"!s\"", ""));
    EXPECT_EQ("true", ResultValue(leaving.out, "@Success")) << leaving.out << leaving.err;
    const pid_t lives = ReadPid(childFile);
    ASSERT_GT(lives, 0);
    // A different pid proves the second run started its own child rather than finding the first
    // one still alive.
    ASSERT_NE(ended, lives);
    EXPECT_TRUE(hl_test::Running(lives)) << "the child lives on";
    // The child that was left running is killed here, so it does not outlive the test.
    hl_test::Kill(lives);
    EXPECT_TRUE(hl_test::EndsWithinAMinute(lives));
}

// A real user with its password protected by the agent's key store; null when it cannot be had.
std::unique_ptr<security_test::TestUser> ProtectedUser(std::string* blob) {
    // The user passes through the test's root to its script folder, as through a machine's /var.
    EXPECT_EQ(0, chmod(hl_test::CurrentRoot().c_str(), 0711));
    // The password whose start, "Run-As-Me", must never appear in the agent log.
    const std::string password = "Run-As-Me-9";
    std::unique_ptr<security_test::TestUser> user = security_test::TestUser::Create(password);
    // EXPECT rather than ASSERT, because this helper returns a value; failures are recorded, and
    // the caller's ASSERT_TRUE catches a null user.
    EXPECT_EQ(0, Hearthline({"keys", "init"}).exitCode);
    Outcome protect = Hearthline({"protect"}, password + "\n");
    EXPECT_EQ(0, protect.exitCode) << protect.err;
    *blob = protect.out.substr(0, protect.out.find('\n'));
    return user;
}

std::string AsUser(const security_test::TestUser& user, const std::string& blob, const std::string& more = "") {
    // `more` adds attributes to the same element, e.g. collectOutput='true'.
    return "<scriptAdvanced username='.\\" + user.name() + "' password_80='" + blob + "' " + more + "/>";
}

// The script runs as the user and leaves a file of its own in its folder; the folder still goes.
TEST_F(ScriptTask, ASpecificUserRunsTheScriptWithItsProtectedPassword) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "users and logons need root";
    std::string blob;
    std::unique_ptr<security_test::TestUser> user = ProtectedUser(&blob);
    ASSERT_TRUE(user);
    const std::string drop = hl_test::RootPath("drop");
    // mkdir's mode is reduced by the umask, so chmod sets 01777 exactly: every user can create
    // files there, but only the owner can remove them.
    ASSERT_EQ(0, mkdir(drop.c_str(), 01777));
    ASSERT_EQ(0, chmod(drop.c_str(), 01777));

    // The script records its user name in drop/who, then moves to its own folder and creates a
    // file there, so the folder holds a file owned by the user when it has to be removed.
    Outcome run = Run(Task("id -un &gt; " + drop + "/who; cd \"$(dirname \"$0\")\" &amp;&amp; touch mine", "/bin/sh \"!s\"",
                           AsUser(*user, blob)));
    EXPECT_EQ("true", ResultValue(run.out, "@Success")) << run.out << run.err;
    EXPECT_EQ(user->name() + "\n", hl_test::ReadFile(drop + "/who"));
    struct stat st {};
    ASSERT_EQ(0, stat((drop + "/who").c_str(), &st));
    // The file's owner proves the process really ran as the user, beyond the name it printed.
    EXPECT_EQ(user->uid(), st.st_uid);
    EXPECT_EQ(0u, ScriptFoldersLeft()) << "the folder goes, with what the user made in it";
    EXPECT_EQ(std::string::npos, hl_test::ReadFile(hl_test::RootPath("var/lib/Tollan/Tollan Agent/Logs/Agent.log")).find("Run-As-Me"));
}

// The output proxy runs as the user and still finds the run's pipes: a process started as a user
// keeps the machine-state root of the process that started it.
TEST_F(ScriptTask, ASpecificUsersOutputIsCollected) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "users and logons need root";
    std::string blob;
    std::unique_ptr<security_test::TestUser> user = ProtectedUser(&blob);
    ASSERT_TRUE(user);
    Outcome run = Run(Task("id -un", "/bin/sh \"!s\"", AsUser(*user, blob, "collectOutput='true'")));
    EXPECT_EQ("true", ResultValue(run.out, "@Success")) << run.out << run.err;
    EXPECT_EQ(user->name() + "\n", ResultValue(run.out, "ScriptOutput")) << run.out;
    EXPECT_EQ(0u, ScriptFoldersLeft());
}

// The user is logged on: a process of its own leads a session of its own, with its login in utmp.
class UserLogin {
public:
    // The child starts a session of its own and sets the group before the user, since after setuid
    // it could no longer change its group; it then waits for signals until it is killed, while the
    // parent adds a utmp login naming the child's pid.
    UserLogin(const security_test::TestUser& user, const std::string& line) {
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            if (setgid(user.gid()) != 0 || setuid(user.uid()) != 0) _exit(1);
            for (;;) pause();
        }
        EXPECT_GT(pid_, 0);
        sessions_test::UtmpLogin::Append(user.name(), line, USER_PROCESS, pid_);
    }
    // Kills the child and reaps it, so no login process outlives the object.
    ~UserLogin() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    UserLogin(const UserLogin&) = delete;
    UserLogin& operator=(const UserLogin&) = delete;

private:
    pid_t pid_ = -1;
};

TEST_F(ScriptTask, TheLoggedOnUserRunsTheScript) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "users and logins need root";
    ASSERT_EQ(0, chmod(hl_test::CurrentRoot().c_str(), 0711));
    std::unique_ptr<security_test::TestUser> user = security_test::TestUser::Create("Logged-On-3");
    ASSERT_TRUE(user);
    // The login lasts until the end of the test, covering the whole run.
    UserLogin login(*user, "tty1");
    const std::string drop = hl_test::RootPath("drop");
    ASSERT_EQ(0, mkdir(drop.c_str(), 01777));
    ASSERT_EQ(0, chmod(drop.c_str(), 01777));

    Outcome run = Run(Task("id -un &gt; " + drop + "/who; cd \"$(dirname \"$0\")\" &amp;&amp; touch mine", "/bin/sh \"!s\"",
                           "<scriptAdvanced runAs='LoggedOnUser'/>"));
    EXPECT_EQ("true", ResultValue(run.out, "@Success")) << run.out << run.err;
    EXPECT_EQ(user->name() + "\n", hl_test::ReadFile(drop + "/who"));
    EXPECT_EQ(0u, ScriptFoldersLeft());
}

TEST_F(ScriptTask, NobodyLoggedOnFailsTwice) {
    // Every severity is on, so the informational retry line gets written and can be searched.
    SetLogSeverity(0xFF);
    Outcome run = Run(Task("exit 0", "/bin/sh \"!s\"", "<scriptAdvanced runAs='LoggedOnUser'/>"));
    EXPECT_EQ("false", ResultValue(run.out, "@Success")) << run.out << run.err;
    EXPECT_EQ("ScriptImpersonationException", ResultValue(run.out, "@ExceptionType"));
    EXPECT_NE(std::string::npos, ResultValue(run.out, "@Exception").find("No logged on user found on any session")) << run.out;
    const std::string log = hl_test::ReadFile(hl_test::RootPath("var/lib/Tollan/Tollan Agent/Logs/Agent.log"));
    const size_t first = log.find("CScriptTaskHandler::ExecuteScript(): CZvrWin32ImpersonationException exception, "
                                  "error: No logged on user found on any session");
    const size_t retry = log.find("ExecuteScript(): Impersonation failed... retrying after 500 ms delay");
    EXPECT_NE(std::string::npos, first) << log;
    EXPECT_NE(std::string::npos, retry) << log;
    // The failure is logged before the retry line, so the run tries again after the first failure
    // rather than giving up.
    EXPECT_LT(first, retry);
    EXPECT_EQ(0u, ScriptFoldersLeft());
}

TEST_F(ScriptTask, TheScriptFileIsEncodedByItsExtension) {
    const std::string copy = hl_test::RootPath("copy");
    struct Case {
        const char* extension;
        std::string bytes;
    } cases[] = {
        {"ps1", "\xFF\xFE" + Utf16Le(u"Write-Host \u00f6\nexit")},
        {"PS1", "\xFF\xFE" + Utf16Le(u"Write-Host \u00f6\nexit")},
        {"sh", "Write-Host \xC3\xB6\nexit"},
    };
    for (const Case& c : cases) {
        // cp copies the saved script byte for byte over the same file each case, so the comparison
        // sees what was written to disk.
        Outcome run = Run(Task("Write-Host \xC3\xB6\r\nexit", "/bin/cp \"!s\" " + copy, "", c.extension));
        EXPECT_EQ("true", ResultValue(run.out, "@Success")) << run.out << run.err;
        EXPECT_EQ(c.bytes, hl_test::ReadFile(copy)) << c.extension;
        EXPECT_EQ(0u, ScriptFoldersLeft());
    }
}

// Bytes that make no character become U+FFFD, one per byte, whether a message or the output ends
// inside them; what comes around them is kept.
TEST_F(ScriptTask, BytesThatMakeNoCharacterBecomeReplacementCharacters) {
    // The UTF-8 bytes EF BF BD of U+FFFD.
    const std::string replacement = "\xEF\xBF\xBD";
    // The proxy sends the first write up to its last lead byte, so the first message ends inside
    // the run that the next one makes invalid; the last write's unfinished character ends the output.
    const std::string script =
        "printf 'a\\342\\202\\342'; sleep 0.3; printf '\\202\\254 rest\\n'; sleep 0.3; printf 'end\\342\\202'";
    Outcome run = Run(Task(script, "/bin/sh \"!s\"", "<scriptAdvanced collectOutput='true'/>"));
    EXPECT_EQ("true", ResultValue(run.out, "@Success")) << run.out << run.err;
    // 'a' is kept; the first E2 82 meets a second E2 and becomes two replacement characters; that
    // E2 with the next message's 82 AC forms one valid character; the trailing E2 82 becomes two
    // more.
    EXPECT_EQ("a" + replacement + replacement + "\xE2\x82\xAC rest\nend" + replacement + replacement,
              ResultValue(run.out, "ScriptOutput"))
        << run.out;
    EXPECT_EQ(0u, ScriptFoldersLeft());
}

// A command that cannot start is the same failure whether its output is collected or not, and no
// success rule turns it into a success.
TEST_F(ScriptTask, ACommandThatCannotStartFailsTheSameWithAndWithoutCollection) {
    // The file has a #! line but mode 0644, so it exists and cannot be executed.
    const std::string plain = hl_test::WriteRootFile("plain", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(0, chmod(plain.c_str(), 0644));
    struct Case {
        const char* name;
        std::string commandLine;
        const char* reason;
    } cases[] = {
        {"a script without a #! line run directly", "\"!s\"", "OS error: %1 is not a valid Win32 application."},
        {"a file that is not executable", plain + " \"!s\"", "OS error: Access is denied."},
    };
    for (const Case& c : cases) {
        std::vector<Outcome> runs;
        for (const char* collect : {"false", "true"}) {
            // anyReturnCodeToSucceed is set in every run, so @Success false shows that a process
            // that never started is not counted as a return code.
            runs.push_back(Run(Task("echo never", c.commandLine,
                                    "<scriptAdvanced collectOutput='" + std::string(collect) +
                                        "' useReturnCodeToSucceed='true' anyReturnCodeToSucceed='true'/>")));
            const Outcome& run = runs.back();
            SCOPED_TRACE(std::string(c.name) + ", collected: " + collect + "\n" + run.out + run.err);
            EXPECT_EQ((std::vector<std::string>{"@Success", "@ReturnValue", "@ExceptionType", "@Exception"}), ResultNames(run.out));
            EXPECT_EQ("false", ResultValue(run.out, "@Success"));
            EXPECT_EQ("-1", ResultValue(run.out, "@ReturnValue"));
            EXPECT_EQ("ScriptExecutionException", ResultValue(run.out, "@ExceptionType"));
            EXPECT_NE(std::string::npos, ResultValue(run.out, "@Exception").find("Unable to create new process"));
            EXPECT_NE(std::string::npos, ResultValue(run.out, "@Exception").find(c.reason));
            EXPECT_EQ(1, run.exitCode);
            EXPECT_EQ(0u, ScriptFoldersLeft());
        }
        // Both collection modes must give byte-identical output for the same command.
        EXPECT_EQ(runs[0].out, runs[1].out) << c.name;
    }
}

TEST_F(ScriptTask, AScriptThatCannotBeWrittenLeavesItsFolder) {
    // The extension "sh/x" puts a slash in the script's file name, so saving the script fails
    // after its folder was made.
    Outcome run = Run(Task("exit 0", "/bin/sh \"!s\"", "", "sh/x"));
    EXPECT_EQ("ScriptExecutionException", ResultValue(run.out, "@ExceptionType")) << run.out << run.err;
    EXPECT_NE(std::string::npos, ResultValue(run.out, "@Exception").find("ScriptWriteException exception, error: ")) << run.out;
    EXPECT_NE(std::string::npos, ResultValue(run.out, "@Exception").find("Unable to save script task file to '" + TempExecutables()))
        << run.out;
    // Here the folder is expected to stay behind, unlike every other case, where it is removed.
    EXPECT_EQ(1u, ScriptFoldersLeft());
}

}  // namespace
