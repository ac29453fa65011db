/*
 * Parses JSON text into a JsonValue tree with a recursive-descent Parser that walks the text once
 * with a single cursor, m_at. Document parses one value and then allows only white space after it.
 * Value looks at the first non-space character and hands off to Object, Array or String, or
 * handles a literal or number itself; nested values are parsed with depth + 1. ParseJson resets
 * the output first, so a failed parse leaves whatever was filled in before the error.
 */
#include "json_reader.h"

#include <cstdint>

namespace hearthline {

namespace {

// Nesting deeper than the agent ever writes is refused rather than recursed into.
constexpr int kMaxDepth = 16;

class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {}

    bool Document(JsonValue* value) {
        if (!Value(value, 0)) return false;
        Space();
        // Trailing text fails the whole document, for example "{} x".
        return m_at == m_text.size();
    }

private:
    void Space() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }
    // White space is skipped before the comparison, so punctuation may follow any spacing.
    bool Take(char c) {
        Space();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // Skips no white space and checks no boundary. "nullx" matches null and leaves "x", which the
    // caller then fails to accept.
    bool Word(std::string_view word) {
        if (m_text.substr(m_at, word.size()) != word) return false;
        m_at += word.size();
        return true;
    }

    bool Value(JsonValue* v, int depth) {
        // The top value has depth 0 and each member or item is one deeper. A scalar inside 16
        // nested arrays is accepted; inside 17 it is refused.
        if (depth > kMaxDepth) return false;
        Space();
        if (m_at >= m_text.size()) return false;
        const char c = m_text[m_at];
        if (c == '{') return Object(v, depth);
        if (c == '[') return Array(v, depth);
        if (c == '"') {
            v->kind = JsonValue::Kind::String;
            return String(&v->text);
        }
        if (Word("true") || Word("false")) {
            v->kind = JsonValue::Kind::Boolean;
            // Word has already moved past the literal, so the first character c tells which
            // literal matched.
            v->text = c == 't' ? "true" : "false";
            return true;
        }
        // null sets nothing, so the value keeps the kind it was created with: Null for a new
        // value.
        if (Word("null")) return true;
        const size_t start = m_at;
        // A number is the longest run of these characters. It is kept as text and never converted.
        while (m_at < m_text.size() && std::string_view("+-0123456789.eE").find(m_text[m_at]) != std::string_view::npos)
            ++m_at;
        if (m_at == start) return false;
        v->kind = JsonValue::Kind::Number;
        v->text = std::string(m_text.substr(start, m_at - start));
        return true;
    }

    bool Object(JsonValue* v, int depth) {
        v->kind = JsonValue::Kind::Object;
        // Steps over the '{' that Value already saw.
        ++m_at;
        if (Take('}')) return true;
        do {
            std::string name;
            Space();
            if (m_at >= m_text.size() || m_text[m_at] != '"' || !String(&name) || !Take(':')) return false;
            if (!Value(&v->members[name], depth + 1)) return false;
        } while (Take(','));
        return Take('}');
    }

    bool Array(JsonValue* v, int depth) {
        v->kind = JsonValue::Kind::Array;
        ++m_at;
        if (Take(']')) return true;
        do {
            // The item is appended first so that it can be parsed in place.
            v->items.emplace_back();
            if (!Value(&v->items.back(), depth + 1)) return false;
        } while (Take(','));
        return Take(']');
    }

    bool Hex4(uint32_t* unit) {
        // Needs four characters left. For example, "00e9" gives 0xE9.
        if (m_at + 4 > m_text.size()) return false;
        *unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = m_text[m_at++];
            const int digit = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (digit < 0) return false;
            *unit = *unit * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    }

    static void PutUtf8(std::string* out, uint32_t cp) {
        // For example, U+00E9 is below 0x800 and becomes the two bytes 0xC3 0xA9.
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (cp >> 18));
            *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool String(std::string* out) {
        ++m_at;  // the opening quote
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') return true;
            // Raw control characters below 0x20 are refused inside strings.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (m_at >= m_text.size()) return false;
            const char e = m_text[m_at++];
            switch (e) {
                case '"': *out += '"'; break;
                case '\\': *out += '\\'; break;
                case '/': *out += '/'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    uint32_t unit;
                    if (!Hex4(&unit)) return false;
                    if (unit >= 0xD800 && unit < 0xDC00) {
                        uint32_t low;
                        if (!Word("\\u") || !Hex4(&low) || low < 0xDC00 || low >= 0xE000) return false;
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    } else if (unit >= 0xDC00 && unit < 0xE000) {
                        return false;
                    }
                    PutUtf8(out, unit);
                    break;
                }
                default:
                    return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    std::string_view m_text;
    size_t m_at = 0;
};

}  // namespace

std::string JsonValue::String(const std::string& name) const {
    auto found = members.find(name);
    // A missing member and a member of another kind both give "". Neither can be told apart from
    // an empty string value.
    return found != members.end() && found->second.kind == Kind::String ? found->second.text : std::string();
}

bool ParseJson(std::string_view text, JsonValue* value) {
    *value = JsonValue();
    return Parser(text).Document(value);
}

}  // namespace hearthline
