/*
 * Puts one fixed-size read buffer and one fixed-size write buffer in front of the ReadUnbuffered
 * and WriteUnbuffered calls. Read drains the read buffer and refills it whole only once it is
 * empty. Peek looks ahead without consuming, and compacts the buffer when it must top it up. Write
 * gathers bytes until a write no longer fits, then Flush sends what is held and the new write goes
 * straight through. The read and write sides keep separate positions and do not affect each other.
 */
#include <cstring>

#include "ZvrBoundary.h"
#include "ZvrStream.h"

namespace {
constexpr LPCWSTR kClassName = u"CZvrBufferedStream";
// Error code carried by the exception WriteByte raises when the stream takes fewer bytes than
// asked.
constexpr DWORD kStreamRefused = 0xFFFFFFFF;
}  // namespace

CZvrBufferedStream::CZvrBufferedStream() {
    m_readBuffer.Alloc(kBufferSize, false);
    m_writeBuffer.Alloc(kBufferSize, false);
}

// Copies across refills. With 10 unread bytes held and count 25, it copies the 10, refills, then
// copies 15 more. It returns fewer than count only when the source ran dry.
int CZvrBufferedStream::Read(void* buffer, int count) {
    return ZvrBoundary(kClassName, u"Read", this, [&] {
        BYTE* target = static_cast<BYTE*>(buffer);
        const BYTE* source = static_cast<const BYTE*>(m_readBuffer.GetData());
        int copied = 0;
        while (copied < count) {
            if (m_readPosition == m_readFill) {
                // m_endOfData is sticky: once a refill comes back empty, later reads return what
                // is left and never call ReadUnbuffered again.
                if (m_endOfData) break;
                // Positions are cleared before the refill so that a failed refill leaves an empty
                // buffer, not stale bytes.
                m_readPosition = 0;
                m_readFill = 0;
                int filled = ReadUnbuffered(m_readBuffer.GetData(), kBufferSize);
                // Zero and negative results both count as end of data.
                if (filled < 1) {
                    m_endOfData = true;
                    break;
                }
                m_readFill = filled;
            }
            int part = m_readFill - m_readPosition;
            if (part > count - copied) part = count - copied;
            std::memcpy(target + copied, source + m_readPosition, static_cast<size_t>(part));
            m_readPosition += part;
            copied += part;
        }
        return copied;
    });
}

// Leaves m_readPosition where it was, so a later Read returns the same bytes. When fewer than
// count bytes are held, it moves them to the front and reads once into the rest of the buffer. The
// result may still be short of count.
int CZvrBufferedStream::Peek(void* buffer, int count) {
    return ZvrBoundary(kClassName, u"Peek", this, [&] {
        // The peeked bytes must all lie in the one buffer at once.
        if (count > kBufferSize)
            throw new CZvrException(u"Cannot peek larger than the buffer size", __LINE__, ERROR_INVALID_PARAMETER);
        if (count < 1) return 0;
        BYTE* data = static_cast<BYTE*>(m_readBuffer.GetData());
        int buffered = m_readFill - m_readPosition;
        if (buffered < count) {
            std::memmove(data, data + m_readPosition, static_cast<size_t>(buffered));
            m_readPosition = 0;
            m_readFill = buffered;
            int filled = ReadUnbuffered(data + buffered, kBufferSize - buffered);
            // Unlike Read, a failed top-up here does not set m_endOfData.
            if (filled > 0) m_readFill += filled;
            buffered = m_readFill;
        }
        int copied = buffered < count ? buffered : count;
        std::memcpy(buffer, data + m_readPosition, static_cast<size_t>(copied));
        return copied;
    });
}

bool CZvrBufferedStream::ReadByte(BYTE* value) {
    // Only an empty buffer goes through Read, which refills it. Otherwise the byte is taken
    // directly.
    if (m_readPosition == m_readFill) return Read(value, 1) == 1;
    *value = static_cast<const BYTE*>(m_readBuffer.GetData())[m_readPosition++];
    return true;
}

int CZvrBufferedStream::Write(const void* buffer, int count) {
    return ZvrBoundary(kClassName, u"Write", this, [&] {
        if (count < 1) return 0;
        if (count <= kBufferSize - m_writeCount) {
            std::memcpy(static_cast<BYTE*>(m_writeBuffer.GetData()) + m_writeCount, buffer, static_cast<size_t>(count));
            m_writeCount += count;
            return count;
        }
        // Buffered bytes go out first so that the sink receives them in the order they were
        // written. The new data is then written unbuffered, even if it is smaller than the buffer.
        Flush();
        return WriteUnbuffered(buffer, count);
    });
}

void CZvrBufferedStream::WriteByte(BYTE value) {
    if (m_writeCount == kBufferSize) {
        // A full buffer sends the byte through Write, which flushes and then writes it unbuffered.
        if (Write(&value, 1) != 1)
            throw new CZvrException(u"Unable to write byte to stream", __LINE__, kStreamRefused);
        return;
    }
    static_cast<BYTE*>(m_writeBuffer.GetData())[m_writeCount++] = value;
}

void CZvrBufferedStream::Flush() {
    ZvrBoundary(kClassName, u"Flush", this, [&] {
        if (m_writeCount == 0) return;
        // The count is cleared whatever WriteUnbuffered returns.
        WriteUnbuffered(m_writeBuffer.GetData(), m_writeCount);
        m_writeCount = 0;
    });
}
