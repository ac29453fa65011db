// CZvrIoHandler against pipe clients opened by the test: the pipe names, connections in either
// order, texts that stay apart and are decoded whole, bytes that make no character wherever they
// end, a proxy that ends without connecting, and a message longer than the pipe buffer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "ZvrIoHandler.h"
#include "hl/strings.h"
#include "win32/files.h"
#include "win32/namedpipe.h"
#include "win32/process.h"
#include "zvr_test_support.h"

namespace {

std::u16string Text(CZvrMemoryStream& stream) {
    return std::u16string(reinterpret_cast<const char16_t*>(stream.GetData()),
                          static_cast<size_t>(stream.GetLength()) / 2);
}

HANDLE OpenClient(const WCHAR* name) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool Send(HANDLE client, const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(client, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// A process that stands in for the proxy: it runs the shell command and is ended by the test.
class StandIn {
public:
    explicit StandIn(const char16_t* command) {
        std::u16string line = command;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                                   &startup, &info))
            << GetLastError();
        process_ = info.hProcess;
        if (info.hThread) CloseHandle(info.hThread);
    }
    ~StandIn() {
        if (!process_) return;
        TerminateProcess(process_, 1);
        CloseHandle(process_);
    }
    HANDLE get() const { return process_; }

private:
    HANDLE process_ = nullptr;
};

TEST(IoHandlerTest, NamesGetOneGuidAndTheSeparatingBlank) {
    CZvrIoHandler handler, other;
    EXPECT_EQ(std::u16string(handler.GetOutputPipeName()), u"\\\\.\\pipe\\NamedOutputPipeForAgentProxy");
    EXPECT_EQ(std::u16string(handler.GetErrorPipeName()), u"\\\\.\\pipe\\NamedErrorPipeForAgentProxy");
    EXPECT_EQ(handler.GetOutputPipe(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(handler.GetErrorPipe(), INVALID_HANDLE_VALUE);

    ASSERT_FALSE(CatchZvr([&] { handler.CreatePipes(); }));
    ASSERT_FALSE(CatchZvr([&] { other.CreatePipes(); }));
    const std::regex form(
        R"(\\\\\.\\pipe\\Named(Output|Error)PipeForAgentProxy([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}) )");
    std::smatch output, error, another;
    const std::string outputName = U8(handler.GetOutputPipeName()), errorName = U8(handler.GetErrorPipeName()),
                      otherName = U8(other.GetOutputPipeName());
    ASSERT_TRUE(std::regex_match(outputName, output, form)) << outputName;
    ASSERT_TRUE(std::regex_match(errorName, error, form)) << errorName;
    ASSERT_TRUE(std::regex_match(otherName, another, form)) << otherName;
    EXPECT_EQ(output[1], "Output");
    EXPECT_EQ(error[1], "Error");
    EXPECT_EQ(output[2], error[2]);
    EXPECT_NE(output[2], another[2]);
    EXPECT_NE(handler.GetOutputPipe(), INVALID_HANDLE_VALUE);
    EXPECT_NE(handler.GetErrorPipe(), INVALID_HANDLE_VALUE);
}

TEST(IoHandlerTest, ClientsConnectInEitherOrderAndTheirTextsStayApart) {
    for (bool errorFirst : {false, true}) {
        SCOPED_TRACE(errorFirst ? "error pipe first" : "output pipe first");
        StandIn proxy(u"sleep 60");
        CZvrIoHandler handler;
        ASSERT_FALSE(CatchZvr([&] { handler.CreatePipes(); }));
        HANDLE first = OpenClient(errorFirst ? handler.GetErrorPipeName() : handler.GetOutputPipeName());
        HANDLE second = OpenClient(errorFirst ? handler.GetOutputPipeName() : handler.GetErrorPipeName());
        ASSERT_NE(first, INVALID_HANDLE_VALUE) << GetLastError();
        ASSERT_NE(second, INVALID_HANDLE_VALUE) << GetLastError();
        HANDLE output = errorFirst ? second : first, error = errorFirst ? first : second;

        ASSERT_FALSE(CatchZvr([&] { handler.DoPostExecuteForProxy(proxy.get()); }));
        // A character cut by the end of a message waits for its rest; a byte that is no text is U+FFFD.
        ASSERT_TRUE(Send(output, "gr\xC3"));
        ASSERT_FALSE(CatchZvr([&] { handler.ReadPipeData(); }));
        EXPECT_EQ(U8(Text(handler.GetOutputText())), "gr");
        ASSERT_TRUE(Send(output, "\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80\n"));
        ASSERT_TRUE(Send(error, "fa\xFFiled\n"));
        ASSERT_FALSE(CatchZvr([&] { handler.ReadPipeData(); }));
        EXPECT_EQ(U8(Text(handler.GetOutputText())), "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80\n");
        EXPECT_EQ(U8(Text(handler.GetErrorText())), "fa\xEF\xBF\xBDiled\n");

        // Closed clients leave nothing to read, and the drain does not block on them.
        CloseHandle(output);
        CloseHandle(error);
        ASSERT_FALSE(CatchZvr([&] { handler.ReadPipeData(); }));
        EXPECT_EQ(handler.GetErrorText().GetLength(), 16);
    }
}

// The two client ends of a connected handler, as the proxy holds them.
struct Clients {
    HANDLE output = INVALID_HANDLE_VALUE, error = INVALID_HANDLE_VALUE;
    ~Clients() { Close(); }
    void Close() {
        for (HANDLE* h : {&output, &error}) {
            if (*h != INVALID_HANDLE_VALUE) CloseHandle(*h);
            *h = INVALID_HANDLE_VALUE;
        }
    }
};

// Drains on another thread, so that a drain blocked in a read fails the test instead of hanging
// it: after five seconds the clients are closed, which ends any read.
ZvrExceptionPtr DrainWithin(CZvrIoHandler& handler, Clients& clients) {
    auto drain = std::async(std::launch::async, [&] { return CatchZvr([&] { handler.ReadPipeData(); }); });
    if (drain.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "the drain blocked in a read";
        clients.Close();
    }
    return drain.get();
}

// Bytes that make no character become U+FFFD, one for each, whether a message or the output ends
// inside them; the text around them is kept, and a character cut by a message end still waits for
// its rest.
TEST(IoHandlerTest, BytesThatMakeNoCharacterBecomeReplacementsWhereverTheyEnd) {
    struct Case {
        const char* name;
        std::vector<std::string> messages;
        std::u16string text;
    } cases[] = {
        {"a run that the next message makes invalid", {"a\xE2\x82", "\xE2\x82\xAC and the rest\n"},
         u"a\uFFFD\uFFFD\u20AC and the rest\n"},
        {"a lead byte followed by ASCII in the next message", {"a\xC3", "b"}, u"a\uFFFDb"},
        {"a character begun in one message and ended by the output", {"x\xF0\x9F", "\x98"}, u"x\uFFFD\uFFFD\uFFFD"},
        {"an unfinished character at the end", {"end\xE2\x82"}, u"end\uFFFD\uFFFD"},
        {"bytes that are no text at the end", {"\xFF", "\xFE"}, u"\uFFFD\uFFFD"},
        {"a character cut by a message end", {"gr\xC3", "\xBC\xC3", "\x9F"}, u"gr\u00FC\u00DF"},
    };
    for (const Case& c : cases) {
        for (bool drainEach : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (drainEach ? ", drained after each message" : ", drained once"));
            StandIn proxy(u"sleep 60");
            CZvrIoHandler handler;
            ASSERT_FALSE(CatchZvr([&] { handler.CreatePipes(); }));
            Clients clients;
            clients.output = OpenClient(handler.GetOutputPipeName());
            clients.error = OpenClient(handler.GetErrorPipeName());
            ASSERT_FALSE(CatchZvr([&] { handler.DoPostExecuteForProxy(proxy.get()); }));
            for (const std::string& message : c.messages) {
                ASSERT_TRUE(Send(clients.output, message));
                if (drainEach) {
                    ASSERT_FALSE(DrainWithin(handler, clients));
                }
            }
            ASSERT_FALSE(DrainWithin(handler, clients));
            clients.Close();
            ASSERT_FALSE(DrainWithin(handler, clients));
            EXPECT_EQ(U8(Text(handler.GetOutputText())), U8(c.text));
        }
    }
}

TEST(IoHandlerTest, AProxyThatEndsWithoutConnectingEndsTheWait) {
    struct Case {
        bool outputConnected;
        const char16_t* message;
        const char16_t* location;
    } cases[] = {
        {false, u"Unable to connect to named output pipe", u"line 227"},
        {true, u"Unable to connect to named error pipe", u"line 236"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.message));
        CZvrIoHandler handler;
        ASSERT_FALSE(CatchZvr([&] { handler.CreatePipes(); }));
        HANDLE client = c.outputConnected ? OpenClient(handler.GetOutputPipeName()) : INVALID_HANDLE_VALUE;
        StandIn proxy(u"/bin/sh -c \"exit 0\"");
        auto e = CatchZvr([&] { handler.DoPostExecuteForProxy(proxy.get()); });
        ASSERT_TRUE(e);
        EXPECT_EQ(U8(e->GetMessage()), U8(c.message));
        EXPECT_EQ(e->GetOSError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
        EXPECT_EQ(U8(e->GetLocation()),
                  U8(std::u16string(c.location) + u"\r\n\tre-throw at CZvrIoHandler::DoPostExecuteForProxy"));
        if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    }
}

TEST(IoHandlerTest, AMessageLongerThanThePipeBufferEndsTheWait) {
    StandIn proxy(u"sleep 60");
    CZvrIoHandler handler;
    ASSERT_FALSE(CatchZvr([&] { handler.CreatePipes(); }));
    HANDLE output = OpenClient(handler.GetOutputPipeName());
    HANDLE error = OpenClient(handler.GetErrorPipeName());
    ASSERT_FALSE(CatchZvr([&] { handler.DoPostExecuteForProxy(proxy.get()); }));
    ASSERT_TRUE(Send(output, std::string(4096, 'a')));
    ASSERT_TRUE(Send(output, std::string(4097, 'b')));
    auto e = CatchZvr([&] { handler.ReadPipeData(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(U8(e->GetMessage()), "An error occurred reading from the pipe");
    EXPECT_EQ(Text(handler.GetOutputText()), std::u16string(4096, u'a'));
    CloseHandle(output);
    CloseHandle(error);
}

}  // namespace
