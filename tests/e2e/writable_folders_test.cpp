// Files the programs write in the server's writable folders (data/, logs/,
// taxonomy/), through the real programs run as the test's user: a link
// planted in place of such a file is refused, never followed, and the
// request goes on as for any file that cannot be opened; new logs and caches
// get the configured group's access (and a group that cannot be given is
// said on standard error); an error log that cannot be opened says why on
// standard error. The boundary: a run as root works as the web server's
// user, so nothing that user plants leads it elsewhere, while what
// administrators do (backups by hard links, links to files kept elsewhere,
// restored files) keeps working; only regular files are opened.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/seqfetch_fixture.h"
#include "e2e/taxfetch_fixture.h"
#include "common/log_fixture.h"
#include "common/mmapfile_marker.h"
#include "support/database_writer.h"
#include "support/fake_monitor.h"
#include "support/results_head.h"
#include "support/session_files.h"

namespace {

using tarvex_test::RunResult;

const std::string kSequence = "MKVLAAGIVGLLLAHHHRKDEC";
const std::string kFound = std::string(seqfetch_e2e::kHeader) + "*" + kSequence + "\n>P12345 Alpha protein\n";
const char* const kVictimText = "precious\n";
const std::string kNotRegular = "Not a regular file";
const std::string kLinkRefused = "A symbolic link where the programs keep a file of their own (put the file itself there)";
// Messages name a relative file from the working folder (cgi/) it was
// resolved from; the cases below name it as configured.
std::string asConfigured(std::string text, const std::string& cgi) {
    const std::string from = std::filesystem::canonical(cgi).string() + "/";
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) text.erase(at, from.size());
    return text;
}

// New files get 0666 under the umask: with 022 only the group grant makes
// them group-writable.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

private:
    mode_t saved_;
};

mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// One amino-acid database and a file outside the writable folders that an
// attacker would like the programs to write.
class Site {
public:
    // mapped: the database's files are registered mappings, read through them.
    explicit Site(bool mapped = false) {
        tarvex_test::DatabaseWriter protein("SwissProt", inst.install().file("sequence/SwissProt"));
        protein.setFasta(">P12345 Alpha protein\n" + kSequence + "\n").setParseRule(1);
        EXPECT_TRUE(protein.write()) << protein.error();
        protein.fillControlEntry(inst.control(), 0, mapped);
        inst.writeControlFile();
        if (mapped) {
            EXPECT_TRUE(protein.registerMapped(inst.monitor()));
        }
        indexPath = protein.path(0);
        fastaName = protein.fastaName();
        fastaPath = protein.fastaPath();
        folder = protein.folder();
        tarvex_test::writeFile(victim(), kVictimText);
        EXPECT_EQ(::chmod(victim().c_str(), 0600), 0);
    }

    std::string victim() { return inst.install().file("victim"); }
    std::string file(const std::string& relative) { return inst.install().file(relative); }
    // A link in place of relative, to the victim or to a name that does not
    // exist yet.
    void plant(const std::string& relative, bool dangling = false) {
        std::filesystem::remove(file(relative));
        const std::string target = dangling ? file("nowhere") : victim();
        ASSERT_EQ(::symlink(target.c_str(), file(relative).c_str()), 0);
    }
    void expectVictimUntouched() {
        EXPECT_EQ(tarvex_test::readFile(victim()), kVictimText);
        EXPECT_EQ(modeOf(victim()), 0600u);
        EXPECT_FALSE(tarvex_test::pathExists(file("nowhere")));
    }
    RunResult lookUp() { return inst.commandLine({"SwissProt", "P12345", "seq"}); }
    // A relative file as messages name it: from the working folder, cgi/.
    std::string shown(const std::string& relative) {
        return std::filesystem::canonical(file("cgi")).string() + "/../" + relative;
    }
    // What a job-number file that cannot be opened ends a look-up with.
    std::string jobFileRefused(const std::string& reason = kLinkRefused) {
        return std::string(seqfetch_e2e::kHeader) + "The following serious error has occurred:<BR>\n" +
               "Can't open " + shown("data/seqfetch.job") + " for \"writing\". Error " + reason +
               " [M00012]<BR>\nPlease try again later<BR>\n";
    }

    seqfetch_e2e::Installation inst;
    std::string fastaName, fastaPath, folder, indexPath;
};

TEST(PlantedLinks, ALinkInPlaceOfTheJobNumberFileIsAnOpenFailure) {
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
        Site site;
        site.plant("data/seqfetch.job", dangling);
        RunResult r = site.lookUp();
        EXPECT_EQ(r.exitStatus, 13) << r.standardOutput << r.standardError;
        EXPECT_EQ(r.standardOutput, site.jobFileRefused());
        const std::string log = site.inst.install().read("logs/errorlog.txt");
        EXPECT_NE(log.find("Can't open " + site.shown("data/seqfetch.job") + " for \"writing\". Error " + kLinkRefused), std::string::npos)
            << log;
        EXPECT_TRUE(std::filesystem::is_symlink(site.file("data/seqfetch.job")));
        site.expectVictimUntouched();
    }
}

TEST(PlantedLinks, ALinkInPlaceOfTheErrorLogSendsTheEntryToStandardError) {
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
        Site site;
        // The job-number file's open failure is the entry to be logged.
        site.plant("data/seqfetch.job", dangling);
        site.plant("logs/errorlog.txt", dangling);
        RunResult r = site.lookUp();
        EXPECT_EQ(r.standardOutput, site.jobFileRefused());
        EXPECT_EQ(r.standardError.rfind("cannot append to " + site.shown("logs/errorlog.txt") + ": " + kLinkRefused + "\nError [M00012", 0),
                  0u)
            << r.standardError;
        site.expectVictimUntouched();
    }
}

