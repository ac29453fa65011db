// ReadFile, WriteFile, the file pointer, sizes and what a handle tells about its file.
#include <gtest/gtest.h>

#include "files_fixture.h"
#include "hl/file_handle.h"

using namespace files_test;

namespace {

// The pointer is rewound to 0 before reading back. A read at end of file returns TRUE with n set
// to 0, so a caller finds the end by the count, not by a failure. A write of zero bytes also
// succeeds.
TEST(ReadWriteFile, RoundTripAndEndOfFile) {
    ScopedHandle h(OpenForReadWrite(WPath("f"), CREATE_NEW));
    ASSERT_TRUE(h.valid());
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h.get(), "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_BEGIN), 0u);
    char buffer[64] = {};
    ASSERT_TRUE(ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "hello world");
    ASSERT_TRUE(ReadFile(h.get(), buffer, sizeof buffer, &n, nullptr)) << "end of file is success";
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(WriteFile(h.get(), "", 0, &n, nullptr));
    EXPECT_TRUE(FlushFileBuffers(h.get()));
}

TEST(ReadWriteFile, AccessAndHandleErrors) {
    MakeFile(Path("f"), "data");
    ScopedHandle reader(CreateFileW(WPath("f").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ScopedHandle writer(CreateFileW(WPath("f").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader.valid() && writer.valid());
    char buffer[8];
    // n starts at 99 so the test shows that a refused write sets the count back to 0.
    DWORD n = 99;
    EXPECT_FALSE(WriteFile(reader.get(), "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(ReadFile(writer.get(), buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // SetEndOfFile and FlushFileBuffers both need write access, so a handle opened only for
    // reading is refused them with ERROR_ACCESS_DENIED.
    EXPECT_FALSE(SetEndOfFile(reader.get()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(FlushFileBuffers(reader.get()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // The three bad values are null, INVALID_HANDLE_VALUE and a value the test never got from an
    // open call. Each fails with ERROR_INVALID_HANDLE, GetFileType gives FILE_TYPE_UNKNOWN, and
    // GetFileSize gives INVALID_FILE_SIZE.
    for (HANDLE bad : {HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(0x7ffffff0)}) {
        EXPECT_FALSE(ReadFile(bad, buffer, 1, &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(WriteFile(bad, "x", 1, &n, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(GetFileType(bad), DWORD(FILE_TYPE_UNKNOWN));
        EXPECT_EQ(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(ReadWriteFile, AnAppendOnlyHandleWritesAtTheEndWhateverItsPointer) {
    MakeFile(Path("log"), "first\n");
    ScopedHandle h(CreateFileW(WPath("log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(h.valid());
    // OPEN_ALWAYS on a file that already exists succeeds but still sets ERROR_ALREADY_EXISTS as
    // the last error.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The pointer is moved to the start on purpose. The write must still land after "first\n".
    SetFilePointer(h.get(), 0, nullptr, FILE_BEGIN);
    DWORD n;
    ASSERT_TRUE(WriteFile(h.get(), "second\n", 7, &n, nullptr));
    // The handle is closed before the file is read back through plain POSIX calls.
    h.Close();
    EXPECT_EQ(hl_test::ReadFile(Path("log")), "first\nsecond\n");
}

TEST(SetFilePointer, MovesByMethodAndReportsWindowsConventions) {
    ScopedHandle h(OpenForReadWrite(WPath("f"), CREATE_NEW));
    ASSERT_TRUE(h.valid());
    DWORD n;
    ASSERT_TRUE(WriteFile(h.get(), "0123456789", 10, &n, nullptr));
    struct {
        LONG distance;
        DWORD method;
        DWORD position;
    } moves[] = {{3, FILE_BEGIN, 3}, {2, FILE_CURRENT, 5}, {-1, FILE_CURRENT, 4}, {-4, FILE_END, 6}, {5, FILE_END, 15}};
    for (const auto& m : moves) {
        // The last error is set to 0xDEAD first, so the check that follows proves each success
        // clears it to 0.
        SetLastError(0xDEAD);
        EXPECT_EQ(SetFilePointer(h.get(), m.distance, nullptr, m.method), m.position);
        EXPECT_EQ(GetLastError(), 0u);
    }
    // Moving 20 back from an end of 10 would reach -10, so the call fails with
    // ERROR_NEGATIVE_SEEK. A method value of 7 is not one of the three methods and gives
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(SetFilePointer(h.get(), -20, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Past 4 GiB: the high part carries the rest; without one the position cannot be told.
    LONG high = 1;
    // high = 1 and low = 0x10 make the position 0x100000010. SetEndOfFile then grows the file to
    // that size, and GetFileSize splits it back into 0x10 and a high part of 1.
    EXPECT_EQ(SetFilePointer(h.get(), 0x10, &high, FILE_BEGIN), 0x10u);
    EXPECT_EQ(high, 1);
    ASSERT_TRUE(SetEndOfFile(h.get()));
    DWORD sizeHigh = 0;
    EXPECT_EQ(GetFileSize(h.get(), &sizeHigh), 0x10u);
    EXPECT_EQ(sizeHigh, 1u);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(h.get(), &size));
    EXPECT_EQ(size.QuadPart, 0x100000010LL);
    // The end now lies past 4 GiB and no high part was passed, so the 32-bit result cannot hold
    // the position and the call is refused.
    EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    LARGE_INTEGER to{}, now{};
    to.QuadPart = -3;
    ASSERT_TRUE(SetFilePointerEx(h.get(), to, &now, FILE_END));
    // Moving 3 back from the end at 0x100000010 gives 0x10000000D.
    EXPECT_EQ(now.QuadPart, 0x10000000DLL);
    high = -1;  // a position whose low part is all ones: success told by the last error
    // A low part of -1 (0xFFFFFFFF) with a high part of -1 makes the 64-bit distance -1, which is
    // negative, so the call fails.
    EXPECT_EQ(SetFilePointer(h.get(), -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    high = 0;
    // With a high part of 0 the position is 0xFFFFFFFF. That is valid but returned as the
    // INVALID_SET_FILE_POINTER value, so only a last error of 0 marks it as a success.
    EXPECT_EQ(SetFilePointer(h.get(), -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), 0u);
}

TEST(ReadWriteFile, AnOverlappedOffsetReadsThereAndMovesThePointer) {
    ScopedHandle h(OpenForReadWrite(WPath("f"), CREATE_NEW));
    ASSERT_TRUE(h.valid());
    DWORD n;
    ASSERT_TRUE(WriteFile(h.get(), "0123456789", 10, &n, nullptr));
    OVERLAPPED at{};
    at.Offset = 4;
    char buffer[3];
    // The OVERLAPPED offset says where to read. After the read the file pointer stands at the
    // offset plus the bytes read: 4 + 3 = 7.
    ASSERT_TRUE(ReadFile(h.get(), buffer, 3, &n, &at));
    EXPECT_EQ(std::string(buffer, n), "456");
    EXPECT_EQ(SetFilePointer(h.get(), 0, nullptr, FILE_CURRENT), 7u);
    at.Offset = 1;
    // Writing at offset 1 replaces "12" with "ab" and leaves the rest of the file as it was.
    ASSERT_TRUE(WriteFile(h.get(), "ab", 2, &n, &at));
    h.Close();
    EXPECT_EQ(hl_test::ReadFile(Path("f")), "0ab3456789");
}

TEST(GetFileInformationByHandle, IdentifiesTheFileAndCarriesItsFacts) {
    MakeFile(Path("a"), "12345");
    MakeFile(Path(".b"), "");
    ScopedHandle a1(CreateFileW(WPath("a").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ScopedHandle a2(CreateFileW(WPath("a").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ScopedHandle b(CreateFileW(WPath(".b").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION i1{}, i2{}, ib{};
    ASSERT_TRUE(GetFileInformationByHandle(a1.get(), &i1));
    ASSERT_TRUE(GetFileInformationByHandle(a2.get(), &i2));
    ASSERT_TRUE(GetFileInformationByHandle(b.get(), &ib));
    EXPECT_EQ(i1.nFileSizeLow, 5u);
    // The file has one link. A name starting with a dot is reported as FILE_ATTRIBUTE_HIDDEN,
    // while the other file reports FILE_ATTRIBUTE_NORMAL.
    EXPECT_EQ(i1.nNumberOfLinks, 1u);
    EXPECT_EQ(i1.dwFileAttributes, DWORD(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(ib.dwFileAttributes, DWORD(FILE_ATTRIBUTE_HIDDEN));
    // Two handles on the same file share a volume serial and a file index, and a different file
    // has a different index. This is how callers tell whether two handles lead to the same file.
    EXPECT_EQ(i1.dwVolumeSerialNumber, i2.dwVolumeSerialNumber);
    EXPECT_EQ(i1.nFileIndexLow, i2.nFileIndexLow);
    EXPECT_NE(i1.nFileIndexLow, ib.nFileIndexLow);

    struct stat st;
    ASSERT_EQ(stat(Path("a").c_str(), &st), 0);
    FILETIME created{}, accessed{}, written{};
    ASSERT_TRUE(GetFileTime(a1.get(), &created, &accessed, &written));
    ULONGLONG ticks = (ULONGLONG(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    // A FILETIME counts 100 ns ticks since 1601, and 11644473600 is the number of seconds between
    // 1601 and 1970. For example, an mtime of 0 seconds and 0 ns gives 116444736000000000 ticks.
    EXPECT_EQ(ticks, (ULONGLONG(st.st_mtim.tv_sec) + 11644473600ULL) * 10000000ULL + st.st_mtim.tv_nsec / 100);
    // The same last-write time must also come back through GetFileInformationByHandle.
    EXPECT_EQ(written.dwLowDateTime, i1.ftLastWriteTime.dwLowDateTime);
    EXPECT_EQ(GetFileType(a1.get()), DWORD(FILE_TYPE_DISK));
}

// The other areas wrap descriptors they made (pipes, standard handles) in file handles.
TEST(FileHandleFromDescriptor, OwnsTheDescriptorAndReportsItsType) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Only the write end is wrapped in a handle. FileDescriptorOf gives back the same descriptor,
    // and the type reported is a pipe.
    HANDLE writer = hl::FileHandleFromDescriptor(ends[1], GENERIC_WRITE);
    EXPECT_EQ(hl::FileDescriptorOf(writer), ends[1]);
    EXPECT_EQ(GetFileType(writer), DWORD(FILE_TYPE_PIPE));
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(writer, "ping", 4, &n, nullptr));
    char buffer[8];
    ASSERT_EQ(read(ends[0], buffer, sizeof buffer), 4);
    ASSERT_TRUE(CloseHandle(writer));
    // Once the handle is closed, fcntl on the old descriptor fails, which shows the handle owned
    // it. The read end was never wrapped, so it is closed directly.
    EXPECT_EQ(fcntl(ends[1], F_GETFD), -1) << "closing the handle closes the descriptor";
    close(ends[0]);

    ScopedHandle null(CreateFileW(u"/dev/null", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(null.valid());
    // /dev/null is a character device, so it reports FILE_TYPE_CHAR.
    EXPECT_EQ(GetFileType(null.get()), DWORD(FILE_TYPE_CHAR));
}

}  // namespace
