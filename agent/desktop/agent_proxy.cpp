#include "agent_proxy.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ProxyStartReport.h"
#include "win32/atlbase.h"
#include "win32/core.h"
#include "win32/files.h"
#include "win32/namedpipe.h"
#include "win32/process.h"
#include "win32/sync.h"

namespace {

// The agent reads every pipe message into a 4096-byte buffer, and a longer message fails that read
// and with it the task, so nothing larger is ever written.
constexpr DWORD kMessageBytes = 4096;
// What one read of the command's output takes at most. It leaves in messages of the size above,
// but a read and a wait for each of them would cost the proxy more than it does the command.
constexpr DWORD kReadBytes = 64 * 1024;
constexpr char16_t kSwitch[] = u"/AgentProxy";
constexpr size_t kSwitchLength = sizeof(kSwitch) / sizeof(kSwitch[0]) - 1;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

const char16_t* SkipBlanks(const char16_t* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

const char16_t* WordEnd(const char16_t* p) {
    while (*p && !IsBlank(*p)) ++p;
    return p;
}

// The program word as Windows reads it: a quoted one runs to the next quote, blanks and all (the
// install folder has one), otherwise it ends at the first blank.
const char16_t* AfterProgramWord(const char16_t* p) {
    if (*p != u'"') return WordEnd(p);
    ++p;
    while (*p && *p != u'"') ++p;
    return *p ? p + 1 : p;
}

// Where the switch ends, or null when the line does not carry it.
const char16_t* AfterSwitch(LPCWSTR commandLine) {
    if (!commandLine) return nullptr;
    const char16_t* word = SkipBlanks(AfterProgramWord(commandLine));
    const char16_t* end = WordEnd(word);
    if (static_cast<size_t>(end - word) != kSwitchLength || _wcsnicmp(word, kSwitch, kSwitchLength) != 0) return nullptr;
    return end;
}

std::string Utf8(const std::u16string& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    if (size <= 0) return {};
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::string SystemText(DWORD error) {
    WCHAR text[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, 512, nullptr);
    std::u16string message(text, length);
    while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' || message.back() == u' '))
        message.pop_back();
    return message.empty() ? std::string("Unknown error") : Utf8(message);
}

// The client end of one of the agent's pipes, reading whole messages as the agent writes them.
// ERROR_SUCCESS, or the reason, which goes to standard error as well.
DWORD OpenAgentPipe(const std::u16string& name, const char* role, CHandle& pipe) {
    pipe.Attach(CreateFileW(name.c_str(), GENERIC_WRITE | GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (pipe.IsValid() && SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    pipe.Close();
    std::fprintf(stderr, "QamAgentDesktop.exe: cannot open the %s pipe '%s' (error %u)\n", role, Utf8(name).c_str(),
                 error);
    return error;
}

// How many of the bytes end with a whole UTF-8 character (the agent's code page): the tail of an
// unfinished sequence is left out. Bytes that are no UTF-8 at all are passed on as they are.
DWORD WholeCharacters(const char* data, DWORD size) {
    const DWORD stop = size > 3 ? size - 3 : 0;
    for (DWORD i = size; i > stop; --i) {
        const auto byte = static_cast<unsigned char>(data[i - 1]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back for its lead
        const DWORD length = byte >= 0xF0 && byte < 0xF8 ? 4 : byte >= 0xE0 && byte < 0xF0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return i - 1 + length > size ? i - 1 : size;
    }
    return size;
}

// One of the command's two output streams on its way to one of the agent's pipes.
struct Channel {
    CHandle source;           // the read end of the command's anonymous pipe
    HANDLE target = nullptr;  // the agent's named pipe
    bool open = true;         // the source has not reached its end
    bool forwarding = true;   // the agent still takes what comes
    // The first message on the error pipe is looked at for the proxy's own report: a NUL that
    // begins the command's error output goes as a message by itself, so that nothing the command
    // prints ever reads as that report.
    bool guardsReport = false;

    void Deliver(const char* data, DWORD size) {
        if (guardsReport && size > 0) {
            guardsReport = false;
            if (data[0] == '\0' && size > 1) {
                Deliver(data, 1);
                ++data;
                --size;
            }
        }
        while (forwarding && size > 0) {
            // Each message ends with a whole character, as the read it comes from does.
            DWORD chunk = size < kMessageBytes ? size : WholeCharacters(data, kMessageBytes);
            if (chunk == 0) chunk = kMessageBytes;
            DWORD written = 0;
            // The agent has gone away: its task is over, but the command keeps running to its own end,
            // so its output is still read (and dropped) lest it block on a full pipe.
            if (!WriteFile(target, data, chunk, &written, nullptr)) forwarding = false;
            data += chunk;
            size -= chunk;
        }
    }

    // One read of at most `limit` bytes, passed on in messages; 0 once the stream has ended.
    DWORD Pump(DWORD limit) {
        char buffer[kReadBytes];
        std::memcpy(buffer, pending, pendingSize);
        const DWORD room = kReadBytes - pendingSize;
        DWORD got = 0;
        if (!ReadFile(source, buffer + pendingSize, limit < room ? limit : room, &got, nullptr) || got == 0) {
            open = false;
            FlushPending();
            return 0;
        }
        const DWORD total = pendingSize + got;
        const DWORD whole = WholeCharacters(buffer, total);
        pendingSize = total - whole;
        std::memcpy(pending, buffer + whole, pendingSize);
        Deliver(buffer, whole);
        return got;
    }

    void FlushPending() {
        Deliver(pending, pendingSize);
        pendingSize = 0;
    }

    // The start of a character whose last bytes have not been read yet. The agent decodes each pipe
    // character by character as it drains it: a message that ended inside a character would leave
    // it waiting for the rest, and for a command that prints nothing more, waiting for good.
    char pending[3] = {};
    DWORD pendingSize = 0;
};

void ForwardUntilExit(HANDLE process, Channel (&channels)[2]) {
    for (;;) {
        // The process comes first: when it has ended that is noticed at once, even while a
        // background child it left behind keeps writing into the pipes.
        HANDLE waits[3] = {process};
        Channel* owners[3] = {nullptr};
        DWORD count = 1;
        for (Channel& channel : channels) {
            if (!channel.open) continue;
            owners[count] = &channel;
            waits[count++] = channel.source;
        }
        const DWORD result = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0) break;
        if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
            owners[result - WAIT_OBJECT_0]->Pump(kReadBytes);
            continue;
        }
        // Without a working wait the output cannot be taken in step with the command; closing the
        // read ends keeps the command from blocking on a pipe nobody drains.
        std::fprintf(stderr, "QamAgentDesktop.exe: waiting for the command failed (error %u)\n", GetLastError());
        for (Channel& channel : channels) {
            channel.source.Close();
            channel.open = false;
        }
        WaitForSingleObject(process, INFINITE);
        return;
    }
    // Everything the command printed is in the pipes by now. Only what waits at this moment is
    // taken: more can only come from a background child, and it must not hold up the task, nor
    // must reaching the end of the pipes, which such a child may keep open.
    for (Channel& channel : channels) {
        DWORD waiting = 0;
        if (!channel.open || !PeekNamedPipe(channel.source, nullptr, 0, nullptr, &waiting, nullptr)) continue;
        while (waiting > 0 && channel.open) waiting -= channel.Pump(waiting);
    }
    for (Channel& channel : channels) channel.FlushPending();
}

// A command that could not be started is reported to the agent in the one form its output never
// takes, so that the agent fails the task as it would have failed a direct start; the reason goes
// to the proxy's own standard error for whoever runs it by hand.
DWORD ReportStartFailure(Channel& errors, const std::u16string& command, DWORD error) {
    std::fprintf(stderr, "QamAgentDesktop.exe: unable to run '%s': %s (%u)\n", Utf8(command).c_str(),
                 SystemText(error).c_str(), error);
    const std::string report = proxy_report::StartFailure(error);
    DWORD written = 0;
    WriteFile(errors.target, report.data(), static_cast<DWORD>(report.size()), &written, nullptr);
    return error;
}

}  // namespace

bool ParseAgentProxyCommandLine(LPCWSTR commandLine, AgentProxyCommandLine& parts) {
    const char16_t* p = AfterSwitch(commandLine);
    if (!p) return false;
    const char16_t* output = SkipBlanks(p);
    const char16_t* outputEnd = WordEnd(output);
    const char16_t* error = SkipBlanks(outputEnd);
    const char16_t* errorEnd = WordEnd(error);
    if (output == outputEnd || error == errorEnd || *errorEnd == u'\0') return false;
    // The launcher pastes the command after the error pipe's name and its one blank; from there on
    // every character is the command's own, quotes and repeated blanks included.
    const char16_t* command = errorEnd + 1;
    if (*SkipBlanks(command) == u'\0') return false;
    parts.outputPipe.assign(output, outputEnd);
    parts.errorPipe.assign(error, errorEnd);
    parts.command.assign(command);
    return true;
}

// Exit codes are Win32 codes, as the launcher reports them; a process's exit status keeps only the
// low 8 bits on Linux, which holds the codes met here (2, 5, 87, 231) but not every Win32 code.
DWORD RunAgentProxy(LPCWSTR commandLine) {
    AgentProxyCommandLine parts;
    if (!ParseAgentProxyCommandLine(commandLine, parts)) {
        std::fputs("usage: QamAgentDesktop.exe /AgentProxy OUTPUT-PIPE ERROR-PIPE COMMAND-LINE\n", stderr);
        return ERROR_INVALID_PARAMETER;
    }
    CHandle outputPipe, errorPipe;
    if (const DWORD error = OpenAgentPipe(parts.outputPipe, "output", outputPipe)) return error;
    if (const DWORD error = OpenAgentPipe(parts.errorPipe, "error", errorPipe)) return error;

    Channel channels[2];
    channels[0].target = outputPipe;
    channels[1].target = errorPipe;
    channels[1].guardsReport = true;
    Channel& errors = channels[1];

    // Standard input is a pipe whose writing end is already closed: a command that reads gets the
    // end of its input at once instead of waiting for a terminal nobody sits at.
    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    CHandle inputRead, inputWrite, outputWrite, errorWrite;
    if (!CreatePipe(&inputRead.m_h, &inputWrite.m_h, &inheritable, 0) ||
        !CreatePipe(&channels[0].source.m_h, &outputWrite.m_h, &inheritable, 0) ||
        !CreatePipe(&channels[1].source.m_h, &errorWrite.m_h, &inheritable, 0))
        return ReportStartFailure(errors, parts.command, GetLastError());
    inputWrite.Close();
    // Only the command's ends go to the command; a reading end it held would keep a pipe open.
    for (Channel& channel : channels) SetHandleInformation(channel.source, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead;
    startup.hStdOutput = outputWrite;
    startup.hStdError = errorWrite;
    PROCESS_INFORMATION process = {};
    std::u16string command = parts.command;
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
    const DWORD startError = started ? ERROR_SUCCESS : GetLastError();
    // Once only the command holds the writing ends, the pipes end when the command and whatever
    // it left running have closed them.
    inputRead.Close();
    outputWrite.Close();
    errorWrite.Close();
    if (!started) return ReportStartFailure(errors, parts.command, startError);
    CHandle processHandle(process.hProcess), threadHandle(process.hThread);

    ForwardUntilExit(processHandle, channels);

    DWORD exitCode = 0;
    if (!GetExitCodeProcess(processHandle, &exitCode)) {
        const DWORD error = GetLastError();
        std::fprintf(stderr, "QamAgentDesktop.exe: the command's exit code cannot be read (error %u)\n", error);
        return error;
    }
    return exitCode;
}
