// `hearthline register`, `run`, `unregister` and `reg` as programs in a fresh machine-state root,
// with the module built beside them.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "result_json.h"
#include "test_root.h"

namespace {

using Outcome = hl_test::ProgramRun;

// Runs hearthline with args, standard input from the file stdinPath (or /dev/null).
Outcome Hearthline(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null") {
    // Every run goes through hl_test::RunProgram with the program path fixed at build time as
    // HEARTHLINE_PROGRAM. stdinPath defaults to /dev/null, so a command that reads standard input
    // gets end of input at once.
    return hl_test::RunProgram(HEARTHLINE_PROGRAM, args, stdinPath);
}

// Returns the path of the written file, which the tests then hand to `run` or use as standard
// input.
std::string WriteFile(const std::string& name, const std::string& content) { return hl_test::WriteRootFile(name, content); }

std::string ProgramFolder() {
    std::string program = HEARTHLINE_PROGRAM;
    // Cuts the program path at its last slash, so "/build/bin/hearthline" gives "/build/bin".
    // Register is expected to record this folder as InstallDir. With no slash, rfind yields npos
    // and substr(0, npos) returns the whole path.
    return program.substr(0, program.rfind('/'));
}

// The exact line `run --json` prints when the script handler runs the echo script: HRESULT zero,
// @Success true, @ReturnValue 0, with a trailing newline.
constexpr char kScriptRan[] =
    "{\"hresult\": \"0x00000000\", \"results\": [{\"name\": \"@Success\", \"type\": \"System.Boolean\", \"value\": true}, "
    "{\"name\": \"@ReturnValue\", \"type\": \"System.Int32\", \"value\": 0}]}\n";
// A task without "/shutdown" is a restart to the power handler; below a relocated root the power
// service only records it.
constexpr char kRestartInitiated[] =
    "{\"hresult\": \"0x00000000\", \"results\": [{\"name\": \"@InProgress\", \"type\": \"System.String\", \"value\": \"REBOOT\"}, "
    "{\"name\": \"@ReturnValue\", \"type\": \"System.Int32\", \"value\": 1}, "
    "{\"name\": \"@Success\", \"type\": \"System.Boolean\", \"value\": true}]}\n";

TEST(HearthlineModule, RegisterThenRunEachHandlerUntilItsWorkArrives) {
    // ASSERT stops the test here, because an unregistered run exits 2 (see the next test) and
    // every later expectation would fail with it.
    Outcome reg = Hearthline({"register"});
    ASSERT_EQ(0, reg.exitCode) << reg.err;
    Outcome installDir = Hearthline({"reg", "query", "HKLM\\SOFTWARE\\Zenvar\\Zenvar Agent", "InstallDir"});
    // `reg query` prints name, type and data separated by four spaces; the test looks for the line
    // naming this program's own folder.
    EXPECT_NE(std::string::npos, installDir.out.find("InstallDir    REG_SZ    " + ProgramFolder() + "\n"));

    // An XML declaration and a comment come before the root element, so the task reader must skip
    // both. The root element script is what picks the script handler when no --handler is given.
    std::string script = WriteFile("script.xml", "<?xml version=\"1.0\"?>\n<!-- a task -->\n<script><scriptText>echo hi</scriptText>"
                                                  "<scriptExtension>sh</scriptExtension><scriptCommandLine>/bin/sh \"%s\"</scriptCommandLine></script>");
    Outcome run = Hearthline({"run", "--json", script});
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(kScriptRan, run.out);
    // "-" as TASKFILE reads the task from standard input, here fed from the same file. --quiet
    // must not change the JSON on standard output.
    Outcome fromStdin = Hearthline({"run", "--json", "--quiet", "-"}, script);
    EXPECT_EQ(0, fromStdin.exitCode);
    EXPECT_EQ(kScriptRan, fromStdin.out);

    // Handlers are named three ways: short names, a GUID in braces and dotted names. Each
    // non-short name must land in the same branch below as its short form.
    const char* handlers[] = {"script",
                              "service",
                              "power",
                              "webservice",
                              "{BF3009BD-3C87-44DF-BC88-F2434A0EF35F}",
                              "Zenvar.ServiceControlTask.Agent",
                              "Zenvar.WebServiceTaskHandler.1"};
    for (const char* handler : handlers) {
        // Every handler gets the same script task plus one --input pair and a task GUID; the
        // handler name alone decides which branch below applies.
        Outcome byName = Hearthline({"run", "--json", "--handler", handler, "--input", "a=b", "--task-guid",
                                     "{0C8C998C-49EC-481F-8805-CAF5D1749738}", script});
        const bool scriptHandler = std::string(handler) == "script";
        // The web service handler runs any task and reports in its results that a script task is
        // not one of its own.
        if (std::string(handler).find("ebService") != std::string::npos || std::string(handler) == "webservice") {
            // Exit 1 marks a task that ran but failed. The other tests use 2 for a handler that
            // cannot be created and 64 for a usage error.
            EXPECT_EQ(1, byName.exitCode) << handler << ": " << byName.err;
            EXPECT_NE(std::string::npos, byName.out.find("Cannot find node '/agentXml/Service/ServiceHeader'")) << byName.out;
            EXPECT_NE(std::string::npos, byName.out.find("{\"name\": \"@Success\", \"type\": \"System.Boolean\", \"value\": false}"))
                << byName.out;
            continue;
        }
        // The service handler finds no service to control in a script task: a failed task, whatever
        // this machine's service manager answers.
        if (std::string(handler) == "service" || std::string(handler) == "Zenvar.ServiceControlTask.Agent") {
            // Only @Success is checked, since the rest of the output may depend on the machine's
            // service manager.
            EXPECT_EQ(1, byName.exitCode) << handler << ": " << byName.err;
            EXPECT_EQ("false", hl_test::ResultValue(byName.out, "@Success")) << byName.out;
            continue;
        }
        // The power handler's short name and its GUID. The script task carries no "/shutdown", so
        // both print kRestartInitiated.
        const bool powerHandler = std::string(handler) == "power" || std::string(handler) == "{BF3009BD-3C87-44DF-BC88-F2434A0EF35F}";
        EXPECT_EQ(0, byName.exitCode) << handler << ": " << byName.err;
        EXPECT_EQ(scriptHandler ? kScriptRan : kRestartInitiated, byName.out) << handler;
        // Fails if any handler other than script or power gets here; a new name added to the list
        // needs its own branch above.
        EXPECT_TRUE(scriptHandler || powerHandler) << handler;
    }
    // Without --json, each result prints as one "name = value" line, in the same order as in the
    // JSON.
    Outcome plain = Hearthline({"run", script});
    EXPECT_EQ(0, plain.exitCode);
    EXPECT_EQ("@Success = true\n@ReturnValue = 0\n", plain.out);
}

TEST(HearthlineModule, RunWithoutRegistrationAndAfterUnregisterCannotCreateTheHandler) {
    std::string task = WriteFile("power.xml", "<shutdown type='Restart'/>");
    // Before any register, run cannot create the handler for the shutdown task. It exits 2 with an
    // error HRESULT and an empty results list, and stderr points to `hearthline register`.
    Outcome before = Hearthline({"run", "--json", task});
    EXPECT_EQ(2, before.exitCode);
    EXPECT_EQ("{\"hresult\": \"0x80040154\", \"results\": []}\n", before.out);
    EXPECT_NE(std::string::npos, before.err.find("hearthline register"));

    ASSERT_EQ(0, Hearthline({"register"}).exitCode);
    // Register followed by unregister must leave the same state as never registering, as the
    // checks below require.
    ASSERT_EQ(0, Hearthline({"unregister"}).exitCode);
    Outcome after = Hearthline({"run", "--json", task});
    EXPECT_EQ(2, after.exitCode);
    EXPECT_EQ("{\"hresult\": \"0x80040154\", \"results\": []}\n", after.out);
    // Exit 1 from `reg query` means the value is absent.
    EXPECT_EQ(1, Hearthline({"reg", "query", "HKLM\\SOFTWARE\\Zenvar\\Zenvar Agent", "InstallDir"}).exitCode)
        << "the install folder goes with the registration";
}

// Unregistering one copy of the agent (a build tree) leaves the install folder that another copy
// (the installed package) registered.
TEST(HearthlineModule, UnregisterLeavesAnotherCopysInstallFolder) {
    ASSERT_EQ(0, Hearthline({"register"}).exitCode);
    const char* other = "/usr/lib/x86_64-linux-gnu/hearthline";
    // After register, InstallDir is overwritten so it no longer names this build's folder;
    // unregister must then leave it untouched.
    ASSERT_EQ(0, Hearthline({"reg", "set", "HKLM\\SOFTWARE\\Zenvar\\Zenvar Agent", "InstallDir", "REG_SZ", other}).exitCode);
    ASSERT_EQ(0, Hearthline({"unregister"}).exitCode);
    Outcome installDir = Hearthline({"reg", "query", "HKLM\\SOFTWARE\\Zenvar\\Zenvar Agent", "InstallDir"});
    EXPECT_NE(std::string::npos, installDir.out.find(std::string("InstallDir    REG_SZ    ") + other + "\n")) << installDir.out;
}

TEST(HearthlineReg, ValuesRoundTripThroughSetQueryExportDeleteAndImport) {
    const std::string key = "HKCU\\Software\\Hearthline Test";
    // data is what `reg set` takes and shown is what `reg query` prints back. They differ where
    // the tool normalises: DWORD 0x2A prints as 0x2a, QWORD 4294967296 prints as 0x100000000, and
    // binary 00ff10 prints upper-cased.
    struct Case {
        const char* name;
        const char* type;
        const char* data;
        const char* shown;
    } cases[] = {
        {"Text", "REG_SZ", "gr\xC3\xBC\xC3\x9F dich", "gr\xC3\xBC\xC3\x9F dich"},
        {"Count", "REG_DWORD", "0x2A", "0x2a"},
        {"Big", "REG_QWORD", "4294967296", "0x100000000"},
        {"Bytes", "REG_BINARY", "00ff10", "00FF10"},
        {"List", "REG_MULTI_SZ", "one\\0two", "one\\0two"},
        {"@", "REG_EXPAND_SZ", "%HOME%/x", "%HOME%/x"},
    };
    for (const Case& c : cases) ASSERT_EQ(0, Hearthline({"reg", "set", key, c.name, c.type, c.data}).exitCode) << c.name;
    std::string file = hl_test::RootPath("export.reg");
    // Export takes the long hive name HKEY_CURRENT_USER while set used HKCU; the file must carry
    // the section header in the long form.
    ASSERT_EQ(0, Hearthline({"reg", "export", "HKEY_CURRENT_USER\\Software\\Hearthline Test", file}).exitCode);
    EXPECT_NE(std::string::npos, hl_test::ReadFile(file).find("[HKEY_CURRENT_USER\\Software\\Hearthline Test]"));
    ASSERT_EQ(0, Hearthline({"reg", "delete", key}).exitCode);
    // Exit 1 after deleting the key shows that the values queried below come back from the import,
    // not from what was left behind.
    EXPECT_EQ(1, Hearthline({"reg", "query", key}).exitCode);
    ASSERT_EQ(0, Hearthline({"reg", "import", file}).exitCode);
    for (const Case& c : cases) {
        Outcome q = Hearthline({"reg", "query", key, c.name});
        ASSERT_EQ(0, q.exitCode) << c.name << q.err;
        // The value named "@" is the key's default value, which query lists as "(Default)".
        std::string name = std::string(c.name) == "@" ? "(Default)" : c.name;
        // Query output is the key on its own line, then each value indented four spaces, with
        // name, type and data separated by four spaces.
        EXPECT_EQ(key + "\n    " + name + "    " + c.type + "    " + c.shown + "\n", q.out) << c.name;
    }
    // Deleting one value must remove only that value and leave its siblings.
    ASSERT_EQ(0, Hearthline({"reg", "delete", key, "Count"}).exitCode);
    EXPECT_EQ(1, Hearthline({"reg", "query", key, "Count"}).exitCode);
    EXPECT_EQ(0, Hearthline({"reg", "query", key, "Text"}).exitCode);
}

TEST(HearthlineCommands, UsageErrorsExit64WithOneLineNamingTheProblem) {
    // A root element no handler claims, for the "no handler for the root element" case.
    std::string task = WriteFile("task.xml", "<unknownRoot/>");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"register", "--module"}, "hearthline register: --module needs a path"},
        {{"register", "extra"}, "hearthline register: unexpected argument 'extra'"},
        {{"unregister", "--bogus"}, "hearthline unregister: unknown option '--bogus'"},
        {{"run"}, "hearthline run: no TASKFILE"},
        {{"run", task, task}, "hearthline run: more than one TASKFILE"},
        {{"run", "--handler"}, "hearthline run: --handler needs a value"},
        {{"run", "--handler", "nosuch.progid", task}, "hearthline run: unknown handler 'nosuch.progid'"},
        {{"run", "--handler", "{not-a-guid}", task}, "hearthline run: unknown handler '{not-a-guid}'"},
        {{"run", task}, "hearthline run: no handler for the root element 'unknownRoot'"},
        {{"run", "--input", "novalue", task}, "hearthline run: --input needs NAME=VALUE, not 'novalue'"},
        {{"run", "--task-guid", "123", task}, "hearthline run: --task-guid needs a GUID in braces, not '123'"},
        {{"run", "--stop-after", "-5", task}, "hearthline run: --stop-after needs milliseconds, not '-5'"},
        {{"run", "--frob", task}, "hearthline run: unknown option '--frob'"},
        {{"run", hl_test::RootPath("missing.xml")}, "hearthline run: cannot read the task file"},
        {{"reg"}, "hearthline reg: no operation"},
        {{"reg", "frob"}, "hearthline reg: unknown operation 'frob'"},
        {{"reg", "query", "HKXX\\Software"}, "hearthline reg: 'HKXX\\Software' is no registry key"},
        {{"reg", "set", "HKCU\\X", "n", "REG_WHAT", "1"}, "hearthline reg: unknown value type 'REG_WHAT'"},
        {{"reg", "set", "HKCU\\X", "n", "REG_DWORD", "4294967296"}, "hearthline reg: '4294967296' is no REG_DWORD number"},
        {{"reg", "set", "HKCU\\X", "n", "REG_BINARY", "abc"}, "hearthline reg: REG_BINARY data needs pairs"},
        {{"reg", "set", "HKCU\\X", "n"}, "hearthline reg: set needs KEY NAME TYPE DATA"},
        {{"reg", "delete", "HKCU"}, "hearthline reg: a whole hive cannot be deleted"},
        {{"reg", "export", "HKCU"}, "hearthline reg: export needs KEY and FILE"},
    };
    for (const Case& c : cases) {
        Outcome o = Hearthline(c.args);
        EXPECT_EQ(64, o.exitCode) << c.message;
        // rfind(message, 0) == 0 holds only when stderr begins with the message.
        EXPECT_EQ(0u, o.err.rfind(c.message, 0)) << "stderr: " << o.err;
        // Exactly one newline means the error stays on a single line.
        EXPECT_EQ(1, std::count(o.err.begin(), o.err.end(), '\n')) << o.err;
    }
}

TEST(HearthlineCommands, EachCommandExplainsItself) {
    for (const char* command : {"register", "unregister", "run", "reg"}) {
        Outcome o = Hearthline({command, "--help"});
        EXPECT_EQ(0, o.exitCode) << command;
        // find at position 0 means each command's help begins with "usage: hearthline " and the
        // command name.
        EXPECT_EQ(0u, o.out.rfind(std::string("usage: hearthline ") + command, 0)) << o.out;
    }
    Outcome all = Hearthline({"--help"});
    for (const char* command : {"register", "unregister", "run", "reg"})
        EXPECT_NE(std::string::npos, all.out.find(std::string("  ") + command + " ")) << command;
}

}  // namespace
