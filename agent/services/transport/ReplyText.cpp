#include "ReplyText.h"

#include <cctype>

namespace transport {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string TrimBlanks(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

struct NamedPage {
    const char* name;
    UINT codePage;
};

constexpr NamedPage kCharsets[] = {
    {"utf-8", CP_UTF8},           {"utf8", CP_UTF8},           {"utf-16", 1200},          {"utf-16le", 1200},
    {"utf-16be", 1201},           {"ucs-2", 1200},             {"us-ascii", 20127},       {"ascii", 20127},
    {"iso-8859-1", 28591},        {"latin1", 28591},           {"iso-8859-2", 28592},     {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},        {"iso-8859-5", 28595},       {"iso-8859-6", 28596},     {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},        {"iso-8859-9", 28599},       {"iso-8859-13", 28603},    {"iso-8859-15", 28605},
    {"windows-1250", 1250},       {"windows-1251", 1251},      {"windows-1252", 1252},    {"windows-1253", 1253},
    {"windows-1254", 1254},       {"windows-1255", 1255},      {"windows-1256", 1256},    {"windows-1257", 1257},
    {"windows-1258", 1258},       {"koi8-r", 20866},           {"koi8-u", 21866},         {"shift_jis", 932},
    {"euc-jp", 51932},            {"iso-2022-jp", 50220},      {"gb2312", 936},           {"gbk", 936},
    {"gb18030", 54936},           {"big5", 950},               {"euc-kr", 51949},
};

}  // namespace

std::string CharsetOf(const std::string& contentType) {
    size_t at = 0;
    while ((at = contentType.find(';', at)) != std::string::npos) {
        ++at;
        size_t end = contentType.find(';', at);
        std::string parameter = TrimBlanks(contentType.substr(at, end == std::string::npos ? std::string::npos : end - at));
        size_t equals = parameter.find('=');
        if (equals == std::string::npos || Lower(TrimBlanks(parameter.substr(0, equals))) != "charset") continue;
        std::string value = TrimBlanks(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return Lower(value);
    }
    return {};
}

UINT CodePageOfCharset(const std::string& charset) {
    for (const NamedPage& page : kCharsets)
        if (charset == page.name) return page.codePage;
    return 0;
}

bool DecodeReply(const std::string& body, const std::string& contentType, std::u16string* text) {
    text->clear();
    std::string charset = CharsetOf(contentType);
    UINT codePage = charset.empty() ? CP_UTF8 : CodePageOfCharset(charset);
    if (codePage == 0) return false;
    // "utf-16" says nothing of the byte order; its byte-order mark does, and without one the
    // little-endian order Windows senders write is taken.
    if (charset == "utf-16" && body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0xFE &&
        static_cast<unsigned char>(body[1]) == 0xFF)
        codePage = 1201;
    if (body.empty()) return true;
    int chars = MultiByteToWideChar(codePage, 0, body.data(), static_cast<int>(body.size()), nullptr, 0);
    if (chars <= 0) return false;
    text->resize(static_cast<size_t>(chars));
    if (MultiByteToWideChar(codePage, 0, body.data(), static_cast<int>(body.size()), text->data(), chars) != chars) {
        text->clear();
        return false;
    }
    return true;
}

}  // namespace transport
