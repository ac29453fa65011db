// A real HTTP/1.1 server on 127.0.0.1 with a port the system chooses, for the web service tests:
// it records every request exactly as the bytes arrived and answers each with the reply it was
// given, or holds the connection without a word until it is stopped.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace hl_test {

struct HttpReply {
    int status = 200;
    std::string reason = "OK";
    // Sent in this order, before the server's own Content-Length and Connection lines.
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "text/xml; charset=utf-8"}};
    std::string body;
    // Without a length the body ends where the server closes the connection.
    bool sendLength = true;
    // Reads the request, then sends nothing and keeps the connection open until the server stops.
    bool stall = false;
};

struct HttpRequest {
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;
};

class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(HttpReply reply = {});
    // Ends any stall, closes the connections and joins the server thread.
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int Port() const { return m_port; }
    // "127.0.0.1:PORT".
    std::string HostPort() const;
    // The raw bytes of every request received so far.
    std::vector<std::string> Requests();
    // Waits up to `ms` for the `count`-th request to have arrived whole; false when it did not.
    bool WaitForRequests(size_t count, int ms = 10000);
    // How many replies the client stopped reading before their end (it closed the connection).
    size_t RepliesCut();

private:
    void Serve();
    void Answer(int connection);
    bool SendAll(int connection, const std::string& bytes);

    HttpReply m_reply;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<std::string> m_requests;
    size_t m_repliesCut = 0;
    std::thread m_thread;
};

// Splits raw request bytes at the end of the header block; header names and values as sent, the
// value without the blank after the colon.
HttpRequest ParseHttpRequest(const std::string& raw);

}  // namespace hl_test
