// QamAgentDesktop.exe in its /AgentProxy mode, driven the way the agent drives it: two message-mode
// named pipes, the program started with the launcher's command line from an install folder whose
// name holds a blank, and every message read back into a buffer of the agent's size.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent_proxy.h"
#include "hl/strings.h"
#include "program_run.h"
#include "test_root.h"
#include "win32/core.h"
#include "win32/files.h"
#include "win32/namedpipe.h"
#include "win32/process.h"
#include "win32/psapi.h"
#include "win32/sync.h"

namespace {

constexpr DWORD kAgentBuffer = 4096;

std::u16string U(const std::string& s) { return hl::Utf8ToUtf16(s); }

std::u16string InstallDir() {
    const std::string dir = hl_test::RootPath("opt/Zenvar/Zenvar Agent");
    std::filesystem::create_directories(dir);
    std::error_code ignored;  // made once per test root
    std::filesystem::create_symlink(QAM_AGENT_DESKTOP, dir + "/QamAgentDesktop.exe", ignored);
    return U(dir);
}

std::u16string ProxyLine(const std::u16string& rest) {
    return u"\"" + InstallDir() + u"/QamAgentDesktop.exe\" " + rest;
}

// Creates the process as the launcher does (new console, so its own standard handles go nowhere
// unless stdErr is given); null when it cannot.
HANDLE Start(std::u16string line, HANDLE stdErr = nullptr) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    if (stdErr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = stdErr;
    }
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, stdErr != nullptr,
                        CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

DWORD ExitCodeOf(HANDLE process) {
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process, &code);
    return code;
}

// The agent's side of one run: both pipes named with one GUID, each name ending in the blank that
// separates it from the next part of the proxy's line.
struct AgentPipes {
    std::u16string outputName, errorName;
    HANDLE output = INVALID_HANDLE_VALUE, error = INVALID_HANDLE_VALUE;

    AgentPipes() {
        GUID guid;
        CoCreateGuid(&guid);
        WCHAR braced[39];
        StringFromGUID2(guid, braced, 39);
        const std::u16string text(braced + 1, 36);
        outputName = u"\\\\.\\pipe\\NamedOutputPipeForAgentProxy" + text + u" ";
        errorName = u"\\\\.\\pipe\\NamedErrorPipeForAgentProxy" + text + u" ";
        output = Create(outputName);
        error = Create(errorName);
    }
    ~AgentPipes() { Close(); }
    void Close() {
        for (HANDLE* h : {&output, &error}) {
            if (*h != INVALID_HANDLE_VALUE) CloseHandle(*h);
            *h = INVALID_HANDLE_VALUE;
        }
    }
    static HANDLE Create(const std::u16string& name) {
        return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    }
    static bool Connect(HANDLE pipe) { return ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; }
};

struct ProxyRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out, err;
    std::string errFirst;  // the first message on the error pipe
    size_t outMessages = 0, errMessages = 0;
    bool overlongMessage = false;  // a message the agent's buffer could not take whole
    size_t cutCharacters = 0;      // messages that end inside a UTF-8 character
};

// True when the bytes end inside a UTF-8 character (a lead byte without all its continuations).
bool EndsInsideCharacter(const char* data, size_t size) {
    size_t need = 0;
    for (size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (need > 0 && (byte & 0xC0) == 0x80) {
            --need;
            continue;
        }
        need = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    }
    return need > 0;
}

struct Reader {
    HANDLE pipe;
    std::string* text;
    size_t* messages;
    std::string* first;
    bool open = true;
};

void ReadMessage(Reader& reader, ProxyRun& run) {
    char buffer[kAgentBuffer];
    DWORD got = 0;
    const BOOL ok = ReadFile(reader.pipe, buffer, kAgentBuffer, &got, nullptr);
    if (!ok && GetLastError() == ERROR_MORE_DATA) {
        run.overlongMessage = true;
        reader.text->append(buffer, got);
        return;
    }
    if (!ok || got == 0) {
        reader.open = false;
        return;
    }
    reader.text->append(buffer, got);
    if (*reader.messages == 0 && reader.first) reader.first->assign(buffer, got);
    ++*reader.messages;
    if (EndsInsideCharacter(buffer, got)) ++run.cutCharacters;
}

