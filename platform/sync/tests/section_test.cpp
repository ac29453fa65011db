/*
 * Tests named and unnamed shared memory sections made with CreateFileMappingW on no file. One
 * process writes a section and another reads it, a section lives while a view or handle remains,
 * and several requests are refused. Data crosses processes only through mapped views. Each test
 * unmaps its views and closes its handles so the shared name is free for the next test.
 */
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "child_process.h"
#include "windows.h"

namespace {

using sync_test::Child;

// Used by every test here, so a section left open by one test would make the next test's create
// report ERROR_ALREADY_EXISTS.
const WCHAR* const kName = u"Global\\Qam_{9769A3C3-F9E1-4125-8257-033D6AF3E43B}";

TEST(SectionTest, WrittenByOneProcessAndReadByAnother) {
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, kName);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // A length of 0 maps the whole section. volatile makes each read go to memory, so the value
    // the child wrote is read after child.Wait().
    auto* generation = static_cast<volatile DWORD*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(generation, nullptr);
    EXPECT_EQ(*generation, 0u) << "a new section is zeroed";
    *generation = 7;

    Child child([] {
        HANDLE h = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, kName);
        if (!h) return 10;
        // The child opens the section by name, maps only sizeof(DWORD) bytes, checks for the
        // parent's 7 and writes 8.
        auto* seen = static_cast<volatile DWORD*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, sizeof(DWORD)));
        if (!seen) return 11;
        if (*seen != 7) return 12;
        *seen = 8;
        return 0;
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(*generation, 8u);

    // Creating again with 4096 bytes returns the existing 4-byte section rather than a new one, as
    // ERROR_ALREADY_EXISTS and the value 8 show.
    HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, kName);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    auto* sameMemory = static_cast<const DWORD*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(sameMemory, nullptr);
    EXPECT_EQ(*sameMemory, 8u);
    EXPECT_TRUE(UnmapViewOfFile(sameMemory));
    CloseHandle(again);
    // const_cast removes the volatile qualifier for the call.
    EXPECT_TRUE(UnmapViewOfFile(const_cast<DWORD*>(generation)));
    CloseHandle(section);
}

TEST(SectionTest, AViewKeepsTheSectionAfterItsHandleCloses) {
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, kName);
    ASSERT_NE(section, nullptr);
    auto* view = static_cast<DWORD*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    *view = 42;
    // Closing the only handle while a view is still mapped must leave the named section openable.
    CloseHandle(section);
    HANDLE opened = OpenFileMappingW(FILE_MAP_READ, FALSE, kName);
    ASSERT_NE(opened, nullptr);
    auto* read = static_cast<const DWORD*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(*read, 42u);
    UnmapViewOfFile(read);
    UnmapViewOfFile(view);
    CloseHandle(opened);
    SetLastError(0);
    // The name is gone only after both views are unmapped and the last handle is closed.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, kName), nullptr) << "gone with its last handle and view";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(SectionTest, RefusedRequests) {
    // A 4-byte unnamed read-only section, used by the view cases.
    HANDLE readOnly = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4, nullptr);
    ASSERT_NE(readOnly, nullptr);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A handle value other than INVALID_HANDLE_VALUE, so the first case asks for a file-backed
    // section.
    HANDLE someFile = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x400));
    int local = 0;
    // Each case returns true when its call failed. View beyond the end asks for 5 bytes of the
    // 4-byte section, and missing name relies on kName having no section open.
    struct Case {
        const char* what;
        std::function<bool()> fails;
        DWORD error;
    } cases[] = {
        {"file-backed", [&] { return !CreateFileMappingW(someFile, nullptr, PAGE_READWRITE, 0, 4, nullptr); },
         ERROR_NOT_SUPPORTED},
        {"size zero", [&] { return !CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, kName); },
         ERROR_INVALID_PARAMETER},
        {"missing name", [&] { return !OpenFileMappingW(FILE_MAP_READ, FALSE, kName); }, ERROR_FILE_NOT_FOUND},
        {"write view of read-only", [&] { return !MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0); },
         ERROR_ACCESS_DENIED},
        {"view beyond the end", [&] { return !MapViewOfFile(readOnly, FILE_MAP_READ, 0, 0, 5); },
         ERROR_ACCESS_DENIED},
        {"unaligned offset", [&] { return !MapViewOfFile(readOnly, FILE_MAP_READ, 0, 4096, 0); },
         ERROR_MAPPED_ALIGNMENT},
        {"view of an event", [&] { return !MapViewOfFile(event, FILE_MAP_READ, 0, 0, 0); }, ERROR_INVALID_HANDLE},
        {"unmap of no view", [&] { return !UnmapViewOfFile(&local); }, ERROR_INVALID_ADDRESS},
    };
    for (auto& c : cases) {
        SetLastError(0);
        EXPECT_TRUE(c.fails()) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    const void* view = MapViewOfFile(readOnly, FILE_MAP_READ, 0, 0, 0);
    EXPECT_NE(view, nullptr);
    EXPECT_TRUE(UnmapViewOfFile(view));
    SetLastError(0);
    // A second unmap of the same address fails with ERROR_INVALID_ADDRESS, as it does for an
    // address that was never a view.
    EXPECT_FALSE(UnmapViewOfFile(view)) << "a view is unmapped once";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    CloseHandle(event);
    CloseHandle(readOnly);
}

}  // namespace
