/*
 * Starts a program with posix_spawn, with its standard input, output and error on pipes, in its
 * own process group, and optionally switched to another user through setpriv or held to one CPU. A
 * single poll loop then feeds standard input and drains output and error until both output pipes
 * close or the deadline passes, and finally reaps the exit status. The environment and argv
 * strings are built before the spawn and must outlive it. SIGPIPE is blocked for the whole loop,
 * and any pending SIGPIPE is consumed before the old mask comes back.
 */
#include "support/program_runner.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sched.h>
#include <stdexcept>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvex_test {

namespace {

// Closes only an open descriptor and marks it -1, which the loop's checks read as closed and which
// makes a second call do nothing.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Builds the child's environment in this process, before the spawn.
std::vector<std::string> buildEnvironment(const RunRequest& r) {
    // vars holds the latest value of each name and order holds the place where the name first
    // appeared. An inherited PATH=a that is given again as PATH=b comes out as "PATH=b" at the
    // inherited position.
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    auto put = [&](const std::string& k, const std::string& v) {
        if (!vars.count(k)) order.push_back(k);
        vars[k] = v;
    };
    if (r.inheritEnvironment)
        for (char** e = environ; e && *e; ++e) {
            std::string s = *e;
            size_t eq = s.find('=');
            // An entry that has no '=' is dropped.
            if (eq != std::string::npos) put(s.substr(0, eq), s.substr(eq + 1));
        }
    for (const auto& kv : r.environment) put(kv.first, kv.second);
    std::vector<std::string> out;
    for (const auto& k : order) out.push_back(k + "=" + vars[k]);
    return out;
}

}  // namespace

// TARVEX_BINARY_DIR is the build folder, fixed at compile time.
std::string programPath(const std::string& name) { return std::string(TARVEX_BINARY_DIR) + "/src/" + name; }

