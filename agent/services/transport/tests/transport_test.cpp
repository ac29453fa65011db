// The network transport against a real HTTP server on loopback: exactly what goes on the wire, the
// reply decoded by its charset, error statuses, bounds, failures with their error information, and
// an abort from another thread.
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "NetworkTransport.h"
#include "ReplyText.h"
#include "loopback_http_server.h"
#include "win32/atlbase.h"
#include "win32/comdef.h"

namespace {

using hl_test::HttpReply;
using hl_test::LoopbackHttpServer;
using transport::NetworkTransport;

struct Posted {
    HRESULT hr = E_FAIL;
    std::u16string response;
    std::u16string description;  // of the error information, on a failure
};

std::u16string Wide(const std::string& text) { return transport::Utf8ToWide(text); }

void SetSetting(LPCWSTR name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, transport::kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
    RegCloseKey(key);
}

class Transport : public ::testing::Test {
protected:
    void TearDown() override { object->Release(); }

    void SetField(const char16_t* name, const char16_t* value, HRESULT expected = S_OK) {
        CComPtr<IHeaderCollection> headers;
        ASSERT_EQ(S_OK, object->GetHeaders(&headers));
        EXPECT_EQ(expected, headers->SetField(CComBSTR(name), CComBSTR(value)));
        ASSERT_EQ(S_OK, object->SetHeaders(headers));
    }

    Posted Post(const std::string& url, const std::u16string& body) {
        Posted posted;
        BSTR response = nullptr;
        posted.hr = object->Post(CComBSTR(Wide(url).c_str()), CComBSTR(body.c_str()), 0, &response);
        if (response) posted.response.assign(response, SysStringLen(response));
        SysFreeString(response);
        if (FAILED(posted.hr)) {
            IErrorInfo* info = nullptr;
            if (GetErrorInfo(0, &info) == S_OK && info) {
                BSTR text = nullptr;
                info->GetDescription(&text);
                posted.description.assign(text ? text : u"", SysStringLen(text));
                SysFreeString(text);
                info->Release();
            }
        }
        return posted;
    }

    NetworkTransport* object = new NetworkTransport;
};

TEST_F(Transport, SendsExactlyTheUrlFieldsInOrderAndTheBodyAsUtf8) {
    LoopbackHttpServer server({200, "OK", {{"Content-Type", "text/xml; charset=utf-8"}}, "<ok>\xC3\xA9\xE2\x82\xAC</ok>"});
    SetField(u"Cache-Control", u"no-cache");
    SetField(u"SOAPAction", u"\"urn:Do\"");
    SetField(u"Content-Type", u"text/xml; charset=utf-8");
    Posted posted = Post("http://" + server.HostPort() + "/svc/a.asmx?x=1", u"<e>\u00e9\u20ac</e>");
    ASSERT_EQ(S_OK, posted.hr) << std::string(posted.description.begin(), posted.description.end());
    EXPECT_EQ(u"<ok>\u00e9\u20ac</ok>", posted.response);

    ASSERT_TRUE(server.WaitForRequests(1));
    hl_test::HttpRequest request = hl_test::ParseHttpRequest(server.Requests()[0]);
    EXPECT_EQ("POST /svc/a.asmx?x=1 HTTP/1.1", request.requestLine);
    EXPECT_EQ("<e>\xC3\xA9\xE2\x82\xAC</e>", request.body);
    std::vector<std::pair<std::string, std::string>> own;
    for (const auto& field : request.headers)
        if (field.first != "Host" && field.first != "Accept" && field.first != "Content-Length") own.push_back(field);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Cache-Control", "no-cache"}, {"SOAPAction", "\"urn:Do\""}, {"Content-Type", "text/xml; charset=utf-8"}};
    EXPECT_EQ(expected, own);
    EXPECT_EQ("Host", request.headers[0].first);
    EXPECT_EQ(server.HostPort(), request.headers[0].second);

    LONG status = 0;
    EXPECT_EQ(S_OK, object->get_StatusCode(&status));
    EXPECT_EQ(200, status);
}