// Reads both pipes while the proxy runs, then what waits in them once it has ended; the end of
// the pipes is never waited for.
void Collect(HANDLE process, AgentPipes& pipes, ProxyRun& run) {
    Reader readers[2] = {{pipes.output, &run.out, &run.outMessages, nullptr},
                         {pipes.error, &run.err, &run.errMessages, &run.errFirst}};
    for (;;) {
        HANDLE waits[3];
        Reader* owners[3];
        DWORD count = 0;
        for (Reader& reader : readers) {
            if (!reader.open) continue;
            owners[count] = &reader;
            waits[count++] = reader.pipe;
        }
        waits[count++] = process;
        const DWORD result = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
        ASSERT_LT(result, WAIT_OBJECT_0 + count) << GetLastError();
        if (result == WAIT_OBJECT_0 + count - 1) break;
        ReadMessage(*owners[result - WAIT_OBJECT_0], run);
    }
    for (Reader& reader : readers) {
        DWORD waiting = 0;
        while (reader.open && PeekNamedPipe(reader.pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0)
            ReadMessage(reader, run);
    }
    run.exitCode = ExitCodeOf(process);
}

enum class Agent { Reads, LeavesAfterConnecting };

ProxyRun RunProxy(const std::u16string& command, Agent agent = Agent::Reads) {
    ProxyRun run;
    AgentPipes pipes;
    EXPECT_NE(pipes.output, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_NE(pipes.error, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE process = Start(ProxyLine(u"/AgentProxy " + pipes.outputName + pipes.errorName + command));
    EXPECT_NE(process, nullptr) << GetLastError();
    if (!process) return run;
    EXPECT_TRUE(AgentPipes::Connect(pipes.output)) << GetLastError();
    EXPECT_TRUE(AgentPipes::Connect(pipes.error)) << GetLastError();
    if (agent == Agent::LeavesAfterConnecting) {
        pipes.Close();
        run.exitCode = ExitCodeOf(process);
    } else {
        Collect(process, pipes, run);
    }
    CloseHandle(process);
    return run;
}

// Bytes of every value, so that nothing is taken for text on the way.
std::string Pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed + i / 4096) & 0xFF);
    return bytes;
}

std::string Repeat(const std::string& s, int times) {
    std::string all;
    all.reserve(s.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) all += s;
    return all;
}

TEST(AgentProxyCommandLineTest, TheCommandIsEverythingAfterTheErrorPipeAndOneBlank) {
    struct Case {
        const char16_t* line;
        const char16_t* outputPipe;
        const char16_t* errorPipe;
        const char16_t* command;
    } cases[] = {
        {u"\"/opt/Zenvar/Zenvar Agent/QamAgentDesktop.exe\" /AgentProxy \\\\.\\pipe\\O1 \\\\.\\pipe\\E1 sh -c \"echo  'a b'\"",
         u"\\\\.\\pipe\\O1", u"\\\\.\\pipe\\E1", u"sh -c \"echo  'a b'\""},
        {u"QamAgentDesktop.exe /agentPROXY o e  leading and trailing blanks stay ", u"o", u"e",
         u" leading and trailing blanks stay "},
        {u"x\t/AgentProxy\to\te\tcmd\targ", u"o", u"e", u"cmd\targ"},
    };
    for (const Case& c : cases) {
        AgentProxyCommandLine parts;
        ASSERT_TRUE(ParseAgentProxyCommandLine(c.line, parts)) << hl::Utf16ToUtf8(c.line);
        EXPECT_EQ(parts.outputPipe, c.outputPipe);
        EXPECT_EQ(parts.errorPipe, c.errorPipe);
        EXPECT_EQ(parts.command, c.command);
    }
    for (const char16_t* line : {u"", u"x", u"x /AgentProxy", u"x /AgentProxy o", u"x /AgentProxy o e",
                                 u"x /AgentProxy o e ", u"x /AgentProxy o e  \t ", u"x /AgentProxyX o e cmd",
                                 u"x o e cmd", u"\"x /AgentProxy o e cmd"}) {
        AgentProxyCommandLine parts;
        EXPECT_FALSE(ParseAgentProxyCommandLine(line, parts)) << hl::Utf16ToUtf8(line);
    }
    AgentProxyCommandLine parts;
    EXPECT_FALSE(ParseAgentProxyCommandLine(nullptr, parts));
}

