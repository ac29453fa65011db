// Web service tasks run by `hearthline run --json --handler webservice`, each in a fresh
// machine-state root with the library and the agent's transport registered, against a real HTTP
// server on 127.0.0.1: what the server receives, the reply as the result, the header block's
// rules, the failures a task reports, a stop during a stalled reply and a reply over the limit.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_http_server.h"
#include "program_run.h"
#include "result_json.h"
#include "test_root.h"
#include "win32/registry.h"

namespace {

using hl_test::HttpReply;
using hl_test::LoopbackHttpServer;
using hl_test::ResultNames;
using hl_test::ResultValue;
using Outcome = hl_test::ProgramRun;

// The body every task posts by default. It contains bytes above 0x7F, so the byte-for-byte
// comparison with what the server received fails if the agent re-encodes the envelope on the way
// out.
constexpr char kEnvelope[] =
    "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n  <soap:Body>\n"
    "    <Do xmlns=\"urn:svc\"><text>caf\xC3\xA9 \xE2\x82\xAC</text></Do>\n  </soap:Body>\n</soap:Envelope>";

// The header block goes between the ServiceHeader tags exactly as given, so its line feeds and any
// indentation reach the handler unchanged.
std::string Task(const std::string& header, const std::string& envelope = kEnvelope) {
    return "<agentXml><Service><ServiceHeader>" + header + "</ServiceHeader><soap>" + envelope +
           "</soap></Service></agentXml>";
}

// Each line ends with a line feed, including the last. HeaderBlockVariantsThatStillPost shows that
// a last line without one is not read.
std::string Header(const LoopbackHttpServer& server, const std::string& action = "urn:svc/Do") {
    return "POST /svc/a.asmx HTTP/1.1\nHost: " + server.HostPort() + "\nSOAPAction: " + action + "\n";
}

// An ASSERT failure here returns only from this helper. The test is marked failed but the caller
// goes on.
void SetTransportSetting(LPCWSTR name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Zenvar\\Zenvar Agent\\Network Transport", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
    RegCloseKey(key);
}

// The value of the first header field of that name the server received.
std::string Field(const hl_test::HttpRequest& request, const std::string& name) {
    // Names are compared with case. Returning "(none)" rather than an empty string lets a failed
    // expectation tell a missing field from an empty one.
    for (const auto& [field, value] : request.headers)
        if (field == name) return value;
    return "(none)";
}

class WebServiceTask : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts in a fresh root, so the library and the transport must be registered
        // again before any task can run.
        Outcome reg = Hearthline({"register"});
        ASSERT_EQ(0, reg.exitCode) << reg.err;
        // A regression in the abort then fails at this time-out instead of hanging the run.
        SetTransportSetting(u"StallTimeout", 30);
    }
    static Outcome Hearthline(const std::vector<std::string>& args) { return hl_test::RunProgram(HEARTHLINE_PROGRAM, args); }
    // The options go between the fixed arguments and the task file path, which is always last.
    static Outcome Run(const std::string& task, std::vector<std::string> options = {}) {
        std::vector<std::string> args{"run", "--json", "--handler", "webservice"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(hl_test::WriteRootFile("task.xml", task));
        return Hearthline(args);
    }
    // A failed task exits with 1 and yields exactly these five result names in this order. The
    // message is matched as a substring, and the web service value stays empty.
    static void ExpectFailure(const Outcome& run, const std::string& exceptionType, const std::string& says) {
        EXPECT_EQ(1, run.exitCode) << run.err;
        EXPECT_EQ((std::vector<std::string>{"@ExceptionType", "@Exception", "@Success", "@ReturnValue", "WebServiceReturnValue"}),
                  ResultNames(run.out))
            << run.out;
        EXPECT_EQ(exceptionType, ResultValue(run.out, "@ExceptionType"));
        EXPECT_NE(std::string::npos, ResultValue(run.out, "@Exception").find(says)) << run.out;
        EXPECT_EQ("false", ResultValue(run.out, "@Success"));
        EXPECT_EQ("-1", ResultValue(run.out, "@ReturnValue"));
        EXPECT_EQ("", ResultValue(run.out, "WebServiceReturnValue"));
    }
};