RunResult runProgram(const RunRequest& request) {
    std::vector<std::string> envStrings = buildEnvironment(request);
    std::vector<char*> envp;
    // These pointers point into envStrings, which has to live until posix_spawn returns.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings;
    // Another user (no supplementary groups) through util-linux's setpriv,
    // which a spawned child cannot become by itself.
    if (request.userId >= 0)
        argStrings = {"/usr/bin/setpriv", "--reuid=" + std::to_string(request.userId),
                      "--regid=" + std::to_string(request.groupId), "--clear-groups", "--"};
    // With setpriv the program follows "--" and argv[0] is setpriv's absolute path, which
    // posix_spawn runs without a PATH search.
    argStrings.push_back(request.program);
    for (const auto& a : request.arguments) argStrings.push_back(a);
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the parent's ends out of the child; the dup2 copies on 0, 1 and 2 do not
    // carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    // posix_spawn rather than fork: a fork copies the page tables of this
    // large, threaded test process only for exec to drop them, which costs
    // more than the program's own start on a virtual machine.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // A folder that cannot be entered makes the spawn fail, which is reported below with status
    // 126.
    if (!request.workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, request.workingFolder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that a time-out also ends what it started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's pid its group id, so kill(-pid) reaches the child and everything
    // it started.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    // A spawned child takes the affinity of the thread that spawns it: this
    // thread's is narrowed for the spawn and put back.
    cpu_set_t callerCpus;
    CPU_ZERO(&callerCpus);
    const bool narrowed = request.oneCpu && ::sched_getaffinity(0, sizeof callerCpus, &callerCpus) == 0;
    if (narrowed) {
        cpu_set_t one;
        CPU_ZERO(&one);
        // Keeps the lowest CPU of the caller's mask: from {2,3,5} it keeps {2}.
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &callerCpus)) {
                CPU_SET(cpu, &one);
                break;
            }
        if (::sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("sched_setaffinity failed");
    } else if (request.oneCpu) {
        throw std::runtime_error("sched_getaffinity failed");
    }
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    // The caller's affinity comes back right after the spawn, whether or not the spawn succeeded.
    if (narrowed) ::sched_setaffinity(0, sizeof callerCpus, &callerCpus);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        // What a shell says of a program it cannot start.
        struct stat folder {};
        // Mirrors a shell: 126 when the working folder is missing or is not a directory, 127
        // otherwise.
        const bool noFolder = !request.workingFolder.empty() &&
                              (::stat(request.workingFolder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode));
        RunResult result;
        result.exited = true;
        result.exitStatus = noFolder ? 126 : 127;
        result.standardError = noFolder ? "runner: cannot enter the working folder\n" : "runner: cannot run the program\n";
        return result;
    }
    // The parent closes the child's ends so that EOF arrives once the child closes its own.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    int inFd = in[1], outFd = out[0], errFd = err[0];
    // Shrinks the output pipe to one page, so a paused reader holds the child back early.
    if (!request.pauseAfter.empty()) fcntl(outFd, F_SETPIPE_SZ, 4096);
    bool paused = false;
    // Non-blocking, so a full input pipe never stalls the draining of output.
    fcntl(inFd, F_SETFL, O_NONBLOCK);

    RunResult result;
    size_t written = 0;
    // With no input the child reads EOF at once.
    if (request.standardInput.empty()) closeFd(inFd);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.timeoutSeconds);
    // A child that stops reading its input must not stop us reading its output.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t oldSet;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
    // Ends only when both output streams have closed; input is fed while it stays open.
    while (outFd >= 0 || errFd >= 0) {
        struct pollfd fds[3];
        int n = 0;
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        // Recomputed on each pass, so a 1-second timeout first waits about 1000 ms and then less.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            // Kills the whole group and the child itself; the wait below then reports SIGKILL.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        int rc = poll(fds, n, left);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == inFd) {
                // Writes as much of the rest as the pipe takes, starting at the offset written.
                ssize_t w = write(inFd, request.standardInput.data() + written, request.standardInput.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // EAGAIN and EINTR are retried on a later poll; any other error, such as a closed
                // reader, stops the feeding.
                if (w < 0 && errno != EAGAIN && errno != EINTR) closeFd(inFd);
                // Closing after the last byte gives the child its EOF.
                if (written == request.standardInput.size()) closeFd(inFd);
                continue;
            }
            char buf[65536];
            // A hangup also wakes poll; read then returns 0 and the stream is closed below.
            ssize_t r = read(fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            std::string& target = fd == outFd ? result.standardOutput : result.standardError;
            if (r > 0) {
                target.append(buf, static_cast<size_t>(r));
                // The search covers all the output so far, so a marker split across two reads
                // still matches.
                if (fd == outFd && !request.hangUpAfter.empty() &&
                    result.standardOutput.find(request.hangUpAfter) != std::string::npos)
                    closeFd(outFd);
                // paused allows one callback only. Reading stops while the callback runs, so the
                // child can get only about one page ahead.
                if (fd == outFd && !paused && !request.pauseAfter.empty() &&
                    result.standardOutput.find(request.pauseAfter) != std::string::npos) {
                    paused = true;
                    if (request.whilePaused) request.whilePaused();
                }
            } else {
                // EOF or an error ends that stream.
                closeFd(fd == outFd ? outFd : errFd);
            }
        }
    }
    closeFd(inFd);
    closeFd(outFd);
    closeFd(errFd);
    // Drop a SIGPIPE raised while the mask was on, then restore the mask.
    struct timespec zero = {0, 0};
    // The zero timeout consumes pending SIGPIPEs without waiting, so restoring the mask delivers
    // none to the test process.
    while (sigtimedwait(&pipeSet, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);

    int status = 0;
    // Retried on EINTR; it blocks until the child has ended, which a timeout has already forced.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A normal exit fills exited and exitStatus, a signal fills signal; a timed-out child shows
    // SIGKILL.
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace tarvex_test