TEST(PlantedLinks, ALinkInPlaceOfTheSecurityLogIsNotFollowed) {
    Site site;
    site.inst.securityOn();
    // A broken options file: its failure goes to the security log.
    site.inst.install().write("config/security_options.xml", "<bvs:security_options><unclosed>");
    site.plant("logs/security.log");
    site.lookUp();
    EXPECT_NE(site.inst.install().read("logs/errorlog.txt").find("../config/security_options.xml: line 1"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_symlink(site.file("logs/security.log")));
    site.expectVictimUntouched();
}

// The control file is written through its mapping only when it is the file
// the monitor registered: a link planted in its place, to a file of the same
// form, is the mapping that is missing, and the file it names is not written.
TEST(PlantedLinks, ALinkInPlaceOfTheControlFileIsNotWrittenThrough) {
    Site site;
    // A live registration carries the file's device and inode.
    site.inst.monitor().stop();
    ASSERT_TRUE(site.inst.monitor().registerControlFile(site.inst.controlFilePath()));
    ASSERT_EQ(site.lookUp().standardOutput, kFound);
    const std::string copy = site.file("control-copy");
    std::filesystem::copy_file(site.inst.controlFilePath(), copy);
    const std::string before = tarvex_test::readFile(copy);
    std::filesystem::rename(site.inst.controlFilePath(), site.file("data/tarvex.control.real"));
    ASSERT_EQ(::symlink(copy.c_str(), site.inst.controlFilePath().c_str()), 0);

    RunResult r = site.lookUp();
    EXPECT_NE(r.standardOutput.find("[M00327]"), std::string::npos) << r.standardOutput;
    EXPECT_EQ(r.standardOutput.find(kSequence), std::string::npos) << r.standardOutput;
    EXPECT_EQ(tarvex_test::readFile(copy), before);
    EXPECT_TRUE(std::filesystem::is_symlink(site.inst.controlFilePath()));
}

// Anything but a file in place of the control file is refused as the file
// it is not, and the page, on the command line and through GET, and the log
// say which file and why, besides the page's "not running"; a POST's XML
// error keeps its text, and its messages carry the reason.
TEST(PlantedFiles, AnythingButAFileInPlaceOfTheControlFileIsNamedWithItsReason) {
    const struct {
        const char* planted;
        std::string reason;
    } cases[] = {
        {"FIFO", kNotRegular},
        {"socket", kNotRegular},
        {"folder", "Is a directory"},
        {"link", kLinkRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.planted);
        Site site;
        const std::string place = site.inst.controlFilePath();
        // A control file of the right form elsewhere, for the link to name.
        std::filesystem::copy_file(place, site.victim(), std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(place);
        const std::string kind = c.planted;
        if (kind == "FIFO") {
            ASSERT_EQ(::mkfifo(place.c_str(), 0666), 0);
        } else if (kind == "socket") {
            ASSERT_EQ(::mknod(place.c_str(), S_IFSOCK | 0666, 0), 0);
        } else if (kind == "folder") {
            ASSERT_TRUE(std::filesystem::create_directory(place));
        } else {
            ASSERT_EQ(::symlink(site.victim().c_str(), place.c_str()), 0);
        }
        // The command line and the log name the file with the folder it was
        // found from; a web client is shown the path as the program built it.
        const std::string named = site.shown("data/tarvex.control") + ". Error " + c.reason;
        const std::string built = "../data/tarvex.control. Error " + c.reason;
        auto page = [](const std::string& file) {
            return std::string(seqfetch_e2e::kHeader) + "Cannot map the control file " + file +
                   "<BR>\nThe following serious error has occurred:<BR>\n"
                   "The bv-watcher daemon/service is not running, please start it. (Sub Cluster 0) "
                   "[M00327]<BR>\nPlease try again later<BR>\n";
        };
        const auto [command, get] = site.inst.both({"SwissProt", "P12345", "seq"});
        EXPECT_EQ(command.exitStatus, 73) << command.standardOutput;
        EXPECT_EQ(command.standardOutput, page(named));
        EXPECT_EQ(get.exitStatus, 73) << get.standardOutput;
        EXPECT_EQ(get.standardOutput, page(built));
        const std::string log = site.inst.install().read("logs/errorlog.txt");
        EXPECT_NE(log.find("Failed to create memory map ** for " + named), std::string::npos) << log;
        EXPECT_EQ(log.find("Cannot map"), std::string::npos) << log;

        const RunResult post = site.inst.post(
            "--XX\r\nContent-Disposition: form-data; name=\"DB\"\r\n\r\nSwissProt\r\n"
            "--XX\r\nContent-Disposition: form-data; name=\"ACCESSION\"\r\n\r\n\"P12345\"\r\n--XX--\r\n");
        EXPECT_EQ(post.exitStatus, 0);
        EXPECT_NE(post.standardOutput.find("<bvsq:error code=\"327\">\n      <bvsq:err_description>Monitor is not "
                                           "running</bvsq:err_description>\n      <bvsq:err_param name=\"messages\">"
                                           "Failed to create memory map ** for " + built +
                                           "; The bv-watcher daemon/service is not running"),
                  std::string::npos)
            << post.standardOutput;
        EXPECT_EQ(post.standardOutput.find(site.shown("")), std::string::npos) << post.standardOutput;
        const std::string afterPost = site.inst.install().read("logs/errorlog.txt");
        EXPECT_NE(afterPost.find("Failed to create memory map ** for " + named, log.size()), std::string::npos)
            << afterPost;
        EXPECT_EQ(post.standardOutput.find("Cannot map"), std::string::npos) << post.standardOutput;
    }
}

TEST(PlantedLinks, FoldersMayBeLinks) {
    // An administrator who wants the logs and data elsewhere links the folder.
    Site site;
    const std::string elsewhere = site.file("elsewhere");
    for (const char* folder : {"data", "logs"}) {
        std::filesystem::rename(site.file(folder), elsewhere + "-" + folder);
        std::filesystem::create_directory_symlink(elsewhere + "-" + folder, site.file(folder));
    }
    // The control file's marker names its real place.
    ASSERT_TRUE(site.inst.monitor().registerControlFile(site.inst.controlFilePath(),
                                                        tarvex_test::FakeMonitor::Owner::PidZero));
    RunResult r = site.lookUp();
    EXPECT_EQ(r.standardOutput, kFound);
    EXPECT_EQ(r.standardError, "");
    EXPECT_EQ(site.inst.install().read("elsewhere-data/seqfetch.job").substr(0, 3), "101");
}

TEST(ErrorLog, OneLineSaysWhyTheLogCannotBeOpened) {
    Site site;
    std::filesystem::create_directory(site.file("logs/errorlog.txt"));
    // A link in place of the job-number file gives an entry to log.
    site.plant("data/seqfetch.job");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        RunResult r = site.lookUp();
        EXPECT_EQ(r.standardOutput, site.jobFileRefused());
        EXPECT_EQ(tarvex_test::maskTimes(r.standardError),
                  "cannot append to " + site.shown("logs/errorlog.txt") + ": Is a directory\n"
                  "Error [M00012 - Job -1 - X01266:bv_job] - <time>\n"
                  "   - Can't open " + site.shown("data/seqfetch.job") + " for \"writing\". Error " + kLinkRefused + "\n\n");
    }
}

TEST(GroupAccess, NewLogsAndCachesAreGroupWritable) {
    Umask mask(022);
    {
        Site site;
        site.plant("data/seqfetch.job");  // an entry for the error log
        site.lookUp();
        EXPECT_EQ(modeOf(site.file("logs/errorlog.txt")), 0664u);
    }
    taxfetch_e2e::Installation inst;
    RunResult r = inst.commandLine({"7", "Proteins", "101"});
    EXPECT_EQ(r.exitStatus, 0) << r.standardOutput;
    for (const char* cache : {"taxonomy/small_names.dmp.cdb", "taxonomy/small_nodes.dmp.cdb"})
        EXPECT_EQ(modeOf(inst.install().file(cache)), 0664u) << cache;
}

TEST(GroupAccess, AMissingGroupIsSaidOnceOnStandardError) {
    Umask mask(022);
    taxfetch_e2e::Installation inst;
    std::string config = inst.install().read("config/tarvex.dat");
    const std::string own = "NTIUserGroup\t" + tarvex_test::ownGroup() + "\n";
    ASSERT_NE(config.find(own), std::string::npos);
    config.replace(config.find(own), own.size(), "NTIUserGroup\ttarvex-no-such-group\n");
    inst.install().write("config/tarvex.dat", config);
    // The first look-up creates the job-number file, both caches and the
    // error log (which records that the caches had to be built).
    RunResult r = inst.commandLine({"7", "Proteins", "101"});
    EXPECT_EQ(r.exitStatus, 0) << r.standardOutput;
    EXPECT_EQ(r.standardError, "cannot give group tarvex-no-such-group (NTIUserGroup) access to " +
                                   inst.install().cgiDir() + "/../data/seqfetch.job: no such group\n");
    for (const char* file : {"data/seqfetch.job", "logs/errorlog.txt", "taxonomy/small_names.dmp.cdb",
                             "taxonomy/small_nodes.dmp.cdb"})
        EXPECT_EQ(modeOf(inst.install().file(file)), 0644u) << file;
}

TEST(PlantedLinks, ALinkInPlaceOfACacheIsReplacedByARealCache) {
    taxfetch_e2e::Installation inst;
    const std::vector<std::string> arguments = {"7", "Proteins", "101"};
    const RunResult first = inst.commandLine(arguments);
    ASSERT_EQ(first.exitStatus, 0) << first.standardOutput;
    // A valid cache kept elsewhere, linked in place of the real one.
    const std::string cache = inst.install().file("taxonomy/small_nodes.dmp.cdb");
    const std::string elsewhere = inst.install().file("elsewhere.cdb");
    std::filesystem::rename(cache, elsewhere);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0600), 0);
    const std::string kept = tarvex_test::readFile(elsewhere);
    ASSERT_EQ(::symlink(elsewhere.c_str(), cache.c_str()), 0);

    const RunResult second = inst.commandLine(arguments);
    EXPECT_EQ(second.standardOutput, first.standardOutput);
    EXPECT_FALSE(std::filesystem::is_symlink(cache)) << "the link is not read as the cache";
    EXPECT_NE(tarvex_test::readFile(cache), "");
    EXPECT_EQ(tarvex_test::readFile(elsewhere), kept);
    EXPECT_EQ(modeOf(elsewhere), 0600u);
}

