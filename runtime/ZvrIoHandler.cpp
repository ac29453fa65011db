#include "ZvrIoHandler.h"

#include <string>

#include "CodePoints.h"
#include "ZvrBoundary.h"
#include "win32/namedpipe.h"
#include "win32/sync.h"

namespace {

constexpr LPCWSTR kClassName = u"CZvrIoHandler";
constexpr WCHAR kOutputPipeBase[] = u"\\\\.\\pipe\\NamedOutputPipeForAgentProxy";
constexpr WCHAR kErrorPipeBase[] = u"\\\\.\\pipe\\NamedErrorPipeForAgentProxy";
constexpr DWORD kPipeBufferBytes = 4096;
constexpr int kGuidChars = 36;
constexpr int kErrorRange = 34;
constexpr WCHAR kReplacement = 0xFFFD;  // stands for a byte that is no character in the current locale

// Appends `text` to the zero-terminated `target` of `size` characters. As the run-time library's
// bounded append, a text that does not fit empties the target and is reported, never cut.
int AppendBounded(WCHAR* target, size_t size, const WCHAR* text) {
    const size_t used = std::char_traits<WCHAR>::length(target);
    const size_t added = std::char_traits<WCHAR>::length(text);
    if (used + added + 1 > size) {
        target[0] = u'\0';
        return kErrorRange;
    }
    std::char_traits<WCHAR>::copy(target + used, text, added + 1);
    return 0;
}

void Append(WCHAR* target, const WCHAR* text, int line) {
    if (int error = AppendBounded(target, CZvrIoHandler::kNameChars, text))
        throw new CZvrException(u"wcscat_s failed", line, static_cast<DWORD>(error));
}

HANDLE CreateProxyPipe(LPCWSTR name, LPCWSTR failure, int line) {
    HANDLE pipe = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                   PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) throw new CZvrException(failure, line, GetLastError());
    return pipe;
}

bool Connected() { return GetLastError() == ERROR_PIPE_CONNECTED; }

// Waits for the proxy to open `pipe`. With the proxy's process at hand the pipe is polled without
// blocking and the wait also watches the process, so a proxy that ends without connecting ends the
// wait instead of leaving the task hanging on a pipe nobody will open.
void ConnectPipe(HANDLE pipe, HANDLE proxy, LPCWSTR failure, int line) {
    if (!proxy || proxy == INVALID_HANDLE_VALUE) {
        if (!ConnectNamedPipe(pipe, nullptr) && !Connected()) throw new CZvrException(failure, line, GetLastError());
        return;
    }
    DWORD mode = PIPE_READMODE_MESSAGE | PIPE_NOWAIT;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) throw new CZvrException(failure, line, GetLastError());
    for (bool proxyEnded = false;;) {
        if (ConnectNamedPipe(pipe, nullptr) || Connected()) break;
        const DWORD error = GetLastError();
        if (error != ERROR_PIPE_LISTENING) throw new CZvrException(failure, line, error);
        // A proxy may connect and end at once: the connection it left is taken above first.
        if (proxyEnded) throw new CZvrException(failure, line, ERROR_PIPE_NOT_CONNECTED);
        const HANDLE handles[2] = {pipe, proxy};
        const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0 + 1)
            proxyEnded = true;
        else if (result != WAIT_OBJECT_0)
            throw new CZvrException(failure, line, GetLastError());
    }
    mode = PIPE_READMODE_MESSAGE | PIPE_WAIT;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) throw new CZvrException(failure, line, GetLastError());
}

enum class Lead { Complete, Incomplete, Invalid };

// What the bytes at the front of the pipe stream hold, looked at without taking them. Commands may
// print bytes that are no text in the current locale (Latin-1, binary); such a byte becomes U+FFFD
// instead of failing the whole run or blocking the wait for bytes that will never make a character.
Lead ExamineLead(CZvrWin32PipeStream& pipe) {
    // An empty buffer takes in one whole message, so the bytes of a character are looked at together.
    BYTE first = 0;
    if (pipe.BufferedCount() == 0 && pipe.Peek(&first, 1) < 1) return Lead::Incomplete;
    const int buffered = pipe.BufferedCount();
    const int count = buffered < zvr_text::kMaxSequence ? buffered : zvr_text::kMaxSequence;
    char32_t character = 0;
    const size_t used = zvr_text::Decode(pipe.BufferedBytes(), static_cast<size_t>(count), &character);
    if (used == zvr_text::kInvalid) return Lead::Invalid;
    if (used == zvr_text::kIncomplete) return count < zvr_text::kMaxSequence ? Lead::Incomplete : Lead::Invalid;
    return Lead::Complete;
}

