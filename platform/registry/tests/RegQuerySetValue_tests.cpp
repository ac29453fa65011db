// RegQueryValueExW, RegSetValueExW and RegDeleteValueW: the probe-then-read contract with exact
// sizes, stored bytes and types, the default value, and case-insensitive value names.
#include "registry_test_support.h"

using namespace reg_test;

namespace {

struct Stored {
    // A label that SCOPED_TRACE and assertion messages use to name the failing row.
    const char* what;
    // A null name stands for the key's default value.
    const char16_t* name;
    DWORD type;
    // The exact stored bytes, with whatever terminators the row's Bytes call included or left out.
    std::string data;
};

// Each row is written raw and must read back byte for byte. The registry neither adds nor strips
// string terminators, so the string without a NUL stays without one. A type outside the named ones
// is kept as given.
const Stored kValues[] = {
    {"string with its NUL", u"InstallDir", REG_SZ, Bytes(u"/opt/Zenvar/Zenvar Agent")},
    {"string without a NUL", u"Raw", REG_SZ, Bytes(u"abc", false)},
    {"empty string", u"Empty", REG_SZ, Bytes(u"")},
    {"expandable string", u"FilePath", REG_EXPAND_SZ, Bytes(u"%ProgramData%\\Logs")},
    {"multi-string", u"ProductSuite", REG_MULTI_SZ, Bytes(std::u16string_view(u"Terminal Server\0Other\0", 22))},
    {"dword", u"Severity", REG_DWORD, std::string("\x07\x00\x00\x00", 4)},
    {"qword", u"Big", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
    {"zero-length binary", u"Nothing", REG_BINARY, std::string()},
    {"binary with NULs", u"Blob", REG_BINARY, std::string("\x00\xff\x00\x10", 4)},
    {"a type Windows does not name", u"Odd", 0x12345678, std::string("xyz")},
    {"default value", nullptr, REG_SZ, Bytes(u"ScriptTaskAgent Class")},
};

}  // namespace

TEST(RegQueryValueEx, ProbeThenReadGivesTheStoredBytesAndExactSizes) {
    HKEY key = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Values");
    for (const Stored& v : kValues) ASSERT_EQ(SetRaw(key, v.name, v.type, v.data), ERROR_SUCCESS) << v.what;

    for (const Stored& v : kValues) {
        SCOPED_TRACE(v.what);
        const DWORD size = static_cast<DWORD>(v.data.size());
        // Non-zero starting values, so the probe has to overwrite both the type and the size.
        DWORD type = 0xFFFF, cb = 0xFFFF;
        // Probe: type and size only.
        ASSERT_EQ(RegQueryValueExW(key, v.name, nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
        EXPECT_EQ(type, v.type);
        EXPECT_EQ(cb, size);
        // One byte short: ERROR_MORE_DATA, the size needed, the buffer untouched.
        if (size > 0) {
            std::string buffer(size, '#');
            cb = size - 1;
            EXPECT_EQ(RegQueryValueExW(key, v.name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &cb),
                      ERROR_MORE_DATA);
            EXPECT_EQ(cb, size);
            // A short buffer gets no partial copy: every byte keeps its fill character.
            EXPECT_EQ(buffer, std::string(size, '#'));
        }
        // Exact and larger buffers: the bytes, and *lpcbData the stored size.
        for (DWORD room : {size, size + 7}) {
            std::string buffer(room, '#');
            cb = room;
            ASSERT_EQ(RegQueryValueExW(key, v.name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()), &cb),
                      ERROR_SUCCESS);
            EXPECT_EQ(cb, size);
            EXPECT_EQ(buffer.substr(0, size), v.data);
        }
    }
    // "" and null both name the default value.
    EXPECT_EQ(ReadString(key, u""), u"ScriptTaskAgent Class");
    RegCloseKey(key);
}

TEST(RegQueryValueEx, ErrorsAndNoCrashOnOddArguments) {
    HKEY key = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Values");
    ASSERT_EQ(SetString(key, u"Present", u"x"), ERROR_SUCCESS);
    BYTE buffer[16];
    DWORD cb = sizeof buffer, reserved = 0, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    // No default value is set on this key, so a null name is not found either.
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &cb), ERROR_FILE_NOT_FOUND);
    // A data buffer without a size pointer is an argument error, and so is a non-null reserved
    // pointer on the next line.
    EXPECT_EQ(RegQueryValueExW(key, u"Present", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, u"Present", &reserved, nullptr, nullptr, &cb), ERROR_INVALID_PARAMETER);
    // Neither buffer nor size: an existence and type check.
    EXPECT_EQ(RegQueryValueExW(key, u"Present", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_SZ);
    // Setting: no data with a size is refused; no data without one stores an empty value.
    EXPECT_EQ(RegSetValueExW(key, u"Bad", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    EXPECT_EQ(RegSetValueExW(key, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    // cb is not reset first, so the 0 it reads must come from this probe.
    EXPECT_EQ(RegQueryValueExW(key, u"Empty", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, 0u);
    // A value name of 16384 characters is rejected.
    const std::u16string tooLong(16384, u'v');
    EXPECT_EQ(SetString(key, tooLong.c_str(), u"x"), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST(RegSetValueEx, ValueNamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
    HKEY key = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Values");
    ASSERT_EQ(SetString(key, u"InstallDir", u"/first"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, u"Ärger", u"umlaut"), ERROR_SUCCESS);
    // The match ignores case, so this replaces both the type and the data of the value written as
    // InstallDir instead of adding a second value.
    ASSERT_EQ(SetDword(key, u"INSTALLDIR", 5), ERROR_SUCCESS);  // replaces data and type
    std::string data;
    DWORD type = 0;
    ASSERT_EQ(ReadRaw(key, u"installdir", &data, &type), ERROR_SUCCESS);
    EXPECT_EQ(type, (DWORD)REG_DWORD);
    EXPECT_EQ(data, std::string("\x05\0\0\0", 4));
    // Case folding covers non-ASCII letters as well.
    EXPECT_EQ(ReadString(key, u"äRGER"), u"umlaut");

    WCHAR name[64];
    DWORD cch = 64;
    ASSERT_EQ(RegEnumValueW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // Enumeration returns the first spelling, not INSTALLDIR, and cch counts characters without a
    // terminator.
    EXPECT_EQ(std::u16string(name, cch), u"InstallDir");
    cch = 64;
    // Only two values exist, so index 2 is past the end. This shows the differently cased write
    // did not add a third.
    EXPECT_EQ(RegEnumValueW(key, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST(RegDeleteValue, RemovesOneValueAndReportsAMissingOne) {
    HKEY key = MakeKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Values");
    ASSERT_EQ(SetString(key, u"PowerActionInitiated_{A}", u"2024-01-01 00:00:00"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, u"Keep", u"k"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, nullptr, u"default"), ERROR_SUCCESS);
    // Deletion matches without case, so the exact spelling is missing on the next line.
    EXPECT_EQ(RegDeleteValueW(key, u"poweractioninitiated_{a}"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"PowerActionInitiated_{A}"), ERROR_FILE_NOT_FOUND);
    // An empty name deletes the default value that was set through a null name. The null name then
    // finds nothing, because both name the same value.
    EXPECT_EQ(RegDeleteValueW(key, u""), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ReadString(key, u"Keep"), u"k");
    RegCloseKey(key);
}