// The web server's user, who owns the shared folders and plants files there
// as an attacker holding it would; the programs run as root.
struct WebUser {
    uid_t uid = 0;
    gid_t gid = 0;
};

std::optional<WebUser> webUser(std::string& why) {
    const struct passwd* web = ::getpwnam("www-data");
    if (::geteuid() != 0)
        why = "needs root, to plant files as www-data and run the programs as root";
    else if (web == nullptr)
        why = "no user www-data";
    else
        return WebUser{web->pw_uid, web->pw_gid};
    return std::nullopt;
}

// Runs plant as that user in a forked child; true when it said it worked.
bool asWebUser(const WebUser& user, const std::function<bool()>& plant) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
        ::_exit(dropped && plant() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a run that became the web server's user can open the build's
// modules: not when the checkout lies in a folder that user cannot search
// (a home folder, a mktemp -d folder), where an installed server's lib/tarvex
// would be reachable. why says so for the skip.
bool buildModulesReachable(const WebUser& user, std::string& why) {
    const std::string module = std::string(TARVEX_BINARY_DIR) + "/lib/tarvex/libtarvex-xml.so";
    if (asWebUser(user, [&] { return ::access(module.c_str(), R_OK) == 0; })) return true;
    why = "www-data cannot reach " + module + " (the checkout lies in a folder it cannot search): a run that "
          "switched to it cannot load the build's modules; the test needs a checkout www-data can reach";
    return false;
}

// Gives the four shared folders and what is in them to the web server's
// user, as on a server whose CGI runs made those files, lets it reach them,
// and names its group in tarvex.dat (as the package's installation does).
void shareFolders(const tarvex_test::FixtureInstall& install, const WebUser& user) {
    ASSERT_EQ(::chmod(install.root().c_str(), 0755), 0);
    for (const char* folder : {"data", "logs", "sessions", "taxonomy"}) {
        ASSERT_EQ(::chown(install.file(folder).c_str(), user.uid, user.gid), 0) << folder;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(install.file(folder)))
            ASSERT_EQ(::lchown(entry.path().c_str(), user.uid, user.gid), 0) << entry.path();
    }
    const struct group* group = ::getgrgid(user.gid);
    ASSERT_NE(group, nullptr);
    const std::string name = group->gr_name;  // before ownGroup() reuses the entry
    std::string config = install.read("config/tarvex.dat");
    const std::string own = "NTIUserGroup\t" + tarvex_test::ownGroup() + "\n";
    ASSERT_NE(config.find(own), std::string::npos);
    config.replace(config.find(own), own.size(), "NTIUserGroup\t" + name + "\n");
    install.write("config/tarvex.dat", config);
}

bool replaceBy(const std::string& path, const std::function<bool(const std::string&)>& make) {
    return (::unlink(path.c_str()) == 0 || errno == ENOENT) && make(path);
}
bool linkTo(const std::string& target, const std::string& path) { return ::symlink(target.c_str(), path.c_str()) == 0; }
bool fifoAt(const std::string& path) { return ::mkfifo(path.c_str(), 0666) == 0; }
// 10 GB of zeros that take no room.
bool sparseAt(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool made = fd >= 0 && ::ftruncate(fd, int64_t{10} << 30) == 0;
    if (fd >= 0) ::close(fd);
    return made;
}

const std::string kSecret = "Top secret of root";

// What stands in place of a taxonomy file that a root look-up reads, and by
// whom it was put there.
struct TaxonomyPlant {
    const char* name;
    const char* file;  // in taxonomy/
    bool byWebUser;
    // Makes the thing at the path; secret is a root-only file in the dump's
    // shape, in a folder only root can enter.
    std::function<bool(const std::string& path, const std::string& secret)> make;
    // Text the run's answer or error log holds; empty: the answer is the one
    // of the untouched installation.
    std::string said;
};

TEST(PlantedFiles, TaxonomyFilesAreReadOnlyWhenRegularAndNoLargerThanTheyCanBe) {
    std::string why;
    const std::optional<WebUser> user = webUser(why);
    if (!user) GTEST_SKIP() << why;
    const std::string notRegular = "Can't open ../taxonomy/small_names.dmp for \"reading\". Error " + kNotRegular;
    const std::vector<TaxonomyPlant> plants = {
        {"root's own link to the dump kept elsewhere", "small_names.dmp", false,
         [](const std::string& p, const std::string&) { return linkTo(p + ".kept", p); }, ""},
        {"root's link to /dev/zero", "small_names.dmp", false,
         [](const std::string& p, const std::string&) { return linkTo("/dev/zero", p); }, notRegular},
        {"a FIFO in place of the names dump", "small_names.dmp", true,
         [](const std::string& p, const std::string&) { return fifoAt(p); }, notRegular},
        {"a FIFO in place of the names cache", "small_names.dmp.cdb", true,
         [](const std::string& p, const std::string&) { return fifoAt(p); }, ""},
        {"a sparse 10 GB names dump", "small_names.dmp", true,
         [](const std::string& p, const std::string&) { return sparseAt(p); },
         "Invalid line [NUL byte at line 1] in the node file [../taxonomy/small_names.dmp]"},
        {"a sparse 10 GB nodes dump", "small_nodes.dmp", true,
         [](const std::string& p, const std::string&) { return sparseAt(p); },
         "Invalid line [NUL byte at line 1] in the node file [../taxonomy/small_nodes.dmp]"},
    };
    const std::vector<std::string> arguments = {"7", "Proteins", "101"};
    std::string untouched;
    {
        taxfetch_e2e::Installation inst;
        const RunResult r = inst.commandLine(arguments);
        ASSERT_EQ(r.exitStatus, 0) << r.standardOutput;
        untouched = r.standardOutput;
    }
    for (const TaxonomyPlant& plant : plants) {
        SCOPED_TRACE(plant.name);
        taxfetch_e2e::Installation inst;
        shareFolders(inst.install(), *user);
        const std::string vault = inst.install().file("vault");
        ASSERT_EQ(::mkdir(vault.c_str(), 0700), 0);
        const std::string secret = vault + "/secret.dmp";
        tarvex_test::writeFile(secret, taxfetch_e2e::nameLine(101, kSecret, "scientific name"));
        ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
        const std::string path = inst.install().file(std::string("taxonomy/") + plant.file);
        std::filesystem::copy_file(path.substr(0, path.find(".cdb")), path + ".kept");
        const auto make = [&] { return replaceBy(path, [&](const std::string& p) { return plant.make(p, secret); }); };
        ASSERT_TRUE(plant.byWebUser ? asWebUser(*user, make) : make());

        const RunResult r = inst.commandLine(arguments);
        EXPECT_FALSE(r.timedOut);
        const std::string log = inst.install().read("logs/errorlog.txt");
        if (plant.said.empty()) {
            EXPECT_EQ(r.standardOutput, untouched);
        } else {
            const std::string said = asConfigured(r.standardOutput + log, inst.install().cgiDir());
            EXPECT_NE(said.find(plant.said), std::string::npos) << r.standardOutput << log;
        }
        EXPECT_EQ(r.standardOutput.find(kSecret), std::string::npos);
        for (const auto& entry : std::filesystem::directory_iterator(inst.install().taxonomyDir()))
            if (entry.is_regular_file() && entry.path().extension() == ".cdb") {
                EXPECT_EQ(tarvex_test::readFile(entry.path()).find(kSecret), std::string::npos) << entry.path();
            }
    }
}

// A root-only file in the shape of a names dump, in a folder only root can
// enter: what an attacker holding the web server's user wants a root run to
// show or copy into a cache that user reads.
// The settings with their NTIUserGroup line replaced by line.
std::string withUserGroupLine(std::string config, const std::string& line) {
    const size_t at = config.find("NTIUserGroup\t");
    return config.replace(at, config.find('\n', at) - at, line);
}

// The installation's tarvex.dat set to name group.
void setUserGroup(tarvex_test::FixtureInstall& install, const std::string& group) {
    install.write("config/tarvex.dat", withUserGroupLine(install.read("config/tarvex.dat"), "NTIUserGroup\t" + group));
}

