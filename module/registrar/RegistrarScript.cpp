/*
 * Turns registrar script text into a tree of RootKey, Key and Value records. Expand first
 * substitutes %NAME% and %% in a single pass. Parser then reads the result token by token, with
 * Next skipping white space and unquoting 'quoted' text, and builds keys by recursive descent in
 * Keys. Errors are thrown as Failure and caught only in ParseScript, which leaves the output
 * empty.
 */
#include "RegistrarScript.h"

#include <cstring>

namespace registrar {

namespace {

// Bounds that keep a hostile script from exhausting the stack or memory.
constexpr size_t kMaxDepth = 64;
constexpr size_t kMaxExpandedSize = 1u << 20;

// Carries a parse error out of any depth of the parser to ParseScript, the only place that catches
// it.
struct Failure {
    std::string reason;
};

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; }

bool EqualsNoCase(const std::u16string& a, const char16_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

// Replacement values are appended to the output and never rescanned, so a % inside a value stays
// literal. With X mapped to v, a%X%b%% becomes avb%.
std::u16string Expand(const std::u16string& text, const Replacements& replacements) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            out += text[i];
            continue;
        }
        size_t end = text.find(u'%', i + 1);
        if (end == std::u16string::npos) throw Failure{"a % without its closing %"};
        if (end == i + 1) {
            out += u'%';
        } else {
            std::u16string name = text.substr(i + 1, end - i - 1);
            bool found = false;
            // Uses a linear scan rather than find, because the map orders names case-sensitively
            // while this lookup ignores case.
            for (const auto& [key, value] : replacements) {
                if (_wcsicmp(key.c_str(), name.c_str()) != 0) continue;
                out += value;
                found = true;
                break;
            }
            if (!found) throw Failure{"an unknown replacement"};
        }
        // Checked after each % sequence, since only replacements can make the output outgrow the
        // input; the limit is 1u << 20 = 1,048,576 code units.
        if (out.size() > kMaxExpandedSize) throw Failure{"the script is too long"};
        i = end;
    }
    return out;
}

struct Token {
    std::u16string text;
    bool quoted = false;
    // A quoted token never matches a keyword, so 'Delete' or '}' in quotes is read as a plain
    // name.
    bool Is(const char16_t* word) const { return !quoted && EqualsNoCase(text, word); }
};

class Parser {
public:
    explicit Parser(std::u16string text) : m_text(std::move(text)) {}