TEST_F(Transport, DecodesTheReplyByTheCharsetItNames) {
    struct Case {
        const char* contentType;
        std::string body;
        std::u16string text;
    } cases[] = {
        {"text/xml", "caf\xC3\xA9", u"caf\u00e9"},
        {"text/xml; charset=ISO-8859-1", "caf\xE9", u"caf\u00e9"},
        {"text/xml; charset=\"windows-1252\"", "\x80", u"\u20ac"},
        {"text/xml; charset=utf-16", std::string("\xFF\xFE" "a\0b\0", 6), u"\ufeffab"},
        {"text/xml; charset=utf-16", std::string("\xFE\xFF\0a\0b", 6), u"\ufeffab"},
        {"text/xml;charset=utf-8", "\xEF\xBB\xBF<r/>", u"\ufeff<r/>"},
        {"text/xml; charset=utf-8", "", u""},
    };
    for (const Case& c : cases) {
        std::u16string text;
        EXPECT_TRUE(transport::DecodeReply(c.body, c.contentType, &text)) << c.contentType;
        EXPECT_EQ(c.text, text) << c.contentType;
    }
    std::u16string text = u"left";
    EXPECT_FALSE(transport::DecodeReply("x", "text/xml; charset=x-unknown", &text));
    EXPECT_EQ(u"", text);
}

TEST_F(Transport, AnErrorStatusStillReturnsItsBodyAndABareOneFails) {
    {
        LoopbackHttpServer server({500, "Internal Server Error", {{"Content-Type", "text/xml"}}, "<soap:Fault/>"});
        Posted posted = Post("http://" + server.HostPort() + "/", u"<e/>");
        EXPECT_EQ(S_OK, posted.hr);
        EXPECT_EQ(u"<soap:Fault/>", posted.response);
        LONG status = 0;
        object->get_StatusCode(&status);
        EXPECT_EQ(500, status);
    }
    LoopbackHttpServer server({404, "Not Found", {}, ""});
    Posted posted = Post("http://" + server.HostPort() + "/", u"<e/>");
    EXPECT_EQ(static_cast<HRESULT>(0x80190194u), posted.hr);
    EXPECT_NE(std::u16string::npos, posted.description.find(u"answered HTTP status 404 without a body"));
    EXPECT_EQ(u"", posted.response);
}

TEST_F(Transport, FailuresCarryAnActionableDescription) {
    int closedPort = 0;
    {
        LoopbackHttpServer gone;
        closedPort = gone.Port();
    }
    struct Case {
        std::string url;
        HRESULT hr;
        const char16_t* says;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/svc", HRESULT_FROM_WIN32(WSAECONNREFUSED), u"refused the connection"},
        // A label longer than 63 characters fails in the resolver itself, so no query leaves the machine.
        {"http://" + std::string(64, 'a') + ".invalid/svc", HRESULT_FROM_WIN32(12007), u"could not be found"},
        {"file:///etc/passwd", E_INVALIDARG, u"is not an http or https URL"},
        {"ftp://127.0.0.1/x", E_INVALIDARG, u"is not an http or https URL"},
        {"http://127.0.0.1/a\r\nX-Injected: 1", E_INVALIDARG, u"is not an http or https URL"},
        {"http://user:secret@127.0.0.1:" + std::to_string(closedPort) + "/", HRESULT_FROM_WIN32(WSAECONNREFUSED), u"refused"},
    };
    for (const Case& c : cases) {
        Posted posted = Post(c.url, u"<e/>");
        EXPECT_EQ(c.hr, posted.hr) << c.url;
        EXPECT_NE(std::u16string::npos, posted.description.find(c.says)) << c.url;
        EXPECT_EQ(std::u16string::npos, posted.description.find(u"secret")) << c.url;
    }
    BSTR response = nullptr;
    EXPECT_EQ(E_INVALIDARG, object->Post(CComBSTR(u"http://127.0.0.1/"), CComBSTR(u""), 1, &response));
    EXPECT_EQ(E_POINTER, object->Post(CComBSTR(u"http://127.0.0.1/"), CComBSTR(u""), 0, nullptr));
}

TEST_F(Transport, HeaderFieldsThatWouldAddLinesOfTheirOwnAreRefused) {
    struct Case {
        const char16_t* name;
        const char16_t* value;
    } refused[] = {
        {u"SOAPAction", u"\"a\"\r\nX-Injected: 1"}, {u"SOAPAction", u"a\nb"}, {u"X", u"a\rb"},
        {u"Bad Name", u"v"},                         {u"Name:", u"v"},        {u"", u"v"},
    };
    for (const Case& c : refused) SetField(c.name, c.value, E_INVALIDARG);
    SetField(u"X-Tab", u"a\tb \u00e9");

    LoopbackHttpServer server({200, "OK", {}, "ok"});
    ASSERT_EQ(S_OK, Post("http://" + server.HostPort() + "/", u"").hr);
    ASSERT_TRUE(server.WaitForRequests(1));
    const std::string raw = server.Requests()[0];
    EXPECT_EQ(std::string::npos, raw.find("X-Injected"));
    EXPECT_NE(std::string::npos, raw.find("\r\nX-Tab: a\tb \xC3\xA9\r\n"));
}

