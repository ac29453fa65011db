// `hearthline keys init`, `hearthline protect` and `hearthline run --json` on script tasks whose
// XML or password cannot be read, each as a program in a fresh machine-state root.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "test_root.h"

namespace {

using Outcome = hl_test::ProgramRun;

Outcome Hearthline(const std::vector<std::string>& args, const std::string& input = "") {
    return hl_test::RunProgram(HEARTHLINE_PROGRAM, args, hl_test::WriteRootFile("stdin", input));
}

std::string WriteTask(const std::string& content) { return hl_test::WriteRootFile("task.xml", content); }

std::string ScriptTask(const std::string& advanced) {
    return "<script><scriptText>echo hi</scriptText><scriptExtension>sh</scriptExtension>"
           "<scriptCommandLine>/bin/sh %s</scriptCommandLine>" + advanced + "</script>";
}

std::string Protect(const std::string& secret, bool legacy) {
    Outcome run = Hearthline(legacy ? std::vector<std::string>{"protect", "--legacy"} : std::vector<std::string>{"protect"},
                             secret + "\n");
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(std::string::npos, run.out.find(secret));
    return run.out.substr(0, run.out.find('\n'));
}

TEST(Credentials, KeysInitMakesOneStoreAndRefusesToReplaceIt) {
    Outcome first = Hearthline({"keys", "init"});
    ASSERT_EQ(0, first.exitCode) << first.err;
    std::string store = hl_test::ReadFile(hl_test::RootPath("var/lib/Tollan/Tollan Agent/keystore"));
    ASSERT_FALSE(store.empty());
    Outcome second = Hearthline({"keys", "init"});
    EXPECT_EQ(1, second.exitCode);
    EXPECT_NE(std::string::npos, second.err.find("already exists")) << second.err;
    EXPECT_EQ(store, hl_test::ReadFile(hl_test::RootPath("var/lib/Tollan/Tollan Agent/keystore")));

    EXPECT_EQ(64, Hearthline({"protect", "the-secret"}).exitCode) << "never from the command line";
}

TEST(Credentials, ProtectWithoutAStoreFailsClearly) {
    Outcome run = Hearthline({"protect"}, "secret\n");
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find("hearthline keys init")) << run.err;
    EXPECT_EQ("", run.out);
}

// A task whose password protect made reads well (its run then fails at the logon of the unknown
// user 'u'); a changed one is reported as a ScriptInitializationException.
TEST(Credentials, RunReadsProtectedPasswordsAndReportsTasksItCannotRead) {
    ASSERT_EQ(0, Hearthline({"register"}).exitCode);
    ASSERT_EQ(0, Hearthline({"keys", "init"}).exitCode);
    const std::string secret = "pa55-w\xC3\xB6rd";
    const std::string current = Protect(secret, false), legacy = Protect(secret, true);
    ASSERT_NE(current, legacy);

    const std::string readWell = "{\"name\": \"@ExceptionType\", \"type\": \"System.String\", "
                                 "\"value\": \"ScriptImpersonationException\"}";
    for (const std::string& advanced : {"<scriptAdvanced username='u' password_80='" + current + "'/>",
                                        "<scriptAdvanced username='u' password='" + legacy + "' encryption='7.0'/>",
                                        "<scriptAdvanced username='u' password='" + current + "' encryption='7.0'/>"}) {
        Outcome run = Hearthline({"run", "--json", WriteTask(ScriptTask(advanced))});
        EXPECT_NE(std::string::npos, run.out.find(readWell)) << advanced << run.out << run.err;
    }

    std::string tampered = current;
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    struct Case {
        std::string task;
        const char* description;
    } cases[] = {
        {"<script><scriptText>echo", "ScriptInitializationException exception, error: CZvrException exception"},
        {"<script><scriptExtension>sh</scriptExtension><scriptCommandLine>x</scriptCommandLine></script>",
         "Invalid pointer"},
        {ScriptTask("<scriptAdvanced username='u' password_80='" + tampered + "'/>"),
         "Failed to run task as specific user, the credentails are invalid"},
        {ScriptTask("<scriptAdvanced username='u' password='%%%' />"),
         "Failed to run task as specific user, the credentails are invalid"},
    };
    for (const Case& c : cases) {
        Outcome run = Hearthline({"run", "--json", WriteTask(c.task)});
        EXPECT_EQ(1, run.exitCode) << c.task << run.err;  // the task failed
        EXPECT_NE(std::string::npos, run.out.find("\"hresult\": \"0x00000000\"")) << run.out;
        EXPECT_NE(std::string::npos,
                  run.out.find("{\"name\": \"@Success\", \"type\": \"System.Boolean\", \"value\": false}, "
                               "{\"name\": \"@ReturnValue\", \"type\": \"System.Int32\", \"value\": -1}, "
                               "{\"name\": \"@ExceptionType\", \"type\": \"System.String\", "
                               "\"value\": \"ScriptInitializationException\"}, "
                               "{\"name\": \"@Exception\", \"type\": \"System.String\", "
                               "\"value\": \"ScriptInitializationException exception, error: "))
            << run.out;
        EXPECT_NE(std::string::npos, run.out.find(c.description)) << run.out;
    }

    std::string log = hl_test::ReadFile(hl_test::RootPath("var/lib/Tollan/Tollan Agent/Logs/Agent.log"));
    EXPECT_NE(std::string::npos, log.find("DecryptBase64String failed to decrypt data")) << log;
    EXPECT_EQ(std::string::npos, log.find("pa55")) << "no secret in the log";
}

}  // namespace
