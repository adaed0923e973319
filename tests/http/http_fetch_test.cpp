// The programs' fetch through the HTTP module, with the program's side
// failing inside the module's call: the owner gets what it got when the
// module's own copy of the body failed (6667), and a failed transfer the
// client's messages, as before.
#include "http/http_fetch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "common/bv_errs.h"
#include "common/module_host.h"
#include "http/bv_connectionsettings.h"
#include "http/bv_http_helper.h"
#include "http/http_module.h"
#include "pal/system_text.h"
#include "support/http_test_server.h"
#include "support/scoped_environment.h"

namespace {

using namespace brenvik;
using tarvex_test::HttpRequest;
using tarvex_test::HttpTestServer;
using tarvex_test::httpReply;

struct OutOfMemory {
    void append(const char*, std::size_t) { throw std::bad_alloc(); }
};
int refuse(void*, const char*, std::size_t) { return TARVEX_REFUSED; }

TEST(HttpFetch, FailuresOnEitherSideReachTheOwner) {
    tarvex_test::ScopedEnvironment clean;
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY"}) clean.set(name, std::nullopt);
    HttpTestServer server([](const HttpRequest&) { return httpReply(200, "OK", "the body"); });
    tarvex_test::HeldPort refused(tarvex_test::HeldPort::State::refusing);
    const std::string closed = "http://127.0.0.1:" + std::to_string(refused.port());
    const auto* http = moduleTable<tarvex_http_functions>();
    ASSERT_NE(http, nullptr);
    // The texts of the client's codes come from the module's table.
    NARROW_CHAR_PAL::setHttpErrorTextLookup(nullptr);

    std::string text;
    OutOfMemory full;
    struct Case {
        const char* what;
        std::string base;
        tarvex_output out;
        bool ok;
        int message;  // the owner's last, 0 for none
    } cases[] = {
        {"the body", server.baseUrl(), outputTo(text), true, 0},
        {"a refused connection: the client's messages", closed, outputTo(text), false, 6664},
        {"no memory for the body on the program's side", server.baseUrl(), outputTo(full), false, 6667},
        {"the program refuses the body", server.baseUrl(), tarvex_output{refuse, nullptr}, false, 6667},
    };
    for (const Case& c : cases) {
        bv_errs owner;
        text.clear();
        EXPECT_EQ(httpFetch(*http, c.base, bv_connectionsettings(), "body", c.out, &owner), c.ok) << c.what;
        EXPECT_EQ(owner.getLastError(), c.message) << c.what;
        EXPECT_EQ(text, c.ok ? "the body" : "") << c.what;
        if (c.message == 6664) {
            const std::string shown = owner.getLastErrorString();
            EXPECT_EQ(shown.substr(shown.size() - std::strlen(httpErrorText(12029))), httpErrorText(12029)) << shown;
        }
        if (c.message == 6667) {
            bv_errs direct;
            direct.setError(6667);
            EXPECT_EQ(owner.getLastErrorString(), direct.getLastErrorString()) << c.what;
            EXPECT_EQ(owner.getNumberOfErrors(), 1) << c.what;
        }
    }
}

}  // namespace
