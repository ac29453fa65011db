// GetFileAttributesW / ExW, GetFileInformationByName and SetFileAttributesW: attributes as the mode
// and the name tell them.
#include <gtest/gtest.h>

#include "files_fixture.h"

using namespace files_test;

namespace {

TEST(GetFileAttributesW, ReadsTheNameItself) {
    MakeFile(Path("plain"), "");
    MakeFile(Path("ro"), "", 0444);
    // The leading dot alone makes the name hidden, since the mode is the default one.
    MakeFile(Path(".hidden"), "");
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
    // With 0555 the folder has no write bits, so it reports READONLY as well as DIRECTORY.
    ASSERT_EQ(mkdir(Path("rodir").c_str(), 0555), 0);
    ASSERT_EQ(symlink(Path("dir").c_str(), Path("dir-link").c_str()), 0);
    ASSERT_EQ(symlink(Path("plain").c_str(), Path("file-link").c_str()), 0);
    struct {
        const char* rel;
        DWORD attributes;
    } cases[] = {
        {"plain", FILE_ATTRIBUTE_NORMAL},
        {"ro", FILE_ATTRIBUTE_READONLY},
        {".hidden", FILE_ATTRIBUTE_HIDDEN},
        {"dir", FILE_ATTRIBUTE_DIRECTORY},
        {"rodir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY},
        {"dir-link", FILE_ATTRIBUTE_REPARSE_POINT},  // never a folder: walkers must not descend
        {"file-link", FILE_ATTRIBUTE_REPARSE_POINT},
    };
    for (const auto& c : cases) EXPECT_EQ(GetFileAttributesW(WPath(c.rel).c_str()), c.attributes) << c.rel;

    // A missing last name gives FILE_NOT_FOUND. A missing parent or a file used as a parent, as in
    // the next two calls, gives PATH_NOT_FOUND.
    EXPECT_EQ(GetFileAttributesW(WPath("none").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(WPath("none/deeper").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesW(WPath("plain/deeper").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(GetFileAttributesExW, GivesSizeAndTimes) {
    MakeFile(Path("f"), "12345");
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(WPath("f").c_str(), GetFileExInfoStandard, &data));
    // The content "12345" is five bytes, so the whole size fits in the low half.
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.dwFileAttributes, DWORD(FILE_ATTRIBUTE_NORMAL));
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The write time must not lie after now. A non-zero high part shows the field holds a real
    // time rather than an empty one.
    EXPECT_LE(CompareFileTime(&data.ftLastWriteTime, &now), 0);
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    // GetFileExMaxInfoLevel only marks the end of the levels, so it is refused as a parameter.
    EXPECT_FALSE(GetFileAttributesExW(WPath("f").c_str(), GetFileExMaxInfoLevel, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(GetFileAttributesExW(WPath("none").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(GetFileInformationByName, IdentifiesTheFileAnOpenHandleHolds) {
    MakeFile(Path("named"), "12345");
    MakeFile(Path("other"), "12345");
    ASSERT_EQ(symlink(Path("named").c_str(), Path("link").c_str()), 0);
    HANDLE file = CreateFileW(WPath("named").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION held{};
    ASSERT_TRUE(GetFileInformationByHandle(file, &held));
    // The handle is closed before the by-name queries, so each match below rests only on the
    // identity stored in held.
    CloseHandle(file);
    // Two names are the same file when volume and file id agree. The id joins the two index
    // halves: high 1 and low 2 give 0x100000002.
    auto same = [&](const FILE_STAT_BASIC_INFORMATION& named) {
        return named.VolumeSerialNumber.QuadPart == held.dwVolumeSerialNumber &&
               named.FileId.QuadPart == (static_cast<LONGLONG>(held.nFileIndexHigh) << 32 | held.nFileIndexLow);
    };

    FILE_STAT_BASIC_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByName(WPath("named").c_str(), FileStatBasicByNameInfo, &info, sizeof info));
    EXPECT_TRUE(same(info));
    EXPECT_EQ(info.EndOfFile.QuadPart, 5);
    EXPECT_EQ(info.FileAttributes, static_cast<ULONG>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(info.NumberOfLinks, 1u);
    // "other" has the same size and content, so only its identity tells it apart.
    ASSERT_TRUE(GetFileInformationByName(WPath("other").c_str(), FileStatBasicByNameInfo, &info, sizeof info));
    EXPECT_FALSE(same(info));
    // The link itself, not the file it names.
    ASSERT_TRUE(GetFileInformationByName(WPath("link").c_str(), FileStatBasicByNameInfo, &info, sizeof info));
    EXPECT_FALSE(same(info));
    EXPECT_EQ(info.FileAttributes, static_cast<ULONG>(FILE_ATTRIBUTE_REPARSE_POINT));
    EXPECT_EQ(info.ReparseTag, static_cast<ULONG>(IO_REPARSE_TAG_SYMLINK));

    EXPECT_FALSE(GetFileInformationByName(WPath("none").c_str(), FileStatBasicByNameInfo, &info, sizeof info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A buffer one byte short of the structure is refused rather than partly filled.
    EXPECT_FALSE(GetFileInformationByName(WPath("named").c_str(), FileStatBasicByNameInfo, &info, sizeof info - 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Only the basic level is served here; FileStatByNameInfo reports NOT_SUPPORTED.
    EXPECT_FALSE(GetFileInformationByName(WPath("named").c_str(), FileStatByNameInfo, &info, sizeof info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(SetFileAttributesW, ReadOnlyIsTheWriteBits) {
    MakeFile(Path("f"), "x", 0664);
    // Setting READONLY clears every write bit, so 0664 becomes 0444 and opening for write then
    // fails.
    ASSERT_TRUE(SetFileAttributesW(WPath("f").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ModeOf(Path("f")), 0444u);
    EXPECT_EQ(OpenForReadWrite(WPath("f"), OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // What the system does to clear it: the attributes read back, without READONLY.
    DWORD attributes = GetFileAttributesW(WPath("f").c_str());
    ASSERT_TRUE(SetFileAttributesW(WPath("f").c_str(), attributes & ~FILE_ATTRIBUTE_READONLY));
    // Clearing READONLY gives write back to the owner only. 0444 becomes 0644, not the 0664 the
    // file began with.
    EXPECT_EQ(ModeOf(Path("f")), 0644u);
    ScopedHandle h(OpenForReadWrite(WPath("f"), OPEN_EXISTING));
    EXPECT_TRUE(h.valid());

    ASSERT_TRUE(SetFileAttributesW(WPath("f").c_str(), FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(ModeOf(Path("f")), 0644u) << "attributes without a counterpart change nothing";

    ASSERT_EQ(symlink(Path("f").c_str(), Path("link").c_str()), 0);
    // A link is refused rather than followed, so the mode of its target stays as it was.
    EXPECT_FALSE(SetFileAttributesW(WPath("link").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(ModeOf(Path("f")), 0644u) << "the link's target is untouched";
    EXPECT_FALSE(SetFileAttributesW(WPath("none").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
