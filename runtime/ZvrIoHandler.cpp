#include "ZvrIoHandler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "CodePoints.h"
#include "ProxyStartReport.h"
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
// wait instead of leaving the task hanging on a pipe nobody will open; each slice that ends with
// neither is the caller's to end the wait, for a proxy that is held stopped does neither.
void ConnectPipe(HANDLE pipe, HANDLE proxy, DWORD sliceMs, const std::function<void()>& sliceEnded, LPCWSTR failure,
                 int line) {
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
        const DWORD result = WaitForMultipleObjects(2, handles, FALSE, sliceEnded ? sliceMs : INFINITE);
        if (result == WAIT_OBJECT_0 + 1)
            proxyEnded = true;
        else if (result == WAIT_TIMEOUT)
            sliceEnded();
        else if (result != WAIT_OBJECT_0)
            throw new CZvrException(failure, line, GetLastError());
    }
    mode = PIPE_READMODE_MESSAGE | PIPE_WAIT;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) throw new CZvrException(failure, line, GetLastError());
}

static_assert(sizeof(ZvrPendingCharacter::bytes) == zvr_text::kMaxSequence);

// Makes room for `bytes` more at the end of the text ahead of time, at least doubling the block: a
// command's output may be hundreds of megabytes, and growing the block by a fixed step would move
// it once for every step.
void Reserve(CZvrMemoryStream& text, int bytes) {
    const int64_t needed = static_cast<int64_t>(text.GetPosition()) + bytes;
    if (needed <= text.GetCapacity() || needed > INT32_MAX) return;  // past the stream's limit its Write refuses
    const int64_t doubled = std::min<int64_t>(2 * static_cast<int64_t>(text.GetCapacity()), INT32_MAX);
    text.EnsureStreamLength(static_cast<int32_t>(std::max(needed, doubled)));
}

void WriteUnits(CZvrMemoryStream& text, const WCHAR* units, int count) {
    const int bytes = count * static_cast<int>(sizeof(WCHAR));
    Reserve(text, bytes);
    text.Write(units, bytes);
}

// Takes one character, or one byte that begins none, from the pending bytes followed by those the
// pipe stream holds. Commands may print bytes that are no text in the current locale (Latin-1,
// binary): each becomes U+FFFD instead of failing the run. Bytes that may still begin a character
// are all the stream holds then; they move aside to wait for the next message, which is only read
// once the pipe has reported it, so the drain never waits in a read for bytes that may never come.
void TakeCharacter(CZvrWin32PipeStream& pipe, CZvrMemoryStream& text, ZvrPendingCharacter& pending) {
    BYTE look[zvr_text::kMaxSequence];
    std::memcpy(look, pending.bytes, static_cast<size_t>(pending.size));
    const int fromPipe = std::min(pipe.BufferedCount(), zvr_text::kMaxSequence - pending.size);
    std::memcpy(look + pending.size, pipe.BufferedBytes(), static_cast<size_t>(fromPipe));
    const int size = pending.size + fromPipe;
    char32_t character = 0;
    const size_t used = zvr_text::Decode(look, static_cast<size_t>(size), &character);
    if (used == zvr_text::kIncomplete && size < zvr_text::kMaxSequence) {
        pipe.Read(pending.bytes + pending.size, fromPipe);
        pending.size = size;
        return;
    }
    int taken = 1;
    if (used == zvr_text::kInvalid || used == zvr_text::kIncomplete) {
        WriteUnits(text, &kReplacement, 1);
    } else {
        WCHAR units[2];
        WriteUnits(text, units, zvr_text::ToUnits(character, units));
        taken = static_cast<int>(used);
    }
    const int fromPending = std::min(taken, pending.size);
    std::memmove(pending.bytes, pending.bytes + fromPending, static_cast<size_t>(pending.size - fromPending));
    pending.size -= fromPending;
    BYTE consumed[zvr_text::kMaxSequence];
    if (taken > fromPending) pipe.Read(consumed, taken - fromPending);
}

