// `hearthline reg`: reads and changes the registry below HEARTHLINE_ROOT, and moves keys in and out
// as .reg files.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "result_output.h"
#include "subcommand.h"
#include "windows.h"

namespace hearthline {

namespace {

constexpr char kName[] = "reg";
constexpr char kUsage[] =
    "usage: hearthline reg query KEY [NAME]\n"
    "       hearthline reg set KEY NAME TYPE DATA\n"
    "       hearthline reg delete KEY [NAME]\n"
    "       hearthline reg export KEY FILE\n"
    "       hearthline reg import FILE\n"
    "\n"
    "KEY is a full key name, its hive written HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER,\n"
    "HKEY_CLASSES_ROOT, HKEY_USERS or HKLM, HKCU, HKCR, HKU (e.g. HKLM\\SOFTWARE\\Zenvar).\n"
    "NAME \"\" or \"@\" is the key's default value.\n"
    "\n"
    "  query   shows the key's values and sub-keys, or the one value NAME\n"
    "  set     writes NAME; TYPE is REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ (entries separated by \\0),\n"
    "          REG_DWORD, REG_QWORD (decimal or 0x hexadecimal) or REG_BINARY (hexadecimal digits)\n"
    "  delete  removes the key with everything below it, or the one value NAME\n"
    "  export  writes the key and everything below it to FILE in the .reg format\n"
    "  import  applies a .reg file\n"
    "\n"
    "Exit status: 0 done, 1 the registry refused (e.g. no such key), 64 usage error.\n";

struct TypeName {
    const char* name;
    DWORD type;
};
// Used both ways: TypeText maps a type to its name for display, and Set looks TYPE up by name;
// REG_NONE can be shown but Set refuses it.
const TypeName kTypes[] = {{"REG_SZ", REG_SZ},       {"REG_EXPAND_SZ", REG_EXPAND_SZ}, {"REG_MULTI_SZ", REG_MULTI_SZ},
                           {"REG_DWORD", REG_DWORD}, {"REG_QWORD", REG_QWORD},         {"REG_BINARY", REG_BINARY},
                           {"REG_NONE", REG_NONE}};

std::string TypeText(DWORD type) {
    for (const TypeName& t : kTypes)
        if (t.type == type) return t.name;
    // A type missing from the table prints as its number, e.g. type 8 prints as "REG_8".
    return "REG_" + std::to_string(type);
}

// Every registry failure prints the status code and gives exit status 1.
int Failed(const std::string& what, LSTATUS rc) {
    std::fprintf(stderr, "hearthline reg: %s (error %d)\n", what.c_str(), static_cast<int>(rc));
    return 1;
}

// On a bad path the usage exit code goes to *exitCode and false comes back, so the caller only has
// to return it.
bool ParseKey(const std::string& text, HKEY* root, std::u16string* sub, int* exitCode) {
    if (!hl::ParseRegistryPath(ArgumentToWide(text), root, sub)) {
        *exitCode = UsageError(kName, "'" + text + "' is no registry key (start it with HKLM, HKCU, HKCR or HKU)");
        return false;
    }
    return true;
}

// "@" becomes the empty name, which the registry takes as the key's default value.
std::u16string ValueName(const std::string& name) { return name == "@" ? std::u16string() : ArgumentToWide(name); }

std::string DataText(DWORD type, const std::vector<BYTE>& data) {
    char buf[32];
    switch (type) {
        case REG_DWORD:
            // Data too short for the type falls through to the hex dump at the end.
            if (data.size() < 4) break;
            // Little-endian; byte 3 is made unsigned before the shift by 24, so the top bit cannot
            // land in a signed int. E.g. bytes 01 00 00 00 print 0x1.
            std::snprintf(buf, sizeof buf, "0x%x", data[0] | (data[1] << 8) | (data[2] << 16) | (unsigned(data[3]) << 24));
            return buf;
        case REG_QWORD: {
            if (data.size() < 8) break;
            unsigned long long v = 0;
            // Built from the highest byte down, so bytes 10 27 00 00 00 00 00 00 give 0x2710.
            for (int i = 7; i >= 0; --i) v = (v << 8) | data[static_cast<size_t>(i)];
            std::snprintf(buf, sizeof buf, "0x%llx", v);
            return buf;
        }
        case REG_SZ:
        case REG_EXPAND_SZ:
        case REG_MULTI_SZ: {
            // Two bytes per UTF-16 unit, little-endian; an odd last byte is dropped.
            std::u16string text(data.size() / 2, u'\0');
            for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
            while (!text.empty() && text.back() == 0) text.pop_back();
            std::string out = Utf8(text);
            // NULs inside the text, such as those between REG_MULTI_SZ entries, print as the two
            // characters \0, the notation Set accepts; "a", NUL, "b" prints a\0b.
            for (size_t at; (at = out.find('\0')) != std::string::npos;) out.replace(at, 1, "\\0");
            return out;
        }
        default:
            break;
    }
    // REG_BINARY, REG_NONE, types not in the table and numbers too short all print as uppercase
    // hex pairs with no separator, the form Set takes for REG_BINARY.
    std::string hex;
    for (BYTE b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        hex += buf;
    }
    return hex;
}

void PrintValue(const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
    std::printf("    %s    %s    %s\n", name.empty() ? "(Default)" : Utf8(name).c_str(), TypeText(type).c_str(),
                DataText(type, data).c_str());
}

int Query(const std::vector<std::string>& args) {
    if (args.size() < 2 || args.size() > 3) return UsageError(kName, "query needs KEY and at most one NAME");
    HKEY root;
    std::u16string sub;
    int exitCode = 0;
    if (!ParseKey(args[1], &root, &sub, &exitCode)) return exitCode;
    HKEY key;
    // Read access is enough, since query changes nothing.
    LSTATUS rc = RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return Failed("cannot open " + args[1], rc);
    std::printf("%s\n", args[1].c_str());
    if (args.size() == 3) {
        std::u16string name = ValueName(args[2]);
        DWORD type = 0, size = 0;
        // The first call passes no buffer and only learns the type and the size; the second call
        // fills a buffer of that size.
        rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
        std::vector<BYTE> data(size);
        if (rc == ERROR_SUCCESS) rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
        // The key is closed before the error check, so the success path and the failure path both
        // release it.
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS) return Failed("no value '" + args[2] + "' in " + args[1], rc);
        // The second call writes back the size it actually used, which can be smaller than the
        // first answer.
        data.resize(size);
        PrintValue(name, type, data);
        return 0;
    }
    // Any status other than success ends the walk, ERROR_NO_MORE_ITEMS after the last value
    // included.
    for (DWORD i = 0;; ++i) {
        // 16384 UTF-16 units hold the registry's longest value name and its terminator.
        WCHAR name[16384];
        DWORD nameLength = 16384, type = 0, size = 0;
        rc = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS) break;
        std::vector<BYTE> data(size);
        // The first call replaced nameLength with the name's length, so it is set back to the
        // buffer size before the second call.
        nameLength = 16384;
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
        data.resize(size);
        PrintValue(std::u16string(name, nameLength), type, data);
    }
    // A blank line separates the values from the sub-keys.
    std::printf("\n");
    for (DWORD i = 0;; ++i) {
        // 256 units hold the longest key name (255) and its terminator.
        WCHAR name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // Each sub-key is printed as a full path built from KEY as it was typed.
        std::printf("%s\\%s\n", args[1].c_str(), Utf8(std::u16string(name, nameLength)).c_str());
    }
    RegCloseKey(key);
    return 0;
}

bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long* value) {
    // "0x" counts as a prefix only when something follows it; "0x" alone is read as decimal and
    // fails at the x.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = text.c_str() + (hex ? 2 : 0);
    // strtoull would skip leading spaces and accept a sign, turning "-1" into the largest value,
    // so these are refused first.
    if (!*digits || *digits == '-' || *digits == '+' || *digits == ' ') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
    // errno catches overflow, *end catches trailing characters, and max bounds the type:
    // "4294967296" is refused for REG_DWORD because it exceeds 0xFFFFFFFF.
    if (errno || *end || v > max) return false;
    *value = v;
    return true;
}

int Set(const std::vector<std::string>& args) {
    if (args.size() != 5) return UsageError(kName, "set needs KEY NAME TYPE DATA");
    HKEY root;
    std::u16string sub;
    int exitCode = 0;
    if (!ParseKey(args[1], &root, &sub, &exitCode)) return exitCode;
    const TypeName* type = nullptr;
    for (const TypeName& t : kTypes)
        if (args[3] == t.name && t.type != REG_NONE) type = &t;
    if (!type) return UsageError(kName, "unknown value type '" + args[3] + "'");

    std::vector<BYTE> data;
    const std::string& text = args[4];
    if (type->type == REG_DWORD || type->type == REG_QWORD) {
        unsigned long long v;
        unsigned long long max = type->type == REG_DWORD ? 0xFFFFFFFFull : ~0ull;
        if (!ParseNumber(text, max, &v)) return UsageError(kName, "'" + text + "' is no " + type->name + " number");
        // Stored little-endian in 4 or 8 bytes: 0x12345678 becomes 78 56 34 12.
        for (size_t i = 0; i < (type->type == REG_DWORD ? 4u : 8u); ++i) data.push_back(static_cast<BYTE>(v >> (8 * i)));
    } else if (type->type == REG_BINARY) {
        // An odd count of digits is refused before parsing; an empty DATA writes zero bytes.
        if (text.size() % 2) return UsageError(kName, "REG_BINARY data needs pairs of hexadecimal digits");
        for (size_t i = 0; i < text.size(); i += 2) {
            unsigned long long byte;
            // Each pair is read as a 0x-prefixed number no greater than 0xFF, so a sign, a space
            // or a non-hex character in the pair is refused.
            if (!ParseNumber("0x" + text.substr(i, 2), 0xFF, &byte))
                return UsageError(kName, "REG_BINARY data needs hexadecimal digits, not '" + text + "'");
            data.push_back(static_cast<BYTE>(byte));
        }
    } else {
        std::string raw = text;
        if (type->type == REG_MULTI_SZ) {
            // Each literal \0 becomes a NUL and one more NUL is added: "a\0b" becomes "a", NUL,
            // "b", NUL.
            for (size_t at; (at = raw.find("\\0")) != std::string::npos;) raw.replace(at, 2, std::string(1, '\0'));
            raw += '\0';
        }
        std::u16string wide;
        // Converted part by part between NULs, with the NULs put back as UTF-16 NULs rather than
        // passed through the conversion. For "a", NUL, "b", NUL the parts are "a", "b" and an
        // empty last part.
        for (size_t start = 0;;) {
            size_t nul = raw.find('\0', start);
            wide += ArgumentToWide(raw.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
            if (nul == std::string::npos) break;
            wide += u'\0';
            start = nul + 1;
        }
        // The final terminator; for REG_MULTI_SZ it follows the NUL added above, so "a\0b" ends as
        // a, 0, b, 0, 0.
        wide += u'\0';
        // Written out as UTF-16LE bytes, low byte first.
        for (char16_t c : wide) {
            data.push_back(static_cast<BYTE>(c & 0xFF));
            data.push_back(static_cast<BYTE>(c >> 8));
        }
    }
    HKEY key;
    // Creates the key, and any missing keys above it, or opens it if it exists.
    LSTATUS rc = RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return Failed("cannot create " + args[1], rc);
    std::u16string name = ValueName(args[2]);
    rc = RegSetValueExW(key, name.c_str(), 0, type->type, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 0 : Failed("cannot set '" + args[2] + "' in " + args[1], rc);
}

int Delete(const std::vector<std::string>& args) {
    if (args.size() < 2 || args.size() > 3) return UsageError(kName, "delete needs KEY and at most one NAME");
    HKEY root;
    std::u16string sub;
    int exitCode = 0;
    if (!ParseKey(args[1], &root, &sub, &exitCode)) return exitCode;
    if (args.size() == 2) {
        // An empty sub-key means KEY named only a hive.
        if (sub.empty()) return UsageError(kName, "a whole hive cannot be deleted");
        // Removes the key together with every sub-key and value below it.
        LSTATUS rc = RegDeleteTreeW(root, sub.c_str());
        return rc == ERROR_SUCCESS ? 0 : Failed("cannot delete " + args[1], rc);
    }
    HKEY key;
    // Deleting one value needs only the right to set values.
    LSTATUS rc = RegOpenKeyExW(root, sub.c_str(), 0, KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS) return Failed("cannot open " + args[1], rc);
    rc = RegDeleteValueW(key, ValueName(args[2]).c_str());
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 0 : Failed("cannot delete '" + args[2] + "' in " + args[1], rc);
}

int Export(const std::vector<std::string>& args) {
    if (args.size() != 3) return UsageError(kName, "export needs KEY and FILE");
    HKEY root;
    std::u16string sub;
    int exitCode = 0;
    if (!ParseKey(args[1], &root, &sub, &exitCode)) return exitCode;
    // The .reg format is written by hl::RegExportKey; its status decides between exit 0 and
    // Failed.
    LSTATUS rc = hl::RegExportKey(root, sub.c_str(), args[2]);
    return rc == ERROR_SUCCESS ? 0 : Failed("cannot export " + args[1] + " to " + args[2], rc);
}

int Import(const std::vector<std::string>& args) {
    if (args.size() != 2) return UsageError(kName, "import needs FILE");
    // Whatever status hl::RegImportFile gives is reported the same way as the other operations.
    LSTATUS rc = hl::RegImportFile(args[1]);
    return rc == ERROR_SUCCESS ? 0 : Failed("cannot import " + args[1], rc);
}

// Each operation gets the whole argument list with its own name at args[0], so KEY is always
// args[1].
int RunReg(const std::vector<std::string>& args) {
    if (args.empty()) return UsageError(kName, "no operation (query, set, delete, export or import)");
    struct Operation {
        const char* name;
        int (*run)(const std::vector<std::string>&);
    } operations[] = {{"query", Query}, {"set", Set}, {"delete", Delete}, {"export", Export}, {"import", Import}};
    for (const Operation& op : operations)
        if (args[0] == op.name) return op.run(args);
    return UsageError(kName, "unknown operation '" + args[0] + "'");
}

const SubCommand kReg{kName, "query, set, delete, export and import registry keys and values", kUsage, RunReg};
SubCommandRegistration registerReg(kReg);

}  // namespace

}  // namespace hearthline
