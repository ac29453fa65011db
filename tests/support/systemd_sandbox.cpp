#include "systemd_sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace hl_test {

namespace {

namespace fs = std::filesystem;

constexpr char kInsideVariable[] = "HL_SYSTEMD_SANDBOX";
constexpr char kSystemd[] = "/lib/systemd/systemd";
constexpr char kTarget[] = "hl-sandbox.target";
// systemd's own folders: each gets a tmpfs of its own inside the sandbox.
// /run as a whole: systemd mounts a tmpfs of its own on /run when it is no mount point, which would
// hide the folders below.
constexpr const char* kPrivateFolders[] = {"/etc/systemd/system", "/run", "/var/lib/systemd"};
constexpr char kUnitFolder[] = "/run/systemd/system";

std::string g_unavailable = "the sandbox was not started";
std::string g_unitFolder;
pid_t g_init = -1;  // systemd, seen from outside; -1 inside

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// Where the cgroup2 hierarchy is mounted, "" when it is not.
std::string Cgroup2Mount() {
    std::istringstream lines(Slurp("/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
        std::istringstream fields(line.substr(0, dash));
        std::string field, mountPoint;
        for (int i = 0; i < 5 && fields >> field; ++i) mountPoint = field;
        return mountPoint;
    }
    return "";
}

std::string OwnGroup() {
    std::istringstream lines(Slurp("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("0::", 0) == 0) return line.substr(3);
    return "";
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

[[noreturn]] void Die(const char* step) {
    std::fprintf(stderr, "systemd sandbox: %s: %s\n", step, std::strerror(errno));
    _exit(127);
}

// The folders of the machine's /tmp the program reaches from inside the sandbox, by name: the top
// folder below /tmp of its own tree, of the source tree (unit files, test data) and of TMPDIR (the
// cases' roots). The whole top folder, so that a build tree, source tree and TMPDIR below one
// checkout take one mount.
std::set<std::string> MachineTmpFolders() {
    std::error_code exeError;
    std::vector<std::string> reached{fs::read_symlink("/proc/self/exe", exeError).string(), HL_SOURCE_TREE};
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) reached.emplace_back(tmp);
    std::set<std::string> names;
    for (const std::string& path : reached) {
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(path, ec);
        auto part = real.begin();
        if (ec || real.empty() || *part != "/" || ++part == real.end() || *part != "tmp" || ++part == real.end()) continue;
        if (fs::is_directory(fs::path("/tmp") / *part, ec)) names.insert(part->string());
    }
    return names;
}

// PID 1 of the sandbox: private mounts, then systemd in its place.
[[noreturn]] void RunInit(const std::string& units, const std::string& log, const std::set<std::string>& machineTmp) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) Die("standard handles");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Die("private mounts");
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) Die("/proc");
    if (mount("cgroup2", "/sys/fs/cgroup", "cgroup2", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        Die("/sys/fs/cgroup");
    for (const char* folder : kPrivateFolders)
        if (mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) Die(folder);
    // The test units are runtime units: /etc/systemd/system (drop-ins, enable links, masks) ranks
    // above them, as it ranks above the installed units of a real machine.
    if (mkdir("/run/systemd", 0755) != 0 || mkdir(kUnitFolder, 0755) != 0 || mount(units.c_str(), kUnitFolder, nullptr, MS_BIND, nullptr) != 0)
        Die(kUnitFolder);
    // The sandbox's own /tmp: whatever runs inside may clean its temporary folder as at boot
    // without touching the machine's. What the program needs of the machine's /tmp is bound back at
    // the same paths, reached through a descriptor of the machine's /tmp that the fresh one hides.
    const int machineTmpFd = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (machineTmpFd < 0 || mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) Die("/tmp");
    for (const std::string& name : machineTmp) {
        const std::string path = "/tmp/" + name;
        const std::string machinePath = "/proc/self/fd/" + std::to_string(machineTmpFd) + "/" + name;
        if (mkdir(path.c_str(), 0700) != 0 || mount(machinePath.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            Die(path.c_str());
    }
    close(machineTmpFd);
    std::vector<std::string> args{"systemd", "--system", std::string("--unit=") + kTarget, "--log-target=console",
                                  "--show-status=no"};
    std::vector<std::string> env{"container=hearthline-test",
                                 "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};
    execve(kSystemd, Pointers(args).data(), Pointers(env).data());
    Die("exec systemd");
}

// Removes a group and the ones below it, deepest first.
void RemoveGroupTree(const std::string& group) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(group, ec))
        if (entry.is_directory(ec)) RemoveGroupTree(entry.path());
    rmdir(group.c_str());
}

bool GroupEmpty(const std::string& group) { return Slurp(group + "/cgroup.events").find("populated 0") != std::string::npos; }

// Ends systemd and everything left in its groups when the program's end closes the pipe, even when
// the program itself was killed.
[[noreturn]] void Watch(int endOfProgram, pid_t init, const std::string& group, const std::string& folder) {
    const int initFd = static_cast<int>(syscall(SYS_pidfd_open, init, 0));
    char byte;
    while (read(endOfProgram, &byte, 1) < 0 && errno == EINTR) {
    }
    if (initFd >= 0) {
        syscall(SYS_pidfd_send_signal, initFd, SIGKILL, nullptr, 0);
        pollfd p{initFd, POLLIN, 0};
        poll(&p, 1, 10000);
    }
    WriteText(group + "/cgroup.kill", "1");
    for (int i = 0; i < 200 && !GroupEmpty(group); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RemoveGroupTree(group);
    if (const char* keep = std::getenv("HL_SANDBOX_LOG")) {
        std::error_code copyError;
        fs::copy_file(folder + "/systemd.log", keep, fs::copy_options::overwrite_existing, copyError);
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    _exit(0);
}

CommandOutput Run(const std::vector<std::string>& command) {
    std::vector<std::string> argv;
    if (g_init > 0) {
        // From outside: the command joins the sandbox first.
        argv = {"/usr/bin/nsenter", "-t", std::to_string(g_init), "-m", "-p", "-C", "-u", "-i", "--"};
    }
    argv.insert(argv.end(), command.begin(), command.end());
    CommandOutput result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        std::vector<std::string> copy = argv;
        execvp(copy[0].c_str(), Pointers(copy).data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.out.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

// Boots systemd; "" on success, else what went wrong. Fills the group and init.
std::string Boot(const std::string& folder, const std::string& group, pid_t* init) {
    if (mkdir(group.c_str(), 0755) != 0) return "cannot make the cgroup " + group + ": " + std::strerror(errno);
    if (mkdir((group + "/hl-tests").c_str(), 0755) != 0) return "cannot make the tests' cgroup";
    // systemd's parent ends at once; systemd then becomes this process's child, to be reaped here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const std::set<std::string> machineTmp = MachineTmpFolders();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return "pipe";
    const pid_t starter = fork();
    if (starter < 0) return "fork";
    if (starter == 0) {
        // In the group first, so the new cgroup namespace is rooted there and systemd's groups
        // stay below it.
        if (!WriteText(group + "/cgroup.procs", "0")) Die("joining the sandbox's cgroup");
        if (unshare(CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC) != 0) Die("unshare");
        const pid_t child = fork();
        if (child == 0) RunInit(folder + "/units", folder + "/systemd.log", machineTmp);
        if (child < 0) Die("fork");
        if (write(report[1], &child, sizeof child) != static_cast<ssize_t>(sizeof child)) _exit(1);
        _exit(0);
    }
    close(report[1]);
    pid_t child = -1;
    const bool told = read(report[0], &child, sizeof child) == static_cast<ssize_t>(sizeof child);
    close(report[0]);
    int status = 0;
    waitpid(starter, &status, 0);
    if (!told || child <= 0) return "the namespaces could not be made (" + Slurp(folder + "/systemd.log") + ")";
    *init = child;
    g_init = child;
    // Up when the target is reached; a boot that takes longer than half a minute has failed.
    for (int i = 0; i < 300; ++i) {
        if (waitpid(child, &status, WNOHANG) == child) return "systemd ended while booting: " + Slurp(folder + "/systemd.log");
        if (access(("/proc/" + std::to_string(child) + "/root/run/systemd/private").c_str(), F_OK) == 0 &&
            Run({"systemctl", "is-active", "--quiet", kTarget}).exitCode == 0)
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "systemd did not reach " + std::string(kTarget) + ": " + Slurp(folder + "/systemd.log");
}

// Runs this program once more inside the sandbox; its exit status.
int RunProgramInside(pid_t init, const std::string& group, const std::string& units) {
    std::vector<std::string> argv{"/usr/bin/nsenter", "-t", std::to_string(init), "-m", "-p", "-C", "-u", "-i", "--"};
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 127;
    argv.emplace_back(exe, static_cast<size_t>(n));
    const std::string cmdline = Slurp("/proc/self/cmdline");
    for (size_t at = cmdline.find('\0') + 1; at < cmdline.size(); at = cmdline.find('\0', at) + 1)
        argv.emplace_back(cmdline.c_str() + at);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!WriteText(group + "/hl-tests/cgroup.procs", "0")) Die("joining the tests' cgroup");
        setenv(kInsideVariable, units.c_str(), 1);
        execv(argv[0].c_str(), Pointers(argv).data());
        Die("exec nsenter");
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Puts the sandbox back as it booted after each case, so the cases of one program may share it
// in any order: every unit stopped and its failure forgotten, the units a case wrote gone, and no
// drop-in, enable link or mask left in /etc/systemd/system.
class SandboxReset : public ::testing::EmptyTestEventListener {
public:
    explicit SandboxReset(std::set<std::string> booted) : m_booted(std::move(booted)) {}

    void OnTestEnd(const ::testing::TestInfo&) override {
        namespace fs = std::filesystem;
        std::error_code ec;
        std::vector<std::string> stop{"systemctl", "stop", "--"};
        std::vector<fs::path> written;
        for (const fs::directory_entry& unit : fs::directory_iterator(kUnitFolder, ec)) {
            const std::string name = unit.path().filename().string();
            if (name == kTarget) continue;
            // A drop-in folder (NAME.d) is no unit to stop; one a case wrote goes with its unit.
            if (!unit.is_directory(ec)) stop.push_back(name);
            if (!m_booted.count(name)) written.push_back(unit.path());
        }
        bool reset = stop.size() == 3 || Run(stop).exitCode == 0;
        for (const fs::path& unit : written) reset = fs::remove_all(unit, ec) != static_cast<std::uintmax_t>(-1) && reset;
        for (const fs::directory_entry& entry : fs::directory_iterator("/etc/systemd/system", ec))
            reset = fs::remove_all(entry.path(), ec) != static_cast<std::uintmax_t>(-1) && reset;
        reset = Run({"systemctl", "daemon-reload"}).exitCode == 0 && reset;
        reset = Run({"systemctl", "reset-failed"}).exitCode == 0 && reset;
        if (!reset) ADD_FAILURE() << "the systemd sandbox could not be put back as it booted";
    }

private:
    std::set<std::string> m_booted;
};

class SandboxEnvironment : public ::testing::Environment {
public:
    explicit SandboxEnvironment(UnitFiles units) : m_units(std::move(units)) {}

    void SetUp() override {
        if (std::getenv(kInsideVariable)) {
            g_unitFolder = kUnitFolder;
            g_unavailable.clear();
            std::set<std::string> booted;
            for (const auto& [name, text] : m_units) booted.insert(name);
            static bool resetting = false;  // set up again for each repetition, reset once
            if (!std::exchange(resetting, true))
                ::testing::UnitTest::GetInstance()->listeners().Append(new SandboxReset(std::move(booted)));
            return;
        }
        if (geteuid() != 0) {
            g_unavailable = "booting systemd needs root";
            return;
        }
        if (access(kSystemd, X_OK) != 0 || access("/usr/bin/nsenter", X_OK) != 0 || access("/usr/bin/systemctl", X_OK) != 0) {
            g_unavailable = "systemd, systemctl or nsenter is not installed";
            return;
        }
        const std::string cgroups = Cgroup2Mount();
        if (cgroups.empty()) {
            g_unavailable = "no cgroup2 hierarchy is mounted";
            return;
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/hl-systemd-XXXXXX";
        if (!mkdtemp(folder.data())) {
            g_unavailable = "no temporary folder";
            return;
        }
        chmod(folder.c_str(), 0755);
        const std::string units = folder + "/units";
        mkdir(units.c_str(), 0755);
        WriteText(units + "/" + kTarget, "[Unit]\nDescription=Hearthline test sandbox\nDefaultDependencies=no\n");
        for (const auto& [name, text] : m_units) WriteText(units + "/" + name, text);

        const std::string group = cgroups + OwnGroup() + "/hl-systemd-" + std::to_string(getpid());
        pid_t init = -1;
        const std::string failure = Boot(folder, group, &init);
        int watch[2];
        if (pipe2(watch, O_CLOEXEC) != 0) std::abort();
        if (fork() == 0) {
            close(watch[1]);
            Watch(watch[0], init, group, folder);
        }
        close(watch[0]);
        int code = 1;
        if (failure.empty()) {
            code = RunProgramInside(init, group, units);
        } else {
            std::fprintf(stderr, "systemd sandbox: the boot failed: %s\n", failure.c_str());
        }
        // The watcher ends systemd and removes what it left; systemd is this process's to reap.
        close(watch[1]);
        int status = 0;
        while (wait(&status) > 0 || errno == EINTR) {
        }
        std::fflush(stdout);
        _exit(code);
    }

private:
    UnitFiles m_units;
};

}  // namespace

::testing::Environment* UseSystemdSandbox(const UnitFiles& units) {
    return ::testing::AddGlobalTestEnvironment(new SandboxEnvironment(units));
}

std::string SystemdSandboxUnavailable() { return g_unavailable; }

std::string SandboxUnitFolder() { return g_unitFolder; }

bool WriteSandboxUnit(const std::string& name, const std::string& text) {
    return !g_unitFolder.empty() && WriteText(g_unitFolder + "/" + name, text) &&
           Run({"systemctl", "daemon-reload"}).exitCode == 0;
}

CommandOutput RunInSandbox(const std::vector<std::string>& argv) { return Run(argv); }

std::string UnitProperty(const std::string& unit, const std::string& property) {
    CommandOutput shown = Run({"systemctl", "show", "-p", property, "--value", unit});
    if (shown.exitCode != 0) return "";
    while (!shown.out.empty() && shown.out.back() == '\n') shown.out.pop_back();
    return shown.out;
}

}  // namespace hl_test