std::string rootSecret(const tarvex_test::FixtureInstall& install, const std::string& text) {
    const std::string vault = install.file("vault");
    ::mkdir(vault.c_str(), 0700);
    const std::string secret = vault + "/secret.dmp";
    tarvex_test::writeFile(secret, text);
    ::chmod(secret.c_str(), 0600);
    return secret;
}

// What the web server's user (or root playing it, where the kernel refuses
// that user the step itself) does to the shared folders before a root run.
struct Attack {
    const char* name;
    std::function<bool(taxfetch_e2e::Installation& inst, const std::string& secret, const WebUser& web)> plant;
};

// Whatever road the web server's user lays in the shared folders, a run as
// root works as that user and reaches nothing that user could not: no
// secret in the answer, the caches or the logs, and no file made where that
// user could not make one. The files the run makes are that user's.
TEST(Boundary, ARootRunReachesNothingTheWebServersUserCouldNot) {
    std::string why;
    const std::optional<WebUser> user = webUser(why);
    if (!user) GTEST_SKIP() << why;
    const auto dump = [](taxfetch_e2e::Installation& inst) { return inst.install().file("taxonomy/small_names.dmp"); };
    const std::vector<Attack> attacks = {
        // Where fs.protected_hardlinks is 0 the web server's user makes this
        // link itself; root plays it here.
        {"a hard link to a root-only file as the names dump",
         [&](taxfetch_e2e::Installation& inst, const std::string& secret, const WebUser& web) {
             return asWebUser(web, [&] { return ::unlink(dump(inst).c_str()) == 0; }) &&
                    ::link(secret.c_str(), dump(inst).c_str()) == 0;
         }},
        {"root's own link to a private dump, moved onto the names dump",
         [&](taxfetch_e2e::Installation& inst, const std::string& secret, const WebUser& web) {
             const std::string kept = inst.install().file("taxonomy/private.lnk");
             return ::symlink(secret.c_str(), kept.c_str()) == 0 &&
                    asWebUser(web, [&] { return ::rename(kept.c_str(), dump(inst).c_str()) == 0; });
         }},
        {"a link of the web server's user to a root-only file",
         [&](taxfetch_e2e::Installation& inst, const std::string& secret, const WebUser& web) {
             return asWebUser(web, [&] { return replaceBy(dump(inst), [&](const std::string& p) { return linkTo(secret, p); }); });
         }},
    };
    const std::vector<std::string> arguments = {"7", "Proteins", "101"};
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        taxfetch_e2e::Installation inst;
        shareFolders(inst.install(), *user);
        const std::string secret = rootSecret(inst.install(), taxfetch_e2e::nameLine(101, kSecret, "scientific name"));
        ASSERT_TRUE(asWebUser(*user, [&] {
            return ::unlink(inst.install().file("taxonomy/small_names.dmp.cdb").c_str()) == 0 || errno == ENOENT;
        }));
        ASSERT_TRUE(attack.plant(inst, secret, *user));

        const RunResult r = inst.commandLine(arguments);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.standardOutput.find(kSecret), std::string::npos) << r.standardOutput;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(inst.install().root())) {
            // The planted name itself leads to the secret, as planted.
            if (!entry.is_regular_file() || entry.path() == secret || entry.path() == dump(inst)) continue;
            EXPECT_EQ(tarvex_test::readFile(entry.path()).find(kSecret), std::string::npos) << entry.path();
        }
        // The run's new files are the web server's user's.
        for (const char* made : {"logs/errorlog.txt", "data/seqfetch.job"}) {
            struct stat st;
            ASSERT_EQ(::stat(inst.install().file(made).c_str(), &st), 0) << made;
            EXPECT_EQ(st.st_uid, user->uid) << made;
        }
    }
}

// A folder on the way swapped for a link, and a control file (written by
// the web server's user) that names a root-only file as a database's
// reference texts: a root run creates no file where that user could not, and
// shows none of root's.
TEST(Boundary, FoldersAndControlFilePathsLeadARootRunNowhereElse) {
    std::string why;
    const std::optional<WebUser> user = webUser(why);
    if (!user) GTEST_SKIP() << why;
    {
        SCOPED_TRACE("the error log's folder swapped for a link to a root-only folder");
        Site site;
        std::string config = site.inst.install().read("config/tarvex.dat");
        config.insert(config.find("NTIUserGroup"), "ErrorLogFile\t../logs/sub/errorlog.txt\n");
        site.inst.install().write("config/tarvex.dat", config);
        std::filesystem::create_directory(site.file("logs/sub"));
        shareFolders(site.inst.install(), *user);
        const std::string vault = site.file("vault");
        ASSERT_EQ(::mkdir(vault.c_str(), 0700), 0);
        ASSERT_TRUE(asWebUser(*user, [&] {
            return ::rmdir(site.file("logs/sub").c_str()) == 0 && linkTo(vault, site.file("logs/sub"));
        }));
        site.plant("data/seqfetch.job");  // an entry for the error log
        site.lookUp();
        EXPECT_FALSE(tarvex_test::pathExists(vault + "/errorlog.txt"));
    }
    {
        SCOPED_TRACE("a root-only file named as the reference texts");
        Site site;
        shareFolders(site.inst.install(), *user);
        const std::string secret = rootSecret(site.inst.install(), ">P12345 reference\n" + kSecret + "\n");
        site.inst.control().setPaths(0, site.fastaName, site.fastaPath, secret, site.folder);
        for (int h = 0; h < 2; ++h) site.inst.control().setDatabase(0, h, brenvik::kDbHasReference, 1);
        ASSERT_TRUE(asWebUser(*user, [&] {
            site.inst.writeControlFile();
            return true;
        }));
        const RunResult r = site.inst.commandLine({"SwissProt", "P12345", "all"});
        EXPECT_EQ(r.standardOutput.find(kSecret), std::string::npos) << r.standardOutput;
    }
}

// A root run that cannot work as the web server's user, because tarvex.dat
// names no group with a user, refuses before it touches the shared folders,
// in one line that names the setting; so does another user's run, who cannot
// switch at all. An installation of root's alone runs as before.
TEST(Boundary, ARunThatCannotWorkAsTheWebServersUserSaysWhatToDo) {
    std::string why;
    const std::optional<WebUser> user = webUser(why);
    tarvex_test::SystemUser nobody;
    if (!user || !tarvex_test::systemUser("nobody", nobody, why)) GTEST_SKIP() << why;
    {
        Site site;
        shareFolders(site.inst.install(), *user);
        std::string config = site.inst.install().read("config/tarvex.dat");
        config.replace(config.find("NTIUserGroup\twww-data"), std::strlen("NTIUserGroup\twww-data"),
                       "NTIUserGroup\ttarvex-no-such-group");
        site.inst.install().write("config/tarvex.dat", config);
        const RunResult r = site.lookUp();
        EXPECT_EQ(r.exitStatus, 77);
        EXPECT_EQ(r.standardError,
                  "bv-seqfetch: refused to run as root: ../logs may be written by users other than root, and "
                  "NTIUserGroup \"tarvex-no-such-group\" in ../config/tarvex.dat names no group with a user of its "
                  "own to work as; set NTIUserGroup to the web server's group, or run this as www-data (sudo -u "
                  "www-data), who owns ../logs\n");
        EXPECT_FALSE(tarvex_test::pathExists(site.file("data/seqfetch.job")));
    }
    {
        Site site;
        shareFolders(site.inst.install(), *user);
        tarvex_test::RunRequest request;
        request.program = tarvex_test::programPath("bv-seqfetch");
        request.arguments = {"SwissProt", "P12345", "seq"};
        request.workingFolder = site.inst.install().cgiDir();
        request.userId = nobody.uid;
        request.groupId = nobody.gid;
        const RunResult r = tarvex_test::runProgram(request);
        EXPECT_EQ(r.exitStatus, 77);
        EXPECT_EQ(r.standardError, "bv-seqfetch: refused: user nobody cannot work as the web server's user www-data, "
                                   "who may write ../logs; run this as www-data (sudo -u www-data) or as root\n");
    }
    {
        Site site;
        const RunResult r = site.lookUp();
        EXPECT_EQ(r.standardOutput, kFound);
        EXPECT_EQ(r.standardError, "");
    }
}

