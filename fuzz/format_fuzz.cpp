// The wide formatter with a format that comes from outside (a script task's command-line template
// is used as a format with the script's path as its one argument): any format renders without
// reading past its arguments, the bounded form agrees with the unbounded one, and a result that is
// cut is still terminated and the start of the whole result.
#include <cstdint>
#include <cstring>
#include <string>

#include "win32/format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 14)) return 0;
    std::u16string format(size / 2, u'\0');
    std::memcpy(format.data(), data, format.size() * 2);
    format.resize(std::char_traits<char16_t>::length(format.c_str()));
    const std::u16string path = u"/var/lib/Tollan/Tollan Agent/TempExe/{0}/{1}.sh";

    const std::u16string whole = hl::FormatW(format.c_str(), path);
    hl::FormatArg args[2] = {hl::MakeFormatArg(path)};
    char16_t small[64];
    const int n = hl::VFormatW(small, std::size(small), format.c_str(), args, 1);
    if (small[std::char_traits<char16_t>::length(small)] != u'\0') __builtin_trap();
    if (n >= 0 && std::u16string(small, static_cast<size_t>(n)) != whole) __builtin_trap();
    // A cut result is the start of the whole one; it may stop one unit early rather than split a
    // surrogate pair.
    const size_t kept = std::char_traits<char16_t>::length(small);
    if (n < 0 && (kept + 2 < std::size(small) || whole.compare(0, kept, small) != 0)) __builtin_trap();
    return 0;
}
