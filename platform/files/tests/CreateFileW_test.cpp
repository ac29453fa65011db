// CreateFileW: dispositions and their last errors, links never followed, read-only files,
// folders, delete-on-close, appends from several processes, and a full disk.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <map>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "files_fixture.h"
#include "hl/faults.h"
#include "hl/file_handle.h"

using namespace files_test;

namespace {

// One row per disposition and per starting state. lastError is what the call must leave, 0 for a
// plain success, and contentAfter is what the file holds after the handle closes.
struct DispositionCase {
    const char* name;
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD lastError;
    const char* contentAfter;  // null: the file is not there afterwards
};

class Dispositions : public ::testing::TestWithParam<DispositionCase> {};

TEST_P(Dispositions, OpenOrFailWithTheLastErrorWindowsSets) {
    const DispositionCase& c = GetParam();
    std::string path = Path("file.txt");
    if (c.exists) MakeFile(path, "old");
    // A seed value no row expects shows the call always writes the last error, even 0 on success.
    SetLastError(0xDEAD);
    ScopedHandle h(OpenForReadWrite(W(path), c.disposition));
    EXPECT_EQ(h.valid(), c.opens);
    EXPECT_EQ(GetLastError(), c.lastError);
    // The handle is closed before the file is read, so its content and existence are checked after
    // every effect of the open.
    h.Close();
    if (c.contentAfter)
        EXPECT_EQ(hl_test::ReadFile(path), c.contentAfter);
    else
        EXPECT_FALSE(Exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    ExistingAndMissing, Dispositions,
    ::testing::Values(DispositionCase{"CreateNewExisting", CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
                      DispositionCase{"CreateNewMissing", CREATE_NEW, false, true, 0, ""},
                      DispositionCase{"CreateAlwaysExisting", CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
                      DispositionCase{"CreateAlwaysMissing", CREATE_ALWAYS, false, true, 0, ""},
                      DispositionCase{"OpenExistingExisting", OPEN_EXISTING, true, true, 0, "old"},
                      DispositionCase{"OpenExistingMissing", OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
                      DispositionCase{"OpenAlwaysExisting", OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
                      DispositionCase{"OpenAlwaysMissing", OPEN_ALWAYS, false, true, 0, ""},
                      DispositionCase{"TruncateExistingExisting", TRUNCATE_EXISTING, true, true, 0, ""},
                      DispositionCase{"TruncateExistingMissing", TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND,
                                      nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateFileW, MissingFolderAndBadArgumentsGiveTheirCodes) {
    struct {
        const char16_t* path;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {u"", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {u"\xD800x", OPEN_ALWAYS, ERROR_INVALID_NAME},  // an unpaired surrogate names no file
        {nullptr, CREATE_NEW, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(CreateFileW(c.path, GENERIC_READ, 0, nullptr, c.disposition, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A missing parent folder gives ERROR_PATH_NOT_FOUND for every disposition, including the ones
    // that would create the file.
    for (DWORD disposition : {DWORD(CREATE_NEW), DWORD(OPEN_EXISTING), DWORD(OPEN_ALWAYS)}) {
        EXPECT_EQ(OpenForReadWrite(WPath("missing/file.txt"), disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    }
    // Dispositions outside CREATE_NEW (1) to TRUNCATE_EXISTING (5) are invalid parameters.
    EXPECT_EQ(OpenForReadWrite(WPath("file.txt"), 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(OpenForReadWrite(WPath("file.txt"), 6), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CreateFileW, NeverFollowsASymbolicLinkAsTheLastComponent) {
    std::string target = Path("secret");
    MakeFile(target, "secret");
    ASSERT_EQ(symlink(target.c_str(), Path("link").c_str()), 0);
    ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("dangling").c_str()), 0);
    // A link to a real file and a dangling link are both refused with ERROR_ACCESS_DENIED.
    // Followed, CREATE_ALWAYS through the dangling link would create "nowhere".
    for (DWORD disposition : {DWORD(CREATE_ALWAYS), DWORD(OPEN_EXISTING), DWORD(OPEN_ALWAYS), DWORD(TRUNCATE_EXISTING)}) {
        SCOPED_TRACE(disposition);
        EXPECT_EQ(OpenForReadWrite(WPath("link"), disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(OpenForReadWrite(WPath("dangling"), disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        // Reading through it is refused as well, not only writing.
        EXPECT_EQ(CreateFileW(WPath("link").c_str(), GENERIC_READ, 0, nullptr, disposition, 0, nullptr),
                  INVALID_HANDLE_VALUE);
    }
    // CREATE_NEW on a link reports that the name is taken, whatever the link points to.
    EXPECT_EQ(OpenForReadWrite(WPath("link"), CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    // Neither link's target was written or created by any of the attempts.
    EXPECT_EQ(hl_test::ReadFile(target), "secret");
    EXPECT_FALSE(Exists(Path("nowhere")));
}

TEST(CreateFileW, AReadOnlyFileRefusesWritingEvenToRoot) {
    std::string path = Path("ro.txt");
    MakeFile(path, "keep", 0444);
    // The refusal must hold for whichever user runs the test, including root, whose writes the
    // permission bits alone would not stop.
    for (DWORD disposition : {DWORD(OPEN_EXISTING), DWORD(OPEN_ALWAYS), DWORD(CREATE_ALWAYS), DWORD(TRUNCATE_EXISTING)}) {
        EXPECT_EQ(OpenForReadWrite(W(path), disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(hl_test::ReadFile(path), "keep");
    ScopedHandle reader(CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader.valid());
    EXPECT_EQ(ReadAllThrough(reader.get()), "keep");
}

TEST(CreateFileW, CreatesAReadOnlyFileItsCreatorMayStillWrite) {
    std::string path = Path("new-ro.txt");
    // The handle that creates a read-only file can still write it, while the file itself ends up
    // with no write bits.
    ScopedHandle h(OpenForReadWrite(W(path), CREATE_NEW, FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(h.valid());
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h.get(), "abc", 3, &written, nullptr));
    h.Close();
    EXPECT_EQ(ModeOf(path) & 0222, 0u);
    EXPECT_EQ(hl_test::ReadFile(path), "abc");
}

TEST(CreateFileW, OpensAFolderOnlyWithBackupSemantics) {
    std::string dir = Path("folder");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder is refused with ERROR_ACCESS_DENIED, whether it
    // is opened for reading or for writing.
    EXPECT_EQ(CreateFileW(W(dir).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenForReadWrite(W(dir), OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    ScopedHandle h(CreateFileW(W(dir).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(h.valid());
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(h.get(), &info));
    EXPECT_TRUE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // A folder handle reports size 0 and the disk type, and reading from it fails.
    EXPECT_EQ(info.nFileSizeLow, 0u);
    EXPECT_EQ(GetFileType(h.get()), DWORD(FILE_TYPE_DISK));
    char byte;
    DWORD n;
    EXPECT_FALSE(ReadFile(h.get(), &byte, 1, &n, nullptr));
}

TEST(CreateFileW, DeleteOnCloseRemovesTheFileWhenItsLastHandleCloses) {
    std::u16string path = WPath("probe.tmp");
    // Only this handle carries the flag, yet the file goes when the last handle of either kind
    // closes.
    ScopedHandle flagged(OpenForReadWrite(path, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE));
    ASSERT_TRUE(flagged.valid());
    ScopedHandle other(OpenForReadWrite(path, OPEN_EXISTING));
    ASSERT_TRUE(other.valid());
    flagged.Close();
    EXPECT_TRUE(Exists(Path("probe.tmp"))) << "another handle still holds it";
    other.Close();
    EXPECT_FALSE(Exists(Path("probe.tmp")));
}

TEST(CreateFileW, DeleteOnCloseLeavesAFileThatTookTheNameSince) {
    std::string path = Path("probe.tmp");
    ScopedHandle h(OpenForReadWrite(W(path), CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE));
    ASSERT_TRUE(h.valid());
    // The name is given to a new file while the flagged handle is open, so the identity check at
    // close must leave that file alone.
    ASSERT_EQ(unlink(path.c_str()), 0);
    MakeFile(path, "someone else's");
    h.Close();
    EXPECT_EQ(hl_test::ReadFile(path), "someone else's");
}

TEST(CreateFileW, DeleteOnCloseFilesGoWhenTheProcessExits) {
    std::string path = Path("probe.tmp");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE h = OpenForReadWrite(W(path), OPEN_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE);
        // std::exit rather than _exit runs the atexit handler that removes files whose handles are
        // still open. The exit status 1 means the open failed or no file appeared.
        std::exit(h != INVALID_HANDLE_VALUE && Exists(path) ? 0 : 1);  // the handle is never closed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(Exists(path));
}

TEST(CreateFileW, AnInjectedSharingViolationFailsOneCall) {
    // The injected fault fails exactly one call, creates no file, and leaves the next call to
    // succeed.
    hl::InjectFault("CreateFileW", ERROR_SHARING_VIOLATION);
    EXPECT_EQ(OpenForReadWrite(WPath("f"), OPEN_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(Exists(Path("f")));
    ScopedHandle h(OpenForReadWrite(WPath("f"), OPEN_ALWAYS));
    EXPECT_TRUE(h.valid());
}

TEST(CreateFileW, HandlesAreNotInheritedAcrossExec) {
    ScopedHandle h(OpenForReadWrite(WPath("f"), CREATE_NEW));
    ASSERT_TRUE(h.valid());
    ASSERT_EQ(hl::FileDescriptorOf(h.get()) >= 0, true);
    // Descriptors carry FD_CLOEXEC, so a child started with exec does not inherit them.
    EXPECT_TRUE(fcntl(hl::FileDescriptorOf(h.get()), F_GETFD) & FD_CLOEXEC);
    // An invalid handle maps to descriptor -1 and sets ERROR_INVALID_HANDLE.
    EXPECT_EQ(hl::FileDescriptorOf(INVALID_HANDLE_VALUE), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Two processes append whole records at once through append-only handles, as the agent log's
// writers in different processes do; no record may be torn or lost.
TEST(CreateFileW, AppendOnlyHandlesOfTwoProcessesKeepEveryRecordWhole) {
    std::string path = Path("Agent.log");
    constexpr int kRecords = 400;
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = true;
            for (int i = 0; i < kRecords; ++i) {
                // Every record is written through a fresh append-only handle with a single
                // WriteFile call, then the handle is closed.
                HANDLE h = CreateFileW(W(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                // Record bodies vary in length: i = 100 gives 50 + 3700 % 3000 = 750 characters,
                // and the most is 3049.
                std::string record = "<r w=" + std::to_string(writer) + " i=" + std::to_string(i) + ">" +
                                     std::string(50 + (i * 37) % 3000, 'a' + writer) + "</r>\n";
                DWORD written = 0;
                ok = ok && h != INVALID_HANDLE_VALUE && WriteFile(h, record.data(), record.size(), &written, nullptr) &&
                     written == record.size();
                CloseHandle(h);
            }
            // _exit skips atexit handlers and other teardown the child inherited from the test
            // process.
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream lines(hl_test::ReadFile(path));
    std::map<std::string, int> seen;
    std::string line;
    while (std::getline(lines, line)) {
        int writer = -1, i = -1;
        // A torn or interleaved record either fails to parse or fails the full-line comparison
        // below.
        ASSERT_EQ(sscanf(line.c_str(), "<r w=%d i=%d>", &writer, &i), 2) << line.substr(0, 40);
        std::string body = std::string(50 + (i * 37) % 3000, 'a' + writer);
        EXPECT_EQ(line, "<r w=" + std::to_string(writer) + " i=" + std::to_string(i) + ">" + body + "</r>");
        ++seen[std::to_string(writer) + ":" + std::to_string(i)];
    }
    // 800 distinct keys, each seen exactly once, means no record was lost or duplicated.
    EXPECT_EQ(seen.size(), 2u * kRecords);
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << key;
}

// A full disk: a 64 KiB tmpfs mounted in a private mount namespace of a child process.
TEST(WriteFile, AFullDiskGivesErrorDiskFullWithTheBytesThatFit) {
    if (!hl_test::IsRoot()) GTEST_SKIP() << "mounting a small file system needs root";
    std::string mountPoint = Path("small");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    // The child exits with kSkip when it cannot mount, so the parent can skip the test instead of
    // failing it.
    constexpr int kSkip = 77;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The private namespace keeps the tmpfs out of other processes' view, and MS_PRIVATE stops
        // the mount from propagating back.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
            _exit(kSkip);
        HANDLE h = OpenForReadWrite(W(mountPoint + "/big"), CREATE_NEW);
        if (h == INVALID_HANDLE_VALUE) _exit(2);
        // A 256 KiB write into a 64 KiB file system must stop short.
        std::string chunk(256 * 1024, 'x');
        // The seed is overwritten by the call. Comparing the reported count with the file's real
        // size means a stale seed cannot pass.
        DWORD written = 12345;
        BOOL ok = WriteFile(h, chunk.data(), chunk.size(), &written, nullptr);
        DWORD error = GetLastError();
        LARGE_INTEGER size{};
        GetFileSizeEx(h, &size);
        // Failed, with 112, with the part that fit counted and really in the file.
        _exit(!ok && error == ERROR_DISK_FULL && written > 0 && written < chunk.size() && size.QuadPart == written ? 0
                                                                                                              : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
