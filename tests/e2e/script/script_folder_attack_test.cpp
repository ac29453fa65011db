// Another user against the folders a script task runs from, with `hearthline run` as root in a fresh
// machine-state root opened to 0755 as "/" is: the user can neither make the temporary executables
// folder nor swap a task folder for one of their own, and a temporary executables folder that is not
// root's fails the task with nothing run.
#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "child_run.h"
#include "program_run.h"
#include "test_root.h"
#include "test_user.h"

namespace {

using Outcome = hl_test::ProgramRun;

Outcome Hearthline(const std::vector<std::string>& args) { return hl_test::RunProgram(HEARTHLINE_PROGRAM, args); }

Outcome RunScript(const std::string& script, const std::string& commandLine) {
    return Hearthline({"run", "--json", hl_test::WriteRootFile("task.xml", "<script><scriptText>" + script +
                                                                               "</scriptText><scriptExtension>sh</scriptExtension>"
                                                                               "<scriptCommandLine>" + commandLine +
                                                                               "</scriptCommandLine></script>")});
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool BecomeUser(const security_test::TestUser& user) {
    return setgroups(0, nullptr) == 0 && setresgid(user.gid(), user.gid(), user.gid()) == 0 &&
           setresuid(user.uid(), user.uid(), user.uid()) == 0;
}

// The script path of a running command line that names a file in a task folder, or empty.
std::string RunningScriptPath(const std::string& tempExecutables) {
    std::string found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t at = cmdline.find(tempExecutables + "/");
        if (at == std::string::npos) continue;
        size_t end = cmdline.find(".sh", at);
        if (end != std::string::npos) found = cmdline.substr(at, end + 3 - at);
    }
    closedir(proc);
    return found;
}

class ScriptFolderAttack : public ::testing::Test {
protected:
    void SetUp() override {
        if (!hl_test::IsRoot()) GTEST_SKIP() << "another user needs root to be made";
        ASSERT_EQ(0, chmod(hl_test::CurrentRoot().c_str(), 0755));
        ASSERT_EQ(0, Hearthline({"register"}).exitCode);
        user_ = security_test::TestUser::Create("Folder-Swap-1");
        ASSERT_TRUE(user_);
        ASSERT_EQ(0, mkdir(drop_.c_str(), 0755));
        ASSERT_EQ(0, chmod(drop_.c_str(), 01777));
    }

    const std::string dataFolder_ = hl_test::RootPath("var/lib/Tollan/Tollan Agent");
    const std::string tempExecutables_ = dataFolder_ + "/TempExecutables";
    const std::string drop_ = hl_test::RootPath("drop");
    std::unique_ptr<security_test::TestUser> user_;
};

// What the user tried, as bits of the attacker's exit code: 1 made the temporary executables
// folder, 2 moved root's task folder away, 4 put a folder of its own under its name; 8 found no task
// folder to attack.
TEST_F(ScriptFolderAttack, TheUserCanNeitherMakeTheFolderNorSwapATaskFolder) {
    // The first log record makes the agent's data folders.
    ASSERT_EQ(0, Hearthline({"log", "first record"}).exitCode);
    ASSERT_TRUE(Exists(dataFolder_));

    const std::string go = drop_ + "/go", pwned = drop_ + "/pwned";
    hl_test::Child attacker([&] {
        if (!BecomeUser(*user_)) return 64;
        int tried = mkdir(tempExecutables_.c_str(), 0777) == 0 ? 1 : 0;
        std::string script;
        for (int i = 0; i < 2000 && script.empty(); ++i) {
            script = RunningScriptPath(tempExecutables_);
            if (script.empty()) usleep(5000);
        }
        if (script.empty()) {
            tried |= 8;
        } else {
            const std::string folder = script.substr(0, script.rfind('/'));
            if (rename(folder.c_str(), (folder + ".root").c_str()) == 0) tried |= 2;
            if (mkdir(folder.c_str(), 0755) == 0) {
                tried |= 4;
                std::ofstream(script) << "touch '" << pwned << "'\n";
                chmod(script.c_str(), 0755);
            }
        }
        std::ofstream(go).flush();
        return tried;
    });

    // The interpreter starts once the user has had a go at the folder (or after about ten seconds).
    const std::string waitThenRun = "/bin/sh -c \"i=0; while [ ! -e '" + go +
                                    "' ] &amp;&amp; [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; exec /bin/sh '!s'\"";
    Outcome run = RunScript("touch '" + drop_ + "/root-ran'", waitThenRun);
    EXPECT_EQ(0, attacker.Wait());
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;
    EXPECT_TRUE(Exists(drop_ + "/root-ran")) << "the task's own script ran";
    EXPECT_FALSE(Exists(pwned)) << "the user's script ran as root";
    struct stat st {};
    ASSERT_EQ(0, stat(tempExecutables_.c_str(), &st));
    EXPECT_EQ(0u, st.st_uid);
}

TEST_F(ScriptFolderAttack, ATempExecutablesFolderOfAnotherUserFailsTheTaskWithNothingRun) {
    ASSERT_EQ(0, Hearthline({"log", "first record"}).exitCode);
    // Left from a time when the data folder was open to everyone.
    ASSERT_EQ(0, mkdir(tempExecutables_.c_str(), 0755));
    ASSERT_EQ(0, chown(tempExecutables_.c_str(), user_->uid(), user_->gid()));

    Outcome run = RunScript("touch '" + drop_ + "/ran'", "/bin/sh \"!s\"");
    EXPECT_EQ(1, run.exitCode) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.out.find("\"@Success\", \"type\": \"System.Boolean\", \"value\": false")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("Failed to create temporary script folder")) << run.out;
    EXPECT_FALSE(Exists(drop_ + "/ran"));
    DIR* folder = opendir(tempExecutables_.c_str());
    ASSERT_NE(nullptr, folder);
    int entries = 0;
    while (dirent* entry = readdir(folder)) entries += entry->d_name[0] != '.';
    closedir(folder);
    EXPECT_EQ(0, entries) << "root made nothing in the user's folder";
}

}  // namespace
