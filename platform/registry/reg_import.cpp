// Import of .reg files. The whole file is parsed before anything is written, and everything is
// written in one transaction: a file with an error changes nothing.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

// One parsed value line. An empty name stands for the default value written as @. When remove is
// set, from a value of -, type and data stay unused. data holds the bytes as they will be stored.
struct ValueLine {
    std::u16string name;
    bool remove = false;
    DWORD type = REG_NONE;
    std::string data;
};

// root and names come from the text between the brackets, and remove marks a leading minus before
// the path.
struct Section {
    HKEY root = nullptr;
    std::vector<std::u16string> names;
    bool remove = false;
    std::vector<ValueLine> values;
};

// Thrown anywhere in decoding or parsing; RegImportFile turns it into ERROR_BAD_FORMAT before any
// write is made.
struct BadFormat {};

// Appends the file's bytes until read reports end of file, retrying reads interrupted by a signal.
// errno is saved before close, which may overwrite it.
LSTATUS ReadWholeFile(const std::string& path, std::string* bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Win32ErrorFromErrno(errno);
    char buf[65536];
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            return Win32ErrorFromErrno(error);
        }
        if (n == 0) break;
        bytes->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return ERROR_SUCCESS;
}

// A leading FF FE marks UTF-16 text: those two bytes are dropped and the rest, which must be an
// even count, becomes code units through NameFromBytes. Anything else is read as UTF-8, with a
// leading EF BB BF mark removed first.
std::u16string Decode(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        if (bytes.size() % 2 != 0) throw BadFormat{};
        return NameFromBytes(std::string_view(bytes).substr(2));
    }
    std::string_view text(bytes);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return Utf8ToUtf16(text);
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view TrimLeft(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

// Also drops a trailing CR, so CR LF files split at LF give the same lines as LF-only ones.
std::u16string_view TrimRight(std::u16string_view s) {
    while (!s.empty() && (IsBlank(s.back()) || s.back() == u'\r')) s.remove_suffix(1);
    return s;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// 1 to 8 hex digits, nothing else.
DWORD ParseHexNumber(std::u16string_view digits) {
    if (digits.empty() || digits.size() > 8) throw BadFormat{};
    DWORD value = 0;
    for (char16_t c : digits) {
        int d = HexDigit(c);
        if (d < 0) throw BadFormat{};
        value = (value << 4) | static_cast<DWORD>(d);
    }
    return value;
}

// Compares the folded forms of the first prefix.size() characters.
bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && FoldName(s.substr(0, prefix.size())) == FoldName(prefix);
}

class Parser {
public:
    // Splits at LF only. The <= bound yields one last line after a final LF, so lines_ holds at
    // least one line even for empty text. The views point into text, which must outlive the
    // parser.
    explicit Parser(const std::u16string& text) {
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find(u'\n', start);
            if (end == std::u16string::npos) end = text.size();
            lines_.push_back(std::u16string_view(text).substr(start, end - start));
            start = end + 1;
        }
    }

    std::vector<Section> Parse() {
        if (lines_.empty()) throw BadFormat{};
        // Only trailing blanks and CR are trimmed from the header, so a leading blank makes the
        // file invalid.
        std::u16string_view header = TrimRight(lines_[0]);
        if (header == kRegHeader4)
            ansiStrings_ = true;
        else if (header != kRegHeader)
            throw BadFormat{};
        std::vector<Section> sections;
        // next_ is a member because ParseBytes consumes continuation lines from it; this loop
        // reads only the lines ParseBytes left.
        for (next_ = 1; next_ < lines_.size();) {
            std::u16string_view line = TrimRight(TrimLeft(lines_[next_++]));
            if (line.empty() || line.front() == u';') continue;
            if (line.front() == u'[') {
                sections.push_back(ParseSection(line));
            } else if (line.front() == u'"' || line.front() == u'@') {
                if (sections.empty()) throw BadFormat{};
                ValueLine value = ParseValue(line);
                // regedit ignores values listed under a key it is told to delete.
                if (!sections.back().remove) sections.back().values.push_back(std::move(value));
            } else {
                throw BadFormat{};
            }
        }
        return sections;
    }

private:
    // The line starts with [ and must end with ]. For [-HKCU\Software\x] the section removes
    // Software\x below HKEY_CURRENT_USER, and its names may number at most kMaxKeyDepth.
    Section ParseSection(std::u16string_view line) {
        if (line.back() != u']') throw BadFormat{};
        std::u16string_view path = line.substr(1, line.size() - 2);
        Section section;
        if (!path.empty() && path.front() == u'-') {
            section.remove = true;
            path.remove_prefix(1);
        }
        std::u16string subKey;
        if (!ParseRegistryPath(std::u16string(path), &section.root, &subKey)) throw BadFormat{};
        if (SplitKeyPath(subKey.c_str(), &section.names) != ERROR_SUCCESS) throw BadFormat{};
        if (section.names.size() > kMaxKeyDepth) throw BadFormat{};
        return section;
    }

    // A quoted string from line[*pos] (the opening quote); \\ and \" are its only escapes.
    static std::u16string ParseQuoted(std::u16string_view line, size_t* pos) {
        std::u16string out;
        for (size_t i = *pos + 1; i < line.size(); ++i) {
            char16_t c = line[i];
            if (c == u'"') {
                *pos = i + 1;
                return out;
            }
            if (c == u'\\') {
                if (i + 1 >= line.size() || (line[i + 1] != u'\\' && line[i + 1] != u'"')) throw BadFormat{};
                c = line[++i];
            }
            out += c;
        }
        throw BadFormat{};
    }

    // After the name, blanks may surround the =. A quoted string is stored as REG_SZ with two zero
    // bytes appended, and nothing may follow it. dword: takes 1 to 8 hex digits stored low byte
    // first, so dword:00000102 gives 02 01 00 00. hex: gives REG_BINARY and hex(t): takes t in hex
    // as the type. Prefix matching ignores case.
    ValueLine ParseValue(std::u16string_view line) {
        ValueLine value;
        size_t pos = 0;
        if (line.front() == u'@') {
            pos = 1;
        } else {
            value.name = ParseQuoted(line, &pos);
            if (value.name.size() > kMaxValueNameLength) throw BadFormat{};
        }
        std::u16string_view rest = TrimLeft(line.substr(pos));
        if (rest.empty() || rest.front() != u'=') throw BadFormat{};
        rest = TrimLeft(rest.substr(1));
        if (rest == u"-") {
            value.remove = true;
        } else if (!rest.empty() && rest.front() == u'"') {
            pos = 0;
            std::u16string text = ParseQuoted(rest, &pos);
            if (!TrimLeft(rest.substr(pos)).empty()) throw BadFormat{};
            value.type = REG_SZ;
            value.data = NameBytes(text) + std::string(2, '\0');
        } else if (StartsWithNoCase(rest, u"dword:")) {
            DWORD v = ParseHexNumber(rest.substr(6));
            value.type = REG_DWORD;
            for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        } else if (StartsWithNoCase(rest, u"hex:")) {
            value.type = REG_BINARY;
            value.data = ParseBytes(rest.substr(4));
        } else if (StartsWithNoCase(rest, u"hex(")) {
            // The type ends at the first "):"; in a version 5 file hex(2):41,00 gives type 2 with
            // the bytes 41 00.
            size_t close = rest.find(u"):");
            if (close == std::u16string_view::npos) throw BadFormat{};
            value.type = ParseHexNumber(rest.substr(4, close - 4));
            value.data = ParseBytes(rest.substr(close + 2));
            // REGEDIT4 files hold the strings of these types in the narrow code page.
            if (ansiStrings_ && (value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ))
                value.data = NameBytes(Utf8ToUtf16(value.data));
        } else {
            throw BadFormat{};
        }
        return value;
    }

    // Comma-separated bytes of one or two hex digits; a line ending in "\" goes on in the next.
    std::string ParseBytes(std::u16string_view first) {
        std::u16string list(first);
        // Continuation lines are consumed through next_, so Parse never sees them. A backslash at
        // end of file or before a blank line throws. "01,02,\" followed by "03" joins to 01,02,03,
        // three bytes, and an empty list gives no bytes.
        while (!list.empty() && list.back() == u'\\') {
            list.pop_back();
            std::u16string_view more = next_ < lines_.size() ? TrimRight(TrimLeft(lines_[next_++])) : u"";
            if (more.empty()) throw BadFormat{};
            list += more;
        }
        std::string bytes;
        std::u16string_view rest(list);
        while (!rest.empty()) {
            size_t comma = rest.find(u',');
            std::u16string_view item = TrimRight(TrimLeft(rest.substr(0, comma)));
            // Each item is one or two hex digits; an empty item, as between two adjacent commas,
            // throws.
            if (item.empty() || item.size() > 2) throw BadFormat{};
            bytes.push_back(static_cast<char>(ParseHexNumber(item)));
            if (comma == std::u16string_view::npos) break;
            rest = TrimLeft(rest.substr(comma + 1));  // a trailing comma ends the list
        }
        return bytes;
    }

    std::vector<std::u16string_view> lines_;
    size_t next_ = 0;
    bool ansiStrings_ = false;
};

