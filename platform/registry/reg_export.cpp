// Export of a key and everything below it as regedit writes it: sections in tree order (a key,
// then its sub-keys by name), values in their enumeration order, CR LF line ends, UTF-8 text.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hl/errno_map.h"
#include "hl/strings.h"
#include "registry/key_names.h"
#include "registry/key_ops.h"
#include "registry/reg_text.h"
#include "win32/errors.h"
#include "win32/registry.h"

namespace hl {

namespace {

using namespace registry;

// Hex lines wrap after this many characters, with "\" and a two-space indent, as regedit wraps them.
constexpr size_t kHexLineWidth = 76;

std::string Quoted(std::u16string_view text) {
    std::string out = "\"";
    for (char c : Utf16ToUtf8(text)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A REG_SZ is written as a quoted string only when reading that string back gives the same bytes:
// one NUL at the end and none before it, no line break, no unpaired surrogate. Anything else keeps
// its exact bytes as hex(1).
bool AsQuotedString(const std::string& data, std::u16string* text) {
    if (data.size() < 2 || data.size() % 2 != 0) return false;
    std::u16string units = NameFromBytes(data);
    if (units.back() != u'\0') return false;
    units.pop_back();
    for (size_t i = 0; i < units.size(); ++i) {
        char16_t c = units[i];
        if (c == u'\0' || c == u'\r' || c == u'\n') return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    *text = std::move(units);
    return true;
}

void AppendHex(std::string& out, size_t lineStart, const std::string& data) {
    char byte[3];
    for (size_t i = 0; i < data.size(); ++i) {
        snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(data[i]));
        out += byte;
        if (i + 1 == data.size()) break;
        out += ',';
        if (out.size() - lineStart > kHexLineWidth) {
            out += "\\\r\n  ";
            lineStart = out.size() - 2;
        }
    }
}

void AppendValue(const Value& value, std::string& out) {
    const size_t lineStart = out.size();
    out += value.name.empty() ? std::string("@") : Quoted(value.name);
    out += '=';
    std::u16string text;
    if (value.type == REG_SZ && AsQuotedString(value.data, &text)) {
        out += Quoted(text);
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(value.data[i]);
        char buf[16];
        snprintf(buf, sizeof buf, "dword:%08x", v);
        out += buf;
    } else {
        char prefix[24];
        if (value.type == REG_BINARY)
            snprintf(prefix, sizeof prefix, "hex:");
        else
            snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
        out += prefix;
        AppendHex(out, lineStart, value.data);
    }
    out += "\r\n";
}

void AppendKey(const KeyTree& tree, const View& view, std::string& out) {
    out += "[" + Utf16ToUtf8(view.DisplayPath()) + "]\r\n";
    const Half& source = view.ValueHalf();
    if (source.Exists())
        for (const Value& value : tree.Values(*source.key)) AppendValue(value, out);
    out += "\r\n";
    for (const SubKey& sub : SubKeysOf(tree, view)) AppendKey(tree, Descend(tree, view, {sub.name}), out);
}

LSTATUS WriteWholeFile(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Creating, a missing name can only be a missing folder.
    if (fd < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            return Win32ErrorFromErrno(error);
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) return Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegExportKey(HKEY root, const char16_t* subKey, const std::string& filePath) {
    KeyHandle handle;
    if (LSTATUS rc = LookupKey(root, &handle)) return rc;
    std::vector<std::u16string> names;
    if (LSTATUS rc = SplitKeyPath(subKey, &names)) return rc;
    std::string text;
    LSTATUS rc = RunRead([&](Db& db) {
        KeyTree tree(db);
        View view = OpenView(tree, handle, names);
        if (!view.Exists()) throw RegistryError{ERROR_FILE_NOT_FOUND};
        if (!Permits(handle, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, view.ValueHalf()))
            throw RegistryError{ERROR_ACCESS_DENIED};
        text = Utf16ToUtf8(kRegHeader) + "\r\n\r\n";
        AppendKey(tree, view, text);
    });
    if (rc != ERROR_SUCCESS) return rc;
    return WriteWholeFile(filePath, text);
}

}  // namespace hl
