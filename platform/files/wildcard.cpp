#include "files/wildcard.h"

#include <locale.h>
#include <wctype.h>

#include <vector>

namespace hl {

namespace {

enum class Token { Literal, Star, DosStar, DosQuestion, DosDot };

struct Element {
    Token token;
    char16_t c;
};

std::vector<Element> Compile(std::u16string_view pattern) {
    std::vector<Element> out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char16_t c = pattern[i];
        char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : u'\0';
        if (c == u'?')
            out.push_back({Token::DosQuestion, c});
        else if (c == u'*')
            out.push_back({next == u'.' ? Token::DosStar : Token::Star, c});
        else if (c == u'.' && (next == u'?' || next == u'*' || next == u'\0'))
            out.push_back({Token::DosDot, c});
        else
            out.push_back({Token::Literal, UpcaseForNames(c)});
    }
    return out;
}

locale_t UnicodeCaseLocale() {
    static locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return locale;
}

}  // namespace

char16_t UpcaseForNames(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    wint_t upper = towupper_l(c, UnicodeCaseLocale());
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name) {
    std::vector<Element> elements = Compile(pattern);
    const size_t p = elements.size(), n = name.size();
    const size_t lastDot = name.rfind(u'.');
    // rest[j]: the elements from i on match name[j..]; filled from the last element backwards.
    std::vector<char> rest(n + 1, 0), next(n + 1, 0);
    rest[n] = 1;
    for (size_t i = p; i-- > 0;) {
        next.swap(rest);  // next now describes elements from i + 1 on
        const Element& e = elements[i];
        for (size_t j = n + 1; j-- > 0;) {
            bool more = j < n;
            bool match = false;
            switch (e.token) {
                case Token::Literal: match = more && UpcaseForNames(name[j]) == e.c && next[j + 1]; break;
                case Token::Star: match = next[j] || (more && rest[j + 1]); break;
                // Anything up to, but not including, the name's last dot.
                case Token::DosStar: match = next[j] || (more && j != lastDot && rest[j + 1]); break;
                // One character; at a dot or the end it matches nothing and lets the rest go on.
                case Token::DosQuestion:
                    match = (!more || name[j] == u'.') ? next[j] : static_cast<bool>(next[j + 1]);
                    break;
                // A dot, or nothing past the end of the name.
                case Token::DosDot: match = more ? (name[j] == u'.' && next[j + 1]) : next[j]; break;
            }
            rest[j] = match;
        }
    }
    return rest[0];
}

}  // namespace hl
