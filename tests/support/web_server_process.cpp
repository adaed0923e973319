#include "support/web_server_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "support/http_test_server.h"
#include "support/temp_dir.h"

// Each try copies the parent's environment from this variable for posix_spawn.
extern char** environ;

namespace tarvex_test {

namespace {

// Starts this many times at most: each retry follows a port taken in the
// moment between its choice and the bind, which is rare.
constexpr int kTries = 10;
// A server that neither listens nor ends by then is broken, not slow.
constexpr auto kListenBound = std::chrono::seconds(60);

std::string fileText(const std::string& path) {
    // A missing file reads as empty, so saidByServer can tell silence from text without readFile
    // throwing.
    return pathExists(path) ? readFile(path) : std::string();
}

std::string exitText(int status) {
    // For example, exit(1) gives "it ended with status 1".
    if (WIFEXITED(status)) return "it ended with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "it ended by signal " + std::to_string(WTERMSIG(status));
    return "it ended";
}

void stopAndWait(pid_t pid) {
    ::kill(pid, SIGTERM);
    // waitpid is retried on EINTR so the child is really reaped.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

const char* webServerName(WebServerKind kind) { return kind == WebServerKind::apache ? "apache" : "lighttpd"; }

const char* webServerProgram(WebServerKind kind) {
    return kind == WebServerKind::apache ? "/usr/sbin/apache2" : "/usr/sbin/lighttpd";
}

int freeLoopbackPort() {
    int port = 0;
    const int fd = bindLoopbackPort(&port);
    // Closing the socket frees the port, so nothing holds it until the server binds, which is why
    // the constructor retries.
    if (fd >= 0) ::close(fd);
    return port;
}

bool processListensOn(pid_t pid, int port) {
    // The listening sockets on 127.0.0.1:port seen from the process's own
    // network namespace, then whether one of them is among its descriptors.
    const std::string proc = "/proc/" + std::to_string(pid);
    // This table lists only the IPv4 TCP sockets of the process's network namespace.
    std::ifstream table(proc + "/net/tcp");
    std::set<unsigned long> sockets;
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        unsigned address = 0, localPort = 0, state = 0;
        unsigned long inode = 0;
        // sl local rem st tx:rx tr:when retransmits uid timeout inode
        if (std::sscanf(line.c_str(), " %*u: %X:%X %*X:%*X %X %*X:%*X %*X:%*X %*X %*u %*u %lu", &address,
                        &localPort, &state, &inode) != 4)
            continue;
        // The address is the kernel's word in network order, printed as a
        // number of this machine's order.
        constexpr unsigned kListen = 0x0A;
        if (state == kListen && address == htonl(INADDR_LOOPBACK) && static_cast<int>(localPort) == port)
            sockets.insert(inode);
    }
    if (sockets.empty()) return false;
    DIR* fds = ::opendir((proc + "/fd").c_str());
    // A fd folder that cannot be opened counts as not listening.
    if (fds == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(fds)) {
        char target[64];
        const std::string link = proc + "/fd/" + entry->d_name;
        // readlink does not NUL-terminate, so one byte is kept for the terminator.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        unsigned long inode = 0;
        if (n <= 0) continue;
        target[n] = '\0';
        // Matching the inode ties the socket to this process, so another holder of the port does
        // not count.
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && sockets.count(inode)) found = true;
    }
    ::closedir(fds);
    return found;
}

WebServerProcess::WebServerProcess(WebServerSetup setup, std::function<int()> choosePort)
    : setup_(std::move(setup)) {
    if (setup_.errorLog.empty()) setup_.errorLog = setup_.folder + "/server-error.log";
    output_ = setup_.folder + "/server-output.log";
    const std::string name = webServerName(setup_.kind);
    // On success tries_ is the number of the try that listened.
    for (tries_ = 1; tries_ <= kTries; ++tries_) {
        port_ = choosePort();
        if (tryOnce()) {
            listening_ = true;
            return;
        }
        // A spawn failure or a timeout already set failure_ and is not tried again.
        if (!failure_.empty()) return;
        const std::string said = saidByServer();
        // Only this text leads to another port; the LC_ALL=C set by tryOnce keeps it in English.
        if (said.find("Address already in use") == std::string::npos) {
            failure_ = name + " did not start on 127.0.0.1:" + std::to_string(port_) + " (" + endedHow_ + ")\n" + said;
            return;
        }
        // For the record of the run: how often the race is met.
        if (tries_ < kTries)
            std::printf("  %s: 127.0.0.1:%d was taken before the server bound it; trying another port\n",
                        name.c_str(), port_);
    }
    // A loop that runs out leaves tries_ at kTries + 1, so it is set back.
    tries_ = kTries;
    failure_ = name + " found the port taken on each of " + std::to_string(kTries) + " tries; the last time it said:\n" +
               saidByServer();
}

WebServerProcess::~WebServerProcess() {
    // pid_ is positive only while a child is running and not yet reaped.
    if (pid_ > 0) stopAndWait(pid_);
}

std::string WebServerProcess::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string WebServerProcess::writeConfiguration() const {
    const std::string port = std::to_string(port_);
    std::string text;
    if (setup_.kind == WebServerKind::lighttpd) {
        text = "server.document-root = \"" + setup_.documentRoot + "\"\n"
               "server.port = " + port + "\n"
               "server.bind = \"127.0.0.1\"\n"
               "server.errorlog = \"" + setup_.errorLog + "\"\n";
    } else {
        const std::string modules = "/usr/lib/apache2/modules/";
        text = "LoadModule mpm_event_module " + modules + "mod_mpm_event.so\n"
               "LoadModule authz_core_module " + modules + "mod_authz_core.so\n"
               "ServerName localhost\n"
               "Listen 127.0.0.1:" + port + "\n"
               "DefaultRuntimeDir " + setup_.folder + "\n"
               "PidFile " + setup_.folder + "/server.pid\n"
               "ErrorLog " + setup_.errorLog + "\n"
               "DocumentRoot " + setup_.documentRoot + "\n" +
               (setup_.asWebUser ? "User www-data\nGroup www-data\n" : "");
    }
    const std::string path = setup_.folder + "/server.conf";
    // The extra lines come after the generated ones.
    writeFile(path, text + setup_.extraConfiguration);
    return path;
}

std::string WebServerProcess::saidByServer() const {
    std::string output = fileText(output_), log = fileText(setup_.errorLog);
    if (output.empty() && log.empty()) return "(nothing on its output nor in " + setup_.errorLog + ")\n";
    std::string said;
    if (!output.empty()) said += "its output:\n" + output;
    if (!log.empty()) said += setup_.errorLog + ":\n" + log;
    return said;
}

bool WebServerProcess::tryOnce() {
    // What a try leaves in the server's log must not speak for the next one.
    std::error_code ignored;
    // Without this, a bind error from the last try would make a later failure look like a taken
    // port.
    std::filesystem::remove(setup_.errorLog, ignored);
    const std::string configuration = writeConfiguration();
    const std::string program = webServerProgram(setup_.kind);
    std::vector<std::string> arguments = {program};
    if (setup_.kind == WebServerKind::lighttpd)
        arguments.insert(arguments.end(), {"-D", "-f", configuration});
    else
        arguments.insert(arguments.end(), {"-f", configuration, "-DFOREGROUND"});
    std::vector<char*> argv;
    // argv points into arguments, which must stay unchanged until posix_spawn returns.
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The servers' own words, in English whatever the machine's language.
    std::vector<std::string> environment;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, "LC_ALL=", 7) != 0) environment.emplace_back(*e);
    environment.emplace_back("LC_ALL=C");
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null. Standard output truncates output_ on each try, and standard
    // error is duplicated onto it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number rather than setting errno.
    if (error != 0) {
        failure_ = "cannot start " + program + ": " + std::strerror(error);
        return false;
    }
    pid_ = pid;

    const auto bound = std::chrono::steady_clock::now() + kListenBound;
    while (std::chrono::steady_clock::now() < bound) {
        int status = 0;
        pid_t ended;
        // With WNOHANG, waitpid returns 0 while the child still runs.
        while ((ended = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (ended == pid_) {
            // The child is reaped, so pid_ is cleared and the destructor sends no signal.
            pid_ = -1;
            endedHow_ = exitText(status);
            return false;
        }
        if (processListensOn(pid_, port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On timeout the child is stopped and reaped, and failure_ keeps the constructor from trying
    // again.
    stopAndWait(pid_);
    pid_ = -1;
    failure_ = std::string(webServerName(setup_.kind)) + " did not listen on 127.0.0.1:" + std::to_string(port_) +
               " within " + std::to_string(kListenBound.count()) + " s\n" + saidByServer();
    return false;
}

}  // namespace tarvex_test
