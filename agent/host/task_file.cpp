/*
 * Loads a task document from a file or from standard input as raw bytes under a size cap, then
 * decodes the bytes to UTF-16 by their byte-order mark. It also finds the root element's name with
 * a light scan of the decoded text instead of a full XML parser.
 */
#include "task_file.h"

#include <cstdio>
#include <string_view>

#include "windows.h"

namespace hearthline {

namespace {

// 64 MiB (67,108,864 bytes): a document of exactly this size is accepted, and one byte more fails
// the read.
constexpr size_t kMaxTaskBytes = 64u << 20;

bool ReadAll(std::FILE* in, std::string* bytes) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        bytes->append(buf, n);
        if (bytes->size() > kMaxTaskBytes) return false;
    }
    // ferror tells a read failure apart from a normal end of input, since both stop fread.
    return !std::ferror(in);
}

std::u16string Decode(const std::string& bytes) {
    // FF FE marks UTF-16 little-endian, low byte first: the bytes FF FE 41 00 decode to u"A".
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string text((bytes.size() - 2) / 2, u'\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                            (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
        return text;
    }
    std::string_view utf8(bytes);
    // The UTF-8 mark EF BB BF is dropped; text with no mark at all is also taken as UTF-8.
    if (utf8.size() >= 3 && utf8.substr(0, 3) == "\xEF\xBB\xBF") utf8.remove_prefix(3);
    if (utf8.empty()) return {};
    int length = static_cast<int>(utf8.size());
    int chars = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::u16string text(static_cast<size_t>(chars > 0 ? chars : 0), u'\0');
    if (chars > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, text.data(), chars);
    return text;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

bool ReadTaskFile(const std::string& path, std::u16string* text) {
    std::string bytes;
    bool ok;
    if (path == "-") {
        ok = ReadAll(stdin, &bytes);
    } else {
        std::FILE* in = std::fopen(path.c_str(), "rb");
        if (!in) return false;
        ok = ReadAll(in, &bytes);
        std::fclose(in);
    }
    if (!ok) return false;
    *text = Decode(bytes);
    return true;
}

std::u16string RootElementName(const std::u16string& xml) {
    size_t i = 0;
    if (i < xml.size() && xml[i] == 0xFEFF) ++i;
    for (;;) {
        while (i < xml.size() && IsSpace(xml[i])) ++i;
        if (i >= xml.size() || xml[i] != u'<') return {};
        std::u16string_view rest(xml.data() + i, xml.size() - i);
        size_t end;
        // Comments are tested before the general "<!" case, so a '>' inside one does not end it.
        // For example, "<?xml version='1.0'?> <!-- a>b --> <script>" yields "script".
        if (rest.substr(0, 4) == u"<!--") {
            end = rest.find(u"-->");
            if (end == std::u16string_view::npos) return {};
            i += end + 3;
        } else if (rest.substr(0, 2) == u"<?" || rest.substr(0, 2) == u"<!") {
            end = rest.find(u'>');
            if (end == std::u16string_view::npos) return {};
            i += end + 1;
        } else {
            size_t start = i + 1, stop = start;
            while (stop < xml.size() && !IsSpace(xml[stop]) && xml[stop] != u'/' && xml[stop] != u'>') ++stop;
            return xml.substr(start, stop - start);
        }
    }
}

}  // namespace hearthline
