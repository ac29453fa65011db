/*
 * Tests CZvrRegistry against a key under HKEY_CURRENT_USER that the fixture fills with a string, a
 * DWORD, an empty string and a string without its NUL. Open records the root, path and key until
 * Close clears them, and Close may be called again. Reads return either a raw block with its type
 * or a string. Failures raise exceptions whose message, OS code and re-throw chain the tests
 * compare, and a failed Open records nothing.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ZvrRegistry.h"
#include "zvr_test_support.h"

namespace {

// The subkey that SetUp creates and every fixture test opens.
constexpr const char16_t* kKey = u"Software\\Zenvar\\Zenvar Agent";

class ZvrRegistryTest : public ::testing::Test {
protected:
    // Runs before each test. RegCreateKeyExW also opens the key when it already exists, so each
    // test sees freshly written values.
    void SetUp() override {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // sizeof(dir) counts the closing NUL, so the stored string carries it.
        const char16_t dir[] = u"/opt/Zenvar/Zenvar Agent";
        DWORD number = 42;
        ASSERT_EQ(RegSetValueExW(key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir), sizeof(dir)),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
                  ERROR_SUCCESS);
        // A REG_SZ value of zero bytes, so not even a NUL is stored.
        ASSERT_EQ(RegSetValueExW(key, u"Blank", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
        // Written without its NUL, as any writer may.
        ASSERT_EQ(RegSetValueExW(key, u"Unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"abc"), 6),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(ZvrRegistryTest, OpenReadAndClose) {
    CZvrRegistry registry;
    registry.Open(HKEY_CURRENT_USER, kKey, KEY_READ);
    EXPECT_EQ(registry.GetRoot(), HKEY_CURRENT_USER);
    EXPECT_EQ(U8(registry.GetPath().GetString()), U8(kKey));

    CZvrString dir;
    registry.Read(u"InstallDir", dir);
    EXPECT_EQ(U8(dir.GetString()), "/opt/Zenvar/Zenvar Agent");

    CZvrAlloc block;
    DWORD type = 0;
    // kAnyType accepts whatever type the value holds and reports that type through the type
    // argument.
    registry.Read(u"Count", block, type, CZvrRegistry::kAnyType);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    ASSERT_EQ(block.GetSize(), 4);
    DWORD number = 0;
    // Copied out of the block, which holds the four bytes SetUp stored for 42.
    std::memcpy(&number, block.GetData(), 4);
    EXPECT_EQ(number, 42u);

    // The six stored bytes come back as three characters even though no NUL follows them.
    registry.Read(u"Unterminated", dir);
    EXPECT_EQ(U8(dir.GetString()), "abc");

    registry.Close();
    EXPECT_EQ(registry.GetKey(), nullptr);
    EXPECT_EQ(registry.GetRoot(), nullptr);
    EXPECT_TRUE(registry.GetPath().IsEmpty());
    registry.Close();  // closed already: nothing happens
}

TEST_F(ZvrRegistryTest, EmptyValueLeavesBufferUntouchedAndReadsAsEmptyString) {
    CZvrRegistry registry;
    registry.Open(HKEY_CURRENT_USER, kKey);
    CZvrAlloc block;
    DWORD type = 0;
    // With zero bytes stored, the block is left with no data at all.
    registry.Read(u"Blank", block, type, REG_SZ);
    EXPECT_EQ(block.GetData(), nullptr);
    CZvrString text(u"previous");
    // The string read replaces the earlier "previous" with an empty string instead of keeping it.
    registry.Read(u"Blank", text);
    EXPECT_EQ(U8(text.GetString()), "");
}

TEST_F(ZvrRegistryTest, ReadFailuresCarryTheirCodes) {
    struct Case {
        const char16_t* name;
        const char* message;
        DWORD code;
    } cases[] = {
        // The string form asks for REG_SZ (1); the value holds a REG_DWORD (4).
        {u"Count", "Value Count is not the requested type 1 requested, 4 found", 1629},
        {u"Missing", "Unable to read value named Missing", ERROR_FILE_NOT_FOUND},
    };
    // A single open registry serves both cases.
    CZvrRegistry registry;
    registry.Open(HKEY_CURRENT_USER, kKey);
    for (const Case& c : cases) {
        CZvrString text;
        // The string read goes through the block read, so each failure re-throws first at the
        // CZvrAlloc form and then at the CZvrString form.
        auto e = CatchZvr([&] { registry.Read(c.name, text); });
        ASSERT_TRUE(e) << c.message;
        EXPECT_EQ(U8(e->GetMessage()), c.message);
        EXPECT_EQ(e->GetOSError(), c.code);
        EXPECT_TRUE(U8(e->GetLocation())
                        .ends_with("\r\n\tre-throw at CZvrRegistry::Read(CZvrAlloc)"
                                   "\r\n\tre-throw at CZvrRegistry::Read(CZvrString)"));
    }
}

TEST_F(ZvrRegistryTest, OpenFailureNamesTheRootAndRecordsNothing) {
    struct Case {
        HKEY root;
        const char* text;
    } cases[] = {
        {HKEY_CURRENT_USER, "Unable to open key HKCU\\Software\\Missing"},
        {HKEY_PERFORMANCE_DATA, "Unable to open key UNK\\Software\\Missing"},
        {reinterpret_cast<HKEY>(uintptr_t{0x1234}), "Unable to open key UNK\\Software\\Missing"},
    };
    for (const Case& c : cases) {
        CZvrRegistry registry;
        // HKEY_PERFORMANCE_DATA and a made-up handle have no short name, so the message shows UNK.
        // The OS code is only required to be nonzero.
        auto e = CatchZvr([&] { registry.Open(c.root, u"Software\\Missing", KEY_READ); });
        ASSERT_TRUE(e) << c.text;
        EXPECT_EQ(U8(e->GetMessage()), c.text);
        EXPECT_NE(e->GetOSError(), 0u);
        EXPECT_TRUE(U8(e->GetLocation()).ends_with("\r\n\tre-throw at CZvrRegistry::Open"));
        EXPECT_EQ(registry.GetKey(), nullptr);
        EXPECT_EQ(registry.GetRoot(), nullptr);
        EXPECT_TRUE(registry.GetPath().IsEmpty());
    }
}

TEST_F(ZvrRegistryTest, OpenWithoutSubKeyLeavesPathEmpty) {
    CZvrRegistry registry;
    // A null subkey still yields an open key, with no path recorded.
    registry.Open(HKEY_CURRENT_USER, nullptr, KEY_READ);
    EXPECT_NE(registry.GetKey(), nullptr);
    EXPECT_TRUE(registry.GetPath().IsEmpty());
}

// HKEY_CURRENT_CONFIG and a null root both fall back to UNK.
TEST(ZvrRegistryRootNames, Table) {
    struct Case {
        HKEY root;
        const char* name;
    } cases[] = {
        {HKEY_LOCAL_MACHINE, "HKLM"}, {HKEY_CURRENT_USER, "HKCU"},  {HKEY_USERS, "HKU"}, {HKEY_DYN_DATA, "HKDD"},
        {HKEY_CLASSES_ROOT, "HKCR"},  {HKEY_CURRENT_CONFIG, "UNK"}, {nullptr, "UNK"},
    };
    for (const Case& c : cases) EXPECT_EQ(U8(GetRootKeyName(c.root)), c.name);
}

}  // namespace
