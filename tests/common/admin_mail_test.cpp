/*
 * Tests the administrator mail path from end to end. Each test changes a copy of the global
 * options, publishes it with switchStandaloneCluster, calls mailAdministrator or runMailCommand,
 * and then reads what a shell script left beside the test folder. The script writes its arguments
 * to record.args and its standard input to record.stdin, and copies its first argument to
 * record.file when that is a file, so a transport that pipes the message and one that passes a
 * file can both be checked. Every option change is published before the call that should see it,
 * and TearDown restores the global options.
 */
#include "common/admin_mail.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <filesystem>
#include <string>

#include "common/error_reporter.h"
#include "config/global_options.h"
#include "log_fixture.h"

namespace {

using tarvex_test::LogFolderTest;
using tarvex_test::maskTimes;
using tarvex_test::readFile;
using tarvex_test::writeFile;

// A stand-in mail program: records its arguments, one per line, and its
// standard input.
class AdminMailTest : public LogFolderTest {
protected:
    // The program's path holds a space and is stored shell-quoted as the sendmail path, so a
    // command line that split it or left it unquoted would never reach the script.
    void SetUp() override {
        LogFolderTest::SetUp();
        program = dir.file("bin/fake mail");
        writeFile(program,
                  "#!/bin/sh\n"
                  "out=\"$(dirname \"$0\")/../record\"\n"
                  ": > \"$out.args\"\n"
                  "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.args\"; done\n"
                  "cat > \"$out.stdin\"\n"
                  "if [ -f \"$1\" ]; then cp \"$1\" \"$out.file\"; fi\n"
                  "echo noise; echo noise >&2\n");
        // The script is run as a program, so it needs the execute bits.
        chmod(program.c_str(), 0755);
        // The mail temporary files go to tmp/, so an empty tmp/ after a call shows that the
        // message file was removed.
        mkdir(dir.file("tmp").c_str(), 0777);
        // Starts from the current global options, so only the mail settings below differ from
        // them.
        options.copyFrom(brenvik::globalOptions());
        options.setEmailErrorsEnabled(true);
        options.setErrMessageEmailTo("admin@example.org");
        options.setEmailFromUser("tarvex@example.org");
        options.setEmailFromTextName("Tarvex <server>");
        options.setMailTempFile(dir.file("tmp/MXXXXXX"));
        options.setSendmailPath(shellQuoted(program));
    }
    void TearDown() override {
        brenvik::resetGlobalOptions();
        LogFolderTest::TearDown();
    }
    // Installs options as the running configuration; each test calls it after its last option
    // change and before mailing.
    void publish() { brenvik::switchStandaloneCluster(options, brenvik::globalCluster()); }
    static std::string shellQuoted(const std::string& s) { return admin_mail::shellQuote(s); }
    // Reads record.<what>; the failure tests compare it with the empty string to show that the
    // script never ran.
    std::string recorded(const char* what) { return readOrEmpty(dir.file(std::string("record.") + what)); }
    bool tmpIsEmpty() { return std::filesystem::is_empty(dir.file("tmp")); }