// Takes the run of ASCII bytes at the front of what the pipe stream holds, in one piece: they are
// the same characters in every locale the agent runs in, so decoding them one at a time would only
// cost time, and a chatty script's output would trickle in. 0 when the front is no ASCII byte.
// The bytes are looked at where they lie: a copy of the buffer for each look would cost text that
// mixes ASCII with other characters one copy of the whole buffer per character.
int TakeAsciiRun(CZvrWin32PipeStream& pipe, CZvrMemoryStream& text) {
    const BYTE* bytes = pipe.BufferedBytes();
    const int buffered = pipe.BufferedCount();
    int run = 0;
    while (run < buffered && bytes[run] < 0x80) ++run;
    if (run == 0) return 0;
    WCHAR units[CZvrBufferedStream::kBufferSize];
    for (int i = 0; i < run; ++i) units[i] = bytes[i];
    text.Write(units, run * static_cast<int>(sizeof(WCHAR)));
    BYTE taken[CZvrBufferedStream::kBufferSize];
    pipe.Read(taken, run);
    return run;
}

void ClosePipe(HANDLE& pipe) {
    if (pipe != INVALID_HANDLE_VALUE && pipe != nullptr) CloseHandle(pipe);
    if (pipe != INVALID_HANDLE_VALUE) pipe = nullptr;
}

}  // namespace

CZvrIoHandler::CZvrIoHandler() : m_outputPipe(INVALID_HANDLE_VALUE), m_errorPipe(INVALID_HANDLE_VALUE) {
    ZvrBoundary(kClassName, u"CZvrIoHandler", this, [&] {
        std::char_traits<WCHAR>::copy(m_outputPipeName, kOutputPipeBase, std::size(kOutputPipeBase));
        std::char_traits<WCHAR>::copy(m_errorPipeName, kErrorPipeBase, std::size(kErrorPipeBase));
    });
}

CZvrIoHandler::~CZvrIoHandler() {
    try {
        ZvrBoundary(kClassName, u"~CZvrIoHandler", this, [&] { DestroyPipes(); });
    } catch (CZvrException* exception) {
        exception->Delete();
    }
}

void CZvrIoHandler::CreatePipes() {
    GUID guid{};
    CoCreateGuid(&guid);
    WCHAR braced[kGuidChars + 3];
    StringFromGUID2(guid, braced, static_cast<int>(std::size(braced)));
    WCHAR text[kGuidChars + 1];
    std::char_traits<WCHAR>::copy(text, braced + 1, kGuidChars);
    text[kGuidChars] = u'\0';

    Append(m_outputPipeName, text, 168);
    Append(m_outputPipeName, u" ", 172);
    Append(m_errorPipeName, text, 176);
    Append(m_errorPipeName, u" ", 180);

    m_outputPipe = CreateProxyPipe(m_outputPipeName, u"Unable to create named Output pipe", 196);
    m_errorPipe = CreateProxyPipe(m_errorPipeName, u"Unable to create named Error pipe", 213);
}

void CZvrIoHandler::DoPostExecuteForProxy(HANDLE proxy) {
    ZvrBoundary(kClassName, u"DoPostExecuteForProxy", this, [&] {
        ConnectPipe(m_outputPipe, proxy, u"Unable to connect to named output pipe", 227);
        m_outputPipeStream.SetHandle(m_outputPipe, true);
        ConnectPipe(m_errorPipe, proxy, u"Unable to connect to named error pipe", 236);
        m_errorPipeStream.SetHandle(m_errorPipe, true);
    });
}

void CZvrIoHandler::ReadPipeData() {
    ZvrBoundary(kClassName, u"ReadPipeData", this, [&] {
        ReadProxyPipeData(m_outputPipeStream, m_outputText);
        ReadProxyPipeData(m_errorPipeStream, m_errorText);
    });
}

void CZvrIoHandler::ReadProxyPipeData(CZvrWin32PipeStream& pipe, CZvrMemoryStream& text) {
    ZvrBoundary(kClassName, u"ReadProxyPipeData", this, [&] {
        if (!pipe.GetHandle()) return;
        CZvrTextEncodingCodePage encoding;
        // Bytes are only taken once the pipe has reported them, so an idle pipe never blocks the wait.
        while (pipe.BufferedCount() > 0 || pipe.GetSizeAvailable() > 0) {
            if (TakeAsciiRun(pipe, text) > 0) continue;
            const Lead lead = ExamineLead(pipe);
            if (lead == Lead::Invalid) {
                BYTE skipped = 0;
                pipe.ReadByte(&skipped);
                text.Write(&kReplacement, sizeof kReplacement);
                continue;
            }
            // The rest of a character cut by the end of what has come so far is read with it later.
            if (lead == Lead::Incomplete && pipe.GetSizeAvailable() == 0) break;
            WCHAR character = 0, second = 0;
            if (!encoding.ReadChar(&pipe, &character, &second)) break;
            text.Write(&character, sizeof character);
            if (second) text.Write(&second, sizeof second);
        }
    });
}

void CZvrIoHandler::DestroyPipes() {
    ZvrBoundary(kClassName, u"DestroyPipes", this, [&] {
        ClosePipe(m_outputPipe);
        ClosePipe(m_errorPipe);
    });
}
