// Command lines: split by the Windows argument rules (CommandLineToArgvW's, or a C runtime's for exec), and the line this process was started with.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hl/environment.h"
#include "hl/strings.h"
#include "process/process_internal.h"

namespace hl::proc {

namespace {

bool Blank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line, ArgumentRules rules) {
    std::vector<std::u16string> words;
    size_t i = 0;
    const size_t n = line.size();
    // The program name ends at its closing quote or at the first blank; backslashes are plain there,
    // since a Windows path is full of them. A line that begins with a blank names an empty program.
    std::u16string first;
    if (i < n && line[i] == u'"') {
        ++i;
        while (i < n && line[i] != u'"') first += line[i++];
        if (i < n) ++i;
    } else {
        while (i < n && !Blank(line[i])) first += line[i++];
    }
    words.push_back(std::move(first));

    while (true) {
        while (i < n && Blank(line[i])) ++i;
        if (i >= n) break;
        std::u16string word;
        bool quoted = false;
        while (i < n && (quoted || !Blank(line[i]))) {
            if (line[i] == u'\\') {
                size_t run = 0;
                while (i < n && line[i] == u'\\') ++run, ++i;
                if (i < n && line[i] == u'"') {
                    word.append(run / 2, u'\\');
                    if (run % 2) {
                        word += u'"';
                        ++i;
                    }
                } else {
                    word.append(run, u'\\');
                }
                continue;
            }
            if (line[i] == u'"') {
                if (rules == ArgumentRules::CRuntime) {
                    // Inside quotes a doubled quote is one literal quote and the string goes on.
                    if (quoted && i + 1 < n && line[i + 1] == u'"') {
                        word += u'"';
                        i += 2;
                    } else {
                        quoted = !quoted;
                        ++i;
                    }
                    continue;
                }
                // A run of quotes counts together with the quote that opened the string, if any:
                // every third gives a literal quote, and a single one left over leaves (or puts)
                // the rest inside quotes.
                size_t run = 0;
                while (i < n && line[i] == u'"') ++run, ++i;
                const size_t counted = run + (quoted ? 1 : 0);
                word.append(counted / 3, u'"');
                quoted = counted % 3 == 1;
                continue;
            }
            word += line[i++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::u16string QuoteArgument(std::u16string_view arg, bool first) {
    const bool plain = !arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string_view::npos;
    if (plain) return std::u16string(arg);
    if (first) return u"\"" + std::u16string(arg) + u"\"";
    std::u16string out = u"\"";
    size_t run = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++run;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped; elsewhere they stay plain.
        out.append(c == u'"' ? run * 2 + 1 : run, u'\\');
        run = 0;
        out += c;
    }
    out.append(run * 2, u'\\');  // the closing quote follows
    out += u'"';
    return out;
}

}  // namespace hl::proc

namespace {

using namespace hl;

std::string SelfExecutable() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The raw argv, each word followed by its NUL. Read with plain calls: it runs while the library
// loads, in every process, where a stream would first build the C++ locale machinery.
std::string OwnArguments() {
    std::string out;
    const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    return out;
}

// Without a line from the parent (started by something else than this layer), the arguments are
// joined so that splitting the result gives them back.
std::u16string JoinedArguments() {
    const std::string raw = OwnArguments();
    std::u16string line;
    size_t start = 0;
    bool first = true;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        if (!first) line += u' ';
        line += proc::QuoteArgument(Utf8ToUtf16(std::string_view(raw).substr(start, end - start)), first);
        first = false;
        start = end + 1;
    }
    return line;
}

// The variable holds "<pid>:<line>"; it counts only in the process it was made for, so a program
// that passes its environment on unchanged does not hand its own line to its children.
std::optional<std::u16string> TakeLineFromParent() {
    std::lock_guard<std::mutex> g(EnvironmentLock());
    const char* v = std::getenv(proc::kCommandLineVariable);
    if (!v) return std::nullopt;
    std::string value(v);
    unsetenv(proc::kCommandLineVariable);
    if (value.size() <= proc::kCommandLinePidDigits || value[proc::kCommandLinePidDigits] != ':') return std::nullopt;
    char* end = nullptr;
    const std::string digits = value.substr(0, proc::kCommandLinePidDigits);
    long pid = std::strtol(digits.c_str(), &end, 10);
    if (*end != '\0' || pid != static_cast<long>(getpid())) return std::nullopt;
    std::u16string line = Utf8ToUtf16(std::string_view(value).substr(proc::kCommandLinePidDigits + 1));
    // A program that its starter replaced through exec (sh -c "exec x") keeps the id but has
    // arguments of its own: the line counts only while it still splits into this argv.
    std::string joined;
    for (const auto& word : proc::SplitCommandLine(line, proc::ArgumentRules::CRuntime)) joined += Utf16ToUtf8(word) + '\0';
    if (joined != OwnArguments()) return std::nullopt;
    return line;
}

std::u16string& CommandLine() {
    static auto* line = new std::u16string;  // never destroyed: callers keep the pointer
    return *line;
}

// Read when the library loads, before the program can change its environment.
[[maybe_unused]] const bool g_lineTaken = [] {
    std::optional<std::u16string> fromParent = TakeLineFromParent();
    CommandLine() = fromParent ? *fromParent : JoinedArguments();
    return true;
}();

}  // namespace

LPWSTR GetCommandLineW(void) { return CommandLine().data(); }

LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
    if (!pNumArgs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::u16string> words;
    if (!lpCmdLine || !*lpCmdLine) {
        // An empty line stands for the running program, as the original answers it.
        words.push_back(Utf8ToUtf16(SelfExecutable()));
    } else {
        words = proc::SplitCommandLine(lpCmdLine, proc::ArgumentRules::Shell);
    }
    // One block: the pointer array, then the words it points to, so LocalFree releases everything.
    size_t chars = 0;
    for (const auto& w : words) chars += w.size() + 1;
    const size_t pointers = (words.size() + 1) * sizeof(LPWSTR);
    auto* block = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, pointers + chars * sizeof(WCHAR)));
    if (!block) return nullptr;
    auto** argv = reinterpret_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<WCHAR*>(block + pointers);
    for (size_t k = 0; k < words.size(); ++k) {
        argv[k] = text;
        std::memcpy(text, words[k].c_str(), (words[k].size() + 1) * sizeof(WCHAR));
        text += words[k].size() + 1;
    }
    argv[words.size()] = nullptr;
    *pNumArgs = static_cast<int>(words.size());
    return argv;
}
