#include "result_output.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string_view>

namespace hearthline {

namespace {

enum class Kind { Null, Boolean, Number, Text };

// The value's kind and, but for text, its text (the digits of a number, "true"/"false"). Text is
// left where it lies, in `*bstr`; a value of another type that becomes text is made a string in
// `*converted`, which the caller clears.
Kind Render(const VARIANT& v, std::string* text, BSTR* bstr, VARIANT* converted) {
    switch (v.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return Kind::Null;
        case VT_BOOL:
            *text = v.boolVal ? "true" : "false";
            return Kind::Boolean;
        case VT_I1: *text = std::to_string(static_cast<int>(v.cVal)); return Kind::Number;
        case VT_UI1: *text = std::to_string(v.bVal); return Kind::Number;
        case VT_I2: *text = std::to_string(v.iVal); return Kind::Number;
        case VT_UI2: *text = std::to_string(v.uiVal); return Kind::Number;
        case VT_I4:
        case VT_INT: *text = std::to_string(v.lVal); return Kind::Number;
        case VT_UI4:
        case VT_UINT: *text = std::to_string(v.ulVal); return Kind::Number;
        case VT_I8: *text = std::to_string(v.llVal); return Kind::Number;
        case VT_UI8: *text = std::to_string(v.ullVal); return Kind::Number;
        case VT_BSTR:
            *bstr = v.bstrVal;
            return Kind::Text;
        default:
            if (FAILED(VariantChangeType(converted, &v, 0, VT_BSTR))) return Kind::Null;
            *bstr = converted->bstrVal;
            return Kind::Text;
    }
}

// Gathers the output into blocks for the sink, so a long text reaches it in a few large pieces
// and is never held whole a second time.
class Writer {
public:
    explicit Writer(const ResultSink& sink) : m_sink(sink) { m_block.reserve(kBlock + 64); }
    ~Writer() { Flush(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void Put(std::string_view piece) {
        m_block.append(piece);
        if (m_block.size() >= kBlock) Flush();
    }

    void PutEscaped(std::string_view bytes) {
        // In block-sized pieces, so a long text is never held escaped whole.
        for (size_t at = 0; at < bytes.size(); at += kBlock) {
            AppendJsonEscaped(&m_block, bytes.substr(at, kBlock));
            if (m_block.size() >= kBlock) Flush();
        }
    }

    void Flush() {
        if (!m_block.empty()) m_sink(m_block);
        m_block.clear();
    }

private:

    static constexpr size_t kBlock = 64 * 1024;
    const ResultSink& m_sink;
    std::string m_block;
};

// Writes UTF-16 text as UTF-8, escaped for a JSON string when `json`. The text is converted a
// piece at a time, a pair of surrogates never split; a piece that is all ASCII needs no converter.
void PutText(Writer& out, const WCHAR* text, size_t length, bool json) {
    constexpr size_t kPiece = 16 * 1024;
    std::string bytes;
    for (size_t at = 0; at < length;) {
        size_t n = std::min(kPiece, length - at);
        if (at + n < length && text[at + n - 1] >= 0xD800 && text[at + n - 1] < 0xDC00) --n;
        const WCHAR* piece = text + at;
        // Looked at whole rather than up to the first wide character: the compiler does this many
        // characters at a time.
        WCHAR high = 0;
        for (size_t i = 0; i < n; ++i) high |= piece[i];
        if (high < 0x80) {
            bytes.assign(piece, piece + n);
        } else {
            int size = WideCharToMultiByte(CP_UTF8, 0, piece, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
            bytes.assign(static_cast<size_t>(size > 0 ? size : 0), '\0');
            if (size > 0) WideCharToMultiByte(CP_UTF8, 0, piece, static_cast<int>(n), bytes.data(), size, nullptr, nullptr);
        }
        json ? out.PutEscaped(bytes) : out.Put(bytes);
        at += n;
    }
}

void PutText(Writer& out, const std::u16string& text, bool json) { PutText(out, text.data(), text.size(), json); }

// Writes Latin-1 text (the list's narrow strings) as UTF-8, escaped for a JSON string when `json`.
// A piece that is all ASCII is already UTF-8 and goes on where it lies.
void PutText(Writer& out, const TaskParamList::NarrowText& text, bool json) {
    constexpr size_t kPiece = 16 * 1024;
    std::string bytes;
    for (size_t at = 0; at < text.length; at += kPiece) {
        const char* piece = reinterpret_cast<const char*>(text.bytes.get()) + at;
        const size_t n = std::min(kPiece, text.length - at);
        unsigned char high = 0;
        for (size_t i = 0; i < n; ++i) high |= static_cast<unsigned char>(piece[i]);
        std::string_view utf8(piece, n);
        if (high >= 0x80) {
            bytes.clear();
            for (size_t i = 0; i < n; ++i) {
                const auto c = static_cast<unsigned char>(piece[i]);
                if (c < 0x80) {
                    bytes += static_cast<char>(c);
                } else {
                    bytes += static_cast<char>(0xC0 | (c >> 6));
                    bytes += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            utf8 = bytes;
        }
        json ? out.PutEscaped(utf8) : out.Put(utf8);
    }
}

// The value as the output shows it; `null` is what stands for no value.
void PutValue(Writer& out, const TaskParamList::Entry& e, bool json, std::string_view null) {
    if (e.IsNarrow()) {
        if (json) out.Put("\"");
        PutText(out, e.narrow, json);
        if (json) out.Put("\"");
        return;
    }
    std::string text;
    BSTR bstr = nullptr;
    VARIANT converted;
    VariantInit(&converted);
    const Kind kind = Render(e.value, &text, &bstr, &converted);
    if (kind == Kind::Null) {
        out.Put(null);
    } else if (kind != Kind::Text) {
        out.Put(text);
    } else {
        if (json) out.Put("\"");
        PutText(out, bstr, bstr ? SysStringLen(bstr) : 0, json);
        if (json) out.Put("\"");
    }
    VariantClear(&converted);
}

}  // namespace

// Escaped a slice at a time into a buffer on the stack that reaches `out` in one append. Sixteen
// bytes are looked at together (the compiler makes the vector compares SSE2 or NEON), copied
// whole, and the copy cut where the first byte that needs escaping stood: text of short lines has
// one every few dozen bytes, and a word or a byte at a time it cost twice as much.
void AppendJsonEscaped(std::string* out, std::string_view bytes) {
    using Bytes16 = unsigned char __attribute__((vector_size(16)));
    constexpr size_t kSlice = 1024;
    char buffer[kSlice * 6 + sizeof(Bytes16)];  // "\u001f" is the longest a byte becomes
    for (size_t from = 0; from < bytes.size(); from += kSlice) {
        const size_t end = std::min(bytes.size(), from + kSlice);
        char* to = buffer;
        for (size_t at = from; at < end;) {
            while (at + sizeof(Bytes16) <= end) {
                Bytes16 v;
                std::memcpy(&v, bytes.data() + at, sizeof v);
                const auto special = (v < 0x20) | (v == '"') | (v == '\\');  // lanes of all ones
                uint64_t lanes[2];
                std::memcpy(lanes, &special, sizeof lanes);
                std::memcpy(to, &v, sizeof v);
                if (!(lanes[0] | lanes[1])) {
                    at += sizeof v;
                    to += sizeof v;
                    continue;
                }
                // The first lane set, counted from the lane that lies first in memory.
                const auto first = [](uint64_t lane) {
                    return static_cast<size_t>(std::endian::native == std::endian::little ? std::countr_zero(lane)
                                                                                          : std::countl_zero(lane)) / 8;
                };
                const size_t run = lanes[0] ? first(lanes[0]) : 8 + first(lanes[1]);
                at += run;
                to += run;
                break;
            }
            if (at == end) break;
            const auto c = static_cast<unsigned char>(bytes[at++]);
            if (c >= 0x20 && c != '"' && c != '\\') {
                *to++ = static_cast<char>(c);
                continue;
            }
            *to++ = '\\';
            switch (c) {
                case '"': *to++ = '"'; break;
                case '\\': *to++ = '\\'; break;
                case '\n': *to++ = 'n'; break;
                case '\r': *to++ = 'r'; break;
                case '\t': *to++ = 't'; break;
                default:
                    std::memcpy(to, "u00", 3);
                    to[3] = "0123456789abcdef"[c >> 4];
                    to[4] = "0123456789abcdef"[c & 0xF];
                    to += 5;
            }
        }
        out->append(buffer, static_cast<size_t>(to - buffer));
    }
}

std::string Utf8(const std::u16string& text) {
    if (text.empty()) return {};
    int length = static_cast<int>(text.size());
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), n, nullptr, nullptr);
    return out;
}

void WriteResultsAsJson(HRESULT hr, const std::vector<TaskParamList::Entry>& results, const ResultSink& sink) {
    Writer out(sink);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    out.Put(std::string("{\"hresult\": \"") + code + "\", \"results\": [");
    for (size_t i = 0; i < results.size(); ++i) {
        const TaskParamList::Entry& e = results[i];
        out.Put(i ? ", {\"name\": \"" : "{\"name\": \"");
        PutText(out, e.name, true);
        out.Put("\", \"type\": \"");
        PutText(out, e.typeName, true);
        out.Put("\", \"value\": ");
        PutValue(out, e, true, "null");
        out.Put("}");
    }
    out.Put("]}\n");
}

void WriteResultsAsText(const std::vector<TaskParamList::Entry>& results, const ResultSink& sink) {
    Writer out(sink);
    for (const TaskParamList::Entry& e : results) {
        PutText(out, e.name, false);
        out.Put(" = ");
        PutValue(out, e, false, "(empty)");
        out.Put("\n");
    }
}

std::string ResultsAsJson(HRESULT hr, const std::vector<TaskParamList::Entry>& results) {
    std::string out;
    WriteResultsAsJson(hr, results, [&](std::string_view piece) { out += piece; });
    return out;
}

std::string ResultsAsText(const std::vector<TaskParamList::Entry>& results) {
    std::string out;
    WriteResultsAsText(results, [&](std::string_view piece) { out += piece; });
    return out;
}

bool Succeeded(const std::vector<TaskParamList::Entry>& results) {
    for (const TaskParamList::Entry& e : results) {
        if (_wcsicmp(e.name.c_str(), u"@Success") != 0) continue;
        VARIANT value, b;
        VariantInit(&b);
        bool success = SUCCEEDED(TaskParamList::CopyValue(e, &value)) &&
                       SUCCEEDED(VariantChangeType(&b, &value, 0, VT_BOOL)) && b.boolVal != VARIANT_FALSE;
        VariantClear(&value);
        VariantClear(&b);
        return success;
    }
    return false;
}

}  // namespace hearthline
