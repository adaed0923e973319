// Session files under failure, through the real bv-seqfetch: a full file
// system, a missing sessions/ folder, a command-line session file left empty
// by an older release, and a broken security options file. Every failure
// names its cause with the path as configured, and nothing half-written
// stays behind for later requests.
#include <gtest/gtest.h>
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/seqfetch_fixture.h"
#include "support/database_writer.h"
#include "support/http_test_server.h"
#include "support/scoped_environment.h"
#include "security/bv_security_constants.h"
#include "security/bv_session.h"
#include "support/session_files.h"

namespace {

using seqfetch_e2e::Installation;
using seqfetch_e2e::kHeader;
using tarvex_test::RunResult;

const std::string kSequence = "MKVLAAGIVGLLLAHHHRKDEC";
const std::string kFound = std::string(kHeader) + "*" + kSequence + "\n>P12345 Alpha protein\n";

// One amino-acid database read from its files, security on.
class SecuredInstallation {
public:
    SecuredInstallation() {
        tarvex_test::DatabaseWriter protein("SwissProt", inst.install().file("sequence/SwissProt"));
        protein.setFasta(">P12345 Alpha protein\n" + kSequence + "\n").setParseRule(1);
        EXPECT_TRUE(protein.write()) << protein.error();
        protein.fillControlEntry(inst.control(), 0, false);
        inst.writeControlFile();
        inst.securityOn();
    }

    RunResult lookUp() { return inst.commandLine({"SwissProt", "P12345", "seq"}); }
    std::string sessions() { return inst.install().sessionsDir(); }
    std::string commandLineFile() { return sessions() + "/con_consoleaccessx"; }
    std::vector<std::string> sessionFiles() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(sessions()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    Installation inst;
};

void expectRefused(const RunResult& r, const std::string& cause, const std::string& root) {
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitStatus, 186) << r.standardOutput << r.standardError;
    EXPECT_NE(r.standardOutput.find("[M00440]"), std::string::npos) << r.standardOutput;
    EXPECT_NE(r.standardOutput.find(cause), std::string::npos) << r.standardOutput;
    EXPECT_EQ(r.standardOutput.find(root), std::string::npos) << "server path shown: " << r.standardOutput;
}

// A small tmpfs over sessions/, seen only by this test process and the
// programs it starts; unmounted when the object goes.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& folder) : folder_(folder) {
        mounted_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tarvex-test", folder.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

