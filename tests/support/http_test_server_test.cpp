#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// A raw client of the test server, holding its connection open.
class RawClient {
public:
    explicit RawClient(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    bool connected() const { return connected_; }

    // Sends and returns once the server's side holds the bytes (acknowledged),
    // whether or not the server's thread has read them.
    bool sendDelivered(const std::string& data) {
        if (send(fd_, data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(data.size())) return false;
        for (int unacknowledged = 1; unacknowledged > 0;) {
            if (ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0) return false;
            if (unacknowledged > 0) std::this_thread::yield();
        }
        return true;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// What clients had sent when the server stops is taken in, however far the
// server's thread had got: a test that reads the requests after a client
// gave up sees them. The first client's head is never finished and holds
// the server's thread; the second waits behind it, unaccepted.
TEST(HttpTestServer, WhatClientsSentBeforeTheStopIsTakenIn) {
    tarvex_test::HttpTestServer server([](const tarvex_test::HttpRequest&) {
        return tarvex_test::httpReply(200, "OK", "never sent");
    });
    RawClient slow(server.port());
    RawClient waiting(server.port());
    ASSERT_TRUE(slow.connected() && waiting.connected());
    ASSERT_TRUE(slow.sendDelivered("GET /unfinished HTTP/1.1\r\nHost: x\r\n"));
    ASSERT_TRUE(waiting.sendDelivered("GET /queued HTTP/1.1\r\nHost: x\r\n\r\n"));
    server.stop();
    EXPECT_EQ(server.connections(), 2);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/queued");
}

}  // namespace
