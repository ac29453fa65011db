/*
 * A one-connection-at-a-time HTTP/1.1 server runs on its own thread on a free loopback port. Serve
 * accepts a connection and hands it to Answer. Answer reads until the header block plus
 * Content-Length bytes have arrived, records the raw bytes under m_lock and wakes WaitForRequests,
 * then either stalls or sends the configured reply through SendAll. Every wait polls the wake pipe
 * as well as the socket, so the destructor's single byte ends whatever the thread is doing.
 * ParseHttpRequest splits recorded bytes for the tests.
 */
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace hl_test {

namespace {

// The Content-Length of a raw header block, 0 when it names none.
size_t ContentLength(const std::string& head) {
    // Appending an empty line makes the parser take all of head as the header block. The name is
    // lowered so that any spelling of Content-Length matches.
    HttpRequest request = ParseHttpRequest(head + "\r\n\r\n");
    for (const auto& [name, value] : request.headers) {
        std::string lower;
        for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The first Content-Length wins. A value that is not a number gives 0.
        if (lower == "content-length") return static_cast<size_t>(std::strtoull(value.c_str(), nullptr, 10));
    }
    return 0;
}

}  // namespace

HttpRequest ParseHttpRequest(const std::string& raw) {
    HttpRequest request;
    // With no empty line, end is npos: the whole input becomes the head and the body is empty.
    size_t end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, end);
    request.body = end == std::string::npos ? std::string() : raw.substr(end + 4);
    size_t at = 0;
    bool first = true;
    // The `<=` lets an empty head still yield one empty request line. The text after the last CRLF
    // is read as a line too.
    while (at <= head.size()) {
        size_t next = head.find("\r\n", at);
        std::string line = head.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (first) {
            request.requestLine = line;
            first = false;
        } else if (!line.empty()) {
            size_t colon = line.find(':');
            std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
            // Only one blank is dropped, so "a:  b" keeps the value " b".
            if (!value.empty() && value[0] == ' ') value.erase(0, 1);
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        if (next == std::string::npos) break;
        at = next + 2;
    }
    return request;
}

LoopbackHttpServer::LoopbackHttpServer(HttpReply reply) : m_reply(std::move(reply)) {
    // Loopback is never reached through a proxy the test environment may name.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port makes bind choose a free one, which getsockname then reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 8) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("the loopback HTTP server cannot listen");
    m_port = ntohs(address.sin_port);
    // The thread starts only after every descriptor it polls is open.
    m_thread = std::thread([this] { Serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The byte is never read, so every later poll sees the pipe readable. This ends each loop in
    // turn, not just the current one.
    if (write(m_wake[1], "x", 1) != 1) {
        // The thread then ends at its next wait anyway, when the listener closes below.
    }
    // Joining before closing keeps the thread from polling a closed descriptor.
    m_thread.join();
    close(m_listener);
    close(m_wake[0]);
    close(m_wake[1]);
}

std::string LoopbackHttpServer::HostPort() const { return "127.0.0.1:" + std::to_string(m_port); }

std::vector<std::string> LoopbackHttpServer::Requests() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
}

bool LoopbackHttpServer::WaitForRequests(size_t count, int ms) {
    std::unique_lock<std::mutex> g(m_lock);
    // The predicate is checked first, so the call returns true at once when enough requests have
    // already arrived.
    return m_arrived.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_requests.size() >= count; });
}

size_t LoopbackHttpServer::RepliesCut() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_repliesCut;
}

void LoopbackHttpServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        // The wake check comes before accept, so a stopping server takes no pending connection.
        if (fds[1].revents) return;
        int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        // A stalled Answer keeps other connections waiting in the listen queue until the server
        // stops.
        Answer(connection);
        close(connection);
    }
}

bool LoopbackHttpServer::SendAll(int connection, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd fds[2] = {{connection, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return false;
        // MSG_NOSIGNAL turns a closed peer into a send error instead of a SIGPIPE that would end
        // the test process. Any n <= 0 counts as a cut reply.
        ssize_t n = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void LoopbackHttpServer::Answer(int connection) {
    std::string raw;
    size_t wanted = std::string::npos;
    // wanted stays unknown until the header end is seen; it is then the header length + 4 +
    // Content-Length. For example, a 120-byte head with length 300 gives 424.
    while (wanted == std::string::npos || raw.size() < wanted) {
        pollfd fds[2] = {{connection, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        char buffer[65536];
        ssize_t n = recv(connection, buffer, sizeof buffer, 0);
        // A client that closes or fails before the request is whole leaves nothing recorded.
        if (n <= 0) return;
        raw.append(buffer, static_cast<size_t>(n));
        size_t end = raw.find("\r\n\r\n");
        if (wanted == std::string::npos && end != std::string::npos) wanted = end + 4 + ContentLength(raw.substr(0, end));
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Bytes past wanted that came in the same recv stay in the record.
        m_requests.push_back(raw);
    }
    // Notifying after the lock is released lets a waiter take it at once.
    m_arrived.notify_all();

    if (m_reply.stall) {
        // Holds the connection, reading and dropping whatever else comes, until the server stops
        // or the client goes away.
        for (;;) {
            pollfd fds[2] = {{connection, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            char buffer[4096];
            if (recv(connection, buffer, sizeof buffer, 0) <= 0) return;
        }
    }
    std::string head = "HTTP/1.1 " + std::to_string(m_reply.status) + " " + m_reply.reason + "\r\n";
    for (const auto& [name, value] : m_reply.headers) head += name + ": " + value + "\r\n";
    // Without a length, the Connection: close line is what lets the client find the end of the
    // body.
    if (m_reply.sendLength) head += "Content-Length: " + std::to_string(m_reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    // A stop during the send also counts as a cut, not only a client that closed.
    if (!SendAll(connection, head) || !SendAll(connection, m_reply.body)) {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_repliesCut;
    }
}

}  // namespace hl_test