    // Writes a file until the file system has no room left.
    void fill(const std::string& path) {
        std::ofstream out(path, std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 1000 && out; ++i) out.write(block.data(), block.size()), out.flush();
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

TEST(SessionFiles, FullFileSystemLeavesNoEmptySessionFile) {
    SecuredInstallation s;
    SmallFileSystem fs(s.sessions());
    if (!fs.mounted()) GTEST_SKIP() << "this test may not mount a file system";
    fs.fill(s.sessions() + "/filler");

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        expectRefused(s.lookUp(),
                      "Can't save the session file con_consoleaccessx. ../sessions/con_consoleaccessx: No space left "
                      "on device",
                      s.inst.install().root());
        EXPECT_EQ(s.sessionFiles(), std::vector<std::string>{"filler"});
    }

    std::filesystem::remove(s.sessions() + "/filler");
    RunResult r = s.lookUp();
    EXPECT_EQ(r.exitStatus, 0) << r.standardOutput;
    EXPECT_EQ(r.standardOutput, kFound);
    EXPECT_NE(s.inst.install().read("sessions/con_consoleaccessx").find("<bvs:userID>3</bvs:userID>"),
              std::string::npos);
    EXPECT_EQ(s.lookUp().standardOutput, kFound);
}

TEST(SessionFiles, BrokenCommandLineSessionFileIsWrittenAnew) {
    for (const char* content : {"", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\r\n<bvs:secu"}) {
        SCOPED_TRACE(content);
        SecuredInstallation s;
        tarvex_test::writeFile(s.commandLineFile(), content);
        RunResult r = s.lookUp();
        EXPECT_EQ(r.exitStatus, 0) << r.standardOutput;
        EXPECT_EQ(r.standardOutput, kFound);
        EXPECT_NE(s.inst.install().read("sessions/con_consoleaccessx").find("<bvs:userName>Commandline</bvs:userName>"),
                  std::string::npos);
        EXPECT_EQ(s.sessionFiles(), std::vector<std::string>{"con_consoleaccessx"});
    }
}

// A session nested 200,000 deep (inside the size cap, which leaves room for
// some 600,000 levels) kept the XML module busy for minutes on every run:
// it is damaged before any parser reads it. Root's command-line session is
// then written anew, as any damaged one is, and a web session is refused as
// a damaged one is.
TEST(SessionFiles, ASessionNestedTooDeepIsDamagedBeforeItIsParsed) {
    std::string deep = "<bvs:session_data>";
    for (int i = 0; i < 200000; ++i) deep += "<bvs:a>";
    for (int i = 0; i < 200000; ++i) deep += "</bvs:a>";
    deep += "</bvs:session_data>";
    const std::string deepSession = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\r\n"
                                    "<bvs:security_session xmlns:bvs=\"" +
                                    brenvik::securityNamespaceURI() + "\">" + deep + "</bvs:security_session>\r\n";
    {
        SecuredInstallation s;
        tarvex_test::writeFile(s.commandLineFile(), deepSession);
        const RunResult r = s.lookUp();
        EXPECT_EQ(r.exitStatus, 0) << r.standardOutput;
        EXPECT_EQ(r.standardOutput, kFound);
        EXPECT_NE(s.inst.install().read("sessions/con_consoleaccessx").find("<bvs:userName>Commandline</bvs:userName>"),
                  std::string::npos);
    }
    {
        SecuredInstallation s;
        const std::string granting =
            tarvex_test::sessionFileXml(tarvex_test::userSession(7, {{10, 10, {"SwissProt"}}}));
        tarvex_test::writeFile(s.sessions() + "/cut", granting.substr(0, granting.size() / 2));
        tarvex_test::writeFile(s.sessions() + "/deep", deepSession);
        const RunResult cut = s.inst.get("SwissProt+P12345+seq+--sessionID+cut");
        const RunResult r = s.inst.get("SwissProt+P12345+seq+--sessionID+deep");
        expectRefused(cut, "XML library failure with error: ../sessions/cut: line ", s.inst.install().root());
        expectRefused(r, "XML library failure with error: ../sessions/deep: line 2, col ", s.inst.install().root());
        EXPECT_NE(r.standardOutput.find(" - Elements nested deeper than "), std::string::npos) << r.standardOutput;
        EXPECT_EQ(r.standardOutput.find(kSequence), std::string::npos) << r.standardOutput;
        EXPECT_EQ(tarvex_test::readFile(s.sessions() + "/deep"), deepSession) << "a web session is never rewritten";
    }
}

// A DOCTYPE in a session or in the options file is refused where it stands,
// before any entity of it is expanded (a session whose entity of 64 KiB was
// used 900 times granted its look-up after holding 57 MB of user name), and
// a FIFO planted in place of the schema is refused, named as what it is,
// instead of keeping every request waiting on it; a missing schema is named
// as missing, not as a security file it does not allow. The schema's own
// errors name it by the path as configured, not by the server's.
TEST(SessionFiles, ADoctypeOrAFifoInPlaceOfTheSchemaIsRefused) {
    const std::string granting =
        tarvex_test::sessionFileXml(tarvex_test::userSession(7, {{10, 10, {"SwissProt"}}}));
    std::string uses;
    for (int i = 0; i < 900; ++i) uses += "&a;";
    const std::string doctype =
        "\r\n<!DOCTYPE bvs:security_session [<!ENTITY a \"" + std::string(64 << 10, 'a') + "\">]>";
    std::string expanding = granting;
    expanding.insert(expanding.find("?>") + 2, doctype);
    expanding.insert(expanding.find("<bvs:userName>") + 14, uses);
    const struct {
        const char* what;
        std::function<void(SecuredInstallation&)> plant;
        const char* cause;
    } cases[] = {
        {"a session with a DOCTYPE",
         [&](SecuredInstallation& s) { tarvex_test::writeFile(s.sessions() + "/alice", expanding); },
         "XML library failure with error: ../sessions/alice: line 2, col "},
        {"the options file with a DOCTYPE",
         [](SecuredInstallation& s) {
             std::string options = s.inst.install().read("config/security_options.xml");
             options.insert(options.find("?>") + 2, "\r\n<!DOCTYPE bvs:security_options>");
             s.inst.install().write("config/security_options.xml", options);
         },
         "Failed to load the main security configuration files. XML library failure with error: "
         "../config/security_options.xml: line 2, col "},
        {"a FIFO in place of the schema",
         [](SecuredInstallation& s) {
             const std::string schema = s.inst.install().file("config/tarvex_security_1_0.xsd");
             std::filesystem::remove(schema);
             ASSERT_EQ(::mkfifo(schema.c_str(), 0600), 0);
         },
         "Failed to load the main security configuration files. XML library failure with error: "
         "../config/tarvex_security_1_0.xsd: Not a regular file"},
        {"no schema",
         [](SecuredInstallation& s) {
             std::filesystem::remove(s.inst.install().file("config/tarvex_security_1_0.xsd"));
         },
         "Failed to load the main security configuration files. XML library failure with error: "
         "../config/tarvex_security_1_0.xsd: No such file or directory"},
        {"a schema naming a type it lacks",
         [](SecuredInstallation& s) {
             std::string schema = s.inst.install().read("config/tarvex_security_1_0.xsd");
             schema.insert(schema.find("<xs:attributeGroup"), "<xs:element name=\"zz\" type=\"bvs:missing\"/>");
             s.inst.install().write("config/tarvex_security_1_0.xsd", schema);
         },
         "Failed to load the main security configuration files. XML library failure with error: "
         "../config/tarvex_security_1_0.xsd: line "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SecuredInstallation s;
        tarvex_test::writeFile(s.sessions() + "/alice", granting);
        c.plant(s);
        const RunResult r = s.inst.get("SwissProt+P12345+seq+--sessionID+alice");
        expectRefused(r, c.cause, s.inst.install().root());
        EXPECT_EQ(r.standardOutput.find(kSequence), std::string::npos) << r.standardOutput;
    }
}

TEST(SessionFiles, MissingSessionsFolderIsNamed) {
    SecuredInstallation s;
    std::filesystem::remove_all(s.sessions());
    const std::string root = s.inst.install().root();
    // A given session (command line and GET), then the command-line session
    // that cannot be created.
    auto [cmd, get] = s.inst.both({"SwissProt", "P12345", "seq", "--sessionID", "alice"});
    for (const RunResult* r : {&cmd, &get})
        expectRefused(*r, "Can't find the session file requested. ../sessions/: No such file or directory", root);
    expectRefused(s.lookUp(),
                  "Can't save the session file con_consoleaccessx. ../sessions/con_consoleaccessx: No such file or "
                  "directory",
                  root);
    EXPECT_FALSE(std::filesystem::exists(s.sessions()));
}

TEST(SessionFiles, BrokenSecurityOptionsReachTheLogs) {
    SecuredInstallation s;
    s.inst.install().write("config/security_options.xml", "<bvs:security_options><unclosed>");
    for (const RunResult& r : {s.lookUp(), s.inst.get("SwissProt+P12345+seq")}) {
        expectRefused(r, "Failed to load the main security configuration files. XML library failure with error: "
                         "../config/security_options.xml: line 1",
                      s.inst.install().root());
        EXPECT_EQ(r.standardOutput.find("attempt has been made to save"), std::string::npos) << r.standardOutput;
    }
    const std::string errorLog = s.inst.install().read("logs/errorlog.txt");
    EXPECT_NE(errorLog.find("../config/security_options.xml: line 1"), std::string::npos) << errorLog;
    const std::string securityLog = s.inst.install().read("logs/security.log");
    EXPECT_NE(securityLog.find(",2049,1,"), std::string::npos) << securityLog;
    EXPECT_NE(securityLog.find(",4108,2,"), std::string::npos) << securityLog;
    EXPECT_TRUE(s.sessionFiles().empty());
}

// A user of the application server: the programs ask it, through the HTTP
// module, whether the user is still logged in. The text the module's client
// read, or its failure, reaches the program's security log as it does from
// within one process, though the programs and the module each carry a C++
// runtime of their own; the user is refused either way.
TEST(SessionFiles, TheApplicationServersAnswerAndFailureCrossTheHttpModule) {
    tarvex_test::ScopedEnvironment noProxy("no_proxy", std::string("*"));
    tarvex_test::HttpTestServer server([](const tarvex_test::HttpRequest&) {
        return tarvex_test::httpReply(200, "OK", "<html><div class=error>Logged out elsewhere</div></html>");
    });
    tarvex_test::HeldPort refused(tarvex_test::HeldPort::State::refusing);
    struct Case {
        const char* name;
        std::string url;
        std::string logged;
    } cases[] = {
        {"answered", server.baseUrl() + "/vostrel",
         ",4377,1,\"conn@host_7\",30,\"Vostrel connection id has probably timed out. Error return is: Logged out "
         "elsewhere\""},
        {"refused", "http://127.0.0.1:" + std::to_string(refused.port()) + "/vostrel",
         ",4373,2,\"conn@host_7\",30,\"Failed to contact Vostrel server."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecuredInstallation s;
        tarvex_test::SecurityOptionsSpec options;
        options.appServerURL = c.url;
        tarvex_test::writeSecurityOptions(s.inst.install().configDir(), options);
        tarvex_test::SessionFileSpec session = tarvex_test::userSession(30, {{10, 10, {"SwissProt"}}});
        for (auto& param : session.params)
            if (param.first == "userType") param.second = "2";
        tarvex_test::writeSessionFile(s.sessions(), "conn@host_7", session);

        const RunResult r = s.inst.commandLine({"SwissProt", "P12345", "seq", "--sessionID", "conn@host_7"});
        expectRefused(r, "Session has timed out", s.inst.install().root());
        const std::string log = s.inst.install().read("logs/security.log");
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_EQ(server.requests().size(), 1u);
}

// A command-line run killed while it writes its session: the file-size limit
// stops the writer between the temporary's creation and its rename. The
// temporary it leaves, even made complete, is no session anyone can use.
TEST(SessionFiles, AKilledSessionWriteLeavesNoUsableSession) {
    SecuredInstallation s;
    const RunResult whole = s.lookUp();
    ASSERT_EQ(whole.standardOutput, kFound);
    const std::string complete = s.inst.install().read("sessions/con_consoleaccessx");
    constexpr rlim_t kLimit = 512;
    ASSERT_GT(complete.size(), kLimit) << "the limit must fall inside the session's write";
    std::filesystem::remove(s.commandLineFile());

    // The child inherits the limit; this process has it only for the start.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = kLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const RunResult killed = s.lookUp();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_EQ(killed.signal, SIGXFSZ) << killed.standardOutput << killed.standardError;
    const std::vector<std::string> left = s.sessionFiles();
    ASSERT_EQ(left.size(), 1u);
    const std::string leftover = left[0];
    EXPECT_EQ(leftover.rfind("con_consoleaccessx", 0), 0u) << leftover;

    // As if killed after the last byte: a whole session with every right.
    tarvex_test::writeFile(s.sessions() + "/" + leftover, complete);
    EXPECT_FALSE(brenvik::bv_session::isSafeSessionID(leftover)) << leftover;
    // Answered as a session that does not exist.
    auto [missingCmd, missingGet] = s.inst.both({"SwissProt", "P12345", "seq", "--sessionID", "nosuchsession"});
    auto [cmd, get] = s.inst.both({"SwissProt", "P12345", "seq", "--sessionID", leftover});
    EXPECT_EQ(cmd.standardOutput, missingCmd.standardOutput);
    EXPECT_EQ(cmd.exitStatus, missingCmd.exitStatus);
    EXPECT_EQ(get.standardOutput, missingGet.standardOutput);
    EXPECT_EQ(get.standardOutput.find(kSequence), std::string::npos) << get.standardOutput;
}

// Whoever can write sessions/ may plant a link to a session file with every
// right (or to any file): a named session is a file that cannot be opened,
// the command-line session is written anew, and the file the link names is
// neither read nor touched nor replaced.
TEST(SessionFiles, ALinkInPlaceOfASessionFileIsRefused) {
    SecuredInstallation s;
    ASSERT_EQ(s.lookUp().standardOutput, kFound);
    const std::string kept = s.inst.install().file("kept-session");
    std::filesystem::rename(s.commandLineFile(), kept);
    const std::string complete = tarvex_test::readFile(kept);
    const std::time_t old = std::time(nullptr) - 7200;
    tarvex_test::setModificationTime(kept, old);
    const std::string root = s.inst.install().root();
    const std::string linkRefused = ": A symbolic link where the programs keep a file of their own (put the file itself there)";

    ASSERT_EQ(::symlink(kept.c_str(), (s.sessions() + "/linked").c_str()), 0);
    auto [cmd, get] = s.inst.both({"SwissProt", "P12345", "seq", "--sessionID", "linked"});
    for (const RunResult* r : {&cmd, &get}) {
        expectRefused(*r, "../sessions/linked" + linkRefused, root);
        EXPECT_EQ(r->standardOutput.find(kSequence), std::string::npos) << r->standardOutput;
    }

    // The command-line run replaces a link in place of its own session by a
    // file of its own.
    ASSERT_EQ(::symlink(kept.c_str(), s.commandLineFile().c_str()), 0);
    EXPECT_EQ(s.lookUp().standardOutput, kFound);
    EXPECT_FALSE(std::filesystem::is_symlink(s.commandLineFile()));

    EXPECT_EQ(tarvex_test::readFile(kept), complete);
    struct stat st;
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, old);
}

// Whoever can write sessions/ must not lock the administrator's command line
// out: whatever stands in place of the command-line session file is
// replaced by a fresh file renamed into place; a folder (no file can be
// renamed over it) is moved aside with what it holds, neither removed nor
// searched.
TEST(SessionFiles, WhateverStandsInPlaceOfTheCommandLineSessionIsReplaced) {
    tarvex_test::SystemUser web;
    std::string why;
    if (!tarvex_test::systemUser("www-data", web, why)) GTEST_SKIP() << why;
    for (const char* planted : {"FIFO", "socket", "empty folder", "folder with a file"}) {
        SCOPED_TRACE(planted);
        SecuredInstallation s;
        const std::string place = s.commandLineFile();
        const std::string kind = planted;
        if (kind == "FIFO") {
            ASSERT_EQ(::mkfifo(place.c_str(), 0666), 0);
        }
        if (kind == "socket") {
            ASSERT_EQ(::mknod(place.c_str(), S_IFSOCK | 0666, 0), 0);
        }
        if (kind.find("folder") != std::string::npos) {
            ASSERT_TRUE(std::filesystem::create_directory(place));
        }
        if (kind == "folder with a file") tarvex_test::writeFile(place + "/inside", "kept\n");
        ASSERT_EQ(::lchown(place.c_str(), static_cast<uid_t>(web.uid), static_cast<gid_t>(web.gid)), 0);

        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            RunResult r = s.lookUp();
            EXPECT_EQ(r.exitStatus, 0) << r.standardOutput;
            EXPECT_EQ(r.standardOutput, kFound);
        }
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(place)));
        EXPECT_NE(s.inst.install().read("sessions/con_consoleaccessx").find("<bvs:userName>Commandline</bvs:userName>"),
                  std::string::npos);
        std::vector<std::string> names = s.sessionFiles();
        std::sort(names.begin(), names.end());
        if (kind.find("folder") == std::string::npos) {
            EXPECT_EQ(names, std::vector<std::string>{"con_consoleaccessx"});
            continue;
        }
        ASSERT_EQ(names.size(), 2u);
        const std::string aside = names[1];
        EXPECT_EQ(aside.rfind("con_consoleaccessx\\folder", 0), 0u) << aside;
        EXPECT_FALSE(brenvik::bv_session::isSafeSessionID(aside));
        if (kind == "folder with a file") {
            EXPECT_EQ(tarvex_test::readFile(s.sessions() + "/" + aside + "/inside"), "kept\n");
        }
    }
}

// A session file far larger than any real one is refused before it is read,
// and one holding a NUL byte is no document, for whatever followed it:
// the request is refused as for a file that cannot be read, named with its
// reason, on the command line (root) and through the web server (www-data).
TEST(SessionFiles, AnOversizedSessionOrOneWithANulIsInvalid) {
    tarvex_test::SystemUser web;
    std::string why;
    if (!tarvex_test::systemUser("www-data", web, why)) GTEST_SKIP() << why;
    const std::string granting =
        tarvex_test::sessionFileXml(tarvex_test::userSession(7, {{10, 10, {"SwissProt"}}}));
    struct Case {
        const char* name;
        std::string content;
        off_t sparseSize;  // the file's size, made with a hole; 0: as written
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"granting session", granting, 0, nullptr},
        {"padded to 5 MiB", granting + std::string(std::size_t{5} << 20, '\n'), 0, "File too large"},
        {"sparse 10 GB", granting, off_t{10} << 30, "File too large"},
        {"NUL and junk after it", granting + std::string("\0junk<x>", 9), 0, "File contains a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecuredInstallation s;
        s.inst.runAs(web);
        const std::string path = s.sessions() + "/alice";
        tarvex_test::writeFile(path, c.content);
        if (c.sparseSize > 0) {
            ASSERT_EQ(::truncate(path.c_str(), c.sparseSize), 0);
        }
        ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(web.uid), static_cast<gid_t>(web.gid)), 0);
        const std::vector<std::string> arguments = {"SwissProt", "P12345", "seq", "--sessionID", "alice"};

