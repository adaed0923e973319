/*
 * Builds a fixture installation in a temporary folder and offers small helpers around it. The
 * helpers read and write files by relative path and hand the tree to another user while config/
 * and cgi/ stay with the current owner. They also look up a system user by name, switch the
 * working folder for a scope, prepare the folder that the programs load modules from, and produce
 * the Cluster and Options configuration text. The configuration points its logs and job files into
 * the installation's logs/ and data/ folders.
 */
#include "support/fixture_install.h"

#include <grp.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/safe_folders.h"

namespace tarvex_test {

FixtureInstall::FixtureInstall(const std::string& tag) : dir_(tag) {
    // create_directories does not fail on a folder that already exists.
    for (const char* sub : {"cgi", "config", "data", "logs", "sessions", "taxonomy", "sequence"})
        std::filesystem::create_directories(dir_.file(sub));
}

void FixtureInstall::write(const std::string& relative, const std::string& content) const {
    writeFile(file(relative), content);
}

std::string FixtureInstall::read(const std::string& relative) const {
    std::string path = file(relative);
    // A missing file reads as an empty string, the same as an empty file.
    return pathExists(path) ? readFile(path) : std::string();
}

void FixtureInstall::giveTo(int uid, int gid) const {
    // lchown changes a symbolic link itself, never the file it points to.
    auto give = [&](const std::filesystem::path& path) {
        if (::lchown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
            throw std::runtime_error("cannot hand over " + path.string());
    };
    // The installation's folder, cgi/ and config/ stay root's, as on a
    // server: a run as root reads tarvex.dat (from cgi/../config/) only
    // through folders no one else may write.
    if (::chmod(root().c_str(), 0755) != 0) throw std::runtime_error("cannot open " + root());
    // The iterator yields only entries below root(), so the installation's folder itself keeps its
    // owner.
    for (auto entry = std::filesystem::recursive_directory_iterator(root());
         entry != std::filesystem::recursive_directory_iterator(); ++entry) {
        // disable_recursion_pending stops the walk from entering config/ or cgi/, so their
        // contents keep their owner too.
        if (entry->path() == configDir() || entry->path() == cgiDir()) {
            entry.disable_recursion_pending();
            continue;
        }
        give(entry->path());
    }
}

bool systemUser(const char* name, SystemUser& user, std::string& why) {
    // getpwnam is only tried as root. A non-root run, or a name with no account, returns false
    // with the reason in why and leaves user untouched.
    if (::geteuid() != 0) {
        why = std::string("switching to the user ") + name + " needs root";
        return false;
    }
    const struct passwd* entry = ::getpwnam(name);
    if (entry == nullptr) {
        why = std::string("no user ") + name + " on this system";
        return false;
    }
    user.uid = static_cast<int>(entry->pw_uid);
    user.gid = static_cast<int>(entry->pw_gid);
    return true;
}

WorkingFolder::WorkingFolder(const std::string& path) {
    char buf[4096];
    // A working folder longer than the 4096-byte buffer makes getcwd fail, and the constructor
    // throws.
    if (!getcwd(buf, sizeof buf)) throw std::runtime_error("getcwd failed");
    old_ = buf;
    if (chdir(path.c_str()) != 0) throw std::runtime_error("cannot enter " + path);
}

WorkingFolder::~WorkingFolder() {
    // A failed return is ignored.
    if (chdir(old_.c_str()) != 0) {
        // Nothing sensible is left to do in a destructor; the next test's
        // fixture sets its own folder.
    }
}

std::string moduleSafeFolder() {
    namespace fs = std::filesystem;
    // The folder is created under the build tree with mode 0755. The canonical path is returned so
    // that the check below sees the same path the programs resolve.
    const fs::path folder = fs::path(TARVEX_BINARY_DIR) / "test-installs";
    fs::create_directories(folder);
    fs::permissions(folder, static_cast<fs::perms>(0755));
    const std::string path = fs::canonical(folder).string();
    // The programs copied into the installations are this user's.
    if (auto fault = brenvik::moduleFolderFault(path, ::geteuid()))
        ADD_FAILURE() << "the programs refuse modules under " << path << ", the build's own among them: " << *fault;
    return path;
}

std::string ownGroup() {
    struct group* g = ::getgrgid(::getgid());
    // A group id with no name in the group database gives "root".
    return g ? g->gr_name : "root";
}

// extraLines go just before the closing end of the Options block, so each must end in a newline.
// Both group options name the current process's group.
std::string fixtureClusterAndOptions(const std::string& extraLines) {
    return "Cluster\n"
           "Enabled\t0\n"
           "end\n"
           "\n"
           "Options\n"
           "ErrorLogFile\t../logs/errorlog.txt\n"
           "MonitorLogFile\t../logs/monitor.log\n"
           "TarvexControlFile\t../data/tarvex.control\n"
           "TarvexJobIdFile\t../data/tarvex.job\n"
           "SeqFetchJobIdFile\t../data/seqfetch.job\n"
           "UniqueJobStartNumber\t100\n"
           "EmailErrorsEnabled\t0\n"
           "EmailUsersEnabled\t0\n"
           "UnixWebUserGroup\t-1\n"
           "NTMonitorGroup\t" +
           ownGroup() + "\nNTIUserGroup\t" + ownGroup() + "\n" + extraLines + "end\n";
}

}  // namespace tarvex_test
