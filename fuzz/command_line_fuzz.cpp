// Command lines (CommandLineToArgvW): any text splits into at least the program name, the block
// holds exactly the words it counts, and the words quoted the way GetCommandLineW joins arguments
// split back unchanged under either rules. Each two input bytes are one UTF-16 unit of the line.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "process/process_internal.h"
#include "win32/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    std::u16string line(size / 2, u'\0');
    std::memcpy(line.data(), data, line.size() * 2);
    line.resize(std::char_traits<char16_t>::length(line.c_str()));
    if (line.empty()) return 0;  // stands for the running program instead

    int count = -1;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    if (!argv || count < 1 || argv[count] != nullptr) __builtin_trap();
    std::vector<std::u16string> words;
    for (int i = 0; i < count; ++i) words.emplace_back(argv[i]);
    LocalFree(argv);
    if (words != hl::proc::SplitCommandLine(line, hl::proc::ArgumentRules::Shell)) __builtin_trap();

    // A program name with a quote in it cannot be written at all; everything else can.
    if (words[0].find(u'"') != std::u16string::npos) return 0;
    std::u16string joined = hl::proc::QuoteArgument(words[0], true);
    for (size_t i = 1; i < words.size(); ++i) joined += u" " + hl::proc::QuoteArgument(words[i], false);
    for (auto rules : {hl::proc::ArgumentRules::Shell, hl::proc::ArgumentRules::CRuntime})
        if (hl::proc::SplitCommandLine(joined, rules) != words) __builtin_trap();
    return 0;
}
