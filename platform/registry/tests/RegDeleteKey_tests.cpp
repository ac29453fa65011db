// RegDeleteKeyExW, RegDeleteKeyW and RegDeleteTreeW.
#include "registry_test_support.h"

using namespace reg_test;

namespace {

// HKLM\SOFTWARE\Del\{Leaf, Branch\Twig} with a value on each key.
void MakeTree() {
    // Branch is created only on the way to Twig, so it carries no value of its own.
    for (const char16_t* path : {u"SOFTWARE\\Del", u"SOFTWARE\\Del\\Leaf", u"SOFTWARE\\Del\\Branch\\Twig"}) {
        HKEY key = MakeKey(HKEY_LOCAL_MACHINE, path);
        ASSERT_EQ(SetString(key, u"v", path), ERROR_SUCCESS);
        RegCloseKey(key);
    }
}

}  // namespace

// The cases run in order and depend on one another. Leaf is found in any case and is gone by the
// next case, and Branch is refused until Twig has been deleted.
TEST(RegDeleteKey, DeletesOnlyKeysWithoutSubKeys) {
    MakeTree();
    struct Case {
        const char16_t* path;
        LSTATUS expected;
    } cases[] = {
        {u"SOFTWARE\\Del\\Branch", ERROR_ACCESS_DENIED},  // has a sub-key, as Windows refuses
        {u"SOFTWARE\\Del\\missing", ERROR_FILE_NOT_FOUND},
        {u"software\\del\\LEAF", ERROR_SUCCESS},
        {u"SOFTWARE\\Del\\Leaf", ERROR_FILE_NOT_FOUND},
        {u"SOFTWARE\\Del\\Branch\\Twig", ERROR_SUCCESS},
        {u"SOFTWARE\\Del\\Branch", ERROR_SUCCESS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, c.path, KEY_WOW64_64KEY, 0), c.expected);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del"));
    // Del has no sub-keys left by now, so the plain call deletes it.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del"), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del"));
    // A null sub-key path is refused instead of deleting the handle's own key.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(RegDeleteKey, AnOpenKeyDeletesItselfWithAnEmptyPathButRootsNever) {
    MakeTree();
    HKEY leaf = nullptr, readOnly = nullptr;
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Leaf", KEY_READ, &readOnly), ERROR_SUCCESS);
    // An empty path names the handle's own key. Deleting it needs DELETE among the rights the
    // handle was opened with.
    EXPECT_EQ(RegDeleteKeyW(readOnly, u""), ERROR_ACCESS_DENIED);  // opened without DELETE
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Leaf", KEY_ALL_ACCESS, &leaf), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(leaf, u""), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Leaf"));
    RegCloseKey(leaf);
    RegCloseKey(readOnly);
    // Predefined roots are never deleted, even with root's rights and a handle that needs no
    // opening.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT})
        EXPECT_EQ(RegDeleteKeyW(root, u""), ERROR_ACCESS_DENIED);
}

TEST(RegDeleteTree, DeletesAKeyWithEverythingBelowIt) {
    MakeTree();
    // The path matches without regard to case, and the whole subtree goes, Twig included, while
    // the sibling Leaf stays.
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\DEL\\branch"), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Branch\\Twig"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Branch"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Leaf"));
    // The removed key is no longer found on a second try.
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del\\Branch"), ERROR_FILE_NOT_FOUND);
}

TEST(RegDeleteTree, WithoutASubKeyEmptiesTheKeyAndKeepsIt) {
    MakeTree();
    HKEY del = nullptr;
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del", KEY_READ | KEY_SET_VALUE, &del), ERROR_SUCCESS);
    // With a null path the call works on the handle's own key. DELETE is required even though that
    // key itself survives.
    EXPECT_EQ(RegDeleteTreeW(del, nullptr), ERROR_ACCESS_DENIED);  // no DELETE right
    RegCloseKey(del);
    ASSERT_EQ(OpenKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del", KEY_ALL_ACCESS, &del), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(del, nullptr), ERROR_SUCCESS);
    // Both start at 9, so the checks for zero prove the call wrote them.
    DWORD subKeys = 9, values = 9;
    ASSERT_EQ(RegQueryInfoKeyW(del, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Del"));
    RegCloseKey(del);
}