TEST_F(WebServiceTask, PostsTheEnvelopeToTheHeaderBlocksTargetAndReturnsTheReply) {
    LoopbackHttpServer server({200, "OK", {{"Content-Type", "text/xml; charset=utf-8"}},
                               "\xEF\xBB\xBF<r>d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC</r>"});
    Outcome run = Run(Task(Header(server)));
    EXPECT_EQ(0, run.exitCode) << run.err;
    // On success the exception fields are absent, not empty.
    EXPECT_EQ((std::vector<std::string>{"@Success", "@ReturnValue", "WebServiceReturnValue"}), ResultNames(run.out)) << run.out;
    EXPECT_EQ("true", ResultValue(run.out, "@Success"));
    EXPECT_EQ("1", ResultValue(run.out, "@ReturnValue"));
    // The expected value is the server's body without its first three bytes; everything after them
    // comes through unchanged.
    EXPECT_EQ("<r>d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC</r>", ResultValue(run.out, "WebServiceReturnValue"));

    ASSERT_EQ(1u, server.Requests().size());
    hl_test::HttpRequest request = hl_test::ParseHttpRequest(server.Requests()[0]);
    EXPECT_EQ("POST /svc/a.asmx HTTP/1.1", request.requestLine);
    EXPECT_EQ(server.HostPort(), Field(request, "Host"));
    // Cache-Control and Content-Type are not in the header block; the agent adds them itself.
    EXPECT_EQ("no-cache", Field(request, "Cache-Control"));
    // The action is sent wrapped in double quotes.
    EXPECT_EQ("\"urn:svc/Do\"", Field(request, "SOAPAction"));
    EXPECT_EQ("text/xml; charset=utf-8", Field(request, "Content-Type"));
    EXPECT_EQ(kEnvelope, request.body);
}

TEST_F(WebServiceTask, HeaderBlockVariantsThatStillPost) {
    struct Case {
        // Captureless lambdas convert to this plain function pointer.
        std::string (*header)(const LoopbackHttpServer&);
        const char* requestLine;
        const char* soapAction;
    } cases[] = {
        {[](const LoopbackHttpServer& s) { return "GET /svc HTTP/1.1\nHost: " + s.HostPort() + "\nSOAPAction: urn:a\n"; },
         "POST /svc HTTP/1.1", "\"urn:a\""},
        {[](const LoopbackHttpServer& s) { return Header(s, "\"urn:a\""); }, "POST /svc/a.asmx HTTP/1.1", "\"\"urn:a\"\""},
        // Indented as task XML is written: lines lose their leading blanks, the indentation after
        // the last line feed is not read.
        {[](const LoopbackHttpServer& s) {
             return "\n      POST /svc HTTP/1.1\n      Host: " + s.HostPort() + "\n      SOAPAction: urn:a\n    ";
         },
         "POST /svc HTTP/1.1", "\"urn:a\""},
        // The last line without a line feed after it is not read: the action stays empty.
        {[](const LoopbackHttpServer& s) { return "POST /svc HTTP/1.1\nHost: " + s.HostPort() + "\nSOAPAction: urn:a"; },
         "POST /svc HTTP/1.1", "\"\""},
    };
    // Each case gets its own server, so Requests() holds only that case's request. The server is
    // destroyed at the end of each pass.
    for (const Case& c : cases) {
        LoopbackHttpServer server({200, "OK", {}, "<ok/>"});
        Outcome run = Run(Task(c.header(server)));
        EXPECT_EQ(0, run.exitCode) << run.out << run.err;
        EXPECT_EQ("<ok/>", ResultValue(run.out, "WebServiceReturnValue"));
        // The request line is streamed to name the case. An ASSERT stops the whole test at the
        // first case that fails here.
        ASSERT_EQ(1u, server.Requests().size()) << c.requestLine;
        hl_test::HttpRequest request = hl_test::ParseHttpRequest(server.Requests()[0]);
        EXPECT_EQ(c.requestLine, request.requestLine);
        EXPECT_EQ(c.soapAction, Field(request, "SOAPAction"));
    }
}

// A status of 500 is not a task failure: the run exits with 0 and the fault body becomes the
// reply.
TEST_F(WebServiceTask, ASoapFaultWithStatus500ComesBackAsTheReply) {
    LoopbackHttpServer server({500, "Internal Server Error", {{"Content-Type", "text/xml; charset=utf-8"}},
                               "<soap:Fault><faultstring>no</faultstring></soap:Fault>"});
    Outcome run = Run(Task(Header(server)));
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ("<soap:Fault><faultstring>no</faultstring></soap:Fault>", ResultValue(run.out, "WebServiceReturnValue"));
}

