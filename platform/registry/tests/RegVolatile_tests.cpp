// Volatile keys (REG_OPTION_VOLATILE) live in the database in the runtime folder, a tmpfs on a real
// machine: emptying that folder, as a reboot does, removes them and nothing else.
#include <filesystem>
#include <fstream>

#include "hl/root.h"
#include "registry_test_support.h"

using namespace reg_test;

namespace {

constexpr const char16_t* kAgent = u"SOFTWARE\\Zenvar\\Zenvar Agent";
constexpr const char16_t* kDynamic = u"SOFTWARE\\Zenvar\\Zenvar Agent\\Dynamic Data";
constexpr const char16_t* kRunOnce = u"SOFTWARE\\Zenvar\\Zenvar Agent\\Dynamic Data\\RunOnce";

// The boot id the layer reads below a relocated root in place of the kernel's.
void SetBootId(const std::string& id) {
    const std::string path = hl::RootedPath("/proc/sys/kernel/random/boot_id");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << id << "\n";
}

}  // namespace

TEST(RegVolatile, VolatileKeysLiveInTheRuntimeFolderAndVanishWithIt) {
    HKEY agent = MakeKey(HKEY_LOCAL_MACHINE, kAgent);
    ASSERT_EQ(SetString(agent, u"InstallDir", u"/opt/Zenvar/Zenvar Agent"), ERROR_SUCCESS);
    HKEY runOnce = MakeKey(HKEY_LOCAL_MACHINE, kRunOnce, REG_OPTION_VOLATILE);
    ASSERT_EQ(SetString(runOnce, u"{0C8C998C}", u"12:00"), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(hl::RootedPath("/run/hearthline/volatile-registry.db")));
    WCHAR name[64];
    DWORD cch = 64;
    ASSERT_EQ(RegEnumKeyExW(agent, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Dynamic Data");

    // A reboot empties the runtime folder.
    std::filesystem::remove_all(hl::RootedPath("/run/hearthline"));

    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kDynamic));
    cch = 64;
    EXPECT_EQ(RegEnumKeyExW(agent, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(ReadString(agent, u"InstallDir"), u"/opt/Zenvar/Zenvar Agent");
    // A handle to a volatile key from before names nothing now, even once the key is made again.
    RegCloseKey(MakeKey(HKEY_LOCAL_MACHINE, kRunOnce, REG_OPTION_VOLATILE));
    EXPECT_EQ(SetString(runOnce, u"{0C8C998C}", u"12:01"), ERROR_KEY_DELETED);
    RegCloseKey(runOnce);
    RegCloseKey(agent);
}

TEST(RegVolatile, APersistentKeyCannotHangBelowAVolatileOne) {
    RegCloseKey(MakeKey(HKEY_LOCAL_MACHINE, kAgent));
    RegCloseKey(MakeKey(HKEY_LOCAL_MACHINE, kDynamic, REG_OPTION_VOLATILE));
    struct Case {
        const char16_t* path;
        DWORD options;
        LSTATUS expected;
    } cases[] = {
        {u"SOFTWARE\\Zenvar\\Zenvar Agent\\Dynamic Data\\Persistent", REG_OPTION_NON_VOLATILE,
         ERROR_CHILD_MUST_BE_VOLATILE},
        {u"SOFTWARE\\Zenvar\\Zenvar Agent\\Dynamic Data\\A\\B", REG_OPTION_NON_VOLATILE, ERROR_CHILD_MUST_BE_VOLATILE},
        {u"SOFTWARE\\Zenvar\\Zenvar Agent\\Dynamic Data\\RunOnce", REG_OPTION_VOLATILE, ERROR_SUCCESS},
        // An existing key opens whatever the options say.
        {u"SOFTWARE\\Zenvar\\Zenvar Agent\\Dynamic Data", REG_OPTION_NON_VOLATILE, ERROR_SUCCESS},
        // A volatile key may hang below a persistent one; the keys made on the way are volatile too.
        {u"SOFTWARE\\Zenvar\\Other\\Volatile", REG_OPTION_VOLATILE, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, c.path, 0, nullptr, c.options, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  c.expected);
        if (key) RegCloseKey(key);
    }
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvar\\Zenvar Agent\\Dynamic Data\\A"));

    std::filesystem::remove_all(hl::RootedPath("/run/hearthline"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kAgent));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvar\\Other"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kDynamic));
}

TEST(RegVolatile, DeletingAPersistentKeyTakesItsVolatileSubKeysAlong) {
    RegCloseKey(MakeKey(HKEY_LOCAL_MACHINE, kAgent));
    RegCloseKey(MakeKey(HKEY_LOCAL_MACHINE, kRunOnce, REG_OPTION_VOLATILE));
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kAgent), ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kAgent), ERROR_SUCCESS);
    RegCloseKey(MakeKey(HKEY_LOCAL_MACHINE, kAgent));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kDynamic));
}

TEST(RegVolatile, AStoreWrittenInAnotherBootReadsAsEmptyThoughItsFileStays) {
    SetBootId("11111111-1111-1111-1111-111111111111");
    HKEY agent = MakeKey(HKEY_LOCAL_MACHINE, kAgent);
    ASSERT_EQ(SetString(agent, u"InstallDir", u"/opt/Zenvar/Zenvar Agent"), ERROR_SUCCESS);
    HKEY runOnce = MakeKey(HKEY_LOCAL_MACHINE, kRunOnce, REG_OPTION_VOLATILE);
    ASSERT_EQ(SetString(runOnce, u"{0C8C998C}", u"12:00"), ERROR_SUCCESS);

    // Writing the same id again is no reboot.
    SetBootId("11111111-1111-1111-1111-111111111111");
    EXPECT_EQ(ReadString(runOnce, u"{0C8C998C}"), u"12:00");

    SetBootId("22222222-2222-2222-2222-222222222222");
    EXPECT_TRUE(std::filesystem::exists(hl::RootedPath("/run/hearthline/volatile-registry.db")));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kDynamic));
    EXPECT_EQ(ReadString(agent, u"InstallDir"), u"/opt/Zenvar/Zenvar Agent");
    EXPECT_EQ(SetString(runOnce, u"{0C8C998C}", u"12:01"), ERROR_KEY_DELETED);
    RegCloseKey(runOnce);

    // Keys made in the new boot stay while it lasts.
    runOnce = MakeKey(HKEY_LOCAL_MACHINE, kRunOnce, REG_OPTION_VOLATILE);
    ASSERT_EQ(SetString(runOnce, u"{0C8C998C}", u"12:02"), ERROR_SUCCESS);
    RegCloseKey(runOnce);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kRunOnce));
    RegCloseKey(agent);
}
