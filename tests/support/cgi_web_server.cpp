#include "support/cgi_web_server.h"

#include <filesystem>

namespace tarvex_test {

namespace {

constexpr const char* kClient = "/usr/bin/curl";

}  // namespace

bool cgiWebServerAvailable() {
    return std::filesystem::exists(webServerProgram(WebServerKind::lighttpd)) && std::filesystem::exists(kClient);
}

CgiWebServer::CgiWebServer(FixtureInstall& install, const std::vector<std::string>& programs) {
    // Links to the build's programs: they take their modules from the
    // build's lib/tarvex/ as they do when run directly, since a fixture
    // under $TMPDIR (which everyone may write) is no place they load a
    // module from.
    for (const std::string& program : programs) {
        const std::string link = install.file("cgi/" + std::filesystem::path(program).filename().string());
        std::filesystem::remove(link);
        std::filesystem::create_symlink(std::filesystem::canonical(program), link);
    }
    WebServerSetup setup;
    setup.kind = WebServerKind::lighttpd;
    setup.folder = install.root();
    setup.documentRoot = install.cgiDir();
    setup.errorLog = install.file("logs/lighttpd.log");
    setup.extraConfiguration = "server.modules = (\"mod_cgi\")\n"
                               "cgi.assign = (\"\" => \"\")\n";
    server_ = std::make_unique<WebServerProcess>(setup);
}

std::string CgiWebServer::url(const std::string& program) const {
    return server_->baseUrl() + "/" + std::filesystem::path(program).filename().string();
}

RunResult postThroughWebServer(FixtureInstall& install, const std::string& program,
                               const std::vector<std::pair<std::string, std::string>>& fields) {
    CgiWebServer server(install, {program});
    RunResult reply;
    if (!server.started()) {
        reply.standardError = server.failure();
        return reply;
    }
    RunRequest curl;
    curl.program = kClient;
    curl.arguments = {"-s", "-S", "--max-time", "60"};
    // --form-string sends the values verbatim (-F would eat quotes and '@');
    // a value too long for one argument is read from a file by -F name=<file,
    // which sends the file's bytes as they are.
    constexpr size_t kLongestArgument = 64 << 10;
    int files = 0;
    for (const auto& [field, value] : fields) {
        if (value.size() <= kLongestArgument) {
            curl.arguments.push_back("--form-string");
            curl.arguments.push_back(field + "=" + value);
            continue;
        }
        const std::string name = "curl-field-" + std::to_string(++files) + ".txt";
        install.write(name, value);
        curl.arguments.push_back("-F");
        curl.arguments.push_back(field + "=<" + install.file(name));
    }
    curl.arguments.push_back(server.url(program));
    curl.timeoutSeconds = 90;
    return runProgram(curl);
}

}  // namespace tarvex_test