    std::vector<RootKey> Script() {
        std::vector<RootKey> roots;
        Token t;
        while (Next(&t)) {
            RootKey root{Hive(t), {}};
            Expect(u"{");
            // At depth 0 values are refused, so a bare val directly under a root is taken as a key
            // name.
            Keys(&root.keys, 0, false);
            roots.push_back(std::move(root));
        }
        return roots;
    }

private:
    static HKEY Hive(const Token& t) {
        struct Name {
            const char16_t* shortName;
            const char16_t* longName;
            HKEY hive;
        } names[] = {
            {u"HKCR", u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
            {u"HKCU", u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
            {u"HKLM", u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
            {u"HKU", u"HKEY_USERS", HKEY_USERS},
        };
        for (const Name& n : names)
            if (t.Is(n.shortName) || t.Is(n.longName)) return n.hive;
        throw Failure{"an unknown root key"};
    }

    // Keys (and, below a root, named values) up to the closing brace.
    void Keys(std::vector<Key>* keys, size_t depth, bool valuesAllowed, Key* owner = nullptr) {
        // Depth grows by one for each nested brace, so depths 0 through 64 are read, 65 levels in
        // all, before the limit trips.
        if (depth > kMaxDepth) throw Failure{"keys nested too deeply"};
        Token t;
        for (;;) {
            if (!Next(&t)) throw Failure{"a { without its }"};
            if (t.Is(u"}")) return;
            if (valuesAllowed && t.Is(u"val")) {
                Token name = Name();
                Expect(u"=");
                owner->values.emplace_back(name.text, ReadValue());
                continue;
            }
            Key key;
            if (t.Is(u"ForceRemove")) key.flag = KeyFlag::ForceRemove;
            else if (t.Is(u"NoRemove")) key.flag = KeyFlag::NoRemove;
            else if (t.Is(u"Delete")) key.flag = KeyFlag::Delete;
            // A flag word takes the following token as the name; without a flag, the current token
            // is the name itself.
            key.name = key.flag == KeyFlag::None ? NameFrom(t) : Name().text;
            if (key.name.find(u'\\') != std::u16string::npos) throw Failure{"a key name with a backslash"};
            // Peek followed by Next consumes the = or { only when it is present; otherwise the key
            // ends here and the token is left for the next loop.
            if (Peek(u"=")) {
                Next(&t);
                key.defaultValue = ReadValue();
            }
            if (Peek(u"{")) {
                Next(&t);
                Keys(&key.subkeys, depth + 1, true, &key);
            }
            keys->push_back(std::move(key));
        }
    }

    Token Name() {
        Token t;
        if (!Next(&t)) throw Failure{"a name is missing"};
        NameFrom(t);
        return t;
    }
    static std::u16string NameFrom(const Token& t) {
        // Only a bare {, } or = is rejected, because quoted they are names; a quoted '' is the
        // only way to reach the empty-name check.
        if (!t.quoted && (t.Is(u"{") || t.Is(u"}") || t.Is(u"="))) throw Failure{"a name is missing"};
        if (t.text.empty()) throw Failure{"an empty name"};
        return t.text;
    }

    Value ReadValue() {
        Token type, data;
        // The type word must be bare and the data quoted. For example, d '0x1F' gives 31, s
        // 'it''s' gives it's, and b '0aFF' gives the bytes 0x0A and 0xFF.
        if (!Next(&type) || type.quoted || !Next(&data) || !data.quoted) throw Failure{"a value is malformed"};
        Value v;
        if (type.Is(u"s")) {
            v.type = REG_SZ;
            v.text = data.text;
        } else if (type.Is(u"d")) {
            v.type = REG_DWORD;
            v.number = Number(data.text);
        } else if (type.Is(u"b")) {
            v.type = REG_BINARY;
            v.bytes = Bytes(data.text);
        } else {
            throw Failure{"an unknown value type"};
        }
        return v;
    }

    // Decimal, or hexadecimal after 0x; at most 32 bits.
    static DWORD Number(const std::u16string& s) {
        // The 0x prefix counts only when a digit follows it, so '0x' on its own is read as decimal
        // and fails on the x.
        bool hex = s.size() > 2 && s[0] == u'0' && (s[1] == u'x' || s[1] == u'X');
        size_t i = hex ? 2 : 0;
        if (i == s.size()) throw Failure{"a number is empty"};
        uint64_t v = 0;
        for (; i < s.size(); ++i) {
            int digit = HexDigit(s[i]);
            if (digit < 0 || (!hex && digit > 9)) throw Failure{"a number has a stray character"};
            v = v * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
            // Checked after every digit, so the 64-bit accumulator never overflows; '4294967296'
            // fails at its last digit.
            if (v > 0xFFFFFFFFull) throw Failure{"a number exceeds 32 bits"};
        }
        return static_cast<DWORD>(v);
    }

    static std::vector<BYTE> Bytes(const std::u16string& s) {
        if (s.size() % 2) throw Failure{"binary data has an odd number of digits"};
        std::vector<BYTE> out;
        for (size_t i = 0; i < s.size(); i += 2) {
            int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
            if (hi < 0 || lo < 0) throw Failure{"binary data has a stray character"};
            out.push_back(static_cast<BYTE>(hi * 16 + lo));
        }
        return out;
    }

    static int HexDigit(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }

    void Expect(const char16_t* word) {
        Token t;
        if (!Next(&t) || !t.Is(word)) throw Failure{"a { = or } is missing"};
    }

    bool Peek(const char16_t* word) {
        size_t saved = m_pos;
        Token t;
        bool match = Next(&t) && t.Is(word);
        m_pos = saved;
        return match;
    }

    bool Next(Token* t) {
        while (m_pos < m_text.size() && IsSpace(m_text[m_pos])) ++m_pos;
        if (m_pos >= m_text.size()) return false;
        t->text.clear();
        t->quoted = m_text[m_pos] == u'\'';
        if (!t->quoted) {
            while (m_pos < m_text.size() && !IsSpace(m_text[m_pos])) t->text += m_text[m_pos++];
            return true;
        }
        ++m_pos;
        for (;;) {
            if (m_pos >= m_text.size()) throw Failure{"a quoted text without its closing quote"};
            char16_t c = m_text[m_pos++];
            if (c != u'\'') {
                t->text += c;
                continue;
            }
            // A doubled quote is one literal quote. A single quote closes the text even when no
            // white space follows, so 'a'b reads as a and then b.
            if (m_pos < m_text.size() && m_text[m_pos] == u'\'') {
                t->text += u'\'';
                ++m_pos;
                continue;
            }
            return true;
        }
    }

    std::u16string m_text;
    size_t m_pos = 0;
};

}  // namespace

// For example, it's becomes it''s, which Next reads back as it's.
std::u16string EscapeSingleQuotes(const std::u16string& text) {
    std::u16string out;
    for (char16_t c : text) {
        out += c;
        if (c == u'\'') out += u'\'';
    }
    return out;
}

HRESULT ParseScript(const std::u16string& text, const Replacements& replacements, std::vector<RootKey>* script,
                    std::string* error) {
    try {
        *script = Parser(Expand(text, replacements)).Script();
        return S_OK;
    } catch (const Failure& f) {
        if (error) *error = f.reason;
        script->clear();
        return DISP_E_EXCEPTION;
    } catch (const std::bad_alloc&) {
        script->clear();
        return E_OUTOFMEMORY;
    }
}

}  // namespace registrar