    std::string program;
    brenvik::bv_options options;
};

// The message file as the transports must write it: To, Subject and From lines, the body, then a
// line holding a single dot.
std::string expectedMailFile(const std::string& body) {
    return "To: Tarvex administrator <admin@example.org>\n"
           "Subject: " + admin_mail::subjectLine() + "\n"
           "From: Tarvex server <tarvex@example.org>\n" + body + "\n.\n";
}

// With transport 2 the recipient is the only argument and the message arrives on standard input;
// an empty tmp/ afterwards shows the temporary file was deleted after the send.
TEST_F(AdminMailTest, PipeTransportFeedsTheFileOnStandardInput) {
    options.setMailTransport(2);
    publish();
    EXPECT_EQ(mailAdministrator("the text"), 1);
    EXPECT_EQ(recorded("args"), "admin@example.org\n");
    EXPECT_EQ(recorded("stdin"), expectedMailFile("the text"));
    EXPECT_TRUE(tmpIsEmpty());
}

// Transport 3 passes the temporary file's path first, then -to, -subject and -from with their
// values, and writes nothing to standard input. A sender address holding an apostrophe must come
// through the shell quoting intact, and the message file must be gone once the call returns.
TEST_F(AdminMailTest, ProgramTransportPassesFileAndAddresses) {
    options.setMailTransport(3);
    options.setEmailFromUser("o'brien@example.org");
    publish();
    EXPECT_EQ(mailAdministrator("body"), 1);
    const std::string args = recorded("args");
    const std::string file = args.substr(0, args.find('\n'));
    EXPECT_EQ(file.rfind(dir.file("tmp/M"), 0), 0u) << file;  // slashes kept
    EXPECT_EQ(args, file + "\n-to\nadmin@example.org\n-subject\n" + admin_mail::subjectLine() +
                        "\n-from\no'brien@example.org\n");
    EXPECT_EQ(recorded("stdin"), "");
    EXPECT_EQ(recorded("file"),
              "To: Tarvex administrator <admin@example.org>\nSubject: " + admin_mail::subjectLine() +
                  "\nFrom: Tarvex server <o'brien@example.org>\nbody\n.\n");
    EXPECT_FALSE(tarvex_test::pathExists(file));
}

// Transports 0 and 1 each log their own reason and return 0; transport 5 returns 0 and logs
// nothing. The error log is deleted before each case, so each check sees only that case's lines.
TEST_F(AdminMailTest, FailuresAreReportedAndNotMailed) {
    struct Case {
        int transport;
        const char* expectLog;
    } cases[] = {{0, "   - CMC is not supported any more to send mails.\n"},
                 {1, "   - Failed to open the MAPI DLL\n"},
                 {5, nullptr}};
    for (const Case& c : cases) {
        unlink(dir.file("logs/errorlog.txt").c_str());
        options.setMailTransport(c.transport);
        publish();
        EXPECT_EQ(mailAdministrator("x"), 0) << c.transport;
        if (c.expectLog)
            EXPECT_NE(errorLog().find(c.expectLog), std::string::npos) << errorLog();
        else
            EXPECT_EQ(errorLog(), "");
    }
    // No case may have started the script.
    EXPECT_EQ(recorded("args"), "");
}

// Both templates point into a folder that does not exist; the error is logged as M00322, naming
// the template with ".XXXXXX" appended, and the script is never run.
TEST_F(AdminMailTest, UnwritableMailFolder) {
    // The message names the template as configured, backslashes included.
    const std::string templates[] = {dir.file("missing/mail"), dir.file("missing") + "\\mail"};
    options.setMailTransport(2);
    for (const std::string& tmpl : templates) {
        SCOPED_TRACE(tmpl);
        unlink(dir.file("logs/errorlog.txt").c_str());
        options.setMailTempFile(tmpl);
        publish();
        EXPECT_EQ(mailAdministrator("x"), 0);
        EXPECT_NE(errorLog().find("Error [M00322 - Job -1 - X00478:mailit]"), std::string::npos);
        EXPECT_NE(errorLog().find("   - Failed to write temporary file (" + tmpl + ".XXXXXX) for mail message\n"),
                  std::string::npos)
            << errorLog();
    }
    EXPECT_EQ(recorded("args"), "");
}

// Sending is skipped both when error mail is off and when the recipient is empty. Each setting is
// published on its own, and neither one runs the script or leaves a file in tmp/.
TEST_F(AdminMailTest, OffOrNoRecipientSendsNothing) {
    options.setMailTransport(2);
    options.setEmailErrorsEnabled(false);
    publish();
    EXPECT_EQ(mailAdministrator("x"), 0);
    options.setEmailErrorsEnabled(true);
    options.setErrMessageEmailTo("");
    publish();
    EXPECT_EQ(mailAdministrator("x"), 0);
    EXPECT_EQ(recorded("args"), "");
    EXPECT_TRUE(tmpIsEmpty());
}

// A message of kind 6 is mailed through the published pipe transport; maskTimes replaces the
// timestamp so that the header line can be compared exactly.
TEST_F(AdminMailTest, ReporterMailsKindsThatAskForIt) {
    options.setMailTransport(2);
    publish();
    CErrorReporter r;
    r.report(42, 17, 98, "bv_memlock", "prog<x>", "7");  // kind 6: mail, not on the page
    // The mail carries the text as it is; the error log escapes it.
    const std::string mail = maskTimes(recorded("stdin"));
    EXPECT_EQ(mail, expectedMailFile("Error [M0  42 - Job 17 - X  98:bv_memlock] - <time>\n\n"
                                     "Cannot spawn 'prog<x>' - error code '7'\n\n"));
    EXPECT_NE(errorLog().find("   - Cannot spawn 'prog&lt;x&gt;' - error code '7'\n"), std::string::npos);
}

// The mail program inherits no descriptor of the request: standard input,
// output and error are /dev/null, and an inheritable descriptor of the
// caller is closed.
TEST_F(AdminMailTest, MailProgramSeesNoDescriptorOfTheRequest) {
    // Without O_CLOEXEC this descriptor survives exec, so only an explicit close by the launcher
    // keeps it from the probe, which looks for this exact number under /proc.
    int leak = open(dir.file("tmp").c_str(), O_RDONLY);  // inheritable on purpose
    // At least 3, so it cannot be confused with standard input, output or error.
    ASSERT_GE(leak, 3);
    const std::string probe = dir.file("bin/probe");
    writeFile(probe,
              "#!/bin/sh\n"
              "out=\"$(dirname \"$0\")/../record\"\n"
              "a=$(readlink /proc/$$/fd/0) b=$(readlink /proc/$$/fd/1) c=$(readlink /proc/$$/fd/2)\n"
              "printf '%s\\n%s\\n%s\\n' \"$a\" \"$b\" \"$c\" > \"$out.fds\"\n"
              "if [ -e /proc/$$/fd/" + std::to_string(leak) + " ]; then echo leaked >> \"$out.fds\"; fi\n");
    chmod(probe.c_str(), 0755);
    options.setMailTransport(3);
    options.setSendmailPath(shellQuoted(probe));
    publish();
    EXPECT_EQ(mailAdministrator("x"), 1);
    close(leak);
    // All three standard descriptors must read /dev/null, and no "leaked" line may follow.
    EXPECT_EQ(recorded("fds"), "/dev/null\n/dev/null\n/dev/null\n");
}

// Fields of /proc/<pid>/stat after the command name: the session and the
// controlling terminal.
struct ProcessStat {
    // A value of -1 marks a field that was not parsed.
    long pid = -1, parent = -1, session = -1, terminal = -1;
};
// The command name sits in parentheses and may itself hold spaces or ')', so scanning starts after
// the last ')'. The fields there are state, parent, process group, session and terminal, and the
// pid is read from the start of the text. If fewer than five fields scan, pid becomes -1, which
// the test's ASSERT_GT rejects.
ProcessStat parseStat(const std::string& text) {
    ProcessStat st;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return st;
    st.pid = std::atol(text.c_str());
    char state = 0;
    long group = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld %ld %ld %ld", &state, &st.parent, &group, &st.session,
                    &st.terminal) != 5)
        st.pid = -1;
    return st;
}

