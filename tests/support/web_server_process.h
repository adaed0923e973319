#pragma once
// A real web server (lighttpd or Apache httpd) run by a test on a free port
// of 127.0.0.1. The port is free when chosen, but until the server binds it
// another test's server or client may take it: the server then ends at
// once, saying the address is in use, and it is started again on another
// port. The server counts as started once it holds a socket listening on
// its port (another process answering there does not count). A server that
// ends for any other reason, or never listens, is a failure that carries
// what it said.
#include <sys/types.h>

#include <functional>
#include <string>

namespace tarvex_test {

enum class WebServerKind { lighttpd, apache };

struct WebServerSetup {
    WebServerKind kind = WebServerKind::lighttpd;
    // Configuration, pid file, run files and the server's standard error
    // (<name>-output.log) go here.
    std::string folder;
    std::string documentRoot;
    std::string errorLog;            // the server's own log; "" = <folder>/server-error.log
    std::string extraConfiguration;  // whole lines after the port, address and folders
    // Apache started as root serves as www-data (it never serves as root).
    bool asWebUser = false;
};

// "lighttpd" or "apache", and the program that runs it.
const char* webServerName(WebServerKind kind);
const char* webServerProgram(WebServerKind kind);

// A port of 127.0.0.1 that nothing had bound when asked (the system's pick).
int freeLoopbackPort();

// True when the process holds a socket listening on 127.0.0.1:port.
bool processListensOn(pid_t pid, int port);

class WebServerProcess {
public:
    // Starts the server and waits until it listens or fails; choosePort
    // gives the port of each try.
    explicit WebServerProcess(WebServerSetup setup, std::function<int()> choosePort = freeLoopbackPort);
    // Ends the server (SIGTERM) and waits for it.
    ~WebServerProcess();
    WebServerProcess(const WebServerProcess&) = delete;
    WebServerProcess& operator=(const WebServerProcess&) = delete;

    bool listening() const { return listening_; }
    int port() const { return port_; }
    // How many starts it took.
    int tries() const { return tries_; }
    // Why it does not listen, with what the server said; "" when it does.
    const std::string& failure() const { return failure_; }
    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;

private:
    // One start on port_: true once it listens; false with endedHow_ set
    // when the server ended, or with failure_ when it never listened.
    bool tryOnce();
    std::string writeConfiguration() const;
    std::string saidByServer() const;

    WebServerSetup setup_;
    std::string output_;  // the server's standard output and error
    int port_ = 0;
    pid_t pid_ = -1;
    int tries_ = 0;
    bool listening_ = false;
    std::string endedHow_;
    std::string failure_;
};

}  // namespace tarvex_test