TEST_F(WebServiceTask, FailuresAreReportedInTheResults) {
    // A port whose server has already been destroyed, so nothing listens there and the connection
    // is refused.
    int closedPort = 0;
    {
        LoopbackHttpServer gone;
        closedPort = gone.Port();
    }
    const std::string refusedHeader = "POST /svc HTTP/1.1\nHost: 127.0.0.1:" + std::to_string(closedPort) + "\nSOAPAction: a\n";
    constexpr char kUnknown[] = "Zenvar.ServiceControlTask.UnknownException";
    // The cases cover a header block whose only line has no line feed, a missing soap node, a
    // missing ServiceHeader node, a refused connection, and XML that never closes. Only the last
    // case reports a different exception type.
    struct Case {
        std::string task;
        const char* type;
        const char* says;
    } cases[] = {
        {Task("POST /svc HTTP/1.1"), kUnknown, "The index or count value is less than zero"},
        {"<agentXml><Service><ServiceHeader>" + refusedHeader + "</ServiceHeader></Service></agentXml>", kUnknown,
         "Error getting agent XML for WebService!  Cannot find node '/agentXml/Service/soap/soap:Envelope'"},
        {"<agentXml><Service><soap>" + std::string(kEnvelope) + "</soap></Service></agentXml>", kUnknown,
         "Error getting agent XML for WebService!  Cannot find node '/agentXml/Service/ServiceHeader'"},
        {Task(refusedHeader), kUnknown, "No connection could be made because the target machine actively refused it."},
        {"<agentXml><Service>", "Unexpected error", "Unexpected error running web service."},
    };
    for (const Case& c : cases) {
        // All cases share one loop, so each failure is labelled with the message that was
        // expected.
        SCOPED_TRACE(c.says);
        ExpectFailure(Run(c.task), c.type, c.says);
    }
}

TEST_F(WebServiceTask, StopDuringAStalledReplyEndsTheTaskWithAFailure) {
    HttpReply stall;
    stall.stall = true;
    LoopbackHttpServer server(stall);
    // The server reads the request and never answers. The run is stopped after 500, and the
    // message must be the cancel one rather than a time-out.
    Outcome run = Run(Task(Header(server)), {"--stop-after", "500"});
    ExpectFailure(run, "Zenvar.ServiceControlTask.UnknownException", "The operation was canceled");
    // One request only: the agent does not retry after the stop.
    EXPECT_EQ(1u, server.Requests().size());
}

TEST_F(WebServiceTask, AReplyOverTheSizeLimitFailsAndIsNotReadToItsEnd) {
    // Written after SetUp, so the limit holds for this test alone.
    SetTransportSetting(u"MaxResponseSize", 4096);
    // 64u << 20 is 67,108,864 bytes, far past the 4096 limit and more than the socket buffers
    // hold. The server's send therefore blocks once the agent stops reading.
    HttpReply huge{200, "OK", {}, std::string(64u << 20, 'x')};
    // Without a Content-Length the agent cannot refuse the reply from its header. It must count
    // bytes as they arrive.
    huge.sendLength = false;
    LoopbackHttpServer server(huge);
    ExpectFailure(Run(Task(Header(server))), "Zenvar.ServiceControlTask.UnknownException",
                  "The message provided exceeds the maximum size allowed for this parameter.");
    // The agent stopped reading at the limit: the server could not hand over the rest.
    for (int i = 0; i < 100 && server.RepliesCut() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1u, server.RepliesCut());
}

TEST_F(WebServiceTask, UnregisterRemovesTheTransportClass) {
    const std::vector<std::string> query{"reg", "query", "HKCR\\CLSID\\{F8F1F2D6-FF7F-405B-BDBA-0CC4DFC533A7}\\InprocServer32"};
    Outcome registered = Hearthline(query);
    EXPECT_EQ(0, registered.exitCode) << registered.err;
    // The registered in-process server must point to the transport library.
    EXPECT_NE(std::string::npos, registered.out.find("/QamTransport.so")) << registered.out;
    ASSERT_EQ(0, Hearthline({"unregister"}).exitCode);
    // After unregistering, the same query fails with a nonzero exit.
    EXPECT_NE(0, Hearthline(query).exitCode);
}

}  // namespace
