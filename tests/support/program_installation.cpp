#include "support/program_installation.h"

#include <grp.h>
#include <unistd.h>

#include <stdexcept>

#include "support/session_files.h"

namespace tarvex_test {

std::string queryOf(const std::vector<std::string>& arguments) {
    std::string query;
    // Joins the arguments with '+', so {"-i","7","x"} gives "-i+7+x" and no arguments give "".
    for (const std::string& a : arguments) query += (query.empty() ? "" : "+") + a;
    return query;
}

RunRequest commandLineRequest(const std::string& program, const std::string& cgiDir,
                              const std::vector<std::string>& arguments, Environment environment) {
    RunRequest request;
    // The bare tool name is turned into the built executable's path by programPath.
    request.program = programPath(program);
    request.arguments = arguments;
    request.workingFolder = cgiDir;
    // inheritEnvironment stays false, so these variables are the child's whole environment.
    request.environment = std::move(environment);
    return request;
}

RunRequest getRequest(const std::string& program, const std::string& cgiDir, const std::string& query,
                      const std::string& scriptName) {
    // No argv entries are given: a GET carries the request only in QUERY_STRING.
    return commandLineRequest(program, cgiDir, {},
                              {{"QUERY_STRING", query},
                               {"SCRIPT_NAME", scriptName.empty() ? "/tarvex/cgi/" + program + ".exe" : scriptName},
                               {"REQUEST_METHOD", "GET"},
                               {"REMOTE_ADDR", "127.0.0.1"}});
}

RunRequest postRequest(const std::string& program, const std::string& cgiDir, const std::string& boundary,
                       const std::string& body) {
    // CONTENT_LENGTH is the body's byte count, so a 5-byte body gives "5", and QUERY_STRING is
    // empty.
    RunRequest request = commandLineRequest(program, cgiDir, {},
                                            {{"QUERY_STRING", ""},
                                             {"SCRIPT_NAME", "/tarvex/cgi/" + program + ".exe"},
                                             {"REQUEST_METHOD", "POST"},
                                             {"REMOTE_ADDR", "127.0.0.1"},
                                             {"CONTENT_TYPE", "multipart/form-data; boundary=" + boundary},
                                             {"CONTENT_LENGTH", std::to_string(body.size())}});
    // The body reaches the program on standard input, where a CGI POST expects it.
    request.standardInput = body;
    return request;
}

ProgramInstallation::ProgramInstallation(const std::string& program, const std::string& tag)
    : program_(program), install_(tag) {}

void ProgramInstallation::registerControlFile() {
    // The file has to exist before the monitor registers it, and a failed registration throws.
    control_.write(controlFilePath());
    if (!monitor_.registerControlFile(controlFilePath(), FakeMonitor::Owner::PidZero))
        throw std::runtime_error("no control marker");
}

void ProgramInstallation::writeControlFile() {
    control_.write(controlFilePath());
    // true makes the monitor record the rewritten file again, with its new size.
    monitor_.refreshPidZero(controlFilePath(), true);
}

void ProgramInstallation::setSecurity(bool enabled) {
    SecurityOptionsSpec spec;
    spec.securityEnabled = enabled ? "true" : "false";
    // Only securityEnabled is set; every other field of the spec keeps its default.
    writeSecurityOptions(install_.configDir(), spec);
}

RunResult ProgramInstallation::commandLine(const std::vector<std::string>& arguments, Environment environment) const {
    return run(commandLineRequest(program_, install_.cgiDir(), arguments, std::move(environment)));
}

RunResult ProgramInstallation::get(const std::string& query, const std::string& scriptName) const {
    return run(getRequest(program_, install_.cgiDir(), query, scriptName));
}

// Returns the request instead of running it, so a test can add hangUpAfter or pauseAfter first;
// run sets the same user again.
RunRequest ProgramInstallation::postRequest(const std::string& boundary, const std::string& body) const {
    RunRequest request = tarvex_test::postRequest(program_, install_.cgiDir(), boundary, body);
    request.userId = user_.uid;
    request.groupId = user_.gid;
    return request;
}

std::pair<RunResult, RunResult> ProgramInstallation::both(const std::vector<std::string>& arguments) const {
    // The command line runs first, then the GET of the joined query.
    return {commandLine(arguments), get(queryOf(arguments))};
}

void ProgramInstallation::runAs(const SystemUser& user) {
    const struct group* g = ::getgrgid(static_cast<gid_t>(user.gid));
    if (g == nullptr) throw std::runtime_error("no group of the user");
    // The tab and newline around each name make only a whole value that follows a key match.
    const std::string theirs = "\t" + std::string(g->gr_name) + "\n";
    const std::string own = "\t" + ownGroup() + "\n";
    std::string dat = install_.read("config/tarvex.dat");
    // For each key, the first "key\t<own group>\n" becomes "key\t<user's group>\n"; a key with any
    // other value is left as it is.
    for (const std::string key : {"NTMonitorGroup", "NTIUserGroup"}) {
        const size_t at = dat.find(key + own);
        if (at != std::string::npos) dat.replace(at, key.size() + own.size(), key + theirs);
    }
    // The file is written back before giveTo, so the rewritten file is handed to the user too.
    install_.write("config/tarvex.dat", dat);
    install_.giveTo(user.uid, user.gid);
    // user_ changes last, so a throw above leaves the earlier user in place.
    user_ = user;
}

RunResult ProgramInstallation::run(RunRequest request) const {
    // Overrides whatever user the request already carried.
    request.userId = user_.uid;
    request.groupId = user_.gid;
    return runProgram(request);
}

}  // namespace tarvex_test
