// The descriptor of lpSecurityAttributes on what CreateFileW, CreateDirectoryW and
// SHCreateDirectoryExW make; an object whose security cannot be set is not left behind.
#include <gtest/gtest.h>

#include "files_fixture.h"
#include "win32/security.h"
#include "win32/shlobj.h"

using namespace files_test;

namespace {

// Security attributes from SDDL, freed with the holder.
class Sddl {
public:
    // The conversion is checked with EXPECT, so a bad string fails the test but still builds the
    // holder. sa_ points at sd_, so the pointer from get() is usable only while this holder lives.
    explicit Sddl(const char16_t* text) {
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &sd_, nullptr));
        sa_ = {sizeof(SECURITY_ATTRIBUTES), sd_, FALSE};
    }
    ~Sddl() { LocalFree(sd_); }
    SECURITY_ATTRIBUTES* get() { return &sa_; }

private:
    PSECURITY_DESCRIPTOR sd_ = nullptr;
    SECURITY_ATTRIBUTES sa_{};
};

// The others-write bit is the visible sign that the descriptor reached the new object.
constexpr mode_t kOthersWrite = S_IWOTH;

TEST(CreationSecurity, AppliesToANewFileButNotToAnExistingOne) {
    Sddl everyone(u"D:P(A;;FA;;;WD)");
    ScopedHandle created(CreateFileW(WPath("new").c_str(), GENERIC_WRITE, 0, everyone.get(), CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(created.valid());
    EXPECT_TRUE(ModeOf(Path("new")) & kOthersWrite);

    MakeFile(Path("old"), "", 0644);
    // OPEN_ALWAYS opens the file already made with 0644, so the descriptor must leave its mode
    // alone.
    ScopedHandle opened(CreateFileW(WPath("old").c_str(), GENERIC_WRITE, 0, everyone.get(), OPEN_ALWAYS, 0, nullptr));
    ASSERT_TRUE(opened.valid());
    EXPECT_EQ(ModeOf(Path("old")), 0644u);
}

TEST(CreationSecurity, AppliesToTheLastFolderOnlyAndTheFoldersOnTheWayAreTheMakersWithMode0755) {
    Sddl everyone(u"D:P(A;OICI;FA;;;WD)");
    ASSERT_TRUE(CreateDirectoryW(WPath("one").c_str(), everyone.get()));
    EXPECT_TRUE(ModeOf(Path("one")) & kOthersWrite);
    // A umask of 077 would strip group and others bits from anything made under it, yet "a" and
    // "a/b" are still expected to have 0755.
    const mode_t umaskBefore = umask(077);  // folders on the way get 0755 whatever the umask
    const int made = SHCreateDirectoryExW(nullptr, WPath("a/b/c").c_str(), everyone.get());
    // The umask is restored before the ASSERT, so a failed call cannot leave it changed for the
    // tests that follow.
    umask(umaskBefore);
    ASSERT_EQ(made, ERROR_SUCCESS);
    for (const char* rel : {"a", "a/b"}) {
        struct stat st {};
        ASSERT_EQ(0, lstat(Path(rel).c_str(), &st)) << rel;
        EXPECT_EQ(0755u, st.st_mode & 07777) << rel;
        EXPECT_EQ(geteuid(), st.st_uid) << rel;
    }
    EXPECT_TRUE(ModeOf(Path("a/b/c")) & kOthersWrite);
}

TEST(CreationSecurity, AnObjectWhoseSecurityFailsIsRemovedAgain) {
    Sddl unknownOwner(u"O:S-1-5-21-1-2-3-500D:P(A;;FA;;;WD)");
    EXPECT_EQ(CreateFileW(WPath("f").c_str(), GENERIC_WRITE, 0, unknownOwner.get(), CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_OWNER);
    // The failed create must not leave the file behind, and the folder below must not be left
    // behind either.
    EXPECT_FALSE(Exists(Path("f")));
    EXPECT_FALSE(CreateDirectoryW(WPath("d").c_str(), unknownOwner.get()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_OWNER);
    EXPECT_FALSE(Exists(Path("d")));
}

}  // namespace
