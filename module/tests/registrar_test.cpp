/*
 * Exercises the registrar in two stages. ParseScript turns script text into a list of RootKey
 * entries, or refuses with DISP_E_EXCEPTION and a reason. RunScriptText parses with a set of
 * replacements and then applies either a registration or an unregistration. Each test seeds keys
 * with MakeKey, runs a script and reads the result back through Read and Exists. Per-user mode,
 * set through AtlSetPerUserRegistration, moves the classes root to HKCU\Software\Classes while the
 * other roots stay where they are.
 */
#include <string>

#include <gtest/gtest.h>

#include "hl/strings.h"
#include "registrar/RegistrarRun.h"
#include "test_root.h"

namespace {

std::u16string U(const char* s) { return hl::Utf8ToUtf16(s); }

// The string or number in root\sub (value name, or the default), as text; "<missing>" otherwise.
std::string Read(HKEY root, const char* sub, const char* name = nullptr) {
    HKEY key;
    if (RegOpenKeyExW(root, U(sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
    // 512 bytes of value data. A longer value fails the query and reads as "<missing>".
    BYTE buf[512];
    DWORD size = sizeof buf, type = 0;
    std::u16string n = name ? U(name) : std::u16string();
    LSTATUS rc = RegQueryValueExW(key, name ? n.c_str() : nullptr, nullptr, &type, buf, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return "<missing>";
    // A DWORD prints in decimal, so d '0x10' reads back as "16".
    if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(buf));
    if (type == REG_BINARY) {
        std::string hex = "bin:";
        // Each byte becomes two upper-case hex digits, so bytes 00 FF 10 read back as
        // "bin:00FF10".
        for (DWORD i = 0; i < size; ++i) hex += {"0123456789ABCDEF"[buf[i] >> 4], "0123456789ABCDEF"[buf[i] & 15]};
        return hex;
    }
    // Any other type is taken as UTF-16 text, with the terminating null dropped.
    return hl::Utf16ToUtf8(std::u16string(reinterpret_cast<char16_t*>(buf), size / 2 ? size / 2 - 1 : 0));
}

bool Exists(HKEY root, const char* sub) {
    HKEY key;
    if (RegOpenKeyExW(root, U(sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

void MakeKey(HKEY root, const char* sub) {
    HKEY key;
    // RegCreateKeyExW creates any missing keys along the path. A failed ASSERT returns from
    // MakeKey only, but gtest still records the failure.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, U(sub).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    RegCloseKey(key);
}

HRESULT ApplyScript(const char* script, bool registering) {
    // The MODULE value carries a doubled quote. It reads back as "/opt/it's.so", which shows
    // replacements are substituted before quoted text has its doubled quotes collapsed.
    return registrar::RunScriptText(U(script), {{u"APPID", u"{A}"}, {u"MODULE", u"/opt/it''s.so"}}, registering);
}

// What a script says lands in the registry: keys, flags, values of each type, quoted names and
// replacements (named in any case), read back from the registry after a registration and an
// unregistration.
TEST(RegistrarScript, ParsesKeysFlagsValuesAndReplacements) {
    // %appid% matches the "AppID" replacement, so replacement names ignore case. '100%%' is a
    // literal percent sign. 'Old ''Key''' names the key Old 'Key'.
    const char* text = R"(
HKCR {
    NoRemove CLSID {
        ForceRemove {1} = s 'One %appid%' {
            val Count = d '0x10'
            val Small = d '42'
            val Blob = b '00FF10'
            'Inproc Server' = s '%MODULE%'
        }
    }
    Delete 'Old ''Key'''
}
HKEY_LOCAL_MACHINE { Software { val Pct = s '100%%' } }
)";
    const registrar::Replacements replacements = {{u"AppID", u"{A}"}, {u"module", u"/m.so"}};
    // Stale sub-keys are seeded so the test can show that ForceRemove and Delete remove whole
    // trees.
    MakeKey(HKEY_CLASSES_ROOT, "CLSID\\{1}\\Stale");
    MakeKey(HKEY_CLASSES_ROOT, "Old 'Key'\\Child");
    ASSERT_EQ(S_OK, registrar::RunScriptText(U(text), replacements, true));

    EXPECT_EQ("One {A}", Read(HKEY_CLASSES_ROOT, "CLSID\\{1}"));
    EXPECT_EQ("16", Read(HKEY_CLASSES_ROOT, "CLSID\\{1}", "Count"));
    EXPECT_EQ("42", Read(HKEY_CLASSES_ROOT, "CLSID\\{1}", "Small"));
    EXPECT_EQ("bin:00FF10", Read(HKEY_CLASSES_ROOT, "CLSID\\{1}", "Blob"));
    EXPECT_EQ("/m.so", Read(HKEY_CLASSES_ROOT, "CLSID\\{1}\\Inproc Server"));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, "CLSID\\{1}\\Stale")) << "ForceRemove replaces the key whole";
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, "Old 'Key'")) << "Delete removes the quoted key";
    EXPECT_EQ("100%", Read(HKEY_LOCAL_MACHINE, "Software", "Pct"));

    // Unregistering the same text removes the ForceRemove key but keeps CLSID, which is marked
    // NoRemove.
    ASSERT_EQ(S_OK, registrar::RunScriptText(U(text), replacements, false));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, "CLSID\\{1}"));
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, "CLSID")) << "NoRemove keeps the key";
}