TEST(AgentProxyTest, OutputAndErrorArriveSeparatelyAndWhole) {
    const ProxyRun run = RunProxy(
        U("sh -c \"printf 'Grüße aus Köln, 東京 🙂\\n'; printf 'Fehler: Straße\\n' >&2; printf 'zweite Zeile\\n'\""));
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out, "Grüße aus Köln, 東京 🙂\nzweite Zeile\n");
    EXPECT_EQ(run.err, "Fehler: Straße\n");
    EXPECT_FALSE(run.overlongMessage);
}

TEST(AgentProxyTest, BurstsArriveWholeInMessagesTheAgentCanRead) {
    const std::string outBlock = Pattern(1 << 20, 1), errBlock = Pattern(1 << 20, 77);
    const std::string outFile = hl_test::WriteRootFile("out.bin", outBlock);
    const std::string errFile = hl_test::WriteRootFile("err.bin", errBlock);
    struct Case {
        int outMegabytes, errMegabytes;
    } cases[] = {{1, 1}, {64, 0}};
    for (const Case& c : cases) {
        // Both streams written at the same time, so the proxy has to serve them side by side.
        const std::string script = "n=0; while [ $n -lt " + std::to_string(c.outMegabytes) + " ]; do cat '" + outFile +
                                   "'; n=$((n+1)); done & m=0; while [ $m -lt " + std::to_string(c.errMegabytes) +
                                   " ]; do cat '" + errFile + "' >&2; m=$((m+1)); done; wait";
        const ProxyRun run = RunProxy(U("sh -c \"" + script + "\""));
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_FALSE(run.overlongMessage);
        EXPECT_EQ(run.out.size(), outBlock.size() * static_cast<size_t>(c.outMegabytes));
        EXPECT_EQ(run.err.size(), errBlock.size() * static_cast<size_t>(c.errMegabytes));
        EXPECT_TRUE(run.out == Repeat(outBlock, c.outMegabytes)) << c.outMegabytes << " MB on standard output";
        EXPECT_TRUE(run.err == Repeat(errBlock, c.errMegabytes)) << c.errMegabytes << " MB on standard error";
        EXPECT_GE(run.outMessages, run.out.size() / kAgentBuffer);
    }
}

TEST(AgentProxyTest, NoMessageEndsInsideACharacter) {
    // One ASCII byte ahead of two-byte characters puts every 4096-byte boundary inside one.
    const std::string text = "a" + Repeat("\xC3\xA9", 50000);
    const std::string file = hl_test::WriteRootFile("text.txt", text);
    const ProxyRun run = RunProxy(U("sh -c \"cat '" + file + "'; printf 'end\\342\\202'\""));
    EXPECT_EQ(run.exitCode, 0u);
    // The unfinished character the command ended with still arrives, once the command is done.
    EXPECT_TRUE(run.out == text + "end\xE2\x82") << run.out.size();
    EXPECT_EQ(run.cutCharacters, 1u) << "only the last message, which the command itself left unfinished";
    EXPECT_FALSE(run.overlongMessage);
}

TEST(AgentProxyTest, TheCommandsExitCodeIsTheProxys) {
    for (int code : {0, 1, 42, 255}) {
        const ProxyRun run = RunProxy(U("sh -c \"echo done; exit " + std::to_string(code) + "\""));
        EXPECT_EQ(run.exitCode, static_cast<DWORD>(code));
        EXPECT_EQ(run.out, "done\n");
    }
}

TEST(AgentProxyTest, TheCommandKeepsItsOwnQuoting) {
    const ProxyRun run =
        RunProxy(U("sh -c \"printf '[%s]' \\\"$@\\\"\" sh \"a  b\" \"say \\\"hi\\\"\" back\\slash \"\" \"Grüße\""));
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.out, "[a  b][say \"hi\"][back\\slash][][Grüße]");
    EXPECT_EQ(run.err, "");
}