// Deleting a key that does not exist is not an error. Otherwise the key comes from CreateKey, and
// values are set or deleted in file order. A missing value to delete is skipped, while any other
// failure propagates and aborts the whole import.
void Apply(KeyTree& tree, const Section& section) {
    KeyHandle root;
    if (LSTATUS rc = LookupKey(section.root, &root)) throw RegistryError{rc};
    if (section.remove) {
        if (OpenView(tree, root, section.names).Exists()) DeleteKey(tree, root, section.names, true);
        return;
    }
    DWORD disposition = 0;
    KeyHandle key;
    key.view = CreateKey(tree, root, section.names, {}, false, &disposition);
    key.predefined = true;  // the thread's rights decide, as for the root the section names
    for (const ValueLine& value : section.values) {
        if (!value.remove) {
            SetValue(tree, key, value.name, value.type, value.data);
            continue;
        }
        try {
            DeleteValue(tree, key, value.name);
        } catch (const RegistryError& e) {
            if (e.code != ERROR_FILE_NOT_FOUND) throw;
        }
    }
}

}  // namespace

// Reading, decoding and parsing happen before any transaction, so a malformed file returns early.
// Sections are then applied in file order inside one RunWrite, so a RegistryError from any of them
// rolls back every earlier section and becomes the result.
LSTATUS RegImportFile(const std::string& filePath) {
    std::string bytes;
    if (LSTATUS rc = ReadWholeFile(filePath, &bytes)) return rc;
    std::vector<Section> sections;
    try {
        std::u16string text = Decode(bytes);
        sections = Parser(text).Parse();
    } catch (const BadFormat&) {
        return ERROR_BAD_FORMAT;
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
    return RunWrite([&](Db& db) {
        KeyTree tree(db);
        for (const Section& section : sections) Apply(tree, section);
    });
}

}  // namespace hl