TEST_F(Transport, EndRequestForgetsTheFieldsAndACollectionOfAnotherTransportIsRefused) {
    SetField(u"SOAPAction", u"\"x\"");
    ASSERT_EQ(S_OK, object->EndRequest());
    LoopbackHttpServer server({200, "OK", {}, "ok"});
    ASSERT_EQ(S_OK, Post("http://" + server.HostPort() + "/", u"").hr);
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(std::string::npos, server.Requests()[0].find("SOAPAction"));

    NetworkTransport* other = new NetworkTransport;
    CComPtr<IHeaderCollection> foreign;
    ASSERT_EQ(S_OK, other->GetHeaders(&foreign));
    EXPECT_EQ(E_INVALIDARG, object->SetHeaders(foreign));
    EXPECT_EQ(E_POINTER, object->SetHeaders(nullptr));
    foreign.Release();
    other->Release();
}

TEST_F(Transport, RepliesLargerThanTheLimitFailCleanly) {
    SetSetting(u"MaxResponseSize", 1024);
    for (bool sendLength : {true, false}) {
        HttpReply reply{200, "OK", {}, std::string(64 * 1024, 'x')};
        reply.sendLength = sendLength;
        LoopbackHttpServer server(reply);
        Posted posted = Post("http://" + server.HostPort() + "/", u"<e/>");
        EXPECT_EQ(HRESULT_FROM_WIN32(4336), posted.hr) << sendLength;
        EXPECT_NE(std::u16string::npos, posted.description.find(u"larger than the limit of 1024 bytes")) << sendLength;
        EXPECT_EQ(u"", posted.response);
    }
    HttpReply fits{200, "OK", {}, std::string(1024, 'y')};
    fits.sendLength = false;
    LoopbackHttpServer server(fits);
    EXPECT_EQ(std::u16string(1024, u'y'), Post("http://" + server.HostPort() + "/", u"").response);
}

TEST_F(Transport, AServerThatSendsNothingFailsAtTheStallTimeOut) {
    SetSetting(u"StallTimeout", 1);
    HttpReply stall;
    stall.stall = true;
    LoopbackHttpServer server(stall);
    auto post = std::async(std::launch::async, [&] { return Post("http://" + server.HostPort() + "/", u"<e/>"); });
    // The bound only keeps a regression from hanging the run; the time-out itself is one second.
    ASSERT_EQ(std::future_status::ready, post.wait_for(std::chrono::seconds(30)));
    Posted posted = post.get();
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INTERNET_TIMEOUT), posted.hr);
    EXPECT_NE(std::u16string::npos, posted.description.find(u"sent nothing for 1 seconds"));
}

TEST(NetworkTransport, AbortFromAnotherThreadEndsAStalledPostAndLaterPosts) {
    HttpReply stall;
    stall.stall = true;
    LoopbackHttpServer server(stall);
    NetworkTransport* object = new NetworkTransport;
    const std::u16string url = Wide("http://" + server.HostPort() + "/");
    auto post = std::async(std::launch::async, [&] {
        BSTR response = nullptr;
        HRESULT hr = object->Post(CComBSTR(url.c_str()), CComBSTR(u"<e/>"), 0, &response);
        SysFreeString(response);
        return hr;
    });
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_EQ(S_OK, object->Abort());
    // A few seconds bound a regression; an abort ends the post at the loop's next wake.
    ASSERT_EQ(std::future_status::ready, post.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INTERNET_OPERATION_CANCELLED), post.get());

    BSTR response = nullptr;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INTERNET_OPERATION_CANCELLED),
              object->Post(CComBSTR(url.c_str()), CComBSTR(u"<e/>"), 0, &response));
    EXPECT_EQ(nullptr, response);
    EXPECT_EQ(1u, server.Requests().size());
    object->Release();
}

}  // namespace