// A command that cannot start is reported as the first message on the error pipe: a NUL and the
// error's digits, nothing else. A command that ran never makes that message, even when its error
// output starts with the same bytes.
TEST(AgentProxyTest, ACommandThatCannotStartIsReportedInAFormNoOutputTakes) {
    const std::string noInterpreterLine = hl_test::WriteRootFile("no-interpreter-line", "echo never\n");
    ASSERT_EQ(chmod(noInterpreterLine.c_str(), 0755), 0);
    struct Case {
        std::u16string command;
        DWORD error;
    } cases[] = {
        {u"hl-no-such-program --flag \"x y\"", ERROR_FILE_NOT_FOUND},
        {U(noInterpreterLine), ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(hl::Utf16ToUtf8(c.command));
        const ProxyRun run = RunProxy(c.command);
        EXPECT_EQ(run.exitCode, c.error);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.errMessages, 1u);
        EXPECT_EQ(run.err, std::string(1, '\0') + std::to_string(c.error));
    }

    const ProxyRun ran = RunProxy(u"sh -c \"printf '\\0002' >&2; exit 2\"");
    EXPECT_EQ(ran.exitCode, 2u);
    EXPECT_EQ(ran.err, std::string("\0" "2", 2)) << "the command's bytes arrive unchanged";
    EXPECT_EQ(ran.errFirst, std::string(1, '\0')) << "the leading NUL goes by itself";
}

TEST(AgentProxyTest, ABackgroundChildDoesNotKeepTheProxyRunning) {
    // The child keeps the command's standard output open long after the command has ended.
    const ProxyRun run = RunProxy(u"sh -c \"sleep 600 & echo $!\"");
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_FALSE(run.out.empty());
    const DWORD child = static_cast<DWORD>(std::stoul(run.out));
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child);
    ASSERT_NE(process, nullptr) << GetLastError();
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE)) << "the proxy ended only after its command's child";
    TerminateProcess(process, 1);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
}

TEST(AgentProxyTest, AnAgentThatGoesAwayLeavesTheCommandToFinish) {
    const std::string file = hl_test::WriteRootFile("big.bin", Pattern(1 << 20, 5));
    // 7 only when every write of the command succeeded, that is when the proxy kept reading.
    const ProxyRun run = RunProxy(U("sh -c \"cat '" + file + "' && cat '" + file + "' >&2 && exit 7\""),
                                  Agent::LeavesAfterConnecting);
    EXPECT_EQ(run.exitCode, 7u);
}

TEST(AgentProxyTest, AnIncompleteLineOrAMissingPipeEndsTheProxyWithAReason) {
    AgentPipes pipes;
    const std::u16string absent = u"\\\\.\\pipe\\NamedOutputPipeForAgentProxyABSENT ";
    struct Case {
        std::u16string rest;
        DWORD exitCode;
    } cases[] = {
        {u"/AgentProxy", ERROR_INVALID_PARAMETER},
        {u"/AgentProxy " + pipes.outputName, ERROR_INVALID_PARAMETER},
        {u"/AgentProxy " + pipes.outputName + pipes.errorName, ERROR_INVALID_PARAMETER},
        {u"/AgentProxy " + pipes.outputName + pipes.errorName + u"   ", ERROR_INVALID_PARAMETER},
        {u"/agentproxy " + absent + pipes.errorName + u"echo x", ERROR_FILE_NOT_FOUND},
        // Last: the proxy has opened the output pipe before it misses the error pipe.
        {u"/AGENTPROXY " + pipes.outputName + absent + u"echo x", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE errRead = nullptr, errWrite = nullptr;
        ASSERT_TRUE(CreatePipe(&errRead, &errWrite, &inheritable, 0));
        HANDLE process = Start(ProxyLine(c.rest), errWrite);
        CloseHandle(errWrite);
        ASSERT_NE(process, nullptr) << GetLastError();
        std::string printed;
        char buffer[512];
        DWORD got = 0;
        while (ReadFile(errRead, buffer, sizeof(buffer), &got, nullptr) && got > 0) printed.append(buffer, got);
        CloseHandle(errRead);
        EXPECT_EQ(ExitCodeOf(process), c.exitCode) << hl::Utf16ToUtf8(c.rest);
        EXPECT_NE(printed, "") << hl::Utf16ToUtf8(c.rest);
        CloseHandle(process);
    }
}

}  // namespace
