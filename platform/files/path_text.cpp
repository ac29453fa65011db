/*
 * Resolves "." and ".." in a path as text: the leading separators form a root, each following name
 * is kept on a stack together with the separator that followed it, and the output rebuilds the
 * root and the surviving names.
 */
#include "files/path_text.h"

#include <vector>

namespace hl {

std::u16string CanonicalPathText(std::u16string_view path, PathTextRules rules) {
    auto separates = [&](char16_t c) { return c == u'/' || (rules.backslashSeparates && c == u'\\'); };
    size_t pos = 0;
    while (pos < path.size() && separates(path[pos])) ++pos;
    // The root keeps its leading separators, or just one when separators collapse.
    std::u16string root(path.substr(0, rules.collapseSeparators && pos ? 1 : pos));

    struct Segment {
        std::u16string_view name;
        std::u16string_view separator;  // what followed it in the input
    };
    std::vector<Segment> kept;
    std::u16string_view trailing;
    while (pos < path.size()) {
        size_t end = pos;
        while (end < path.size() && !separates(path[end])) ++end;
        size_t after = end;
        while (after < path.size() && separates(path[after])) ++after;
        // Without collapsing, each segment takes one separator, so "a//b" yields an empty segment
        // and the "//" survives.
        if (!rules.collapseSeparators) after = std::min(after, end + 1);
        Segment s{path.substr(pos, end - pos), path.substr(end, after - end)};
        if (rules.collapseSeparators && !s.separator.empty()) s.separator = s.separator.substr(0, 1);
        trailing = s.separator;
        pos = after;
        if (s.name == u".") continue;
        if (s.name == u"..") {
            // ".." pops the segment before it unless that is itself "..". Above a root it is
            // dropped, and in a relative path it is kept.
            if (!kept.empty() && kept.back().name != u"..")
                kept.pop_back();
            else if (root.empty())
                kept.push_back(s);
            continue;
        }
        kept.push_back(s);
    }
    std::u16string out = root;
    for (size_t i = 0; i < kept.size(); ++i) {
        out += kept[i].name;
        // The last kept name takes the final input separator: "a/b/../" gives "a/", while "a/b/.."
        // gives "a".
        out += i + 1 < kept.size() ? kept[i].separator : trailing;
    }
    // A path that resolves to nothing, such as "a/..", becomes ".".
    if (out.empty() && !path.empty()) out.push_back(u'.');
    return out;
}

}  // namespace hl
