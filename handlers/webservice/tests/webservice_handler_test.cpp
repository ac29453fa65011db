// The web service handler in process: the header block parser, the URL it posts to, its log line,
// and Stop before any Run and during a post, with the agent's transport registered in the test root.
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "CWebServiceTaskHandler.h"
#include "WebServiceParameters.h"
#include "loopback_http_server.h"
#include "recording_list.h"
#include "test_root.h"
#include "win32/objbase.h"
#include "win32/registry.h"
#include "own_process.h"

namespace {

using hl_test::HttpReply;
using hl_test::LoopbackHttpServer;
using ResultList = handler_test::RecordingList;

// Widens byte by byte, keeping each unsigned char as its own UTF-16 code unit. This matches the
// text only for ASCII input such as the host names and task XML used here.
std::u16string Wide(const std::string& text) {
    std::u16string wide;
    for (char c : text) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    return wide;
}

TEST(GetWSParameters, ReadsEachLineThatEndsWithALineFeed) {
    struct Case {
        const char16_t* header;
        const char16_t *method, *path, *host, *action;
    } cases[] = {
        {u"POST /svc/a.asmx HTTP/1.1\nHost: example.org:8080\nSOAPAction: \"urn:Do\"\n", u"POST", u"/svc/a.asmx",
         u"example.org:8080", u"\"urn:Do\""},
        {u"GET /svc HTTP/1.1\nHost: h\nSOAPAction: urn:Do\n", u"GET", u"/svc", u"h", u"urn:Do"},
        // The last line counts only with a line feed after it.
        {u"POST /svc HTTP/1.1\nHost: h\nSOAPAction: urn:Do", u"POST", u"/svc", u"h", u""},
        // Empty lines, leading blanks and the trimming of spaces only.
        {u"\n\n  POST  /p  HTTP/1.0  \n\n   Host:   h:1  \n", u"POST", u"/p", u"h:1", u""},
        {u"POST /p\r\nHost: h\r\n", u"POST", u"/p\r", u"h\r", u""},
        // Without a colon after the name, the value starts after the value's own first colon.
        {u"Host h\nSOAPAction urn:x\n", u"", u"", u"h", u"x"},
        {u"nothing here\n", u"", u"", u"", u""},
    };
    // Each case starts from empty outputs, so a field whose line is missing or never read stays
    // empty.
    for (const Case& c : cases) {
        CZvrString method, path, host, action;
        GetWSParameters(CZvrString(c.header), method, path, host, action);
        EXPECT_EQ(CZvrString(c.method), method) << std::string(c.header, c.header + 20);
        EXPECT_EQ(CZvrString(c.path), path) << std::string(c.header, c.header + 20);
        EXPECT_EQ(CZvrString(c.host), host) << std::string(c.header, c.header + 20);
        EXPECT_EQ(CZvrString(c.action), action) << std::string(c.header, c.header + 20);
    }
}

TEST(GetWSParameters, AHeaderWithoutALineFeedFailsWithTheIndexError) {
    // The empty header fails the same way: IndexOf finds no line feed, and Left(-1) on the first
    // line raises the index error before any line is read.
    for (const char16_t* header : {u"POST /svc HTTP/1.1", u""}) {
        CZvrString method, path, host, action;
        try {
            GetWSParameters(CZvrString(header), method, path, host, action);
            ADD_FAILURE() << "no exception";
        } catch (CZvrException* e) {
            EXPECT_EQ(CZvrString(u"The index or count value is less than zero"), CZvrString(e->GetMessage()));
            EXPECT_EQ(87u, e->GetOSError());
            // The message and code stay those of the string's error, while ZvrBoundary adds its
            // re-throw entry to the location trail.
            EXPECT_NE(std::u16string::npos, CZvrString(e->GetLocation()).Str().find(u"re-throw at global::GetWSParameters"));
            e->Delete();
        }
    }
}

class WebServiceHandler : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // The transport's own DllRegisterServer writes its classes into the test root's registry
        // so the handler can create the transport through COM. The library is freed right after,
        // since only the registration is needed.
        HMODULE module = LoadLibraryW(Wide(QAM_TRANSPORT_MODULE).c_str());
        ASSERT_NE(nullptr, module);
        auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
        ASSERT_NE(nullptr, registerServer);
        ASSERT_EQ(S_OK, registerServer());
        FreeLibrary(module);
        IUnknown* unk = nullptr;
        // CComCreator builds the object and queries IUnknown, leaving one reference that TearDown
        // releases. unk points at the IWebServiceTaskHandler base, so the cast goes through that
        // interface to reach the full object.
        ASSERT_EQ(S_OK, CComCreator<CComObject<CWebServiceTaskHandler>>::CreateInstance(nullptr, IID_IUnknown, (void**)&unk));
        handler_ = static_cast<CComObject<CWebServiceTaskHandler>*>(static_cast<IWebServiceTaskHandler*>(unk));
    }
    void TearDown() override {
        if (handler_) handler_->Release();
        CoUninitialize();
    }
    // Writes the severity mask into the test's own logging key so the handler's trace of the reply
    // reaches the agent log.
    static void LogEverything() {
        const DWORD mask = 0xFF;
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                  u"Software\\Zenvar\\Zenvar Agent\\Event Logging\\handlers_webservice_tests\\logfile", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"Severity", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mask), sizeof mask));
        RegCloseKey(key);
    }
    static std::string Log() { return hl_test::ReadFile(hl_test::RootPath("var/lib/Tollan/Tollan Agent/Logs/Agent.log")); }

    CComObject<CWebServiceTaskHandler>* handler_ = nullptr;
};

