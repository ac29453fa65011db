// One HTTP POST over libcurl, bounded and abortable: what the transport object hands to the wire.
// Texts here are UTF-8 bytes; the COM object converts at its edge.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "TransportSettings.h"

typedef void CURLM;

namespace transport {

enum class PostFailure {
    None,
    InvalidUrl,      // not an http or https URL curl can parse
    Refused,         // the server's host refused the connection
    HostNotFound,    // the host name did not resolve
    CannotConnect,   // no connection for another reason (unreachable network, ...)
    ConnectTimeout,  // no connection within the connect time-out
    Stalled,         // nothing arrived within the stall time-out
    Aborted,         // Abort was called
    TooLarge,        // the reply is larger than the limit
    ConnectionLost,  // the connection broke or the server sent nothing
    Security,        // TLS could not be set up or the peer could not be verified
    Other,
};

struct PostResult {
    PostFailure failure = PostFailure::None;
    long status = 0;
    std::string contentType;
    std::string body;
    std::string detail;  // curl's own words on a failure
};

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

class HttpPost {
public:
    HttpPost();
    ~HttpPost();
    HttpPost(const HttpPost&) = delete;
    HttpPost& operator=(const HttpPost&) = delete;

    // False when curl could not be set up; every post then fails with PostFailure::Other.
    bool Ready() const { return m_multi != nullptr; }
    // Sends exactly `body` with `fields` after curl's own Host, Accept and Content-Length lines.
    // Redirects are not followed: their reply is the result like any other.
    PostResult Post(const std::string& url, const HeaderFields& fields, const std::string& body,
                    const TransportSettings& settings);
    // Any thread: the post in progress ends within one wake of its loop, and later posts are refused.
    void Abort();

private:
    CURLM* m_multi = nullptr;
    std::atomic<bool> m_aborted{false};
};

// The scheme of an http or https URL curl accepts, lower case; empty for anything else.
std::string UrlScheme(const std::string& url);
// The URL without user name and password, fit for messages and the log.
std::string UrlForDisplay(const std::string& url);

}  // namespace transport
