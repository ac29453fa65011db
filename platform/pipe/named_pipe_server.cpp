// Server instances and client ends of named pipes. The instances of one name in a process share one
// listening socket; each ConnectNamedPipe takes the next allowed client from it.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "hl/errno_map.h"
#include "hl/token.h"
#include "pipe/pipe_end.h"
#include "pipe/pipe_names.h"

namespace hl::pipe {

namespace {

constexpr int kBacklog = 64;

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

class Listener {
public:
    Listener(std::string key, DWORD pipeType, DWORD maxInstances, uid_t allowed)
        : key(std::move(key)), pipeType(pipeType), maxInstances(maxInstances), allowedUser(allowed) {}
    ~Listener() {
        // A forked child that drops its copy leaves the parent's pipe alone.
        if (owner == getpid() && dirFd >= 0) {
            struct stat st;
            if (fstatat(dirFd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev && st.st_ino == ino)
                unlinkat(dirFd, file.c_str(), 0);
            unlinkat(dirFd, (file + ".lock").c_str(), 0);
        }
        if (fd >= 0) close(fd);
        if (lockFd >= 0) close(lockFd);
        if (dirFd >= 0) close(dirFd);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Only root and the pipe's creator may connect; the socket file's mode says the same, but
    // the peer's credentials are what the kernel vouches for.
    bool Allows(int connection) const {
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
        return peer.uid == 0 || peer.uid == allowedUser;
    }

    // Binds the listening socket under the name, which the lock file reserves for this process.
    DWORD Make(const PipeDirectory& dir, const std::string& socketFile, gid_t allowedGroup);

    const std::string key;
    const DWORD pipeType;
    const DWORD maxInstances;
    const uid_t allowedUser;
    DWORD instances = 0;  // guarded by the registry's lock
    int fd = -1;
    pid_t owner = getpid();

private:
    DWORD TakeName(const PipeDirectory& dir);

    int dirFd = -1;
    int lockFd = -1;
    std::string file;
    dev_t dev = 0;
    ino_t ino = 0;
};

namespace {

struct Registry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<Listener>> pipes;
};

Registry& Pipes() {
    static Registry* registry = new Registry;  // never destroyed: handles may outlive statics
    return *registry;
}

}  // namespace

// The lock file tells a live pipe of another process from a socket file left by one that died:
// its owner holds the lock for as long as the pipe lives.
DWORD Listener::TakeName(const PipeDirectory& dir) {
    const std::string lockName = file + ".lock";
    for (int attempt = 0; attempt < 4; ++attempt) {
        int l = openat(dir.Fd(), lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (l < 0 && errno == ELOOP) {
            // Only the process's user can write the directory (PipeDirectory::Open), so an entry
            // that is not its lock file was left from when others could write here, and goes.
            unlinkat(dir.Fd(), lockName.c_str(), 0);
            continue;
        }
        if (l < 0) return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno);
        struct stat held;
        if (fstat(l, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ProcessCredentials().uid ||
            held.st_nlink > 1) {
            close(l);
            unlinkat(dir.Fd(), lockName.c_str(), 0);
            continue;
        }
        if (flock(l, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            close(l);
            return err == EWOULDBLOCK ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err);
        }
        // The lock counts only if the file is still the one under the name: a closing owner
        // removes it.
        struct stat named;
        if (fstatat(dir.Fd(), lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            lockFd = l;
            return ERROR_SUCCESS;
        }
        close(l);
    }
    return ERROR_ACCESS_DENIED;
}

DWORD Listener::Make(const PipeDirectory& dir, const std::string& socketFile, gid_t allowedGroup) {
    file = socketFile;
    dirFd = fcntl(dir.Fd(), F_DUPFD_CLOEXEC, 0);
    if (dirFd < 0) return Win32ErrorFromErrno(errno);
    if (DWORD error = TakeName(dir)) {
        close(dirFd);
        dirFd = -1;
        return error;
    }
    sockaddr_un address;
    socklen_t length;
    if (!dir.Address(file, &address, &length)) return ERROR_FILENAME_EXCED_RANGE;
    // The name is ours now: a socket file under it was left by a process that died.
    if (unlinkat(dir.Fd(), file.c_str(), 0) != 0 && errno != ENOENT) return Win32ErrorFromErrno(errno);
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Win32ErrorFromErrno(errno);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) return Win32ErrorFromErrno(errno);
    struct stat st;
    if (fstatat(dir.Fd(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Win32ErrorFromErrno(errno);
    dev = st.st_dev;
    ino = st.st_ino;
    // A client that slips in before the mode is narrowed is still dropped by the credential check.
    if (fchmodat(dir.Fd(), file.c_str(), 0600, 0) != 0) return Win32ErrorFromErrno(errno);
    if ((st.st_uid != allowedUser || st.st_gid != allowedGroup) &&
        fchownat(dir.Fd(), file.c_str(), allowedUser, allowedGroup, AT_SYMLINK_NOFOLLOW) != 0)
        return Win32ErrorFromErrno(errno);
    if (listen(fd, kBacklog) != 0) return Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

ServerPipeEnd::ServerPipeEnd(int placeholderFd, DWORD access, bool messageType, DWORD mode,
                             std::shared_ptr<Listener> listener)
    : NamedPipeEnd(placeholderFd, access, messageType, mode), listener_(std::move(listener)) {}

ServerPipeEnd::~ServerPipeEnd() {
    Registry& r = Pipes();
    std::lock_guard<std::mutex> g(r.lock);
    if (--listener_->instances == 0) r.pipes.erase(listener_->key);
    listener_.reset();  // the last instance removes the socket file here, under the lock
}

// The handle's descriptor number never changes, so it can be a child's standard handle before
// and after any connection: each connection is moved onto it.
DWORD ServerPipeEnd::TakeDescriptor(int fd) {
    int rc = dup3(fd, Fd(), O_CLOEXEC);
    int err = errno;
    close(fd);
    return rc < 0 ? Win32ErrorFromErrno(err) : ERROR_SUCCESS;
}

DWORD ServerPipeEnd::TryAccept() {
    std::lock_guard<std::mutex> g(transitionLock_);
    if (state_ == State::Connected) return ERROR_SUCCESS;
    if (state_ == State::Disconnected) return ERROR_PIPE_NOT_CONNECTED;
    for (;;) {
        int connection = accept4(listener_->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return ERROR_PIPE_LISTENING;
            return Win32ErrorFromErrno(errno);
        }
        // Another user's client is closed unread, and the instance goes on listening.
        if (!listener_->Allows(connection)) {
            close(connection);
            continue;
        }
        // A one-way pipe refuses the other direction at once rather than leaving a peer waiting.
        if (!MayWrite()) shutdown(connection, SHUT_WR);
        if (!MayRead()) shutdown(connection, SHUT_RD);
        if (DWORD error = TakeDescriptor(connection)) return error;
        ++generation_;
        state_ = State::Connected;
        return ERROR_SUCCESS;
    }
}

DWORD ServerPipeEnd::Connect() {
    {
        std::lock_guard<std::mutex> g(transitionLock_);
        if (state_ == State::Connected) return ERROR_PIPE_CONNECTED;
        state_ = State::Listening;
    }
    DWORD error = TryAccept();
    if (error == ERROR_SUCCESS) return ERROR_PIPE_CONNECTED;
    if (error != ERROR_PIPE_LISTENING || (Mode() & PIPE_NOWAIT)) return error;
    for (;;) {
        pollfd p{listener_->fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return Win32ErrorFromErrno(errno);
        error = TryAccept();
        if (error != ERROR_PIPE_LISTENING) return error;
    }
}

DWORD ServerPipeEnd::Disconnect() {
    std::lock_guard<std::mutex> g(transitionLock_);
    if (state_ == State::Connected) {
        // Wakes a reader blocked on the connection before the descriptor changes under it.
        shutdown(Fd(), SHUT_RDWR);
        int fresh = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fresh < 0) return Win32ErrorFromErrno(errno);
        if (DWORD error = TakeDescriptor(fresh)) return error;
    }
    ++generation_;
    state_ = State::Disconnected;
    return ERROR_SUCCESS;
}

DWORD ServerPipeEnd::Ready() {
    switch (state_.load()) {
        case State::Connected: return ERROR_SUCCESS;
        case State::Disconnected: return ERROR_PIPE_NOT_CONNECTED;
        case State::Listening: break;
    }
    // A client that has opened the pipe is connected, as on Windows, even before ConnectNamedPipe.
    return TryAccept();
}

DWORD ServerPipeEnd::GoneError() const {
    return state_.load() == State::Connected ? ERROR_BROKEN_PIPE : ERROR_PIPE_NOT_CONNECTED;
}

// Listening: signalled while a client waits to be taken. Connected: while data or the client's
// close waits. Disconnected: never (the placeholder socket does not poll readable).
int ServerPipeEnd::PollFd() const {
    return state_.load() == State::Listening ? listener_->fd : NamedPipeEnd::PollFd();
}

bool ServerPipeEnd::ConsumeSignal() {
    if (state_.load() != State::Listening) return true;
    return TryAccept() == ERROR_SUCCESS;
}

HANDLE CreateServerInstance(const std::u16string& normalised, DWORD openMode, DWORD pipeMode, DWORD maxInstances) {
    TokenCredentials creator;
    if (!GetThreadImpersonation(&creator)) creator = ProcessCredentials();
    const DWORD pipeType = pipeMode & PIPE_TYPE_MESSAGE;
    const DWORD access = ((openMode & PIPE_ACCESS_INBOUND) ? GENERIC_READ : 0) |
                         ((openMode & PIPE_ACCESS_OUTBOUND) ? GENERIC_WRITE : 0);

    // The pipe directory and the lock files are the process's; the socket is handed to the creator
    // afterwards.
    ProcessFileIdentity asProcess;
    PipeDirectory dir;
    if (DWORD error = dir.Open(true)) return Fail(error);
    const std::string file = SocketFileName(normalised);
    const std::string key = dir.Path() + "/" + file;

    int placeholder = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (placeholder < 0) return Fail(Win32ErrorFromErrno(errno));
    Registry& r = Pipes();
    std::unique_lock<std::mutex> g(r.lock);
    std::shared_ptr<Listener> listener;
    auto it = r.pipes.find(key);
    DWORD error = ERROR_SUCCESS;
    if (it != r.pipes.end()) {
        listener = it->second;
        if ((openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) || listener->pipeType != pipeType ||
            listener->allowedUser != creator.uid)
            error = ERROR_ACCESS_DENIED;
        else if (listener->instances >= listener->maxInstances)
            error = ERROR_PIPE_BUSY;
    } else {
        listener = std::make_shared<Listener>(key, pipeType, maxInstances, creator.uid);
        error = listener->Make(dir, file, creator.gid);
        if (error == ERROR_SUCCESS) r.pipes.emplace(key, listener);
    }
    if (error != ERROR_SUCCESS) {
        close(placeholder);
        listener.reset();
        return Fail(error);
    }
    ++listener->instances;
    auto end = std::make_shared<ServerPipeEnd>(placeholder, access, pipeType == PIPE_TYPE_MESSAGE,
                                               pipeMode & (PIPE_READMODE_MESSAGE | PIPE_NOWAIT), listener);
    g.unlock();
    return InsertHandle(std::move(end));
}

HANDLE OpenClient(const char16_t* name, DWORD access, DWORD) {
    std::u16string normalised;
    if (!NormalisePipeName(name, &normalised)) return Fail(ERROR_INVALID_NAME);
    PipeDirectory dir;
    if (DWORD error = dir.Open(false)) return Fail(error);
    sockaddr_un address;
    socklen_t length;
    if (!dir.Address(SocketFileName(normalised), &address, &length)) return Fail(ERROR_FILENAME_EXCED_RANGE);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Fail(Win32ErrorFromErrno(errno));
    // Non-blocking, so a listener whose queue is full answers busy instead of holding the caller.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        int err = errno;
        close(fd);
        if (err == ENOENT || err == ECONNREFUSED) return Fail(ERROR_FILE_NOT_FOUND);
        if (err == EAGAIN) return Fail(ERROR_PIPE_BUSY);
        if (err == EACCES || err == EPERM) return Fail(ERROR_ACCESS_DENIED);
        return Fail(Win32ErrorFromErrno(err));
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return InsertHandle(std::make_shared<NamedPipeEnd>(fd, access, true, PIPE_READMODE_BYTE | PIPE_WAIT));
}

}  // namespace hl::pipe
