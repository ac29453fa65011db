// Byte streams and the code-page text encoding over them. The output of a launched process is read
// from its pipe through a CZvrWin32PipeStream, decoded character by character and collected as UTF-16
// in a CZvrMemoryStream. Failures raise CZvrException.
#pragma once

#include <cstdint>

#include "ZvrAlloc.h"
#include "win32/types.h"

class CZvrStream {
public:
    virtual bool CanRead() = 0;
    virtual bool CanWrite() = 0;
    virtual bool CanSeek() = 0;
    virtual int Read(void* buffer, int count) = 0;
    virtual int Write(const void* buffer, int count) = 0;
    virtual void SetPosition(int64_t position) = 0;
    virtual int32_t GetPosition() = 0;
    virtual int32_t GetLength() = 0;
    virtual int Peek(void* buffer, int count) = 0;
    virtual void Flush() = 0;
    virtual bool ReadByte(BYTE* value) = 0;
    virtual void WriteByte(BYTE value) = 0;
    virtual ~CZvrStream() = default;
};

class CZvrMemoryStream : public CZvrStream {
public:
    CZvrMemoryStream();
    CZvrMemoryStream(const CZvrMemoryStream&) = delete;
    CZvrMemoryStream& operator=(const CZvrMemoryStream&) = delete;

    bool CanRead() override { return true; }
    bool CanWrite() override { return true; }
    bool CanSeek() override { return true; }
    int Read(void* buffer, int count) override;
    int Write(const void* buffer, int count) override;
    void SetPosition(int64_t position) override;
    int32_t GetPosition() override { return m_position; }
    int32_t GetLength() override { return m_length; }
    int Peek(void* buffer, int count) override;
    void Flush() override {}
    bool ReadByte(BYTE* value) override;
    void WriteByte(BYTE value) override;
    ~CZvrMemoryStream() override;

    // Frees the block and starts again with 512 bytes of capacity.
    void Reset();
    void EnsureStreamLength(int32_t needed);
    // Hands the block over as a string of its first `units` UTF-16 code units, which the caller
    // frees, and starts again as Reset does: a long text becomes a string without a copy. Null when
    // `units` is 0 or more than the stream holds.
    BSTR TakeText(int32_t units);
    const BYTE* GetData() const { return m_data; }
    int32_t GetCapacity() const { return m_capacity; }

private:
    BYTE* m_data = nullptr;
    int32_t m_length = 0;
    int32_t m_position = 0;
    int32_t m_capacity = 0;
};

class CZvrBufferedStream : public CZvrStream {
public:
    static constexpr int kBufferSize = 4096;

    CZvrBufferedStream();
    CZvrBufferedStream(const CZvrBufferedStream&) = delete;
    CZvrBufferedStream& operator=(const CZvrBufferedStream&) = delete;

    int Read(void* buffer, int count) override;
    int Write(const void* buffer, int count) override;
    int Peek(void* buffer, int count) override;
    void Flush() override;
    bool ReadByte(BYTE* value) override;
    void WriteByte(BYTE value) override;
    ~CZvrBufferedStream() override = default;

    virtual int ReadUnbuffered(void* buffer, int count) = 0;
    virtual int WriteUnbuffered(const void* buffer, int count) = 0;

    // Bytes read from below and not yet handed out, and where they are: a reader may look at them
    // in place before it takes them with Read.
    int BufferedCount() const { return m_readFill - m_readPosition; }
    const BYTE* BufferedBytes() const { return static_cast<const BYTE*>(m_readBuffer.GetData()) + m_readPosition; }

protected:
    CZvrAlloc m_readBuffer;
    int32_t m_readPosition = 0;
    int32_t m_readFill = 0;
    CZvrAlloc m_writeBuffer;
    int32_t m_writeCount = 0;
    bool m_endOfData = false;
};

class CZvrWin32PipeStream : public CZvrBufferedStream {
public:
    CZvrWin32PipeStream() = default;

    bool CanRead() override { return m_readEnd; }
    bool CanWrite() override { return !m_readEnd; }
    bool CanSeek() override { return false; }
    void SetPosition(int64_t position) override;
    int32_t GetPosition() override;
    int32_t GetLength() override;
    int ReadUnbuffered(void* buffer, int count) override;
    int WriteUnbuffered(const void* buffer, int count) override;

    // The bytes waiting in the pipe (0 when the pipe cannot tell).
    DWORD GetSizeAvailable();

    // Set by the owner; the stream does not close the handle.
    void SetHandle(HANDLE pipe, bool readEnd) {
        m_pipe = pipe;
        m_readEnd = readEnd;
    }
    HANDLE GetHandle() const { return m_pipe; }

private:
    HANDLE m_pipe = nullptr;
    bool m_readEnd = false;
};

class CZvrTextEncoding {
public:
    virtual WCHAR* ReadString(WCHAR* buffer, CZvrStream* stream, int maxChars, int* count) = 0;
    // One character; false when the stream has no more bytes. A character beyond U+FFFF is two
    // code units: `second` gets the low surrogate (0 when there is none).
    virtual bool ReadChar(CZvrStream* stream, WCHAR* character, WCHAR* second) = 0;
    virtual void WriteString(CZvrStream* stream, const WCHAR* text) = 0;
    virtual void WriteChar(WCHAR character, CZvrStream* stream) = 0;
    virtual void Reserved() {}
    virtual ~CZvrTextEncoding() = default;
};

// Bytes and characters convert with mbtowc and wctomb in the current locale.
class CZvrTextEncodingCodePage : public CZvrTextEncoding {
public:
    WCHAR* ReadString(WCHAR* buffer, CZvrStream* stream, int maxChars, int* count) override;
    bool ReadChar(CZvrStream* stream, WCHAR* character, WCHAR* second) override;
    void WriteString(CZvrStream* stream, const WCHAR* text) override;
    void WriteChar(WCHAR character, CZvrStream* stream) override;
};
