// `hearthline log`: writes one record to the agent log, as any agent process would.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "qamutility/agentlog.h"
#include "subcommand.h"

namespace hearthline {

namespace {

constexpr char kUsage[] =
    "usage: hearthline log [--severity N] [--source NAME] [--] TEXT...\n"
    "\n"
    "Writes one record to the agent log (Agent.log in the agent's log folder), the way every\n"
    "agent process does. The words of TEXT are joined by single spaces.\n"
    "\n"
    "  --severity N   1 error, 2 warning, 4 information (the default), 8 trace, 16 verbose,\n"
    "                 32 debug; decimal or 0x hexadecimal. Bits above the low byte are the\n"
    "                 log's mode bits, e.g. 0x04000004 also shows the record on the console.\n"
    "  --source NAME  the record's source (default \"hearthline\")\n"
    "  --             ends the options, so TEXT may begin with \"-\"\n"
    "\n"
    "A record whose severity the log's configuration does not enable is not written.\n";

constexpr char kName[] = "log";

// Accepts decimal, or hexadecimal after "0x" or "0X". For example, "0x04000004" gives 67108868 and
// "32" gives 32.
bool ParseSeverity(const std::string& text, DWORD* value) {
    // With size > 2, a bare "0x" is read as decimal, and it then fails at the 'x'.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = text.c_str() + (hex ? 2 : 0);
    // strtoull itself would accept a sign and leading spaces, so a sign or a space as the first
    // character is refused here.
    if (!*digits || *digits == '+' || *digits == '-' || *digits == ' ') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long parsed = std::strtoull(digits, &end, hex ? 16 : 10);
    // errno catches out-of-range values, *end catches trailing characters, and the limit keeps the
    // result within a DWORD.
    if (errno || *end || parsed > 0xFFFFFFFFull) return false;
    *value = static_cast<DWORD>(parsed);
    return true;
}

int RunLog(const std::vector<std::string>& args) {
    DWORD severity = LOG_SEVERITY_INFORMATION;
    std::string source = "hearthline";
    std::string text;
    // first decides whether a space goes before the next word. options turns off after "--".
    bool first = true, options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options && arg == "--") {
            options = false;
            continue;
        }
        // Options count anywhere before "--", even between words of text: "a --source x b" logs "a
        // b". A lone "-" is text.
        if (options && arg.size() > 1 && arg[0] == '-') {
            // Both "--opt=value" and "--opt value" are accepted. An unknown name is rejected
            // before its value is looked at.
            size_t equals = arg.find('=');
            std::string option = arg.substr(0, equals);
            if (option != "--severity" && option != "--source")
                return UsageError(kName, "unknown option '" + arg + "'");
            std::string value;
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                // The next argument becomes the value even when it begins with '-'.
                value = args[++i];
            } else {
                return UsageError(kName, option + " needs a value");
            }
            if (option == "--severity" && !ParseSeverity(value, &severity))
                return UsageError(kName, "--severity needs a number from 0 to 4294967295, not '" + value + "'");
            if (option == "--source") {
                if (value.empty()) return UsageError(kName, "--source needs a name");
                source = value;
            }
            continue;
        }
        if (!first) text += ' ';
        text += arg;
        first = false;
    }
    // An empty text is refused, for example a single "" argument.
    if (text.empty()) return UsageError(kName, "no text to log");
    // The text goes in as the argument of "%s", so a '%' in it is written as it stands.
    LogMessage(severity, ArgumentToWide(source).c_str(), u"%s", ArgumentToWide(text));
    return 0;
}

const SubCommand kLog{kName, "write one record to the agent log", kUsage, &RunLog};
const SubCommandRegistration kRegistration(kLog);

}  // namespace

}  // namespace hearthline
