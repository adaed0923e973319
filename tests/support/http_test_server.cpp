/*
 * Serves loopback HTTP from one thread. The constructor binds a port the system picks, listens and
 * starts run(), which polls the listening socket and hands each accepted connection to serve().
 * serve() reads up to the blank line that ends the head, records it under the mutex, asks the
 * handler, then writes the raw reply and shuts down its writing side. stop() sets the shared flag
 * and joins; run() then drains connections still queued, and serve() takes in only bytes already
 * there and answers none.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace tarvex_test {

// Walks the lines after the request line. A line matches only when its colon sits exactly
// name.size() characters in and those characters equal name ignoring case, so "Hostx: 1" never
// matches "Host". Spaces after the colon are dropped, trailing ones kept.
std::string HttpRequest::header(const std::string& name) const {
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
        std::size_t start = pos + 2;
        std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(start, end - start);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos && colon == name.size() &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            std::size_t v = colon + 1;
            while (v < line.size() && line[v] == ' ') ++v;
            return line.substr(v);
        }
        pos = end < head.size() ? end : std::string::npos;
    }
    return "";
}

HttpReply httpReply(int status, const std::string& reason, const std::string& body,
                    const std::string& extraHeaders) {
    HttpReply r;
    // Content-Length counts body bytes, so httpReply(404, "Not Found", "abc") sends
    // "Content-Length: 3"; each line of extraHeaders needs its own CRLF, as the blank line follows
    // directly.
    r.raw = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" +
            "Content-Length: " + std::to_string(body.size()) + "\r\n" +
            "Connection: close\r\n" + extraHeaders + "\r\n" + body;
    return r;
}

int bindLoopbackPort(int* port) {
    *port = 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname reads back the one it chose.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

namespace {

int bindLoopbackPortOrThrow(int* port) {
    const int fd = bindLoopbackPort(port);
    if (fd < 0) throw std::runtime_error("bind failed");
    return fd;
}

void writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        // A send cut short by a signal is retried; any other failure, or a zero, gives up silently
        // with the rest unsent, and MSG_NOSIGNAL keeps a departed client from raising SIGPIPE.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = bindLoopbackPortOrThrow(&port_);
    if (listen(listenFd_, 16) != 0) {
        close(listenFd_);
        throw std::runtime_error("listen failed");
    }
    thread_ = std::thread([this] { run(); });
}

HttpTestServer::~HttpTestServer() {
    stop();
    close(listenFd_);
}

void HttpTestServer::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::string HttpTestServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpRequest> HttpTestServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void HttpTestServer::run() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        serve(fd);
        close(fd);
    }
    // Connections still waiting to be accepted: take in what they sent.
    for (;;) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        ++connections_;
        serve(fd);
        close(fd);
    }
}

HttpRequest HttpTestServer::record(const std::string& head) {
    HttpRequest req;
    // Keeps the head through the CRLF ending its last header, dropping the blank line and any body
    // bytes read along with it.
    req.head = head.substr(0, head.find("\r\n\r\n") + 2);
    std::string first = req.head.substr(0, req.head.find("\r\n"));
    std::size_t s1 = first.find(' ');
    std::size_t s2 = first.rfind(' ');
    // A request line with fewer than two spaces leaves method, target and version empty, yet the
    // request is still recorded.
    if (s1 != std::string::npos && s2 > s1) {
        req.method = first.substr(0, s1);
        req.target = first.substr(s1 + 1, s2 - s1 - 1);
        req.version = first.substr(s2 + 1);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(req);
    return req;
}

void HttpTestServer::serve(int fd) {
    std::string head;
    // Read until the head is whole or the client hangs up. Once stopping,
    // only what has already arrived is read, and nothing is answered.
    bool ending = false;
    while (head.find("\r\n\r\n") == std::string::npos) {
        // stop_ is read before each poll, so once stopping the poll becomes a zero-timeout check
        // of bytes that have already arrived.
        ending = stop_;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ending ? 0 : 50) <= 0) {
            if (ending) return;
            continue;
        }
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        head.append(buf, static_cast<std::size_t>(n));
        // Not HTTP (a TLS hello, say): hang up at once.
        if (head[0] < 'A' || head[0] > 'Z') return;
    }
    const HttpRequest req = record(head);
    if (ending) return;
    HttpReply reply = handler_(req);
    // The delay is slept in 20 ms steps so stop() is not held up by it; a stop during the delay
    // drops the reply.
    for (int waited = 0; waited < reply.delayMs && !stop_; waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!stop_) writeAll(fd, reply.raw);
    shutdown(fd, SHUT_WR);
}

HeldPort::HeldPort(State state) {
    fd_ = bindLoopbackPortOrThrow(&port_);
    if (state == State::listening && listen(fd_, 4) != 0) {
        close(fd_);
        throw std::runtime_error("listen failed");
    }
}

HeldPort::~HeldPort() { close(fd_); }

}  // namespace tarvex_test