TEST_F(WebServiceHandler, PostsToTheHostAndPathAsTheUrlRulesJoinThem) {
    LoopbackHttpServer server({200, "OK", {}, "ok"});
    const CZvrString hostPort(Wide(server.HostPort()));
    // Each case shows one joining rule: a missing leading slash is added, a backslash becomes a
    // slash, a doubled slash stays, a slash ending the host merges with the path's, and an empty
    // path posts to "/".
    struct Case {
        CZvrString host;
        const char16_t* path;
        const char* requestLine;
    } cases[] = {
        {hostPort, u"/svc/a.asmx", "POST /svc/a.asmx HTTP/1.1"},
        {hostPort, u"svc", "POST /svc HTTP/1.1"},
        {hostPort, u"\\svc", "POST /svc HTTP/1.1"},
        {hostPort, u"//svc", "POST //svc HTTP/1.1"},
        {hostPort + u"/", u"/svc", "POST /svc HTTP/1.1"},
        {hostPort, u"", "POST / HTTP/1.1"},
    };
    size_t count = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(CZvrString(u"ok"), handler_->_CallWS(c.host, CZvrString(c.path), CZvrString(u"POST"), CZvrString(u"a"),
                                                       CZvrString(u"<e/>")));
        // The server keeps every request, so the wait is for the running total, and the last
        // request is the one just sent.
        ASSERT_TRUE(server.WaitForRequests(++count));
        EXPECT_EQ(c.requestLine, hl_test::ParseHttpRequest(server.Requests().back()).requestLine);
    }
}

TEST_F(WebServiceHandler, TheReplyIsLoggedAndAFailedPostLeavesAsTheCallsException) {
    HL_RUN_IN_OWN_PROCESS();  // reads the agent log of its own root
    LogEverything();
    // The body starts with the UTF-8 byte-order mark, which _CallWS strips before it returns and
    // logs the reply.
    LoopbackHttpServer server({200, "OK", {}, "\xEF\xBB\xBF<r>done</r>"});
    EXPECT_EQ(CZvrString(u"<r>done</r>"), handler_->_CallWS(CZvrString(Wide(server.HostPort())), CZvrString(u"/"),
                                                            CZvrString(u"POST"), CZvrString(u"a"), CZvrString(u"<e/>")));
    EXPECT_NE(std::string::npos, Log().find("source='WebServiceTaskHandler'")) << Log();
    EXPECT_NE(std::string::npos, Log().find("<![CDATA[Post response: <r>done</r>]]>")) << Log();

    // A server that is created and then destroyed leaves a port with nothing listening, so the
    // post is refused.
    int closedPort = 0;
    {
        LoopbackHttpServer gone;
        closedPort = gone.Port();
    }
    try {
        handler_->_CallWS(CZvrString(Wide("127.0.0.1:" + std::to_string(closedPort))), CZvrString(u"/"),
                          CZvrString(u"POST"), CZvrString(u"a"), CZvrString(u"<e/>"));
        ADD_FAILURE() << "no exception";
    } catch (CZvrException* e) {
        // The Winsock refusal arrives in its HRESULT form, and the location is the method alone,
        // with no boundary trail added.
        EXPECT_EQ(static_cast<DWORD>(HRESULT_FROM_WIN32(WSAECONNREFUSED)), e->GetOSError());
        EXPECT_EQ(CZvrString(u"CWebServiceTaskHandler::_CallWS"), CZvrString(e->GetLocation()));
        e->Delete();
    }
}

TEST_F(WebServiceHandler, StopBeforeAnyRunDoesNothing) {
    // With no transport held, Stop has nothing to abort and reports S_OK each time.
    EXPECT_EQ(S_OK, handler_->Stop());
    EXPECT_EQ(S_OK, handler_->Stop());
    // A Stop before the run is not held against it.
    LoopbackHttpServer server({200, "OK", {}, "ok"});
    EXPECT_EQ(CZvrString(u"ok"), handler_->_CallWS(CZvrString(Wide(server.HostPort())), CZvrString(u"/"),
                                                   CZvrString(u"POST"), CZvrString(u"a"), CZvrString(u"<e/>")));
}

TEST_F(WebServiceHandler, StopFromAnotherThreadEndsAStalledPost) {
    HttpReply stall;
    stall.stall = true;
    LoopbackHttpServer server(stall);
    // The header block ends with a line feed so all three lines are read, and the soap element
    // carries the envelope to post.
    const std::string task = "<agentXml><Service><ServiceHeader>POST /svc HTTP/1.1\nHost: " + server.HostPort() +
                             "\nSOAPAction: a\n</ServiceHeader><soap><soap:Envelope "
                             "xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'/></soap></Service></agentXml>";
    ResultList results;
    // Run goes to another thread because the stalled server never answers and the post blocks
    // until Stop aborts it.
    auto run = std::async(std::launch::async, [&] { return handler_->Run(CComBSTR(Wide(task).c_str()), nullptr, &results); });
    // Waiting for the request makes sure the transport exists and its post is in flight before
    // Stop, so the abort of a held transport is what gets exercised.
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(S_OK, handler_->Stop());
    // The bound only keeps a regression from hanging the run.
    ASSERT_EQ(std::future_status::ready, run.wait_for(std::chrono::seconds(5)));
    // Run itself succeeds. The cancelled post shows only in the result list, as a failed run with
    // return value -1, no reply and the cancel text.
    EXPECT_EQ(S_OK, run.get());
    EXPECT_EQ(u"false", results.Value(u"@Success"));
    EXPECT_EQ(u"-1", results.Value(u"@ReturnValue"));
    EXPECT_EQ(u"", results.Value(u"WebServiceReturnValue"));
    EXPECT_NE(std::u16string::npos, results.Value(u"@Exception").find(u"The operation was canceled"));
}

}  // namespace