// Whether the proxy has closed its end of the pipe and everything it sent has been read: the output
// is over, and bytes still waiting for the rest of a character will never get it.
bool WriterGone(HANDLE pipe) {
    DWORD available = 0;
    return !PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && GetLastError() == ERROR_BROKEN_PIPE;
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
    // Eight bytes at a time while none has its top bit set, then byte by byte to the run's end.
    for (uint64_t word; run + 8 <= buffered; run += 8) {
        std::memcpy(&word, bytes + run, sizeof word);
        if (word & 0x8080808080808080ULL) break;
    }
    while (run < buffered && bytes[run] < 0x80) ++run;
    if (run == 0) return 0;
    WCHAR units[CZvrBufferedStream::kBufferSize];
    for (int i = 0; i < run; ++i) units[i] = bytes[i];
    WriteUnits(text, units, run);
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

void CZvrIoHandler::DoPostExecuteForProxy(HANDLE proxy, DWORD sliceMs, const std::function<void()>& sliceEnded) {
    ZvrBoundary(kClassName, u"DoPostExecuteForProxy", this, [&] {
        ConnectPipe(m_outputPipe, proxy, sliceMs, sliceEnded, u"Unable to connect to named output pipe", 227);
        m_outputPipeStream.SetHandle(m_outputPipe, true);
        ConnectPipe(m_errorPipe, proxy, sliceMs, sliceEnded, u"Unable to connect to named error pipe", 236);
        m_errorPipeStream.SetHandle(m_errorPipe, true);
    });
}

void CZvrIoHandler::ReadPipeData() {
    ZvrBoundary(kClassName, u"ReadPipeData", this, [&] {
        ReadProxyPipeData(m_outputPipeStream, m_outputText);
        ReadProxyPipeData(m_errorPipeStream, m_errorText);
    });
}

// The proxy's report comes, if at all, as the first message on the error pipe, which the pipe
// stream holds whole now; it is taken out before any decoding, so it never shows as output.
bool CZvrIoHandler::TakeStartReport() {
    m_errorPipeLooked = true;
    const int size = m_errorPipeStream.BufferedCount();
    DWORD error = 0;
    if (!proxy_report::ReadStartFailure(m_errorPipeStream.BufferedBytes(), static_cast<size_t>(size), &error))
        return false;
    BYTE report[proxy_report::kLongestReport];
    m_errorPipeStream.Read(report, size);
    m_commandNotStarted = true;
    m_startFailure = error;
    return true;
}

bool CZvrIoHandler::GetStartFailure(DWORD* error) const {
    if (m_commandNotStarted) *error = m_startFailure;
    return m_commandNotStarted;
}

void CZvrIoHandler::ReadProxyPipeData(CZvrWin32PipeStream& pipe, CZvrMemoryStream& text) {
    ZvrBoundary(kClassName, u"ReadProxyPipeData", this, [&] {
        if (!pipe.GetHandle()) return;
        ZvrPendingCharacter& pending = &pipe == &m_errorPipeStream ? m_errorPending : m_outputPending;
        // A message is only read once the pipe has reported it and the last one is used up, so an
        // idle pipe never blocks the wait, and a new read always has the whole buffer for a message.
        // What the pipe reported waiting stays there until read, so a reader behind its writer
        // asks once for many messages rather than once for each.
        DWORD reported = 0;
        for (;;) {
            if (pipe.BufferedCount() == 0) {
                if (reported == 0) reported = pipe.GetSizeAvailable();
                BYTE first = 0;
                if (reported == 0 || pipe.Peek(&first, 1) < 1) break;
                const auto read = static_cast<DWORD>(pipe.BufferedCount());
                reported = read < reported ? reported - read : 0;
                if (&pipe == &m_errorPipeStream && !m_errorPipeLooked && TakeStartReport()) continue;
            }
            if (pending.size == 0 && TakeAsciiRun(pipe, text) > 0) continue;
            TakeCharacter(pipe, text, pending);
        }
        if (pending.size == 0 || !WriterGone(pipe.GetHandle())) return;
        for (; pending.size > 0; --pending.size) WriteUnits(text, &kReplacement, 1);
    });
}

void CZvrIoHandler::DestroyPipes() {
    ZvrBoundary(kClassName, u"DestroyPipes", this, [&] {
        ClosePipe(m_outputPipe);
        ClosePipe(m_errorPipe);
    });
}
