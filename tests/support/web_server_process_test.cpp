#include "support/web_server_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/http_test_server.h"
#include "support/program_runner.h"
#include "support/temp_dir.h"

namespace {

using tarvex_test::WebServerKind;

// A port taken between its choice and the server's bind ends the server at
// once; it is started again on another port, and what answers there is the
// server itself, not the holder of the first port (which a test that only
// asks the port would take for it). A server that does not start for
// another reason is not started again and says why in its own words.
TEST(WebServerProcess, StartsAgainWhenItsPortIsTakenAndSaysWhyItDidNotStart) {
    struct Kind {
        WebServerKind kind;
        const char* refusedLine;  // a configuration line the server refuses
        const char* refusal;      // what it says of it
    };
    const Kind kinds[] = {
        {WebServerKind::lighttpd, "this is not a setting\n", "parser failed"},
        {WebServerKind::apache, "NoSuchDirective here\n", "Invalid command 'NoSuchDirective'"},
    };
    struct Case {
        const char* what;
        int takenFirst;  // how many tries are given the held port (-1: all)
        bool refusedConfiguration;
        bool listens;
        int tries;
        std::string said;  // in the failure
    };
    const Case cases[] = {
        {"the first port taken", 1, false, true, 2, ""},
        {"every port taken", -1, false, false, 10, "Address already in use"},
        {"a configuration it refuses", 0, true, false, 1, ""},
    };
    int skipped = 0;
    for (const Kind& k : kinds) {
        const std::string name = tarvex_test::webServerName(k.kind);
        if (!std::filesystem::exists(tarvex_test::webServerProgram(k.kind)) || !std::filesystem::exists("/usr/bin/curl")) {
            ++skipped;
            continue;
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(name + ", " + c.what);
            tarvex_test::TempDir dir("web-start");
            // Apache started as root serves as www-data, which must read the
            // page.
            const bool asWebUser = ::geteuid() == 0 && k.kind == WebServerKind::apache;
            if (asWebUser) ::chmod(dir.path().c_str(), 0755);
            tarvex_test::writeFile(dir.file("page.txt"), "served by " + name + "\n");
            ::chmod(dir.file("page.txt").c_str(), 0644);

            // Taken as another test's server takes the port chosen for ours.
            tarvex_test::HeldPort held(tarvex_test::HeldPort::State::listening);
            ASSERT_NE(held.port(), 0);
            int chosen = 0;
            auto choose = [&] {
                return c.takenFirst < 0 || chosen++ < c.takenFirst ? held.port() : tarvex_test::freeLoopbackPort();
            };
            tarvex_test::WebServerSetup setup;
            setup.kind = k.kind;
            setup.folder = dir.path();
            setup.documentRoot = dir.path();
            setup.asWebUser = asWebUser;
            if (c.refusedConfiguration) setup.extraConfiguration = k.refusedLine;
            const tarvex_test::WebServerProcess server(setup, choose);

            EXPECT_EQ(server.listening(), c.listens) << server.failure();
            EXPECT_EQ(server.tries(), c.tries) << server.failure();
            if (c.listens) {
                EXPECT_NE(server.port(), held.port());
                EXPECT_EQ(server.failure(), "");
                tarvex_test::RunRequest get;
                get.program = "/usr/bin/curl";
                get.arguments = {"-s", "-S", "--max-time", "60", server.baseUrl() + "/page.txt"};
                const tarvex_test::RunResult page = tarvex_test::runProgram(get);
                EXPECT_EQ(page.standardOutput, "served by " + name + "\n") << page.standardError;
                continue;
            }
            const std::string& failure = server.failure();
            EXPECT_EQ(failure.find("cannot read"), std::string::npos) << failure;
            EXPECT_NE(failure.find(c.refusedConfiguration ? k.refusal : c.said), std::string::npos) << failure;
            if (c.refusedConfiguration)
                EXPECT_EQ(failure.rfind(name + " did not start on 127.0.0.1:", 0), 0u) << failure;
            else
                EXPECT_EQ(failure.rfind(name + " found the port taken on each of 10 tries", 0), 0u) << failure;
        }
    }
    if (skipped == 2) GTEST_SKIP() << "neither lighttpd nor Apache (or no curl)";
}

}  // namespace
