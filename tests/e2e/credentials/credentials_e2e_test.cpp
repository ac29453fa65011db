// `hearthline keys init`, `hearthline protect` and `hearthline run --json` on script tasks whose
// XML or password cannot be read, each as a program in a fresh machine-state root.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "test_root.h"
#include "test_user.h"

namespace {

using Outcome = hl_test::ProgramRun;

// Runs the program under test with `args`, always giving it a standard input: `input` is written
// to the root's stdin file first, so the default empty string means an empty input rather than
// none.
Outcome Hearthline(const std::vector<std::string>& args, const std::string& input = "") {
    return hl_test::RunProgram(HEARTHLINE_PROGRAM, args, hl_test::WriteRootFile("stdin", input));
}

// Every task goes to the same root file, so each call replaces the task the previous run read;
// runs are sequential, so no two runs share one file at the same time.
std::string WriteTask(const std::string& content) { return hl_test::WriteRootFile("task.xml", content); }

// Builds a minimal shell task around `advanced`, which is spliced in just before the closing tag
// and may be empty or a scriptAdvanced element; the command line hands the saved script to /bin/sh
// through the "!s" placeholder.
std::string ScriptTask(const std::string& advanced) {
    return "<script><scriptText>echo hi</scriptText><scriptExtension>sh</scriptExtension>"
           "<scriptCommandLine>/bin/sh \"!s\"</scriptCommandLine>" + advanced + "</script>";
}

// The secret reaches protect only on standard input, and the check that it never appears in the
// output runs before the blob is taken as the first output line; `legacy` adds --legacy, whose
// blob the runs below send with encryption='7.0'.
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
    // The store's bytes are read before the second init, so the comparison at the end proves the
    // refused init left the file exactly as the first one wrote it.
    std::string store = hl_test::ReadFile(hl_test::RootPath("var/lib/Tollan/Tollan Agent/keystore"));
    ASSERT_FALSE(store.empty());
    Outcome second = Hearthline({"keys", "init"});
    EXPECT_EQ(1, second.exitCode);
    EXPECT_NE(std::string::npos, second.err.find("already exists")) << second.err;
    EXPECT_EQ(store, hl_test::ReadFile(hl_test::RootPath("var/lib/Tollan/Tollan Agent/keystore")));

    // A secret given as an argument is refused with exit code 64, the same code a usage error
    // gets, whatever the argument holds.
    EXPECT_EQ(64, Hearthline({"protect", "the-secret"}).exitCode) << "never from the command line";
}

TEST(Credentials, ProtectWithoutAStoreFailsClearly) {
    // This root never ran keys init, so protect has no store: exit 1, the hint naming the init
    // command on stderr, and no blob on stdout.
    Outcome run = Hearthline({"protect"}, "secret\n");
    EXPECT_EQ(1, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find("hearthline keys init")) << run.err;
    EXPECT_EQ("", run.out);
}

// A password protect made reads back exactly, in each of its forms: the logon of a real user with
// that password succeeds and the script runs, while the same password with one character more is
// refused at the logon. A changed blob is reported as a ScriptInitializationException.
TEST(Credentials, RunReadsProtectedPasswordsAndReportsTasksItCannotRead) {
    ASSERT_EQ(0, Hearthline({"register"}).exitCode);
    ASSERT_EQ(0, Hearthline({"keys", "init"}).exitCode);
    // The secret carries multi-byte UTF-8, so the protect and decrypt round trip is tested on
    // bytes outside ASCII, not just on letters and digits.
    const std::string secret = "pa55-w\xC3\xB6rd";
    // The user passes through the test's root to its script folder, as through a machine's /var.
    ASSERT_EQ(0, chmod(hl_test::CurrentRoot().c_str(), 0711));
    std::unique_ptr<security_test::TestUser> user = security_test::TestUser::Create(secret);
    ASSERT_TRUE(user);
    // Both forms of the same secret must differ, or the legacy case would only repeat the current
    // one; nearMiss is a well-formed blob of a wrong password, so its logon fails for the password
    // and not for the blob.
    const std::string current = Protect(secret, false), legacy = Protect(secret, true);
    const std::string nearMiss = Protect(secret + "x", false);
    ASSERT_NE(current, legacy);

    const std::string ran = "{\"name\": \"@Success\", \"type\": \"System.Boolean\", \"value\": true}";
    const std::string refused = "{\"name\": \"@ExceptionType\", \"type\": \"System.String\", "
                                "\"value\": \"ScriptImpersonationException\"}";
    // The name is quoted as an XML attribute value with the ".\" prefix, so it can be pasted
    // straight after username= in each scriptAdvanced element.
    const std::string name = "'.\\" + user->name() + "'";
    struct Run {
        std::string advanced;
        // A reference into `ran` or `refused`; both strings outlive the array, so the loop can
        // read it safely.
        const std::string& want;
    } runs[] = {
        {"<scriptAdvanced username=" + name + " password_80='" + current + "'/>", ran},
        {"<scriptAdvanced username=" + name + " password='" + legacy + "' encryption='7.0'/>", ran},
        {"<scriptAdvanced username=" + name + " password='" + current + "' encryption='7.0'/>", ran},
        {"<scriptAdvanced username=" + name + " password_80='" + nearMiss + "'/>", refused},
    };
    for (const Run& r : runs) {
        Outcome run = Hearthline({"run", "--json", WriteTask(ScriptTask(r.advanced))});
        EXPECT_NE(std::string::npos, run.out.find(r.want)) << r.advanced << run.out << run.err;
    }

    // Changes one character at index 10 while keeping the length (any character other than 'A'
    // becomes 'A', and 'A' becomes 'B'), so the blob still looks well formed but no longer
    // decrypts.
    std::string tampered = current;
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    // The first task is cut off mid-element, the second has no scriptText, and the last two carry
    // a changed blob or a password that protect never produced; each is matched by the common
    // prefix plus its own `description`.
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
        // The run itself succeeds with hresult zero: the task's failure is reported only through
        // the results, as the prefix below shows.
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

    // The log is read once after all runs: the changed blob must have logged the decrypt failure,
    // and "pa55", the start of the secret, must not appear anywhere.
    std::string log = hl_test::ReadFile(hl_test::RootPath("var/lib/Tollan/Tollan Agent/Logs/Agent.log"));
    EXPECT_NE(std::string::npos, log.find("DecryptBase64String failed to decrypt data")) << log;
    EXPECT_EQ(std::string::npos, log.find("pa55")) << "no secret in the log";
}

