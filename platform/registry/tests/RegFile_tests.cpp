// .reg files: hl::RegExportKey, hl::RegImportFile and hl::ParseRegistryPath.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "hl/root.h"
#include "hl/strings.h"
#include "registry_test_support.h"

using namespace reg_test;

namespace {

// Binary mode writes the bytes as given. The temporary stream is flushed and closed at the end of
// the statement.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Exports into a file under the test root and returns its bytes for comparison.
std::string Export(HKEY root, const char16_t* path) {
    const std::string file = hl_test::RootPath("/export.reg");
    EXPECT_EQ(hl::RegExportKey(root, path, file), ERROR_SUCCESS);
    return hl_test::ReadFile(file);
}

LSTATUS Import(const std::string& text) {
    const std::string file = hl_test::RootPath("/import.reg");
    WriteFile(file, text);
    return hl::RegImportFile(file);
}

// Returns the data, or "<no key>" or "<error N>", so a failed comparison shows which step went
// wrong. For example, a missing value gives "<error 2>".
std::string Raw(HKEY root, const char16_t* path, const char16_t* name, DWORD* type = nullptr) {
    HKEY key = nullptr;
    if (OpenKey(root, path, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    std::string data;
    LSTATUS rc = ReadRaw(key, name, &data, type);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? data : "<error " + std::to_string(rc) + ">";
}

// Values of every kind, nested keys, names that need escapes, and data that needs wrapping.
void MakeRichTree() {
    HKEY top = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Round Trip");
    ASSERT_EQ(SetString(top, nullptr, u"default"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(top, u"Quote\"And\\Back", u"C:\\Path \"q\" ünï €"), ERROR_SUCCESS);
    // A REG_SZ without a terminating NUL. The export writes it as hex(1) instead of a quoted
    // string, as the round-trip test checks.
    ASSERT_EQ(SetRaw(top, u"NoNul", REG_SZ, Bytes(u"abc", false)), ERROR_SUCCESS);
    ASSERT_EQ(SetRaw(top, u"LineBreak", REG_SZ, Bytes(u"two\r\nlines")), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(top, u"Severity", 0xDEADBEEF), ERROR_SUCCESS);
    std::string blob;
    // 300 bytes, long enough for the hex output to wrap over several lines. i * 7 cut to a char
    // gives varied byte values.
    for (int i = 0; i < 300; ++i) blob.push_back(static_cast<char>(i * 7));
    ASSERT_EQ(SetRaw(top, u"Long", REG_BINARY, blob), ERROR_SUCCESS);
    // A type with no name of its own must still keep its number and bytes through export and
    // import.
    ASSERT_EQ(SetRaw(top, u"Odd", 0x20, "xy"), ERROR_SUCCESS);
    // A DWORD of only 2 bytes, which the dword:XXXXXXXX form cannot express.
    ASSERT_EQ(SetRaw(top, u"Short dword", REG_DWORD, "\x01\x02"), ERROR_SUCCESS);
    HKEY sub = MakeKey(top, u"b Second");
    // The explicit length of 8 keeps the NULs between and after the strings.
    ASSERT_EQ(SetRaw(sub, u"Multi", REG_MULTI_SZ, Bytes(std::u16string_view(u"one\0two\0", 8))), ERROR_SUCCESS);
    ASSERT_EQ(SetRaw(sub, u"Expand", REG_EXPAND_SZ, Bytes(u"%ProgramData%\\Tollan")), ERROR_SUCCESS);
    // Creates Deep and the keys above it without values, to check that empty keys survive the
    // round trip.
    RegCloseKey(MakeKey(top, u"A First\\Nested\\Deep"));
    RegCloseKey(sub);
    RegCloseKey(top);
}

}  // namespace

TEST(RegExport, WritesRegeditText) {
    HKEY top = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Export");
    ASSERT_EQ(SetString(top, nullptr, u"ScriptTaskAgent Class"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(top, u"Quote\"And\\Back", u"C:\\Path \"q\""), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(top, u"Severity", 10), ERROR_SUCCESS);
    HKEY sub = MakeKey(top, u"Sub");
    ASSERT_EQ(SetRaw(sub, u"Expand", REG_EXPAND_SZ, Bytes(u"%T")), ERROR_SUCCESS);
    ASSERT_EQ(SetRaw(sub, u"Bin", REG_BINARY, "\x01\xff"), ERROR_SUCCESS);
    ASSERT_EQ(SetRaw(sub, u"Q", REG_QWORD, std::string("\x01\0\0\0\0\0\0\0", 8)), ERROR_SUCCESS);
    ASSERT_EQ(SetRaw(sub, u"None", REG_NONE, ""), ERROR_SUCCESS);
    RegCloseKey(sub);
    RegCloseKey(top);

    // The path is given in lower case, but the section headers show each key's stored case. '"'
    // and '\' are escaped with a backslash, DWORD 10 becomes 0000000a, REG_EXPAND_SZ becomes
    // hex(2) in UTF-16 with its NUL, REG_QWORD becomes hex(b), and empty REG_NONE data becomes
    // "hex(0):". Lines end in CR LF, and each key ends with a blank line.
    EXPECT_EQ(Export(HKEY_LOCAL_MACHINE, u"software\\export"),
              "Windows Registry Editor Version 5.00\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Export]\r\n"
              "@=\"ScriptTaskAgent Class\"\r\n"
              "\"Quote\\\"And\\\\Back\"=\"C:\\\\Path \\\"q\\\"\"\r\n"
              "\"Severity\"=dword:0000000a\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Export\\Sub]\r\n"
              "\"Expand\"=hex(2):25,00,54,00,00,00\r\n"
              "\"Bin\"=hex:01,ff\r\n"
              "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
              "\"None\"=hex(0):\r\n"
              "\r\n");
    // A missing key and a folder that does not exist give different codes.
    EXPECT_EQ(hl::RegExportKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", hl_test::RootPath("/x.reg")),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(hl::RegExportKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Export", hl_test::RootPath("/no/such/dir/x.reg")),
              ERROR_PATH_NOT_FOUND);
}

TEST(RegExport, ImportIntoAFreshRootReproducesTheSameExport) {
    MakeRichTree();
    const std::string first = Export(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Round Trip");
    // A wrapped hex line ends with a backslash and CR LF, and the next line is indented by two
    // spaces.
    EXPECT_NE(first.find("\\\r\n  "), std::string::npos) << "long hex data wraps";
    EXPECT_NE(first.find("\"NoNul\"=hex(1):61,00,62,00,63,00\r\n"), std::string::npos);

    const std::string root = hl_test::CurrentRoot();
    const std::string fresh = root + "/fresh";
    std::filesystem::create_directories(fresh);
    const std::string file = fresh + "/in.reg";
    WriteFile(file, first);
    // The registry follows HEARTHLINE_ROOT, so from here on it works in the empty store under
    // fresh.
    setenv("HEARTHLINE_ROOT", fresh.c_str(), 1);
    ASSERT_EQ(hl::RegImportFile(file), ERROR_SUCCESS);
    // Exporting what was imported must give the first export back byte for byte.
    EXPECT_EQ(Export(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Round Trip"), first);

    // Every value as it was set, bytes and type: an export and an import that both dropped or
    // changed a kind of value would still agree with each other.
    struct Value {
        const char16_t* path;
        const char16_t* name;
    } const values[] = {
        {u"SOFTWARE\\Round Trip", nullptr},       {u"SOFTWARE\\Round Trip", u"Quote\"And\\Back"},
        {u"SOFTWARE\\Round Trip", u"NoNul"},      {u"SOFTWARE\\Round Trip", u"LineBreak"},
        {u"SOFTWARE\\Round Trip", u"Severity"},   {u"SOFTWARE\\Round Trip", u"Long"},
        {u"SOFTWARE\\Round Trip", u"Odd"},        {u"SOFTWARE\\Round Trip", u"Short dword"},
        {u"SOFTWARE\\Round Trip\\b Second", u"Multi"}, {u"SOFTWARE\\Round Trip\\b Second", u"Expand"},
    };
    // Read while the fresh root is in use, then compared with the originals after switching back.
    std::vector<std::pair<std::string, DWORD>> imported;
    for (const Value& v : values) {
        DWORD type = 0;
        std::string data = Raw(HKEY_LOCAL_MACHINE, v.path, v.name, &type);
        imported.emplace_back(data, type);
    }
    // No value named "none" exists, so Raw gives "<error ...>" when the key exists and "<no key>"
    // when it does not.
    const std::string deep = Raw(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Round Trip\\A First\\Nested\\Deep", u"none");
    setenv("HEARTHLINE_ROOT", root.c_str(), 1);
    for (size_t i = 0; i < std::size(values); ++i) {
        DWORD type = 0;
        std::string data = Raw(HKEY_LOCAL_MACHINE, values[i].path, values[i].name, &type);
        // The default value has no name and is labelled "(default)" in the failure output.
        EXPECT_EQ(imported[i], std::make_pair(data, type)) << hl::Utf16ToUtf8(values[i].name ? values[i].name : u"(default)");
    }
    EXPECT_NE(deep, "<no key>") << "an empty nested key is imported too";
}

TEST(RegImport, ReadsEveryFormRegeditWrites) {
    // Stale has a sub-key of its own, which the file's deletion section must remove as well.
    RegCloseKey(MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Imp\\Stale\\Below"));
    HKEY imp = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Imp");
    ASSERT_EQ(SetString(imp, u"old", u"to delete"), ERROR_SUCCESS);
    RegCloseKey(imp);

    // Covers the HKLM short form, deleting a value with "=-" (a missing one is no error), escapes,
    // a wrapped hex line, hex(7), and deleting keys. Lines under a deleted key are skipped.
    const std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n"
        u"\r\n"
        u"; a comment\r\n"
        u"[HKLM\\SOFTWARE\\Imp]\r\n"
        u"@=\"dflt\"\r\n"
        u"\"old\"=-\r\n"
        u"\"missing\"=-\r\n"
        u"\"s\"=\"a \\\"quoted\\\" \\\\ text\"\r\n"
        u"\"d\"=dword:0000002A\r\n"
        u"\"wrapped\"=hex:01,02,\\\r\n"
        u"  03,04\r\n"
        u"\"m\"=hex(7):61,00,00,00,00,00\r\n"
        u"\r\n"
        u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Imp\\Stale]\r\n"
        u"\"ignored\"=\"under a deleted key\"\r\n"
        u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Imp\\NeverWas]\r\n";
    // UTF-16LE with a BOM, as regedit writes it.
    std::string utf16 = "\xFF\xFE";
    // Each UTF-16 code unit is written as two bytes, low byte first, to match the FF FE byte-order
    // mark.
    for (char16_t c : text) utf16 += std::string{char(c & 0xFF), char(c >> 8)};
    ASSERT_EQ(Import(utf16), ERROR_SUCCESS);

    EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Imp", nullptr), Bytes(u"dflt"));
    // The value removed by "=-" is gone; code 2 is ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Imp", u"old"), "<error 2>");
    EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Imp", u"s"), Bytes(u"a \"quoted\" \\ text"));
    EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Imp", u"d"), std::string("\x2A\0\0\0", 4));
    EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Imp", u"wrapped"), "\x01\x02\x03\x04");
    DWORD type = 0;
    // hex(7):61,00,00,00,00,00 stores "a" followed by two NULs, typed REG_MULTI_SZ.
    EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Imp", u"m", &type), Bytes(std::u16string_view(u"a\0", 2)));
    EXPECT_EQ(type, (DWORD)REG_MULTI_SZ);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Imp\\Stale"));

    // REGEDIT4: UTF-8 text, LF line ends, narrow strings in hex(2).
    ASSERT_EQ(Import("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Imp4]\n\"e\"=hex(2):25,54,00\n\"u\"=\"\xC3\xBC\"\n"),
              ERROR_SUCCESS);
    EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Imp4", u"e", &type), Bytes(u"%T"));
    EXPECT_EQ(type, (DWORD)REG_EXPAND_SZ);
    EXPECT_EQ(Raw(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Imp4", u"u"), Bytes(u"ü"));
}

TEST(RegImport, AMalformedFileWritesNothing) {
    // A valid start. Each case adds one fault, so a rejection must also drop the key of the valid
    // section before it.
    const std::string good = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Imp]\r\n\"ok\"=\"1\"\r\n";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"no header", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Imp]\r\n\"ok\"=\"1\"\r\n"},
        {"another version", "Windows Registry Editor Version 6.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Imp]\r\n"},
        {"empty file", ""},
        {"unknown root", good + "[HKEY_NOWHERE\\X]\r\n"},
        {"unclosed section", good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X\r\n"},
        {"empty key name", good + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\\X]\r\n"},
        {"value before any section", "REGEDIT4\r\n\"ok\"=\"1\"\r\n"},
        {"unterminated string", good + "\"a\"=\"abc\r\n"},
        {"unknown escape", good + "\"a\"=\"C:\\Path\"\r\n"},
        {"text after a string", good + "\"a\"=\"abc\" x\r\n"},
        {"no equals sign", good + "\"a\" \"b\"\r\n"},
        {"dword too long", good + "\"a\"=dword:123456789\r\n"},
        {"dword not hex", good + "\"a\"=dword:xyz\r\n"},
        {"byte not hex", good + "\"a\"=hex:01,zz\r\n"},
        {"byte too long", good + "\"a\"=hex:001\r\n"},
        {"two commas", good + "\"a\"=hex:01,,02\r\n"},
        {"type unclosed", good + "\"a\"=hex(2:00\r\n"},
        {"continuation at the end", good + "\"a\"=hex:01,\\\r\n"},
        {"unknown data", good + "\"a\"=sz:abc\r\n"},
        {"stray line", good + "garbage\r\n"},
        {"odd UTF-16", "\xFF\xFE\x57"},
    };
    // Every case returns ERROR_BAD_FORMAT, and nothing from a rejected file is kept.
    for (const Case& c : cases) {
        EXPECT_EQ(Import(c.text), ERROR_BAD_FORMAT) << c.what;
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Imp")) << c.what;
    }
    // A file that does not exist is reported as not found, not as bad format.
    EXPECT_EQ(hl::RegImportFile(hl_test::RootPath("/no-such.reg")), ERROR_FILE_NOT_FOUND);
}

TEST(RegImport, AFailureWhileWritingRollsBackTheWholeFile) {
    // A volatile key, kept in the volatile store.
    RegCloseKey(MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vol", REG_OPTION_VOLATILE));
    // Imported keys are persistent, and none may hang below a volatile key.
    EXPECT_EQ(Import("Windows Registry Editor Version 5.00\r\n\r\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Imp]\r\n\"ok\"=\"1\"\r\n\r\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vol\\Child]\r\n"),
              ERROR_CHILD_MUST_BE_VOLATILE);
    // The Imp section came first and was written, but it is rolled back along with the refused Vol
    // child.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Imp"));
}

TEST(ParseRegistryPath, LongAndShortRootNames) {
    struct Case {
        std::u16string path;
        bool ok;
        HKEY root;
        std::u16string subKey;
    } cases[] = {
        {u"HKLM\\SOFTWARE\\Zenvar", true, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvar"},
        {u"HKEY_LOCAL_MACHINE", true, HKEY_LOCAL_MACHINE, u""},
        {u"hkcu\\Software", true, HKEY_CURRENT_USER, u"Software"},
        {u"HKEY_CURRENT_USER\\Software", true, HKEY_CURRENT_USER, u"Software"},
        {u"HKCR\\CLSID", true, HKEY_CLASSES_ROOT, u"CLSID"},
        {u"HKEY_CLASSES_ROOT\\CLSID", true, HKEY_CLASSES_ROOT, u"CLSID"},
        {u"HKU\\S-1-5-18", true, HKEY_USERS, u"S-1-5-18"},
        {u"HKEY_USERS\\", true, HKEY_USERS, u""},
        {u"HKLMX\\a", false, nullptr, u""},
        {u"HKEY_CURRENT_CONFIG\\a", false, nullptr, u""},
        {u"SOFTWARE\\Zenvar", false, nullptr, u""},
        {u"", false, nullptr, u""},
    };
    // Root names are accepted long or short and in any case. A trailing backslash gives an empty
    // sub-key. An unknown root, a path without a root, or an empty path returns false and leaves
    // root null and the sub-key empty.
    for (const Case& c : cases) {
        HKEY root = nullptr;
        std::u16string subKey;
        EXPECT_EQ(hl::ParseRegistryPath(c.path, &root, &subKey), c.ok) << hl::Utf16ToUtf8(c.path);
        EXPECT_EQ(root, c.root) << hl::Utf16ToUtf8(c.path);
        EXPECT_EQ(subKey, c.subKey) << hl::Utf16ToUtf8(c.path);
    }
}
