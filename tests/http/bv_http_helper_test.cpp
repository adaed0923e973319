/*
 * Runs the HTTP client wrapper against in-process servers. The origin handler answers fixed paths
 * with bodies, statuses, redirects, delays or malformed raw replies. fetch and fetchInto each
 * build a helper with a fresh error list, so a case sees only its own messages. Each test that
 * opens a connection first clears the proxy variables through NoProxyEnvironment, so the host's
 * settings cannot reroute it. Results are checked as the HttpResult kind, status and code, the
 * last message number, the text or output file, and what the server recorded. joinUrl, escapeUrl,
 * environmentProxyFor and TransferProgress are checked without a server.
 */
#include "http/bv_http_helper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/bv_errs.h"
#include "common/module_host.h"
#include "pal/system_text.h"
#include "support/http_test_server.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace {

using namespace brenvik;
using tarvex_test::HttpReply;
using tarvex_test::HttpRequest;
using tarvex_test::HttpTestServer;
using tarvex_test::httpReply;

// A variable's value, or with null, no variable.
std::optional<std::string> valueOrUnset(const char* value) {
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Proxy variables of the machine running the tests must not take part.
struct NoProxyEnvironment {
    NoProxyEnvironment() {
        // The member is built before this body runs, so every set goes through it. HTTP_PROXY is
        // cleared too, so an upper-case variable on the host cannot reach cases that never set
        // one.
        for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY"}) variables.set(name, std::nullopt);
    }
    tarvex_test::ScopedEnvironment variables;
};

// Answers by path alone, so direct and proxied requests get the same replies. Unknown paths get
// 500, so a request that went to the wrong place fails its case.
HttpReply origin(const HttpRequest& r) {
    std::string path = r.target;
    std::size_t q = path.find("://");
    if (q != std::string::npos) path = path.substr(path.find('/', q + 3));  // through a proxy
    if (path == "/body") return httpReply(200, "OK", "hello\r\nworld");
    // 1 << 20 is 1,048,576 bytes, large enough that writing it to a full device fails during the
    // transfer rather than only at close.
    if (path == "/big") return httpReply(200, "OK", std::string(1 << 20, 'b'));
    // The reason phrase is not the standard one, so the final check of the first test shows the
    // result's message comes from the server's status line.
    if (path == "/missing") return httpReply(404, "Not Found Here", "<html>gone</html>");
    if (path == "/stall") {
        HttpReply s = httpReply(200, "OK", "late");
        // Longer than the time-out under test allows, shorter than the limits
        // without one: only a time-out that reached libcurl ends it first.
        s.delayMs = 20000;
        return s;
    }
    // A relative Location, resolved against the first request's origin, leads to the body.
    if (path == "/redirect") return httpReply(302, "Found", "", "Location: /body\r\n");
    if (path == "/redirect-ftp") return httpReply(301, "Moved", "", "Location: ftp://127.0.0.1/x\r\n");
    // Points at itself; with following on, the expected result is the last 307 status, not an
    // error code.
    if (path == "/loop") return httpReply(307, "Again", "", "Location: /loop\r\n");
    if (path == "/slow-loop") {
        // Each hop well within the time-out; eleven of them well past three times it.
        HttpReply s = httpReply(307, "Again", "", "Location: /slow-loop\r\n");
        // With a time-out of one second, eleven hops take 11 × 400 ms = 4.4 s, past the 3 s that
        // three times the time-out allows.
        s.delayMs = 400;
        return s;
    }
    // A raw reply with no headers at all, closed after the body.
    if (path == "/http10") return HttpReply{"HTTP/1.0 200 OK\r\n\r\nold style body", 0};
    if (path == "/truncated")
        return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly ten..", 0};
    if (path == "/huge")
        return HttpReply{"HTTP/1.1 200 OK\r\nContent-Length: 104857601\r\nConnection: close\r\n\r\nxx", 0};
    // rfind at 0 tests for a prefix. The whole target, query included, comes back as the body, so
    // tests see exactly what was sent after escaping.
    if (path.rfind("/echo", 0) == 0) return httpReply(200, "OK", r.target);
    return httpReply(500, "Unexpected", "");
}

// A proxy gets the absolute URL as its target, so the body names the full address that was
// requested.
HttpReply proxyReply(const HttpRequest& r) { return httpReply(200, "OK", "via proxy " + r.target); }

// lastMessage is 0 when nothing was recorded; messages counts every message the fetch added.
struct Outcome {
    HttpResult result;
    std::string text;
    int lastMessage = 0;
    int messages = 0;
};

// preset fills the text before the call, so a test can tell whether a failed fetch touched it.
Outcome fetch(const std::string& base, const std::string& path, const bv_connectionsettings& s,
              const std::string& preset = "unchanged") {
    // The client's codes have their texts, as the program takes them from
    // the module's table.
    NARROW_CHAR_PAL::setHttpErrorTextLookup(httpErrorText);
    bv_errs errs;
    const tarvex_messages messages = messagesFor(&errs);
    bv_http_helper helper(base, s, &messages);
    Outcome o;
    o.text = preset;
    helper.getToString(o.result, path, o.text);
    // Read after the call: the helper records into errs through messages, which live only inside
    // this function.
    o.lastMessage = errs.getLastError();
    o.messages = errs.getNumberOfErrors();
    return o;
}

// One GET of path into file with default settings, as the programs make it.
HttpResult fetchInto(const std::string& base, const std::string& path, const std::string& file, bv_errs& errs,
                     TransferProgress& progress) {
    // Default-built settings, with no redirect policy, time-out or proxy set.
    bv_connectionsettings s;
    const tarvex_messages messages = messagesFor(&errs);
    bv_http_helper helper(base, s, &messages);
    HttpResult r;
    std::string text;
    helper.get(r, path, text, file, false, progress);
    return r;
}

// Each case gives the base and path, the redirect policy and what must come out. kind 2 cases
// carry an error code and a non-empty message; kind 3 cases end on an HTTP status with no message
// recorded.
TEST(HttpHelper, TransfersAgainstALocalServer) {
    NoProxyEnvironment clean;
    HttpTestServer server(origin);
    // The held port refuses connections, so "refused port" fails while connecting and never
    // reaches a server.
    tarvex_test::HeldPort refused(tarvex_test::HeldPort::State::refusing);
    struct Case {
        const char* what;
        std::string base;
        const char* path;
        int redirectPolicy;
        int kind;
        int status;       // for kind 3
        int errorCode;    // for kind 2
        int message;      // last recorded message, 0 for none
        const char* text;  // expected text output
    } cases[] = {
        {"200", server.baseUrl(), "body", 1, 0, 200, 0, 0, "hello\r\nworld"},
        {"404", server.baseUrl(), "missing", 1, 3, 404, 0, 0, "unchanged"},
        {"refused port", "http://127.0.0.1:" + std::to_string(refused.port()), "body", 1, 2, 200, 12029, 6664,
         "unchanged"},
        {"redirect, policy 0", server.baseUrl(), "redirect", 0, 0, 200, 0, 0, "hello\r\nworld"},
        {"redirect, policy 1", server.baseUrl(), "redirect", 1, 0, 200, 0, 0, "hello\r\nworld"},
        {"redirect, policy never", server.baseUrl(), "redirect", 2, 3, 302, 0, 0, "unchanged"},
        {"redirect to ftp", server.baseUrl(), "redirect-ftp", 0, 3, 301, 0, 0, "unchanged"},
        {"endless redirects", server.baseUrl(), "loop", 0, 3, 307, 0, 0, "unchanged"},
        {"HTTP/1.0 answer", server.baseUrl(), "http10", 1, 0, 200, 0, 0, "old style body"},
        {"truncated body", server.baseUrl(), "truncated", 1, 2, 200, 12030, 6664, "unchanged"},
        {"body over 100 MiB", server.baseUrl(), "huge", 1, 2, 200, 12184, 6664, "unchanged"},
        {"query kept", server.baseUrl(), "echo?Show=A&x=1", 1, 0, 200, 0, 0, "/echo?Show=A&x=1"},
        {"empty path", server.baseUrl() + "/echo/base", "", 1, 0, 200, 0, 0, "/echo/base"},
        // Bytes a URL cannot hold go out escaped; escapes and reserved
        // characters already there go out as they are.
        {"space in the path and query", server.baseUrl(), "echo/a b?x=1 2&y=%41", 1, 0, 200, 0, 0,
         "/echo/a%20b?x=1%202&y=%41"},
        {"base URL with a space", server.baseUrl() + "/echo/my dir", "f", 1, 0, 200, 0, 0, "/echo/my%20dir/f"},
        {"base URL ending in a slash", server.baseUrl() + "/echo/", "f", 1, 0, 200, 0, 0, "/echo/f"},
        {"unsupported scheme", "ftp://127.0.0.1/x", "", 1, 2, 200, 12006, 6668, "unchanged"},
        {"not a URL", "no url at all", "", 1, 2, 200, 12005, 6668, "unchanged"},
        // The scheme is read without regard to case: TLS is tried (and fails
        // against this plain server), nothing goes out in plain text.
        {"HTTPS in capitals", "HTTPS://127.0.0.1:" + std::to_string(server.port()), "body", 1, 2, 200, 12175, 6664,
         "unchanged"},
    };
    for (const Case& c : cases) {
        bv_connectionsettings s;
        // Going by the table, policies 0 and 1 follow a redirect to the same scheme and 2 does
        // not. Policy 0 still stops at the redirect to ftp and reports its 301.
        s.setRedirectPolicy(c.redirectPolicy);
        Outcome o = fetch(c.base, c.path, s);
        EXPECT_EQ(o.result.getKind(), c.kind) << c.what;
        EXPECT_EQ(o.result.getHttpStatus(), c.status) << c.what;
        EXPECT_EQ(o.result.getErrorCode(), c.errorCode) << c.what;
        EXPECT_EQ(o.lastMessage, c.message) << c.what;
        EXPECT_EQ(o.text, c.text) << c.what;
        // A failure carries its own text, without the "(Error:" suffix.
        if (c.kind == 2) {
            EXPECT_FALSE(o.result.getMessage().empty()) << c.what;
            EXPECT_EQ(o.result.getMessage().find("(Error:"), std::string::npos) << c.what;
        }
        if (c.kind == 3) {
            // An HTTP status is a result, not a fault: nothing is added to the error list.
            EXPECT_EQ(o.messages, 0) << c.what;
        }
    }
    bv_connectionsettings s;
    // The message for a status is the server's reason phrase, "Not Found Here", as sent by the
    // origin.
    EXPECT_EQ(fetch(server.baseUrl(), "missing", s).result.getMessage(), "Not Found Here");
}

// joinUrl puts exactly one slash between base and path, whichever side has it, and an empty path
// leaves the base as it is.
TEST(HttpHelper, UrlJoiningAndEscaping) {
    const struct {
        const char* base;
        const char* path;
        const char* url;
    } joins[] = {
        {"http://h/app", "rc?x=1", "http://h/app/rc?x=1"},  {"http://h/app/", "rc?x=1", "http://h/app/rc?x=1"},
        {"http://h/app", "/rc", "http://h/app/rc"},         {"http://h/app/", "/rc", "http://h/app/rc"},
        {"http://h/app/", "", "http://h/app/"},
    };
    for (const auto& j : joins) EXPECT_EQ(bv_http_helper::joinUrl(j.base, j.path), j.url) << j.base << " + " << j.path;

    const struct {
        const char* url;
        const char* escaped;
    } escapes[] = {
        {"http://h:8080/a b/c?d=e f#g", "http://h:8080/a%20b/c?d=e%20f#g"},
        {"http://h/%41%zz%4", "http://h/%41%25zz%254"},
        {"http://h/x?a=\"<>\\^`{}\t\x7f", "http://h/x?a=%22%3C%3E%5C%5E%60%7B%7D%09%7F"},
        {"http://h/caf\xc3\xa9", "http://h/caf%C3%A9"},
        {"http://h/-._~:@!$&'()*+,;=/?[]|", "http://h/-._~:@!$&'()*+,;=/?[]|"},
        {"http://user:p w@h", "http://user:p w@h"},  // no path: nothing to escape
        {"no url at all", "no url at all"},
    };
    // Bytes outside the URL's allowed set become uppercase %XX, one per byte. "é" in UTF-8 becomes
    // %C3%A9. A valid %41 stays, while a '%' not followed by two hex digits becomes %25, so "%zz"
    // becomes "%25zz" and a trailing "%4" becomes "%254".
    for (const auto& e : escapes) EXPECT_EQ(bv_http_helper::escapeUrl(e.url), e.escaped) << e.url;
}

TEST(HttpHelper, WhatGoesOnTheWire) {
    NoProxyEnvironment clean;
    HttpTestServer server(origin);
    bv_connectionsettings s;
    // Three fetches: default settings, then version 0, then version 1. The server's log keeps them
    // in that order.
    ASSERT_TRUE(fetch(server.baseUrl(), "body", s).result.isOk());
    s.setHttpVersion(0);
    ASSERT_TRUE(fetch(server.baseUrl(), "body", s).result.isOk());
    s.setHttpVersion(1);
    ASSERT_TRUE(fetch(server.baseUrl(), "body", s).result.isOk());
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/body");
    // The default goes out as HTTP/1.1, the same as version 1.
    EXPECT_EQ(seen[0].version, "HTTP/1.1");
    EXPECT_EQ(seen[0].header("User-Agent"), "TarvexParser/2.7.0.1 winhttp/5.1");
    EXPECT_EQ(seen[1].version, "HTTP/1.0");
    EXPECT_EQ(seen[2].version, "HTTP/1.1");
}

TEST(HttpHelper, ServerCredentialsWhenChallenged) {
    NoProxyEnvironment clean;
    // Echoes the Authorization header it got, so the text shows exactly what the client sent after
    // the challenge.
    HttpTestServer server([](const HttpRequest& r) {
        std::string auth = r.header("Authorization");
        if (auth.empty()) return httpReply(401, "Unauthorized", "", "WWW-Authenticate: Basic realm=\"t\"\r\n");
        return httpReply(200, "OK", auth);
    });
    bv_connectionsettings s;
    s.setCredentials("user", "secret");
    Outcome o = fetch(server.baseUrl(), "private", s);
    ASSERT_TRUE(o.result.isOk()) << o.result.getMessage();
    EXPECT_EQ(o.text, "Basic dXNlcjpzZWNyZXQ=");

    bv_connectionsettings anonymous;
    // Without credentials the 401 stands as the result, a status rather than an error.
    Outcome refused = fetch(server.baseUrl(), "private", anonymous);
    EXPECT_EQ(refused.result.getKind(), HttpResult::HTTP_STATUS);
    EXPECT_EQ(refused.result.getHttpStatus(), 401);
}

// Server credentials stay with the first origin: a redirect to another port
// of the same host reaches another service, which must not be handed them.
TEST(HttpHelper, ServerCredentialsNotSentToAnotherPortAfterARedirect) {
    NoProxyEnvironment clean;
    // Both servers ask for credentials first. An authenticated request is then redirected to
    // location when one is given, or answered with the header it carried.
    auto challenged = [](const HttpRequest& r, const std::string& location) {
        std::string auth = r.header("Authorization");
        if (auth.empty()) return httpReply(401, "Unauthorized", "", "WWW-Authenticate: Basic realm=\"t\"\r\n");
        if (!location.empty()) return httpReply(302, "Found", "", "Location: " + location + "\r\n");
        return httpReply(200, "OK", auth);
    };
    HttpTestServer other([&](const HttpRequest& r) { return challenged(r, ""); });
    const std::string elsewhere = other.baseUrl() + "/collect";
    HttpTestServer first([&](const HttpRequest& r) {
        // /same-port goes to /ok on this server, /ok answers, and anything else goes to the other
        // server's /collect.
        return challenged(r, r.target == "/same-port" ? "/ok" : r.target == "/ok" ? "" : elsewhere);
    });
    for (int policy : {0, 1}) {
        SCOPED_TRACE(policy);
        bv_connectionsettings s;
        s.setCredentials("user", "secret");
        s.setRedirectPolicy(policy);
        // The first server takes the credentials and redirects to the other port. There the helper
        // sends none, so the other server's 401 is the result, under both policies.
        Outcome o = fetch(first.baseUrl(), "other-port", s);
        EXPECT_EQ(o.result.getKind(), HttpResult::HTTP_STATUS);
        EXPECT_EQ(o.result.getHttpStatus(), 401);
        EXPECT_EQ(o.text, "unchanged");
        // A redirect within the origin keeps them.
        Outcome same = fetch(first.baseUrl(), "same-port", s);
        ASSERT_TRUE(same.result.isOk()) << same.result.getMessage();
        EXPECT_EQ(same.text, "Basic dXNlcjpzZWNyZXQ=");
    }
    // Checked after both policies: no request the other server saw carried an Authorization
    // header, not even an empty one.
    for (const HttpRequest& r : other.requests()) EXPECT_EQ(r.header("Authorization"), "") << r.target;
}

TEST(HttpHelper, ProxyCredentialsWhenChallenged) {
    NoProxyEnvironment clean;
    HttpTestServer proxy([](const HttpRequest& r) {
        std::string auth = r.header("Proxy-Authorization");
        if (auth.empty())
            return httpReply(407, "Proxy Authentication Required", "", "Proxy-Authenticate: Basic realm=\"p\"\r\n");
        return httpReply(200, "OK", auth + " " + r.target);
    });
    // The second argument is the proxy's address, and the last two are the credentials the proxy's
    // challenge gets.
    bv_connectionsettings s("", "127.0.0.1:" + std::to_string(proxy.port()), "pu", "pw");
    s.setProxyType(PROXY_SPECIFY);
    Outcome o = fetch("http://127.0.0.1:1", "x", s);  // port 1: reached through the proxy only
    ASSERT_TRUE(o.result.isOk()) << o.result.getMessage();
    // The proxy echoes its credentials header and the absolute URL it was asked for.
    EXPECT_EQ(o.text, "Basic cHU6cHc= http://127.0.0.1:1/x");
}

TEST(HttpHelper, StalledServerTimesOut) {
    NoProxyEnvironment clean;
    HttpTestServer server(origin);
    bv_connectionsettings s;
    // One second, against the 20 s the stall path holds its reply.
    s.setTimeout(1);
    Outcome o = fetch(server.baseUrl(), "stall", s);
    EXPECT_EQ(o.result.getKind(), HttpResult::SYSTEM_ERROR);
    EXPECT_EQ(o.result.getErrorCode(), 12002);
    EXPECT_EQ(o.lastMessage, 6664);
    EXPECT_EQ(o.text, "unchanged");
    // Stopped before counting, so the count is final.
    server.stop();
    EXPECT_EQ(server.connections(), 1);  // reached, and silent
}

// The hard cap holds for the whole fetch: a server that answers every hop
// in time but sends the client round redirects cannot hold it for a cap per
// hop.
TEST(HttpHelper, RedirectsShareOneCapOnTheWholeFetch) {
    NoProxyEnvironment clean;
    HttpTestServer server(origin);
    bv_connectionsettings s;
    s.setTimeout(1);
    // Policy 0 follows every hop back to /slow-loop.
    s.setRedirectPolicy(0);
    Outcome o = fetch(server.baseUrl(), "slow-loop", s);
    EXPECT_EQ(o.result.getKind(), HttpResult::SYSTEM_ERROR);
    EXPECT_EQ(o.result.getErrorCode(), 12002);
    EXPECT_EQ(o.lastMessage, 6664);
    EXPECT_EQ(o.text, "unchanged");
    server.stop();
    // Fewer than eleven connections means the fetch ended before the 4.4 s that eleven hops would
    // take.
    EXPECT_LT(server.connections(), 11);
}

TEST(HttpHelper, ProxyChoice) {
    NoProxyEnvironment clean;
    HttpTestServer server(origin);
    HttpTestServer proxy(proxyReply);
    // "@" in a case stands for this address and is swapped in by value below.
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
    const std::string target = server.baseUrl() + "/echo";
    const std::string viaProxy = "via proxy " + target;
    struct Case {
        const char* what;
        int type;
        const char* proxyServer;
        const char* httpProxy;   // lower-case variable, null = unset
        const char* upperProxy;  // HTTP_PROXY, never to be used
        const char* noProxy;
        bool throughProxy;
    } cases[] = {
        {"specify", 2, "@", nullptr, nullptr, nullptr, true},
        {"specify without a server", 2, "", nullptr, nullptr, nullptr, false},
        {"none", 0, "@", "@", nullptr, nullptr, false},
        {"environment", 4, "", "@", nullptr, nullptr, true},
        {"environment, bypassed", 4, "", "@", nullptr, "127.0.0.1", false},
        {"auto takes the environment rule", 5, "", "@", nullptr, nullptr, true},
        {"upper-case variable ignored", 4, "", nullptr, "@", nullptr, false},
        {"wpad finds nothing", 3, "", "@", nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        // Null stays null (an unset variable); "@" becomes the test proxy's address; any other
        // value passes through as written.
        auto value = [&](const char* v) -> const char* {
            return v == nullptr ? nullptr : (std::string(v) == "@" ? proxyAddress.c_str() : v);
        };
        tarvex_test::ScopedEnvironment environment("http_proxy", valueOrUnset(value(c.httpProxy)));
        environment.set("HTTP_PROXY", valueOrUnset(value(c.upperProxy)));
        environment.set("no_proxy", valueOrUnset(c.noProxy));
        // Type 2 with an empty server goes direct, so a chosen type without an address never fails
        // the fetch.
        bv_connectionsettings s("", std::string(c.proxyServer) == "@" ? proxyAddress : c.proxyServer, "", "");
        s.setProxyType(c.type);
        Outcome o = fetch(server.baseUrl(), "echo", s);
        ASSERT_TRUE(o.result.isOk()) << c.what << ": " << o.result.getMessage();
        // The origin echoes "/echo"; the proxy echoes "via proxy" and the full URL, so the text
        // shows which route was taken.
        EXPECT_EQ(o.text, c.throughProxy ? viaProxy : "/echo") << c.what;
    }
}

TEST(HttpHelper, EnvironmentProxyForUrl) {
    // Only http_proxy and https_proxy are set here, so every non-empty answer comes from one of
    // them.
    tarvex_test::ScopedEnvironment environment("http_proxy", "hp:1");
    environment.set("https_proxy", "sp:2");
    struct Case {
        const char* url;
        bool ftp, https;
        const char* proxy;
    } cases[] = {
        {"http://x", false, false, "hp:1"},   {"https://x", false, false, "sp:2"},
        {"https://x", false, true, "hp:1"},   {"ftp://x", false, false, ""},
        {"ftp://x", true, false, "hp:1"},     {"HTTP://x", false, false, ""},
        {"HTTPS://x", false, true, ""},       {"file:///x", true, true, ""},
    };
    // From the cases: http takes http_proxy, https takes https_proxy unless the https flag sends
    // it to http_proxy, ftp gets one only with the ftp flag, and upper-case schemes and file get
    // none.
    for (const Case& c : cases) EXPECT_EQ(environmentProxyFor(c.url, c.ftp, c.https), c.proxy) << c.url;
}

TEST(HttpHelper, OutputFileReceivesTheBody) {
    NoProxyEnvironment clean;
    HttpTestServer server(origin);
    tarvex_test::TempDir dir;
    bv_connectionsettings s;
    bv_errs errs;
    const tarvex_messages messages = messagesFor(&errs);
    bv_http_helper helper(server.baseUrl(), s, &messages);
    HttpResult r;
    std::string text;
    TransferProgress progress;
    // The body goes to the file, and progress is updated at least twice during the transfer.
    helper.get(r, "body", text, dir.file("out.txt"), false, progress);
    ASSERT_TRUE(r.isOk());
    EXPECT_EQ(tarvex_test::readFile(dir.file("out.txt")), "hello\r\nworld");
    EXPECT_GE(progress.updateCount, 2);
    EXPECT_GT(progress.fraction, 0.0);

    // A folder that does not exist makes the open fail, which the helper records as 6412.
    helper.get(r, "body", text, dir.file("no/such/dir/out.txt"), false, progress);
    EXPECT_EQ(r.getKind(), HttpResult::SYSTEM_ERROR);
    EXPECT_EQ(errs.getLastError(), 6412);
    // Still one request, so the helper opens the file before it sends anything.
    EXPECT_TRUE(server.requests().size() == 1u);  // nothing sent for the failed open
}

// A fetch that fails leaves the output file as it was: an earlier answer is
// not emptied, and no empty file stands for an answer that never came.
TEST(HttpHelper, FailedFetchLeavesTheOutputFileAsItWas) {
    NoProxyEnvironment clean;
    HttpTestServer server(origin);
    tarvex_test::TempDir dir;
    struct Case {
        const char* what;
        const char* path;
        bool existed;
    } cases[] = {
        {"404 over an earlier answer", "missing", true},
        {"cut body over an earlier answer", "truncated", true},
        {"404, no file before", "missing", false},
        {"cut body, no file before", "truncated", false},
    };
    // Shadows the file-level fetch: here each call writes into a file through fetchInto with its
    // own error list.
    const auto fetch = [&server](const std::string& path, const std::string& file) {
        bv_errs errs;
        TransferProgress progress;
        return fetchInto(server.baseUrl(), path, file, errs, progress);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own file, such as "missing.old" or "truncated.new", so no case sees
        // another's result.
        const std::string file = dir.file(std::string(c.path) + (c.existed ? ".old" : ".new"));
        if (c.existed) tarvex_test::writeFile(file, "earlier answer");
        EXPECT_FALSE(fetch(c.path, file).isOk());
        if (c.existed)
            EXPECT_EQ(tarvex_test::readFile(file), "earlier answer");
        else
            EXPECT_NE(::access(file.c_str(), F_OK), 0);
    }
    // A good answer replaces the earlier one whole.
    const std::string file = dir.file("missing.old");
    // Longer than the body, so a write that did not truncate the file would leave a tail after
    // "hello\r\nworld".
    tarvex_test::writeFile(file, "a longer earlier answer than the body");
    ASSERT_TRUE(fetch("body", file).isOk());
    EXPECT_EQ(tarvex_test::readFile(file), "hello\r\nworld");
}

// A body that does not reach the output file is a failure: a large one fails
// in the write, a small one only when the close writes the buffered rest.
TEST(HttpHelper, OutputFileThatCannotBeWrittenIsAFailure) {
    // /dev/full opens for writing, but every write to it fails with ENOSPC.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    NoProxyEnvironment clean;
    HttpTestServer server(origin);
    // "big" fails during the write and "body" only when the close flushes it; both must give
    // ENOSPC and 6412.
    for (const char* path : {"big", "body"}) {
        SCOPED_TRACE(path);
        bv_errs errs;
        TransferProgress progress;
        const HttpResult r = fetchInto(server.baseUrl(), path, "/dev/full", errs, progress);
        EXPECT_EQ(r.getKind(), HttpResult::SYSTEM_ERROR);
        EXPECT_EQ(r.getErrorCode(), ENOSPC);
        EXPECT_EQ(errs.getLastError(), 6412);
        // The progress record is marked failed as well, not only the result.
        EXPECT_TRUE(progress.failed);
    }
}

TEST(HttpHelper, ProgressEstimate) {
    TransferProgress p;
    p.reset();
    // With no total known, the expected fraction follows atan scaled by 2/3.14159: about 0.0635
    // here and about 0.1257 after the next update, a curve that stays below 1.
    p.update(0, 0);
    EXPECT_NEAR(p.fraction, std::atan(0.1) / 3.14159 * 2, 1e-12);
    p.update(100, 0);
    EXPECT_EQ(p.updateCount, 2);
    EXPECT_NEAR(p.fraction, std::atan(0.2) / 3.14159 * 2, 1e-12);
    p.update(50, 200);
    // With a total known, the fraction is done over total: 50 / 200 = 0.25.
    EXPECT_DOUBLE_EQ(p.fraction, 0.25);
    p.update(0, 0);
    // A 0-of-0 update after others starts the count over at 1.
    EXPECT_EQ(p.updateCount, 1);
}

}  // namespace
