/*
 * Checks CZvrWin32PipeStream, a buffered stream over a pipe handle, using real anonymous and named
 * pipes from the win32 layer. SetHandle's flag makes a stream a read end or a write end. A call in
 * the other direction, or any position or length call, raises a CZvrException pointer whose
 * location shows the rethrow chain. The other cases feed bytes through pipes. Drain decodes the
 * waiting characters with CZvrTextEncodingCodePage under a C.UTF-8 locale, writes reach the pipe
 * only after Flush, and a message larger than one refill takes fails the read.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

#include "ZvrStream.h"
#include "win32/atlbase.h"
#include "win32/core.h"
#include "win32/files.h"
#include "win32/namedpipe.h"
#include "zvr_test_support.h"

namespace {

void WriteAll(HANDLE pipe, const std::string& bytes) {
    DWORD written = 0;
    // GetLastError is streamed only when the assertion fails, so it reports the failed WriteFile's
    // error.
    ASSERT_TRUE(WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) << GetLastError();
    // A short write fails the test. The callers assume the whole string entered the pipe in one
    // call.
    ASSERT_EQ(written, bytes.size());
}

// What the output collector does with a pipe: every character that is buffered or waiting, as
// UTF-16 code units.
std::u16string Drain(CZvrWin32PipeStream& pipe) {
    CZvrTextEncodingCodePage encoding;
    CZvrMemoryStream text;
    // Loops only while bytes sit in the stream's buffer or wait in the pipe, so the loop never
    // waits for a writer.
    while (pipe.BufferedCount() > 0 || pipe.GetSizeAvailable() > 0) {
        WCHAR units[2] = {0, 0};
        // ReadChar returns false when the bytes end inside a character, and the loop stops there.
        if (!encoding.ReadChar(&pipe, &units[0], &units[1])) break;
        // Writes 4 bytes when ReadChar filled the second unit with a low surrogate, and 2
        // otherwise.
        text.Write(units, units[1] ? 4 : 2);
    }
    // GetLength counts bytes, so it is halved to get UTF-16 units.
    return std::u16string(reinterpret_cast<const char16_t*>(text.GetData()), static_cast<size_t>(text.GetLength() / 2));
}

TEST(ZvrWin32PipeStream, EachEndRefusesTheOtherDirectionAndSeekingIsUnsupported) {
    CZvrWin32PipeStream writeEnd;  // a stream starts as a write end without a pipe
    CZvrWin32PipeStream readEnd;
    // A null handle with the read flag still makes a read end, so the direction comes from the
    // flag and not from a handle.
    readEnd.SetHandle(nullptr, true);
    EXPECT_TRUE(readEnd.CanRead());
    EXPECT_FALSE(readEnd.CanWrite());
    EXPECT_FALSE(writeEnd.CanRead());
    EXPECT_TRUE(writeEnd.CanWrite());
    EXPECT_FALSE(readEnd.CanSeek());

    char buffer[8];
    // trail is the end of the location chain. For buffered calls, the unbuffered method raised the
    // error and CZvrBufferedStream rethrew it.
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
        DWORD code;
        const char* trail;
    } cases[] = {
        {"read from the write end", [&] { writeEnd.Read(buffer, 8); }, "This pipe is not enabled for reading",
         0x8000FFFF, "CZvrWin32PipeStream::ReadUnbuffered\r\n\tre-throw at CZvrBufferedStream::Read"},
        {"peek at the write end", [&] { writeEnd.Peek(buffer, 8); }, "This pipe is not enabled for reading",
         0x8000FFFF, "CZvrWin32PipeStream::ReadUnbuffered\r\n\tre-throw at CZvrBufferedStream::Peek"},
        {"size of the write end", [&] { writeEnd.GetSizeAvailable(); }, "This pipe is not enabled for reading",
         0x8000FFFF, "CZvrWin32PipeStream::GetSizeAvailable"},
        {"flush of the read end",
         [&] {
             // Write alone only fills the buffer. The error appears at Flush, when the bytes go to
             // WriteUnbuffered.
             readEnd.Write("abc", 3);
             readEnd.Flush();
         },
         "This pipe is not enabled for writing", 0x8000FFFF,
         "CZvrWin32PipeStream::WriteUnbuffered\r\n\tre-throw at CZvrBufferedStream::Flush"},
        {"SetPosition", [&] { readEnd.SetPosition(0); }, "SetPosition is not supported by CZvrWin32PipeStream", 50,
         "CZvrWin32PipeStream::SetPosition"},
        {"GetPosition", [&] { readEnd.GetPosition(); }, "GetPosition is not supported by CZvrWin32PipeStream", 50,
         "CZvrWin32PipeStream::GetPosition"},
        {"GetLength", [&] { readEnd.GetLength(); }, "GetLength is not supported by CZvrWin32PipeStream", 50,
         "CZvrWin32PipeStream::GetLength"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = CatchZvr(c.call);
        ASSERT_TRUE(e);
        EXPECT_EQ(U8(e->GetMessage()), c.message);
        EXPECT_EQ(e->GetOSError(), c.code);
        // The whole location is streamed so that a mismatch shows the full chain.
        EXPECT_TRUE(U8(e->GetLocation()).ends_with(std::string("\r\n\tre-throw at ") + c.trail)) << U8(e->GetLocation());
    }
}

TEST(ZvrWin32PipeStream, CharactersWaitingInAnAnonymousPipeAreDrainedAndWritesReachIt) {
    // The name is copied before the locale changes, because the pointer setlocale returns can be
    // overwritten by the next call.
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    CHandle reader, writer;
    ASSERT_TRUE(CreatePipe(&reader.m_h, &writer.m_h, nullptr, 0)) << GetLastError();

    CZvrWin32PipeStream in;
    in.SetHandle(reader.m_h, true);
    EXPECT_EQ(in.GetSizeAvailable(), 0u);
    EXPECT_EQ(Drain(in), u"");  // nothing waiting: nothing is read, nothing blocks

    const std::string bytes = "h\xC3\xA9llo \xF0\x9F\x98\x80\n";
    WriteAll(writer.m_h, bytes);
    // Twelve bytes wait in the pipe and decode to nine units, because the emoji becomes a
    // surrogate pair.
    EXPECT_EQ(in.GetSizeAvailable(), bytes.size());
    EXPECT_EQ(Drain(in), u"h\u00E9llo \U0001F600\n");
    // Draining consumed every byte that was waiting.
    EXPECT_EQ(in.GetSizeAvailable(), 0u);

    // The write end of a stream puts its bytes into the pipe once flushed.
    CZvrWin32PipeStream out;
    // false makes this stream the write end over the pipe's writer handle.
    out.SetHandle(writer.m_h, false);
    EXPECT_EQ(out.Write("more", 4), 4);
    // Write keeps the bytes in the stream's buffer, so the pipe stays empty until Flush.
    EXPECT_EQ(in.GetSizeAvailable(), 0u);
    out.Flush();
    EXPECT_EQ(in.GetSizeAvailable(), 4u);
    char buffer[8];
    EXPECT_EQ(in.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "more");
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(ZvrWin32PipeStream, OutputEndingInsideACharacterEndsTheTextOnceTheWriterHasGone) {
    std::string saved = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    CHandle reader, writer;
    ASSERT_TRUE(CreatePipe(&reader.m_h, &writer.m_h, nullptr, 0)) << GetLastError();
    WriteAll(writer.m_h, "ok \xE2\x82");  // the first two bytes of a three-byte character
    // Closing the writer means the cut character can never be completed.
    writer.Close();

    CZvrWin32PipeStream in;
    in.SetHandle(reader.m_h, true);
    // The two-byte fragment is dropped, and only the complete characters come back.
    EXPECT_EQ(Drain(in), u"ok ");
    char byte;
    // With the writer gone and nothing left, Read returns 0 instead of raising.
    EXPECT_EQ(in.Read(&byte, 1), 0);
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(ZvrWin32PipeStream, AMessageLongerThanTheBufferFailsTheRead) {
    const char16_t* name = u"\\\\.\\pipe\\StreamMessages";
    CHandle server, client;
    // A message-mode pipe with 4096-byte buffers in each direction. The client below opens it by
    // name like a file.
    server.m_h = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                    PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    ASSERT_NE(server.m_h, INVALID_HANDLE_VALUE) << GetLastError();
    client.m_h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client.m_h, INVALID_HANDLE_VALUE) << GetLastError();
    // The client connected before this call, so ConnectNamedPipe may fail with
    // ERROR_PIPE_CONNECTED, which counts as success.
    if (!ConnectNamedPipe(server.m_h, nullptr)) {
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
    }

    CZvrWin32PipeStream in;
    in.SetHandle(server.m_h, true);
    // Two messages of 100 and 5000 bytes, so GetSizeAvailable reports 5100.
    WriteAll(client.m_h, std::string(100, 'a'));
    WriteAll(client.m_h, std::string(5000, 'b'));
    EXPECT_EQ(in.GetSizeAvailable(), 5100u);

    char buffer[200];
    ASSERT_EQ(in.Read(buffer, 100), 100);  // one refill takes the first message whole
    EXPECT_EQ(std::string(buffer, 100), std::string(100, 'a'));
    // The next refill meets the 5000-byte message. The pipe reports ERROR_MORE_DATA, and the read
    // raises instead of returning part of the message.
    auto e = CatchZvr([&] { in.Read(buffer, 1); });
    ASSERT_TRUE(e);
    EXPECT_EQ(U8(e->GetMessage()), "An error occurred reading from the pipe");
    EXPECT_EQ(e->GetOSError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_TRUE(U8(e->GetLocation())
                    .ends_with("CZvrWin32PipeStream::ReadUnbuffered\r\n\tre-throw at CZvrBufferedStream::Read"));
}

}  // namespace
