/*
 * Implements a stream over one end of a Win32 pipe. m_readEnd decides whether m_pipe is read or
 * written, and using the other direction raises E_UNEXPECTED. Positioning and length always raise
 * ERROR_NOT_SUPPORTED. Each operation runs inside ZvrBoundary, so failures leave with this class
 * and operation in their trail.
 */
#include "ZvrBoundary.h"
#include "ZvrStream.h"
#include "win32/errors.h"
#include "win32/files.h"
#include "win32/namedpipe.h"

namespace {
constexpr LPCWSTR kClassName = u"CZvrWin32PipeStream";
// The HRESULT E_UNEXPECTED carried as the OS error when the stream is used against its direction.
constexpr DWORD kWrongEnd = static_cast<DWORD>(E_UNEXPECTED);
}  // namespace

void CZvrWin32PipeStream::SetPosition(int64_t) {
    ZvrBoundary(kClassName, u"SetPosition", this, [&] {
        throw new CZvrException(u"SetPosition is not supported by CZvrWin32PipeStream", __LINE__, ERROR_NOT_SUPPORTED);
    });
}

int32_t CZvrWin32PipeStream::GetPosition() {
    return ZvrBoundary(kClassName, u"GetPosition", this, [&]() -> int32_t {
        throw new CZvrException(u"GetPosition is not supported by CZvrWin32PipeStream", __LINE__, ERROR_NOT_SUPPORTED);
    });
}

int32_t CZvrWin32PipeStream::GetLength() {
    return ZvrBoundary(kClassName, u"GetLength", this, [&]() -> int32_t {
        throw new CZvrException(u"GetLength is not supported by CZvrWin32PipeStream", __LINE__, ERROR_NOT_SUPPORTED);
    });
}

int CZvrWin32PipeStream::ReadUnbuffered(void* buffer, int count) {
    return ZvrBoundary(kClassName, u"ReadUnbuffered", this, [&] {
        if (!m_readEnd) throw new CZvrException(u"This pipe is not enabled for reading", __LINE__, kWrongEnd);
        // Counts below one return zero without touching the pipe.
        if (count < 1) return 0;
        DWORD read = 0;
        if (!ReadFile(m_pipe, buffer, static_cast<DWORD>(count), &read, nullptr)) {
            // The writer has gone and everything it sent is read: that is the end of the data, not a
            // failure, or output that ends inside a character would fail the task that printed it.
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) return 0;
            throw new CZvrException(u"An error occurred reading from the pipe", __LINE__, error);
        }
        return static_cast<int>(read);
    });
}

int CZvrWin32PipeStream::WriteUnbuffered(const void* buffer, int count) {
    return ZvrBoundary(kClassName, u"WriteUnbuffered", this, [&] {
        if (m_readEnd) throw new CZvrException(u"This pipe is not enabled for writing", __LINE__, kWrongEnd);
        if (count < 1) return 0;
        DWORD written = 0;
        if (!WriteFile(m_pipe, buffer, static_cast<DWORD>(count), &written, nullptr))
            throw new CZvrException(u"An error occurred writing to the pipe", __LINE__, GetLastError());
        // WriteFile may report fewer bytes than asked; that count is returned as is.
        return static_cast<int>(written);
    });
}

DWORD CZvrWin32PipeStream::GetSizeAvailable() {
    return ZvrBoundary(kClassName, u"GetSizeAvailable", this, [&]() -> DWORD {
        if (!m_readEnd) throw new CZvrException(u"This pipe is not enabled for reading", __LINE__, kWrongEnd);
        DWORD available = 0;
        // A failed peek reports zero bytes available instead of raising.
        if (!PeekNamedPipe(m_pipe, nullptr, 0, nullptr, &available, nullptr)) return 0;
        return available;
    });
}