// Started from a run that has a terminal (an administrator's shell), the
// mail program gets a session of its own without any controlling terminal,
// so it can neither type into that terminal nor be stopped with its
// session, and of the caller's environment only the locale.
TEST_F(AdminMailTest, MailProgramRunsInASessionOfItsOwnWithAPlainEnvironment) {
    const std::string probe = dir.file("bin/probe");
    writeFile(probe,
              "#!/bin/sh\n"
              "out=\"$(dirname \"$0\")/../record\"\n"
              "cat /proc/$$/stat > \"$out.stat\"\n"
              "cat /proc/$PPID/stat > \"$out.leader\"\n"
              "env | sort > \"$out.env\"\n");
    chmod(probe.c_str(), 0755);
    const std::string caller = dir.file("record.caller");
    int master = -1;
    // forkpty puts the child in a new session with the pseudo-terminal as its controlling
    // terminal, as an administrator's shell would have.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0) << std::strerror(errno);
    // The child exits 0 only when both its stat record and runMailCommand succeed; _exit skips the
    // exit handlers that the forked copy inherited.
    if (pid == 0) {
        // The administrator's shell: a terminal, a secret and a locale.
        ::setenv("ROOT_SECRET", "hunter2", 1);
        ::setenv("LANG", "C.UTF-8", 1);
        ::setenv("LC_TIME", "C", 1);
        ::setenv("LC_MESSAGES", "C", 1);
        // What ssh forwards from a client that sends LC_* (not a locale name).
        ::setenv("LC_SECRET_TOKEN", "hunter3", 1);
        ::setenv("LC_", "x", 1);
        ::setenv("PATH", "/tmp/evil:/usr/bin:/bin", 1);
        // Recorded before the call, so the parent can compare the probe's session and terminal
        // with the caller's.
        const std::string self = readOrEmpty("/proc/self/stat");
        const int fd = ::open(caller.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const bool wrote = fd >= 0 && ::write(fd, self.data(), self.size()) == static_cast<ssize_t>(self.size());
        ::_exit(wrote && admin_mail::runMailCommand(shellQuoted(probe)) == 0 ? 0 : 1);
    }
    // The terminal's output is read until the child is gone, so that it
    // never blocks on a full terminal.
    char buffer[256];
    // Ends once read returns 0 or less, which happens after every holder of the terminal has
    // closed it.
    while (::read(master, buffer, sizeof buffer) > 0) {
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // An unparsed record leaves pid at -1, which the assertions below reject.
    const ProcessStat shell = parseStat(readOrEmpty(caller));
    const ProcessStat mail = parseStat(recorded("stat"));
    // The shell that runs the command line, started by the caller.
    const ProcessStat leader = parseStat(recorded("leader"));
    ASSERT_GT(shell.pid, 0);
    ASSERT_GT(mail.pid, 0);
    // The probe's parent must be a child of the caller, which ties the three records together.
    ASSERT_EQ(leader.parent, shell.pid);
    EXPECT_NE(shell.terminal, 0) << "the caller has a terminal";
    EXPECT_EQ(leader.terminal, 0);
    EXPECT_EQ(mail.terminal, 0);
    // The shell that runs the command leads a session of its own, and the probe belongs to that
    // session.
    EXPECT_EQ(leader.session, leader.pid);
    EXPECT_EQ(mail.session, leader.pid);
    // sh adds PWD (and SHLVL) of its own.
    std::string environment;
    // Only the locale variables that name a locale category survive, with PATH replaced by a fixed
    // list; the other variables of the caller, including names that merely start with LC_, must be
    // dropped.
    for (const std::string& line : {std::string("LANG=C.UTF-8"), std::string("LC_MESSAGES=C"), std::string("LC_TIME=C"),
                                    std::string("PATH=/usr/sbin:/usr/bin:/sbin:/bin")})
        environment += line + "\n";
    std::string seen;
    std::istringstream lines(recorded("env"));
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("PWD=") && !line.starts_with("SHLVL=") && !line.starts_with("_=")) seen += line + "\n";
    EXPECT_EQ(seen, environment);
}

// A display name of 302 characters comes out as its first 254 characters, and an empty name leaves
// the From line as the bare address. shellQuote ends the quote at an apostrophe, writes it escaped
// and opens the quote again.
TEST(AdminMailText, FromLineAndQuoting) {
    reporter_platform::MailSettings s;
    s.emailFromUser = "me@x";
    s.emailFromTextName = std::string(300, 'n') + "<>";
    std::string content = admin_mail::mailFileContent(s, "D", "a@x", "S", "T");
    EXPECT_EQ(content, "To: D <a@x>\nSubject: S\nFrom: " + std::string(254, 'n') + " <me@x>\nT\n.\n");
    s.emailFromTextName.clear();
    EXPECT_EQ(admin_mail::mailFileContent(s, "D", "a@x", "S", "T"), "To: D <a@x>\nSubject: S\nFrom: me@x\nT\n.\n");
    EXPECT_EQ(admin_mail::shellQuote("a'b c"), "'a'\\''b c'");
}

}  // namespace