TEST(RegistrarScript, RefusesMalformedScripts) {
    const char* cases[] = {
        "HKCR { A",                        // no closing brace
        "HKXX { }",                        // unknown root
        "HKCR { A = s '%NOPE%' }",         // unknown replacement
        "HKCR { A = s '100% }",            // lone %
        "HKCR { A = s 'open }",            // unterminated quote
        "HKCR { A = q 'x' }",              // unknown value type
        "HKCR { A = d '12z' }",            // bad number
        "HKCR { A = d '4294967296' }",     // more than 32 bits
        "HKCR { A = b '0F0' }",            // odd binary digits
        "HKCR { 'A\\B' }",                 // compound key name
        "HKCR { A = }",                    // value missing
        "HKCR { A { val = s 'x' } }",      // value name missing
        "HKCR A",                          // root without braces
    };
    for (const char* c : cases) {
        std::vector<registrar::RootKey> script;
        std::string reason;
        // Replacements are empty, so any %NAME% is unknown. Each refusal must carry a reason and
        // leave no partly filled script behind.
        EXPECT_EQ(DISP_E_EXCEPTION, registrar::ParseScript(U(c), {}, &script, &reason)) << c;
        EXPECT_FALSE(reason.empty()) << c;
        EXPECT_TRUE(script.empty()) << c;
    }
}

TEST(RegistrarScript, RefusesNestingBeyondItsBound) {
    std::string deep = "HKCR { ";
    // 200 levels of nesting, which the parser must refuse.
    for (int i = 0; i < 200; ++i) deep += "K { ";
    for (int i = 0; i < 200; ++i) deep += "} ";
    deep += "}";
    std::vector<registrar::RootKey> script;
    EXPECT_EQ(DISP_E_EXCEPTION, registrar::ParseScript(U(deep.c_str()), {}, &script));
}

const char kScript[] = R"(
HKCR {
    NoRemove Kept {
        ForceRemove Whole = s 'whole' { Inner = s 'in' }
        Plain = s '%MODULE%' { val Named = s '%APPID%' val Number = d '7' }
    }
}
HKLM { NoRemove Software { NoRemove Vendor { Delete Gone } } }
)";

TEST(RegistrarRun, RegistersReplacingForceRemoveKeysAndDeletingDeleteKeys) {
    MakeKey(HKEY_CLASSES_ROOT, "Kept\\Whole\\Stale");
    // Gone is given children and a grandchild. A Delete key is removed whole during registration.
    MakeKey(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Gone\\Child\\Grandchild");
    ASSERT_EQ(S_OK, ApplyScript(kScript, true));

    EXPECT_EQ("whole", Read(HKEY_CLASSES_ROOT, "Kept\\Whole"));
    EXPECT_EQ("in", Read(HKEY_CLASSES_ROOT, "Kept\\Whole\\Inner"));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, "Kept\\Whole\\Stale"));
    EXPECT_EQ("/opt/it's.so", Read(HKEY_CLASSES_ROOT, "Kept\\Plain"));
    EXPECT_EQ("{A}", Read(HKEY_CLASSES_ROOT, "Kept\\Plain", "Named"));
    EXPECT_EQ("7", Read(HKEY_CLASSES_ROOT, "Kept\\Plain", "Number"));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Gone"));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "Software\\Vendor"));
}

TEST(RegistrarRun, UnregistersWhatTheScriptOwnsAndKeepsTheRest) {
    ASSERT_EQ(S_OK, ApplyScript(kScript, true));
    MakeKey(HKEY_CLASSES_ROOT, "Kept\\Plain\\Foreign");       // someone else's sub-key keeps Plain
    MakeKey(HKEY_CLASSES_ROOT, "Kept\\Whole\\Foreign");       // ForceRemove takes it all the same
    // Registration deleted Gone, so it is re-created here to show that unregistration leaves it
    // alone.
    MakeKey(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Gone");     // Delete keys are not touched
    ASSERT_EQ(S_OK, ApplyScript(kScript, false));

    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, "Kept"));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, "Kept\\Whole"));
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, "Kept\\Plain\\Foreign"));
    // The script's values are removed even when a foreign sub-key keeps their key alive.
    EXPECT_EQ("<missing>", Read(HKEY_CLASSES_ROOT, "Kept\\Plain", "Named"));
    EXPECT_EQ("<missing>", Read(HKEY_CLASSES_ROOT, "Kept\\Plain", "Number"));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "Software\\Vendor\\Gone"));

    RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Kept\\Plain\\Foreign");
    // Once Plain has no foreign sub-key left, the next unregistration removes it.
    ASSERT_EQ(S_OK, ApplyScript(kScript, false));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, "Kept\\Plain"));
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, "Kept"));
    // Nothing left to remove is no failure.
    EXPECT_EQ(S_OK, ApplyScript(kScript, false));
}

TEST(RegistrarRun, PerUserRegistrationWritesClassesBelowTheUser) {
    AtlSetPerUserRegistration(true);
    HRESULT hr = ApplyScript(kScript, true);
    AtlSetPerUserRegistration(false);
    ASSERT_EQ(S_OK, hr);
    // The HKCR part of the script lands below the user, while the HKLM part still goes to the
    // machine.
    EXPECT_EQ("whole", Read(HKEY_CURRENT_USER, "Software\\Classes\\Kept\\Whole"));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, "Software\\Classes\\Kept"));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, "Software\\Vendor"));

    AtlSetPerUserRegistration(true);
    hr = ApplyScript(kScript, false);
    AtlSetPerUserRegistration(false);
    ASSERT_EQ(S_OK, hr);
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, "Software\\Classes\\Kept\\Whole"));
    // The NoRemove parent stays in the per-user classes as well.
    EXPECT_TRUE(Exists(HKEY_CURRENT_USER, "Software\\Classes\\Kept"));
}

}  // namespace