        tarvex_test::RunRequest asRoot;
        asRoot.program = tarvex_test::programPath("bv-seqfetch");
        asRoot.arguments = arguments;
        asRoot.workingFolder = s.inst.install().cgiDir();
        // The web server's run first: it creates the job-number file as it
        // would on a server, where root's runs then use it.
        const RunResult get = s.inst.get("SwissProt+P12345+seq+--sessionID+alice");
        const RunResult cmd = tarvex_test::runProgram(asRoot);
        for (const RunResult* r : {&cmd, &get}) {
            if (c.reason == nullptr) {
                EXPECT_EQ(r->standardOutput, kFound);
                continue;
            }
            expectRefused(*r, "../sessions/alice: " + std::string(c.reason), s.inst.install().root());
            EXPECT_EQ(r->standardOutput.find(kSequence), std::string::npos) << r->standardOutput;
        }
    }
}

// The schema is read for validation as the XML module reads it, by root as
// by the web server's user: in an installation of root's alone a schema
// that belongs to another user (in root's config/) validates as before, and
// one the run's user may not read is named so on both roads.
TEST(SessionFiles, TheSchemaIsReadAlikeByRootAndByTheWebServer) {
    tarvex_test::SystemUser web, nobody;
    std::string why;
    if (!tarvex_test::systemUser("www-data", web, why) || !tarvex_test::systemUser("nobody", nobody, why))
        GTEST_SKIP() << why;
    const std::string granting =
        tarvex_test::sessionFileXml(tarvex_test::userSession(7, {{10, 10, {"SwissProt"}}}));
    const struct {
        const char* what;
        bool webServers;  // the web server's installation, else root's alone
        bool othersSchema;  // the schema belongs to nobody, else is root's and 0600
        const char* refusal;  // nullptr: the look-up answers
    } cases[] = {
        {"root's installation, a schema of another user's", false, true, nullptr},
        {"the web server's installation, a schema of another user's", true, true, nullptr},
        {"the web server's installation, a schema it may not read", true, false,
         "Failed to load the main security configuration files. XML library failure with error: "
         "../config/tarvex_security_1_0.xsd: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SecuredInstallation s;
        if (c.webServers) s.inst.runAs(web);
        const std::string schema = s.inst.install().file("config/tarvex_security_1_0.xsd");
        if (c.othersSchema) {
            ASSERT_EQ(::chown(schema.c_str(), static_cast<uid_t>(nobody.uid), static_cast<gid_t>(nobody.gid)), 0);
        } else {
            ASSERT_EQ(::chmod(schema.c_str(), 0600), 0);
        }
        const std::string path = s.sessions() + "/alice";
        tarvex_test::writeFile(path, granting);
        if (c.webServers) {
            ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(web.uid), static_cast<gid_t>(web.gid)), 0);
        }
        tarvex_test::RunRequest asRoot;
        asRoot.program = tarvex_test::programPath("bv-seqfetch");
        asRoot.arguments = {"SwissProt", "P12345", "seq", "--sessionID", "alice"};
        asRoot.workingFolder = s.inst.install().cgiDir();
        const RunResult get = s.inst.get("SwissProt+P12345+seq+--sessionID+alice");
        const RunResult cmd = tarvex_test::runProgram(asRoot);
        for (const RunResult* r : {&cmd, &get}) {
            if (c.refusal == nullptr)
                EXPECT_EQ(r->standardOutput, kFound) << r->standardError;
            else
                expectRefused(*r, c.refusal, s.inst.install().root());
        }
    }
}

