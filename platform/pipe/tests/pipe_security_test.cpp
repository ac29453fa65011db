// Who may connect to a pipe made with the default security: root and its creator, also when the
// creator is a user the creating thread impersonates.
#include <fcntl.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "hl/file_handle.h"
#include "hl/root.h"
#include "pipe/pipe_names.h"
#include "pipe_test_support.h"
#include "test_root.h"
#include "test_user.h"
#include "win32/security.h"

using namespace pipe_test;

namespace {

constexpr char16_t kName[] = u"\\\\.\\pipe\\GuardedPipe";
constexpr uid_t kNobody = 65534;

// A child that takes another user's identity for good, opens the pipe and reports what happened.
int OpenAs(uid_t uid, gid_t gid, DWORD* error) {
    int report[2];
    if (pipe(report) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        DWORD result = 0;
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(20);
        Handle client = OpenClient(kName);
        if (!client.valid())
            result = GetLastError();
        else if (!Write(client.get(), "as another user"))
            result = 0xFFFF;
        (void)!write(report[1], &result, sizeof result);
        _exit(0);
    }
    close(report[1]);
    bool got = read(report[0], error, sizeof *error) == sizeof *error;
    close(report[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The socket file's mode keeps other users out before they reach the server.
TEST(PipeSecurity, AnotherUserCannotOpenThePipe) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "taking another user's identity needs root";
    ASSERT_EQ(chmod(hl_test::CurrentRoot().c_str(), 0711), 0);
    Handle server = MakeServer(kName);
    ASSERT_TRUE(server.valid());
    DWORD error = 0;
    ASSERT_EQ(OpenAs(kNobody, kNobody, &error), 0);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// A client that passes the file's mode (file-system identity root, effective user nobody) is still
// another user to the server: it is dropped unread, and an allowed client after it is served.
TEST(PipeSecurity, TheServerDropsAClientOfAnotherUserUnread) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "taking another user's identity needs root";
    Handle server = MakeServer(kName);
    ASSERT_TRUE(server.valid());
    Signal ready;
    Child intruder([&] {
        if (setresuid(0, kNobody, 0) != 0) return 20;
        setfsuid(0);
        Handle client = OpenClient(kName);
        if (!client.valid()) return 21;
        if (!Write(client.get(), "intruder")) return 22;
        ready.Raise();
        // The server closes this connection without reading: the next read sees its end.
        ReadResult r = Read(client.get(), 16);
        return !r.ok && r.error == ERROR_BROKEN_PIPE ? 0 : 23;
    });
    ASSERT_TRUE(ready.Await());

    Handle allowed = OpenClient(kName);
    ASSERT_TRUE(allowed.valid());
    ASSERT_TRUE(Write(allowed.get(), "allowed"));
    SetLastError(0);
    EXPECT_TRUE(ConnectNamedPipe(server.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
    EXPECT_EQ(Read(server.get(), 64).data, "allowed");
    EXPECT_EQ(intruder.Wait(), 0);
}

// A thread that impersonates a user makes the pipe for that user: the socket is the user's, the
// user's own processes may connect, others may not, and the pipe directory stays root's.
TEST(PipeSecurity, AnImpersonatingCreatorsUserMayConnect) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "impersonating another user needs root";
    auto user = security_test::TestUser::Create("Pipe-Pass-42");
    ASSERT_TRUE(user);
    HANDLE token = nullptr;
    ASSERT_TRUE(LogonUserW(user->wname().c_str(), u".", u"Pipe-Pass-42", LOGON32_LOGON_INTERACTIVE,
                           LOGON32_PROVIDER_DEFAULT, &token));
    Handle tokenHandle(token);
    ASSERT_EQ(chmod(hl_test::CurrentRoot().c_str(), 0711), 0);

    HANDLE made = INVALID_HANDLE_VALUE;
    DWORD createError = 0;
    std::thread creator([&] {
        if (!ImpersonateLoggedOnUser(token)) return;
        made = CreateNamedPipeW(kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 4096, 4096,
                                0, nullptr);
        createError = GetLastError();
        RevertToSelf();
    });
    creator.join();
    Handle server(made);
    ASSERT_TRUE(server.valid()) << createError;

    const std::string dir = hl::RootedPath("/run/hearthline/pipe");
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    int sockets = 0;
    for (auto& entry : std::filesystem::directory_iterator(dir)) {
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
        if (!S_ISSOCK(st.st_mode)) continue;
        ++sockets;
        EXPECT_EQ(st.st_uid, user->uid());
        EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(0600));
    }
    EXPECT_EQ(sockets, 1) << "the pipe's one socket";

    DWORD error = 1;
    ASSERT_EQ(OpenAs(kNobody, kNobody, &error), 0);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_EQ(OpenAs(user->uid(), user->gid(), &error), 0);
    // Without a client, the connect below would wait for one for ever.
    ASSERT_EQ(error, 0u);
    EXPECT_FALSE(ConnectNamedPipe(server.get(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    EXPECT_EQ(Read(server.get(), 64).data, "as another user");
}

std::string PipeFolder() { return hl::RootedPath("/run/hearthline/pipe"); }

std::string SocketPath(const char16_t* name) {
    std::u16string normalised;
    EXPECT_TRUE(hl::pipe::NormalisePipeName(name, &normalised));
    return PipeFolder() + "/" + hl::pipe::SocketFileName(normalised);
}

// What a real unprivileged user manages in the pipe folder once the agent has made it: a file to
// fill the runtime tmpfs, a folder, the lock file or a listening socket under the name of a pipe the
// agent is about to make. The number of attempts that succeeded.
int Intrusions(const security_test::TestUser& user, const std::string& socketPath) {
    return RunInChild([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(user.gid(), user.gid(), user.gid()) != 0 ||
            setresuid(user.uid(), user.uid(), user.uid()) != 0)
            return 100;
        int done = 0;
        int fd = open((PipeFolder() + "/filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            done += write(fd, std::string(4096, 'x').data(), 4096) == 4096;
            close(fd);
        }
        done += mkdir((PipeFolder() + "/folder").c_str(), 0755) == 0;
        fd = open((socketPath + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ++done;
            close(fd);
        }
        int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        done += bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(s);
        return done;
    });
}

// The folder is the agent's alone: another user can neither fill it nor take a pipe's name in it,
// so the agent's pipe is made. (Allowed users still reach their sockets through it: see
// AnImpersonatingCreatorsUserMayConnect.)
TEST(PipeSecurity, AnotherUserCanPutNothingInThePipeFolder) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "taking another user's identity needs root";
    auto user = security_test::TestUser::Create("Pipe-Pass-43");
    ASSERT_TRUE(user);
    ASSERT_EQ(chmod(hl_test::CurrentRoot().c_str(), 0711), 0);
    { Handle first = MakeServer(u"\\\\.\\pipe\\FolderMaker"); }

    struct stat st;
    ASSERT_EQ(stat(PipeFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 022, 0u);
    EXPECT_EQ(Intrusions(*user, SocketPath(kName)), 0);

    Handle server = MakeServer(kName);
    EXPECT_TRUE(server.valid()) << GetLastError();
}

// Entries left in the folder from when every user could write it (a lock file of another user, a
// link) no longer keep a pipe's name taken.
TEST(PipeSecurity, LeftoverEntriesOfOtherUsersDoNotHoldAName) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "making files of another user needs root";
    { Handle first = MakeServer(u"\\\\.\\pipe\\FolderMaker"); }
    const std::string lock = SocketPath(kName) + ".lock";
    for (bool link : {false, true}) {
        if (link) {
            ASSERT_EQ(symlink("/etc/passwd", lock.c_str()), 0);
        } else {
            int fd = open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(fchown(fd, kNobody, kNobody), 0);
            close(fd);
        }
        Handle server = MakeServer(kName);
        EXPECT_TRUE(server.valid()) << (link ? "link: " : "file: ") << GetLastError();
    }
}

}  // namespace