// A store that another user made, or could read, change or replace, is never used: `protect` would
// otherwise encrypt with a key the user knows. Each plant holds a well-formed store of the user's.
TEST(Credentials, ProtectRefusesAStoreThatIsNotRootsAlone) {
    ASSERT_EQ(0, chmod(hl_test::CurrentRoot().c_str(), 0755));  // as "/" is
    std::unique_ptr<security_test::TestUser> user = security_test::TestUser::Create("Planted-Store-1");
    ASSERT_TRUE(user);
    const std::string folder = hl_test::RootPath("var/lib/Tollan/Tollan Agent"), store = folder + "/keystore";
    // Each plant uses this store layout, a key line with two 64-character fields and a legacy line
    // with one, so a refusal can only come from ownership, mode or file type.
    const std::string usersKeys = "key " + std::string(64, 'a') + " " + std::string(64, 'b') + "\nlegacy " +
                                  std::string(64, 'c') + "\n";
    // A failing ASSERT inside this lambda returns only from the lambda; the failure is recorded,
    // but the case still runs the program with whatever was planted.
    auto plantFile = [&](mode_t mode, uid_t owner) {
        hl_test::WriteRootFile("var/lib/Tollan/Tollan Agent/keystore", usersKeys);
        ASSERT_EQ(0, chown(store.c_str(), owner, 0));
        ASSERT_EQ(0, chmod(store.c_str(), mode));
    };
    struct Case {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"the user's file", [&] { plantFile(0600, user->uid()); }},
        {"group may read", [&] { plantFile(0640, 0); }},
        {"others may read", [&] { plantFile(0604, 0); }},
        {"a second link the user could keep",
         [&] {
             plantFile(0600, 0);
             ASSERT_EQ(0, link(store.c_str(), hl_test::RootPath("var/lib/Tollan/second").c_str()));
         }},
        {"a symbolic link", [&] {
             // The real file belongs to the process running the test and has mode 0600, so only
             // the link itself can cause the refusal; "../real" resolves next to the agent folder.
             hl_test::WriteRootFile("var/lib/Tollan/real", usersKeys);
             chmod(hl_test::RootPath("var/lib/Tollan/real").c_str(), 0600);
             ASSERT_EQ(0, symlink("../real", store.c_str()));
         }},
        {"a FIFO", [&] { ASSERT_EQ(0, mkfifo(store.c_str(), 0600)); }},
        {"a folder", [&] { ASSERT_EQ(0, mkdir(store.c_str(), 0700)); }},
        {"a folder everyone may write to", [&] {
             plantFile(0600, 0);
             ASSERT_EQ(0, chmod(folder.c_str(), 01777));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The whole tree is removed before each case, so a second link, a real file or a changed
        // folder mode left by an earlier case cannot decide a later one; the error code keeps a
        // missing folder from throwing.
        std::filesystem::remove_all(hl_test::RootPath("var/lib/Tollan"), ec);
        std::filesystem::create_directories(folder);
        c.plant();
        // Bounded, so a store that would block its reader fails the case instead of hanging it.
        Outcome run = hl_test::RunProgram("/usr/bin/timeout", {"10", HEARTHLINE_PROGRAM, "protect"},
                                          hl_test::WriteRootFile("stdin", "secret\n"));
        // timeout exits with 124 when it has to kill the program, so a program blocked on the FIFO
        // shows up as a wrong exit code rather than as a hang.
        EXPECT_EQ(1, run.exitCode) << run.out << run.err;
        EXPECT_EQ("", run.out);
        EXPECT_NE(std::string::npos, run.err.find("is refused")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("Access is denied")) << run.err;
    }
}

}  // namespace