// The GET road decodes "%00" like any byte: a session ID that holds one is
// refused as the cookie road refuses it, not cut short to the session
// before the NUL; so is the POST road's.
TEST(SessionFiles, ANulInTheSessionIdIsRefusedOnEveryRoad) {
    SecuredInstallation s;
    tarvex_test::writeSessionFile(s.sessions(), "good", tarvex_test::userSession(7, {{10, 10, {"SwissProt"}}}));
    ASSERT_EQ(s.inst.get("SwissProt+P12345+seq+--sessionID+good").standardOutput, kFound);
    const RunResult missing = s.inst.get("SwissProt+P12345+seq+--sessionID+nosuchsession");
    const RunResult withNul = s.inst.get("SwissProt+P12345+seq+--sessionID+good%00junk");
    EXPECT_EQ(withNul.standardOutput, missing.standardOutput);
    EXPECT_EQ(withNul.exitStatus, missing.exitStatus);

    auto post = [&](const std::string& id) {
        auto part = [](const std::string& name, const std::string& value) {
            return "--XX\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        };
        return s.inst.post(part("DB", "SwissProt") + part("ACCESSION", "\"P12345\"") + part("SESSIONID", id) +
                           "--XX--\r\n");
    };
    // The job number aside, which each request takes anew.
    auto answer = [&](const std::string& id) {
        return std::regex_replace(post(id).standardOutput, std::regex("jobid=\"[0-9]+\""), "jobid");
    };
    const std::string postGood = answer("good");
    ASSERT_EQ(postGood.find("<bvsq:all_errors>"), std::string::npos) << postGood;
    // Refused, as the body then holds a NUL.
    EXPECT_NE(answer(std::string("good\0junk", 9)).find("<bvsq:all_errors>"), std::string::npos);
}

}  // namespace