// What a sequence POST answers when its configuration cannot be used, for
// the reason as the document names it.
std::string postRefusal(std::string reason) {
    for (size_t at = reason.find('\''); at != std::string::npos; at = reason.find('\'', at))
        reason.replace(at, 1, "&apos;");
    return std::string("Content-type: text/xml\n\n") + tarvex_test::kSeqfetchResultsHead +
           "  <bvsq:all_errors>\n"
           "    <bvsq:error code=\"403\">\n"
           "      <bvsq:err_description>Error while reading tarvex.dat</bvsq:err_description>\n"
           "      <bvsq:err_param name=\"errstring\">" + reason + "</bvsq:err_param>\n"
           "    </bvsq:error>\n"
           "  </bvsq:all_errors>\n"
           "  <bvsq:all_proteins jobid=\"-13\">\n"
           "  </bvsq:all_proteins>\n"
           "</bvsq:bv_seqfetch_out>\n";
}

// What a root run reads before it gives root up is root's alone: a
// tarvex.dat, or a folder on the way to the file actually read, that anyone
// else may change is refused first (before the identity that file would have
// chosen), with what is wrong and the fix, on the page and on standard
// error, and the run then opens nothing in the installation: no log entry,
// no job number. Root's own link to a file kept in a folder of its own
// answers.
TEST(Boundary, RootReadsOnlySettingsNoOneElseMayChange) {
    std::string why;
    const std::optional<WebUser> user = webUser(why);
    tarvex_test::SystemUser nobody;
    if (!user || !tarvex_test::systemUser("nobody", nobody, why)) GTEST_SKIP() << why;
    const auto withGroup = [](Site& site, const std::string& group) { setUserGroup(site.inst.install(), group); };
    const std::string runAsWeb = "run this as www-data (sudo -u www-data)";
    const struct {
        const char* name;
        std::function<void(Site&, const std::string& root)> lay;
        // The fault and its fix, from the installation's folder R; empty: answers.
        std::function<std::string(const std::string& root)> fault;
    } cases[] = {
        {"tarvex.dat writable by the web server's group, naming another user",
         [&](Site& site, const std::string&) {
             withGroup(site, "daemon");
             ASSERT_EQ(::chown(site.file("config/tarvex.dat").c_str(), 0, user->gid), 0);
             ASSERT_EQ(::chmod(site.file("config/tarvex.dat").c_str(), 0664), 0);
         },
         [](const std::string& r) {
             return "the file " + r + "/config/tarvex.dat is writable by its group or others (chmod go-w " + r +
                    "/config/tarvex.dat)";
         }},
        {"root's link to a tarvex.dat in data/",
         [&](Site& site, const std::string&) {
             std::filesystem::rename(site.file("config/tarvex.dat"), site.file("data/tarvex.dat"));
             ASSERT_EQ(::symlink("../data/tarvex.dat", site.file("config/tarvex.dat").c_str()), 0);
         },
         [&](const std::string& r) {
             return "the folder " + r + "/data belongs to user www-data, neither root nor the program's owner; " +
                    runAsWeb + ", or chown root " + r + "/data";
         }},
        {"config/ writable by the web server's group",
         [&](Site& site, const std::string&) {
             ASSERT_EQ(::chown(site.file("config").c_str(), 0, user->gid), 0);
             ASSERT_EQ(::chmod(site.file("config").c_str(), 02775), 0);
         },
         [](const std::string& r) {
             return "the folder " + r + "/config is writable by its group or others (chmod go-w " + r + "/config)";
         }},
        {"tarvex.dat of the web server's user, whose pages write it",
         [&](Site& site, const std::string&) {
             ASSERT_EQ(::chown(site.file("config/tarvex.dat").c_str(), user->uid, user->gid), 0);
         },
         [&](const std::string& r) {
             return "the file " + r + "/config/tarvex.dat belongs to user www-data, neither root nor the program's "
                    "owner; " + runAsWeb + ", or chown root " + r + "/config/tarvex.dat";
         }},
        {"the installation's folder of the web server's user",
         [&](Site&, const std::string& r) { ASSERT_EQ(::chown(r.c_str(), user->uid, user->gid), 0); },
         [&](const std::string& r) {
             return "the folder " + r + " belongs to user www-data, neither root nor the program's owner; " +
                    runAsWeb + ", or chown root " + r;
         }},
        {"a copy an ordinary user owns",
         [&](Site&, const std::string& r) {
             for (const auto& entry : std::filesystem::recursive_directory_iterator(r))
                 ASSERT_EQ(::lchown(entry.path().c_str(), nobody.uid, nobody.gid), 0);
             ASSERT_EQ(::chown(r.c_str(), nobody.uid, nobody.gid), 0);
         },
         [&](const std::string& r) {
             return "the folder " + r + " belongs to user nobody, neither root nor the program's owner; run this as "
                    "nobody (sudo -u nobody), or chown root " + r;
         }},
        {"root's link to a tarvex.dat in a folder of root's",
         [&](Site& site, const std::string& r) {
             ASSERT_EQ(::mkdir((r + "/etc").c_str(), 0755), 0);
             std::filesystem::rename(site.file("config/tarvex.dat"), r + "/etc/tarvex.dat");
             ASSERT_EQ(::symlink((r + "/etc/tarvex.dat").c_str(), site.file("config/tarvex.dat").c_str()), 0);
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        shareFolders(site.inst.install(), *user);
        const std::string root = std::filesystem::canonical(site.inst.install().root()).string();
        c.lay(site, root);
        const RunResult r = site.lookUp();
        if (!c.fault) {
            EXPECT_EQ(r.standardOutput, kFound) << r.standardError;
            continue;
        }
        const std::string text = "There is an error in a configuration file: Failed to open file " +
                                 site.shown("config/tarvex.dat") + " for r. Root does not read it: " + c.fault(root);
        EXPECT_EQ(r.exitStatus, 149);
        EXPECT_NE(r.standardOutput.find(text + " [M00403]"), std::string::npos) << r.standardOutput;
        EXPECT_EQ(r.standardError, "bv-seqfetch: " + text + "\n");
        for (const char* made : {"logs/errorlog.txt", "data/seqfetch.job"})
            EXPECT_FALSE(tarvex_test::pathExists(site.file(made))) << made;
        // With no arguments the run is a POST: its document says the same,
        // and it opens no session and no log either.
        const RunResult post = site.inst.commandLine({});
        EXPECT_EQ(post.exitStatus, 0);
        EXPECT_EQ(post.standardOutput,
                  postRefusal("Failed to open file ../config/tarvex.dat for r. Root does not read it: " + c.fault(root)));
        EXPECT_EQ(post.standardError, "bv-seqfetch: " + text + "\n");
        for (const char* made : {"logs/errorlog.txt", "logs/security.log", "data/seqfetch.job"})
            EXPECT_FALSE(tarvex_test::pathExists(site.file(made))) << made;
    }
}

// A root run with no identity to work as uses no folder that anyone but
// root may change, nor one below such a folder: not the taxonomy folder the
// package leaves to the web server's group (where a names dump may lead to a
// file of root's), not sessions/, not the installation itself. It refuses in
// one line, naming the setting as the file says it and the fix, and makes no
// file.
TEST(Boundary, WithNoIdentityRootUsesNoFolderOthersMayChange) {
    std::string why;
    const std::optional<WebUser> user = webUser(why);
    if (!user) GTEST_SKIP() << why;
    const std::string setting = "NTIUserGroup \"tarvex-no-such-group\" in ../config/tarvex.dat names no group with "
                                "a user of its own to work as; set NTIUserGroup to the web server's group";
    const struct {
        const char* name;
        std::function<void(taxfetch_e2e::Installation&, const std::string& root)> lay;
        std::function<std::string(const std::string& root)> refusal;
    } cases[] = {
        {"taxonomy/ of the web server's group",
         [&](taxfetch_e2e::Installation& inst, const std::string&) {
             ASSERT_EQ(::chown(inst.install().taxonomyDir().c_str(), 0, user->gid), 0);
             ASSERT_EQ(::chmod(inst.install().taxonomyDir().c_str(), 02775), 0);
         },
         [&](const std::string&) { return "../taxonomy may be written by users other than root, and " + setting; }},
        {"sessions/ of the web server's user",
         [&](taxfetch_e2e::Installation& inst, const std::string&) {
             ASSERT_EQ(::chown(inst.install().sessionsDir().c_str(), user->uid, user->gid), 0);
         },
         [&](const std::string&) {
             return "../sessions may be written by users other than root, and " + setting +
                    ", or run this as www-data (sudo -u www-data), who owns ../sessions";
         }},
        {"a database folder the control file names, open to everyone",
         [&](taxfetch_e2e::Installation& inst, const std::string&) {
             ASSERT_EQ(::chmod(inst.install().file("open").c_str(), 0777), 0);
         },
         [&](const std::string& root) {
             return root + "/open may be written by users other than root, and " + setting;
         }},
        {"the folder above a database's open to everyone",
         [&](taxfetch_e2e::Installation& inst, const std::string&) {
             ASSERT_EQ(::chmod(inst.install().sequenceDir().c_str(), 0777), 0);
         },
         [&](const std::string& root) {
             return root + "/sequence may be written by users other than root, and " + setting;
         }},
        {"the security log in a folder of the web server's group",
         [&](taxfetch_e2e::Installation& inst, const std::string&) {
             const std::string folder = inst.install().file("seclog");
             ASSERT_EQ(::mkdir(folder.c_str(), 02775), 0);
             ASSERT_EQ(::chown(folder.c_str(), 0, user->gid), 0);
             ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
             tarvex_test::SecurityOptionsSpec spec;
             spec.securityEnabled = "false";
             spec.logFileName = "../seclog/security.log";
             tarvex_test::writeSecurityOptions(inst.install().configDir(), spec);
         },
         [&](const std::string&) { return "../seclog may be written by users other than root, and " + setting; }},
        // It would name the file root writes its security log in.
        {"security options the web server's user may change",
         [&](taxfetch_e2e::Installation& inst, const std::string&) {
             ASSERT_EQ(::chown(inst.install().file("config/security_options.xml").c_str(), user->uid, user->gid), 0);
         },
         [&](const std::string& root) {
             const std::string file = root + "/config/security_options.xml";
             return "../config/security_options.xml names the file root would write its security log in. Root does "
                    "not read it: the file " + file + " belongs to user www-data, neither root nor the program's "
                    "owner; run this as www-data (sudo -u www-data), or chown root " + file +
                    "; or set NTIUserGroup to the web server's group";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        taxfetch_e2e::Installation inst;
        inst.install().write("open/Other.fasta", ">O1 other\nMKV\n");
        const int other = inst.control().addEntry("Other");
        inst.control().setPaths(other, "Other.fasta", inst.install().file("open/Other.fasta"), "",
                                inst.install().file("open"));
        inst.writeControlFile();
        setUserGroup(inst.install(), "tarvex-no-such-group");
        const std::string secret = rootSecret(inst.install(), taxfetch_e2e::nameLine(101, kSecret, "scientific name"));
        const std::string dump = inst.install().file("taxonomy/small_names.dmp");
        ASSERT_TRUE(replaceBy(dump, [&](const std::string& p) { return linkTo(secret, p); }));
        ::unlink((dump + ".cdb").c_str());
        const std::string root = std::filesystem::canonical(inst.install().root()).string();
        c.lay(inst, root);
        const RunResult r = inst.commandLine({"5", "Proteins", "101"});
        EXPECT_EQ(r.exitStatus, 77);
        EXPECT_EQ(r.standardError, "bv-taxfetch: refused to run as root: " + c.refusal(root) + "\n");
        EXPECT_EQ(r.standardOutput.find(kSecret), std::string::npos) << r.standardOutput;
        EXPECT_FALSE(tarvex_test::pathExists(dump + ".cdb"));
        EXPECT_FALSE(tarvex_test::pathExists(inst.install().file("logs/errorlog.txt")));
    }
}

// With no identity, a root run that is to refuse because the web server's
// group may write data/ opens nothing there first: not the control file,
// which that user may have replaced by a link to any file or device of
// root's (a watchdog, a tape that rewinds when opened).
TEST(Boundary, WithNoIdentityRootOpensNoControlFileOthersMayReplace) {
    std::string why;
    const std::optional<WebUser> user = webUser(why);
    if (!user) GTEST_SKIP() << why;
    taxfetch_e2e::Installation inst;
    setUserGroup(inst.install(), "tarvex-no-such-group");
    const std::string data = inst.install().dataDir();
    ASSERT_EQ(::chown(data.c_str(), 0, user->gid), 0);
    ASSERT_EQ(::chmod(data.c_str(), 02775), 0);
    const std::string secret = rootSecret(inst.install(), kSecret + "\n");
    const std::string control = inst.install().file("data/tarvex.control");
    ASSERT_TRUE(replaceBy(control, [&](const std::string& p) { return linkTo(secret, p); }));
    // Every open of the file is queued here as it happens.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, secret.c_str(), IN_OPEN), 0);
    const RunResult r = inst.commandLine({"5", "Proteins", "101"});
    char events[4096];
    const ssize_t opened = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_EQ(r.exitStatus, 77);
    EXPECT_EQ(r.standardError.rfind("bv-taxfetch: refused to run as root: ../data may be written by users other than "
                                    "root",
                                    0),
              0u)
        << r.standardError;
    EXPECT_LT(opened, 0) << "root opened the file the link in data/ leads to";
}

// With no identity a root run stays root, so its installation must be
// root's alone all the way: a link of root's that leads through a folder
// the web server's user owns (a folder link in the middle, or a file's last
// link) would let that user turn it to any file of root's.
TEST(Boundary, WithNoIdentityRootFollowsNoLinkThroughAnotherUsersFolder) {
    std::string why;
    const std::optional<WebUser> user = webUser(why);
    if (!user) GTEST_SKIP() << why;
    const struct {
        const char* name;
        // Lays the links out; true when the run is to refuse at its start.
        std::function<bool(taxfetch_e2e::Installation&, const std::string& web, const std::string& secret)> lay;
    } cases[] = {
        {"taxonomy/ a link through the user's folder to root's",
         [](taxfetch_e2e::Installation& inst, const std::string& web, const std::string&) {
             const std::string tax = inst.install().taxonomyDir();
             EXPECT_EQ(::rename(tax.c_str(), inst.install().file("taxonomy-real").c_str()), 0);
             EXPECT_TRUE(linkTo(inst.install().file("taxonomy-real"), web + "/current"));
             EXPECT_TRUE(linkTo(web + "/current", tax));
             return true;
         }},
        {"a dump linked by root into the user's folder",
         [](taxfetch_e2e::Installation& inst, const std::string& web, const std::string& secret) {
             const std::string dump = inst.install().file("taxonomy/small_names.dmp");
             // What the user put there after root made the link.
             EXPECT_TRUE(linkTo(secret, web + "/names.dmp"));
             EXPECT_TRUE(replaceBy(dump, [&](const std::string& p) { return linkTo(web + "/names.dmp", p); }));
             return false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        taxfetch_e2e::Installation inst;
        setUserGroup(inst.install(), "tarvex-no-such-group");
        const std::string secret = rootSecret(inst.install(), taxfetch_e2e::nameLine(101, kSecret, "scientific name"));
        const std::string web = inst.install().file("www");
        ASSERT_EQ(::mkdir(web.c_str(), 0755), 0);
        ASSERT_EQ(::chown(web.c_str(), user->uid, user->gid), 0);
        const std::string dump = inst.install().file("taxonomy/small_names.dmp");
        ::unlink((dump + ".cdb").c_str());
        const bool refused = c.lay(inst, web, secret);
        const RunResult r = inst.commandLine({"5", "Proteins", "101"});
        EXPECT_EQ(r.standardOutput.find(kSecret), std::string::npos) << r.standardOutput;
        EXPECT_EQ(r.standardError.find(kSecret), std::string::npos) << r.standardError;
        if (refused) {
            EXPECT_EQ(r.exitStatus, 77);
            EXPECT_NE(r.standardError.find("refused to run as root: " + std::filesystem::canonical(web).string() +
                                           " may be written by users other than root"),
                      std::string::npos)
                << r.standardError;
        } else {
            EXPECT_NE(r.standardOutput.find("may be written by users other than root, so root does not read it"),
                      std::string::npos)
                << r.standardOutput;
        }
        const std::string cache = inst.install().file("taxonomy/small_names.dmp.cdb");
        EXPECT_EQ(tarvex_test::pathExists(cache) ? inst.install().read("taxonomy/small_names.dmp.cdb").find(kSecret)
                                                 : std::string::npos,
                  std::string::npos);
    }
}

// The configuration with its Cluster section including data/name.
std::string withClusterInclude(std::string config, const std::string& name) {
    const size_t at = config.find("Cluster\n");
    return at == std::string::npos ? config : config.insert(at + 8, "@include ../data/" + name + "\n");
}

// A tarvex.dat that cannot be used is the cause a root run names, never an
// identity taken from a default it did not read; what the file says of
// NTIUserGroup is named as it says it.
TEST(Refusals, ARootRunNamesWhatTheFileSays) {
    std::string why;
    const std::optional<WebUser> user = webUser(why);
    if (!user) GTEST_SKIP() << why;
    const struct {
        const char* name;
        std::function<std::string(const std::string& config)> edit;
        int status;
        std::string said;  // on standard error, after the program's name
    } cases[] = {
        {"an empty tarvex.dat", [](const std::string&) { return std::string(); }, 149,
         "There is an error in a configuration file: "},
        {"comments only", [](const std::string&) { return std::string("# Databases\n# WWW\n"); }, 149,
         "There is an error in a configuration file: "},
        {"an empty NTIUserGroup",
         [](const std::string& config) { return withUserGroupLine(config, "NTIUserGroup"); },
         77,
         "refused to run as root: ../logs may be written by users other than root, and NTIUserGroup in "
         "../config/tarvex.dat is empty; set NTIUserGroup to the web server's group, or run this as www-data "
         "(sudo -u www-data), who owns ../logs"},
        {"a Cluster include in data/", [](std::string config) { return withClusterInclude(config, "cluster.inc"); },
         149,
         "There is an error in a configuration file: Failed to open file ../data/cluster.inc for r. Root does not "
         "read it: the folder "},
        {"a missing Cluster include", [](std::string config) { return withClusterInclude(config, "missing.inc"); },
         149, "There is an error in a configuration file: Cannot find file '../data/missing.inc'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Site site;
        site.inst.install().write("data/cluster.inc", "IPCTimeout 20\n");
        shareFolders(site.inst.install(), *user);
        site.inst.install().write("config/tarvex.dat", c.edit(site.inst.install().read("config/tarvex.dat")));
        const RunResult r = site.lookUp();
        EXPECT_EQ(r.exitStatus, c.status) << r.standardOutput;
        EXPECT_EQ(r.standardError.rfind("bv-seqfetch: " + c.said, 0), 0u) << r.standardError;
        EXPECT_EQ(r.standardError.find("Guests"), std::string::npos) << r.standardError;
        EXPECT_FALSE(tarvex_test::pathExists(site.file("logs/errorlog.txt")));
    }
}

// A root run that answers without reading its settings (the taxonomy
// tool's usage text and version) never learns whose folders its logs lie in: an answer it
// cannot write is said on standard error only, never logged as root, even
// where the logs folder was swapped for a link to a folder of root's.
TEST(Boundary, ARootRunThatReadsNoSettingsWritesNoLog) {
    std::string why;
    const std::optional<WebUser> user = webUser(why);
    if (!user) GTEST_SKIP() << why;
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const struct {
        const char* program;
        std::vector<std::string> arguments;
    } cases[] = {
        {"bv-taxfetch", {"1"}},
        {"bv-taxfetch", {"--version"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.arguments[0]);
        Site site;
        shareFolders(site.inst.install(), *user);
        ASSERT_EQ(::chown(site.inst.install().root().c_str(), user->uid, user->gid), 0);
        const std::string vault = site.file("vault");
        ASSERT_EQ(::mkdir(vault.c_str(), 0700), 0);
        ASSERT_TRUE(asWebUser(*user, [&] {
            return ::rename(site.file("logs").c_str(), site.file("logs.old").c_str()) == 0 &&
                   linkTo(vault, site.file("logs"));
        }));
        tarvex_test::RunRequest request =
            tarvex_test::commandLineRequest(c.program, site.inst.install().cgiDir(), c.arguments);
        request.arguments.insert(request.arguments.begin(), {"-c", "exec \"$0\" \"$@\" > /dev/full", request.program});
        request.program = "/bin/sh";
        const RunResult r = tarvex_test::runProgram(request);
        EXPECT_TRUE(r.exited);
        EXPECT_NE(r.exitStatus, 0);
        EXPECT_NE(r.standardError.find("could not be written to standard output"), std::string::npos)
            << r.standardError;
        EXPECT_TRUE(std::filesystem::is_empty(vault));
        EXPECT_TRUE(std::filesystem::is_empty(site.file("logs.old")));
    }
}

// A file a run as root read before it worked as the web server's user, and
// that user may not read (a names dump or a FASTA file of root's alone, a
// folder on the way it may not enter): the reason names the user the run
// works as and the fix.
TEST(Refusals, AFileTheWebServersUserMayNotReadNamesTheUserAndTheFix) {
    std::string why;
    const std::optional<WebUser> user = webUser(why);
    if (!user) GTEST_SKIP() << why;
    const std::string reason = "Permission denied: the run works as the web server's user www-data, who may not read "
                               "it (chgrp www-data FILE && chmod g+r FILE; chmod g+x a folder on its way that "
                               "www-data may not enter)";
    {
        SCOPED_TRACE("a names dump of root's alone");
        taxfetch_e2e::Installation inst;
        shareFolders(inst.install(), *user);
        const std::string dump = inst.install().file("taxonomy/small_names.dmp");
        ASSERT_EQ(::chown(dump.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(dump.c_str(), 0600), 0);
        ::unlink((dump + ".cdb").c_str());
        const RunResult r = inst.commandLine({"7", "Proteins", "101"});
        const std::string log = inst.install().read("logs/errorlog.txt");
        EXPECT_NE(log.find("small_names.dmp for \"reading\". Error " + reason), std::string::npos) << log;
    }
    for (const bool mapped : {false, true})
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(std::string(folder ? "a sequence folder of root's alone" : "a database file of root's alone") +
                     (mapped ? ", read through its mappings" : ""));
        Site site(mapped);
        shareFolders(site.inst.install(), *user);
        const std::string target = folder ? site.file("sequence") : mapped ? site.indexPath : site.fastaPath;
        ASSERT_EQ(::chmod(target.c_str(), folder ? 0700 : 0640), 0);
        const RunResult r = site.lookUp();
        EXPECT_EQ(r.standardOutput.find(kSequence), std::string::npos) << r.standardOutput;
        // The page is HTML.
        std::string page = reason;
        page.replace(page.find("&&"), 2, "&amp;&amp;");
        EXPECT_NE(r.standardOutput.find(page), std::string::npos) << r.standardOutput;
    }
}

// A registration the web server's user wrote (pid 0 with "0 0", which
// switch the owner and file checks off) does not count for a run as root
// that has become that user: the control file is not used, and the page
// says which marker was ignored and why.
TEST(Boundary, MarkersOfTheWebServersUserDoNotCountForARootRun) {
    std::string why;
    const std::optional<WebUser> user = webUser(why);
    if (!user) GTEST_SKIP() << why;
    Site site;
    shareFolders(site.inst.install(), *user);
    ASSERT_EQ(site.lookUp().standardOutput, kFound);
    site.inst.monitor().stop();
    const std::string control = site.inst.controlFilePath();
    const std::string marker = tarvex_test::FakeMonitor::markerOf(control);
    ASSERT_TRUE(asWebUser(*user, [&] {
        MmapMarker m;
        m.readWrite = 1;
        m.path = std::filesystem::canonical(control).string();
        struct stat st;
        m.size = ::stat(control.c_str(), &st) == 0 ? st.st_size : 0;
        return mmap_marker::writeMarker(marker, m, 0666);
    }));
    const RunResult r = site.lookUp();
    mmap_marker::removeMarker(marker);
    EXPECT_EQ(r.standardOutput.find(kSequence), std::string::npos) << r.standardOutput;
    EXPECT_NE(r.standardOutput.find("[M00327]"), std::string::npos) << r.standardOutput;
    EXPECT_NE(r.standardOutput.find("registration marker " + marker + " ignored: owned by uid " +
                                    std::to_string(user->uid) + ", neither root nor the owner of tarvex.dat"),
              std::string::npos)
        << r.standardOutput;
}

// A registration marker that is there but is no marker line (garbage, or
// cut before its final newline): the page says it was unreadable, not only
// that the monitor is not running.
TEST(PlantedFiles, AnUnreadableMarkerIsNamedOnThePage) {
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "without its final newline" : "garbage");
        Site site;
        ASSERT_EQ(site.lookUp().standardOutput, kFound);
        site.inst.monitor().stop();
        const std::string control = site.inst.controlFilePath();
        const std::string marker = tarvex_test::FakeMonitor::markerOf(control);
        MmapMarker m;
        m.readWrite = 1;
        m.path = std::filesystem::canonical(control).string();
        std::string line = mmap_marker::formatMarker(m);
        line.pop_back();
        tarvex_test::writeFile("/dev/shm" + marker, cut ? line : "garbage\n");
        const RunResult r = site.lookUp();
        mmap_marker::removeMarker(marker);
        EXPECT_EQ(r.standardOutput.find(kSequence), std::string::npos) << r.standardOutput;
        EXPECT_NE(r.standardOutput.find("registration marker " + marker + " is unreadable"), std::string::npos)
            << r.standardOutput;
    }
}

// Moves the file to the folder elsewhere and puts a link of another user
// (an administrator in the web server's group) in its place.
void linkedFromElsewhere(const std::string& path, const std::string& elsewhere) {
    std::filesystem::create_directories(elsewhere);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
    const std::string moved = elsewhere + "/" + std::filesystem::path(path).filename().string();
    std::filesystem::rename(path, moved);
    ASSERT_EQ(::symlink(moved.c_str(), path.c_str()), 0);
    ASSERT_EQ(::lchown(path.c_str(), 4242, 4242), 0);
}

// A root run that has become the web server's user still loads its
// modules (the XML module reads a security file that holds a comment).
TEST(Boundary, ARootRunThatSwitchedLoadsItsModules) {
    std::string why;
    const std::optional<WebUser> user = webUser(why);
    if (!user) GTEST_SKIP() << why;
    if (!buildModulesReachable(*user, why)) GTEST_SKIP() << why;
    Site site;
    site.inst.securityOn();
    const std::string options = site.inst.install().read("config/security_options.xml");
    const size_t root = options.find("<bvs:");
    ASSERT_NE(root, std::string::npos);
    site.inst.install().write("config/security_options.xml",
                              options.substr(0, root) + "<!-- for the module -->\n" + options.substr(root));
    shareFolders(site.inst.install(), *user);
    const RunResult r = site.lookUp();
    EXPECT_EQ(r.standardOutput, kFound) << r.standardError;
    EXPECT_EQ(site.inst.install().read("logs/errorlog.txt").find("M00012"), std::string::npos);
}

// What administrators do every day: a backup by hard links of the live
// tree (control file, job-number file and logs then have two names),
// another administrator's link to a dump or a FASTA file kept elsewhere,
// files restored from another machine (another owner). Root's run and the
// web server's answer as for the untouched installation.
TEST(Boundary, BackupsLinksAndRestoredFilesServe) {
    std::string why;
    const std::optional<WebUser> user = webUser(why);
    if (!user) GTEST_SKIP() << why;
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "folders of the web server's user" : "an installation of root's");
        {
            SCOPED_TRACE("backup by hard links");
            Site site;
            site.lookUp();  // makes the job-number file and a log
            site.plant("data/seqfetch.job");
            site.lookUp();
            std::filesystem::remove(site.file("data/seqfetch.job"));
            site.lookUp();
            if (shared) shareFolders(site.inst.install(), *user);
            ASSERT_EQ(std::system(("cp -al " + site.file("data") + " " + site.file("data") + ".bak && cp -al " +
                                   site.file("logs") + " " + site.file("logs") + ".bak")
                                      .c_str()),
                      0);
            const RunResult r = site.lookUp();
            EXPECT_EQ(r.standardOutput, kFound) << r.standardError;
            EXPECT_EQ(r.exitStatus, 0);
        }
        {
            SCOPED_TRACE("files restored from another machine");
            Site site;
            site.lookUp();
            if (shared) shareFolders(site.inst.install(), *user);
            for (const char* restored : {"data/seqfetch.job", "data/tarvex.control", "logs/errorlog.txt"}) {
                if (tarvex_test::pathExists(site.file(restored))) {
                    ASSERT_EQ(::chown(site.file(restored).c_str(), 4242, shared ? user->gid : 4242), 0);
                    ASSERT_EQ(::chmod(site.file(restored).c_str(), 0666), 0);
                }
            }
            const RunResult r = site.lookUp();
            EXPECT_EQ(r.standardOutput, kFound) << r.standardError;
        }
        {
            SCOPED_TRACE("another administrator's link to a dump elsewhere");
            taxfetch_e2e::Installation inst;
            const std::vector<std::string> arguments = {"7", "Proteins", "101"};
            const RunResult untouched = inst.commandLine(arguments);
            ASSERT_EQ(untouched.exitStatus, 0) << untouched.standardOutput;
            if (shared) shareFolders(inst.install(), *user);
            linkedFromElsewhere(inst.install().file("taxonomy/small_names.dmp"), inst.install().file("other-disk"));
            const RunResult r = inst.commandLine(arguments);
            EXPECT_EQ(r.standardOutput, untouched.standardOutput) << r.standardError;
        }
        {
            SCOPED_TRACE("another administrator's link to a FASTA file elsewhere");
            Site site;
            if (shared) shareFolders(site.inst.install(), *user);
            linkedFromElsewhere(site.fastaPath, site.file("other-disk"));
            const RunResult r = site.lookUp();
            EXPECT_EQ(r.standardOutput, kFound) << r.standardError;
        }
    }
}

// A FIFO of the web server's user in place of a log a root run appends to:
// the run goes on, and says on standard error why the log could not take
// the entry.
TEST(PlantedFiles, AFifoInPlaceOfALogDoesNotStopTheRun) {
    std::string why;
    const std::optional<WebUser> user = webUser(why);
    if (!user) GTEST_SKIP() << why;
    for (const char* log : {"logs/errorlog.txt", "logs/security.log"}) {
        SCOPED_TRACE(log);
        // The security log's case reads the options through the XML module.
        if (std::string(log) == "logs/security.log" && !buildModulesReachable(*user, why)) GTEST_SKIP() << why;
        Site site;
        // Entries for both logs: a job-number file that cannot be opened, and
        // a broken security options file.
        site.plant("data/seqfetch.job");
        site.inst.securityOn();
        shareFolders(site.inst.install(), *user);
        site.inst.install().write("config/security_options.xml", "<bvs:security_options><unclosed>");
        const std::string path = site.file(log);
        ASSERT_TRUE(asWebUser(*user, [&] { return replaceBy(path, fifoAt); }));
        const RunResult r = site.lookUp();
        EXPECT_FALSE(r.timedOut);
        EXPECT_TRUE(r.exited);
        const std::string said = std::string("cannot append to ../") + log + ": " + kNotRegular;
        if (std::string(log) == "logs/errorlog.txt")
            EXPECT_NE(asConfigured(r.standardError, site.inst.install().cgiDir()).find(said), std::string::npos)
                << r.standardError;
        else
            EXPECT_NE(site.inst.install().read("logs/errorlog.txt").find("../config/security_options.xml: line 1"),
                      std::string::npos);
        struct stat st;
        EXPECT_TRUE(::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
}

}  // namespace
