// LoadLibraryW, FreeLibrary, GetProcAddress, GetModuleHandle(Ex)W and GetModuleFileNameW.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>

#include "hl/strings.h"
#include "test_root.h"
#include "win32/core.h"

namespace {

// Serves only as an address inside the test executable, for lookups by address.
void LocalFunction() {}

// Falls back to the marker <fail> when GetModuleFileNameW returns 0, so a failure shows up
// readably in the comparison message.
std::u16string FileName(HMODULE h) {
    WCHAR buf[4096];
    DWORD n = GetModuleFileNameW(h, buf, 4096);
    return n ? std::u16string(buf, n) : u"<fail>";
}

// readlink does not add a terminator, so the string is cut at the length it returns. A failure
// gives an empty string, which no module path would match.
std::u16string Executable() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return hl::Utf8ToUtf16(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
}

bool EndsWith(const std::u16string& s, const std::u16string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Module, TheExecutable) {
    // A null name yields the executable. Both a null handle and that handle must give the path the
    // kernel reports for the running program.
    HMODULE exe = GetModuleHandleW(nullptr);
    ASSERT_NE(exe, nullptr);
    EXPECT_EQ(FileName(nullptr), Executable());
    EXPECT_EQ(FileName(exe), Executable());
    HMODULE fromAddress = nullptr;
    // With UNCHANGED_REFCOUNT no reference is taken, so no FreeLibrary follows.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&LocalFunction), &fromAddress));
    EXPECT_EQ(fromAddress, exe);
}

TEST(Module, TheLibraryThatHoldsAnAddress) {
    HMODULE lib = nullptr;
    // GetLastError's code lives in the platform library, so this address must resolve to that
    // library and not to the executable.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&GetLastError), &lib));
    EXPECT_NE(lib, GetModuleHandleW(nullptr));
    std::u16string path = FileName(lib);
    EXPECT_EQ(path[0], u'/');
    EXPECT_TRUE(EndsWith(path, u"/libhearthline-platform.so")) << hl::Utf16ToUtf8(path);
    // Resolving the export by name must give back the very address the test linked against.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(lib, "GetLastError")), reinterpret_cast<void*>(&GetLastError));

    // Without UNCHANGED_REFCOUNT the caller holds a reference and gives it back.
    HMODULE counted = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&SetLastError),
                                   &counted));
    EXPECT_EQ(counted, lib);
    EXPECT_TRUE(FreeLibrary(counted));
    EXPECT_EQ(FileName(lib), path);  // still loaded: the executable links it
}

TEST(Module, LoadResolveAndFree) {
    // The library is loaded by its bare name. The path reported below must be absolute and must
    // contain that name.
    HMODULE libm = LoadLibraryW(u"libm.so.6");
    ASSERT_NE(libm, nullptr);
    auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(libm, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    // While the library is loaded, looking it up by the same bare name returns the same handle.
    EXPECT_EQ(GetModuleHandleW(u"libm.so.6"), libm);
    HMODULE byName = nullptr;
    // No reference is added, so the single FreeLibrary at the end balances the single
    // LoadLibraryW.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, u"libm.so.6", &byName));
    EXPECT_EQ(byName, libm);
    std::u16string path = FileName(libm);
    EXPECT_EQ(path[0], u'/');
    EXPECT_NE(path.find(u"libm.so.6"), std::u16string::npos);

    SetLastError(0);
    EXPECT_EQ(GetProcAddress(libm, "hl_no_such_function"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    // A small integer passed in place of a name pointer resolves to nothing and sets the same
    // error as an unknown name.
    EXPECT_EQ(GetProcAddress(libm, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(3))), nullptr);  // an ordinal
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(libm));
}

TEST(Module, Failures) {
    SetLastError(0);
    // A missing absolute path and an unknown bare name fail alike. A file that exists but is not a
    // library gives a different error, ERROR_BAD_EXE_FORMAT.
    EXPECT_EQ(LoadLibraryW(u"/nonexistent/libhl-none.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryW(u"libhl-none.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    std::string text = hl_test::RootPath("not-a-library.so");
    // The file is created under the test root so the loader finds a real file whose contents it
    // cannot load.
    std::ofstream(text) << "plain text";
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(hl::Utf8ToUtf16(text).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));

    EXPECT_EQ(GetModuleHandleW(u"libhl-none.so"), nullptr);
    // There is no reset before this check. The previous call left ERROR_BAD_EXE_FORMAT, so seeing
    // ERROR_MOD_NOT_FOUND proves this call set it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    // Handles the layer never gave out are refused, not followed.
    HMODULE stray = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x12345678));
    SetLastError(0);
    // FreeLibrary reports an unknown handle as ERROR_INVALID_HANDLE, while the lookups below
    // report ERROR_MOD_NOT_FOUND.
    EXPECT_FALSE(FreeLibrary(stray));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(stray, "cos"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    WCHAR buf[16];
    EXPECT_EQ(GetModuleFileNameW(stray, buf, 16), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // A null output pointer is rejected as an invalid parameter before any name is looked at.
    EXPECT_FALSE(GetModuleHandleExW(0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Module, FileNameTruncation) {
    std::u16string exe = Executable();
    WCHAR buf[5] = {u'x', u'x', u'x', u'x', u'x'};
    SetLastError(0);
    // With room for 5 units, four characters and a terminator are written and 5 is returned. The
    // terminator must land at buf[4], or the u16string below would read past the x's.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 5), 5u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::u16string(buf), exe.substr(0, 4));
    std::u16string exact(exe.size() + 1, u'x');
    // Exactly length + 1 units fit the path, and the return is then the length without the
    // terminator.
    EXPECT_EQ(GetModuleFileNameW(nullptr, exact.data(), static_cast<DWORD>(exact.size())), exe.size());
}

}  // namespace
