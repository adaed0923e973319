/*
 * Tests runProgram with /bin/sh -c scripts. They check captured streams and status, the working
 * folder, the exact or inherited environment, the one-CPU affinity, large streams in both
 * directions, spawn failures, deaths by signal and the timeout.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include "support/fixture_install.h"
#include "support/program_runner.h"

using tarvex_test::runProgram;
using tarvex_test::RunRequest;

namespace {
RunRequest shell(const std::string& script) {
    RunRequest r;
    r.program = "/bin/sh";
    r.arguments = {"-c", script};
    return r;
}
}  // namespace

TEST(ProgramRunner, CapturesOutputsStatusFolderEnvironmentAndInput) {
    tarvex_test::FixtureInstall install;
    // stdout gets pwd and then stdin copied by cat; stderr gets the method and HOME, or "unset"
    // when HOME is absent; the exit status is 3.
    RunRequest r = shell("pwd; printf '%s|%s' \"$REQUEST_METHOD\" \"${HOME-unset}\" >&2; cat; exit 3");
    r.workingFolder = install.cgiDir();
    r.environment = {{"REQUEST_METHOD", "POST"}};
    r.standardInput = "body\r\nbytes";
    auto res = runProgram(r);
    EXPECT_TRUE(res.exited);
    EXPECT_EQ(res.exitStatus, 3);
    EXPECT_EQ(res.standardOutput, install.cgiDir() + "\nbody\r\nbytes");
    // HOME is absent because the environment was not inherited.
    EXPECT_EQ(res.standardError, "POST|unset") << "only the given environment reaches the child";

    RunRequest inherit = shell("printf %s \"$TARVEX_RUNNER_OUTER-$X\"");
    // setenv has to come before runProgram, because environ is read when the child's environment
    // is built.
    setenv("TARVEX_RUNNER_OUTER", "outer", 1);
    inherit.inheritEnvironment = true;
    inherit.environment = {{"X", "given"}};
    // The inherited variable and the given X both reach the shell: "outer-given".
    EXPECT_EQ(runProgram(inherit).standardOutput, "outer-given");
    unsetenv("TARVEX_RUNNER_OUTER");
}

// A program run on one CPU sees one in its affinity mask; the caller keeps
// its own.
TEST(ProgramRunner, OneCpuNarrowsTheProgramsAffinityOnly) {
    // The child's own /proc status line shows the CPUs it may run on.
    RunRequest r = shell("grep Cpus_allowed_list /proc/self/status");
    const auto callerCpus = [] {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        EXPECT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
        return CPU_COUNT(&cpus);
    };
    const int before = callerCpus();
    r.oneCpu = true;
    const auto one = runProgram(r);
    EXPECT_EQ(one.exitStatus, 0);
    // "Cpus_allowed_list:\t3": a single CPU, no range or list.
    const std::string list = one.standardOutput.substr(one.standardOutput.find(':') + 1);
    // A range such as "0-3" or a list such as "0,2" would contain '-' or ','.
    EXPECT_EQ(list.find_first_of("-,"), std::string::npos) << one.standardOutput;
    // An unchanged count shows that the caller's affinity was restored after the spawn.
    EXPECT_EQ(callerCpus(), before);
    // Only with more than one CPU does the unrestricted run show a range or a list.
    if (before > 1) {
        r.oneCpu = false;
        const std::string all = runProgram(r).standardOutput;
        EXPECT_NE(all.substr(all.find(':') + 1).find_first_of("-,"), std::string::npos) << all;
    }
}

TEST(ProgramRunner, LargeStreamsBothWaysWithoutDeadlock) {
    // 1 MiB of input comes back on stdout, and 300000 bytes go to stderr. Both exceed a pipe's
    // buffer, so the run finishes only if input is fed while output is drained.
    RunRequest r = shell("cat; head -c 300000 /dev/zero >&2");
    r.standardInput.assign(1 << 20, 'x');
    auto res = runProgram(r);
    EXPECT_EQ(res.exitStatus, 0);
    EXPECT_EQ(res.standardOutput.size(), size_t{1} << 20);
    EXPECT_EQ(res.standardError.size(), 300000u);

    // A child that ignores its input still finishes.
    RunRequest ignore = shell("exit 0");
    ignore.standardInput.assign(1 << 20, 'y');
    EXPECT_EQ(runProgram(ignore).exitStatus, 0);
}

TEST(ProgramRunner, FailuresSignalsAndTimeOut) {
    RunRequest missing;
    missing.program = "/no/such/program";
    auto res = runProgram(missing);
    // The spawn fails, which gives the shell's status for a program it cannot run.
    EXPECT_EQ(res.exitStatus, 127);

    RunRequest badFolder = shell("true");
    badFolder.workingFolder = "/no/such/folder";
    // A folder that cannot be entered gives 126.
    EXPECT_EQ(runProgram(badFolder).exitStatus, 126);

    // The shell sends SIGTERM to itself, so it does not exit normally.
    auto killed = runProgram(shell("kill -TERM $$"));
    EXPECT_FALSE(killed.exited);
    EXPECT_EQ(killed.signal, SIGTERM);

    // After 1 second the runner kills the child with SIGKILL and marks the result as timed out.
    RunRequest slow = shell("sleep 30");
    slow.timeoutSeconds = 1;
    auto t = runProgram(slow);
    EXPECT_TRUE(t.timedOut);
    EXPECT_EQ(t.signal, SIGKILL);
}
