#include "common/run_identity.h"

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/io_utils.h"
#include "common/safe_folders.h"
#include "common/system_calls.h"
#include "pal/system_text.h"

namespace brenvik {

namespace {

uid_t& knownEffectiveUser() {
    static uid_t user = ::geteuid();
    return user;
}

// Whether the web server's identity may create or replace entries in the
// folder.
bool writableByOthers(const struct stat& st, const WebIdentity& web) {
    if ((st.st_mode & S_IWOTH) != 0) return true;
    return (st.st_uid == web.uid && (st.st_mode & S_IWUSR) != 0) || ((st.st_mode & S_IWGRP) != 0 && st.st_gid == web.gid);
}

// The first of the folders that is open in that way, as configured; empty
// when none is. A folder that does not exist holds nothing to plant in.
std::string firstOpenFolder(const std::vector<std::string>& folders, const WebIdentity& web) {
    for (const std::string& folder : folders) {
        struct stat st;
        if (systemCalls().stat(osPath(folder.empty() ? "." : folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            writableByOthers(st, web))
            return folder.empty() ? "." : folder;
    }
    return "";
}

// None when the path is relative and the current folder's path cannot be
// read (deeper than PATH_MAX, or removed): the kernel still resolves the
// relative path, but no walk from "/" could check the folders on its way.
std::optional<std::string> absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) == nullptr) return std::nullopt;
    return path.empty() || path == "." ? std::string(here) : std::string(here) + "/" + path;
}

std::string unknownCurrentFolder(int error) {
    return "the current folder's path cannot be read (" + getSystemErrorText(static_cast<uint32_t>(error)) +
           "), so the folders on the way cannot be checked; run it from another folder";
}

std::string userName(uid_t uid) {
    const struct passwd* pw = ::getpwuid(uid);
    return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

// "run this as <user>" for a file or folder an ordinary user owns: that
// user may change it anyway, so a run as that user trusts no one more.
std::string runAsOwner(uid_t owner) {
    const std::string name = userName(owner);
    return "run this as " + name + " (sudo -u " + name + ")";
}

std::string& refusalText() {
    thread_local std::string text;
    return text;
}

int refuse(std::string text) {
    refusalText() = std::move(text);
    errno = static_cast<int>(NARROW_CHAR_PAL::kErrorFolderOpenToOthers);
    return -1;
}

// Why a file in a folder whose walk found barring may not be read, with the
// fix.
std::string barringFault(const std::vector<std::string>& barring, uid_t owner) {
    // A sticky folder of root's (/tmp) bars only for the entry below it,
    // which is then the one to name.
    std::size_t at = 0;
    struct stat st;
    while (at + 1 < barring.size() && systemCalls().stat(barring[at].c_str(), &st) == 0 && st.st_uid == 0 &&
           (st.st_mode & S_ISVTX) != 0)
        ++at;
    const std::string& bad = barring[at];
    if (systemCalls().stat(bad.c_str(), &st) == 0 && st.st_uid != 0 && st.st_uid != owner)
        return "the folder " + bad + " belongs to user " + userName(st.st_uid) +
               ", neither root nor the program's owner; " + runAsOwner(st.st_uid) + ", or chown root " + bad;
    // Such a folder is open to all on purpose: what mends it is a folder
    // of root's below it, not closing it.
    if (systemCalls().stat(bad.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0 &&
        (st.st_mode & S_IWOTH) != 0)
        return "the folder " + bad + " is writable by others; keep the file in a folder of root's below it that no one "
                                     "else may write";
    return "the folder " + bad + " is writable by its group or others (chmod go-w " + bad + ")";
}

// The folder, or the first folder met on the way to it from "/" (names
// looked up one at a time and links followed as the kernel follows them),
// that someone other than root may change; empty when there is none. Where
// the folder is missing, the last folder on its way that exists counts
// (whoever may write it could make the folder). owner receives the owner
// of the folder found. Where none was found but the walk stopped short for
// a fault of the system (no descriptor left, a status it could not take,
// root refused on an export that squashes it), nothing past that point was
// checked: unchecked receives the system's reason. A name on the way that
// is missing, or no folder, is no such fault: nothing is there to check.
std::string barredFolderOnTheWay(const std::string& folder, uid_t& owner, std::string& unchecked) {
    std::vector<std::string> barring;
    const std::optional<std::string> path = absolutePath(folder.empty() ? "." : folder);
    if (!path) return "";  // settleRunIdentity refuses such a run before it asks
    const std::optional<std::string> stopped = foldersBarringModules(*path, 0, barring, true);
    if (stopped && errno != ENOENT && errno != ENOTDIR) unchecked = *stopped;
    // A sticky folder of root's (/tmp) bars only for the entry below it.
    struct stat st;
    for (const std::string& bad : barring) {
        // One moved away since the walk found it still bars: whoever moved
        // it may put it back.
        if (systemCalls().stat(bad.c_str(), &st) != 0) return bad;
        if (st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0 && &bad != &barring.back()) continue;
        owner = st.st_uid;
        return bad;
    }
    return "";
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::optional<WebIdentity> installationIdentity(const std::string& group) {
    if (group.empty()) return std::nullopt;
    const struct group* gr = ::getgrnam(group.c_str());
    if (gr == nullptr || gr->gr_gid == 0) return std::nullopt;
    WebIdentity web;
    web.gid = gr->gr_gid;
    if (const struct passwd* pw = ::getpwnam(group.c_str())) {
        web.uid = pw->pw_uid;
        web.user = pw->pw_name;
    } else {
        ::setpwent();
        while (const struct passwd* each = ::getpwent()) {
            if (each->pw_gid != web.gid) continue;
            web.uid = each->pw_uid;
            web.user = each->pw_name;
            break;
        }
        ::endpwent();
    }
    if (web.user.empty() || web.uid == 0) return std::nullopt;
    return web;
}

uid_t effectiveUser() { return knownEffectiveUser(); }

namespace {
uid_t& knownInstallationOwner() {
    static uid_t owner = ::geteuid();
    return owner;
}
}  // namespace

uid_t installationOwner() { return knownInstallationOwner(); }
void setInstallationOwner(uid_t owner) { knownInstallationOwner() = owner; }

uid_t programOwner() {
    static const uid_t owner = [] {
        struct stat st;
        return ::stat("/proc/self/exe", &st) == 0 ? st.st_uid : uid_t{0};
    }();
    return owner;
}

const std::string& rootsOwnFileRefusal() { return refusalText(); }

namespace {

bool& keptRootWithoutIdentity() {
    static bool kept = false;
    return kept;
}

// Opens path for reading as root: only through folders that root or the
// program's owner alone may change, a last link followed only to a target
// whose folders pass in turn; with checkFile, the file itself must be
// theirs and written by no one else too. The file is opened through the
// folder the walk checked, so nothing on the way is swapped in between.
int openThroughRootsFolders(const std::string& path, bool checkFile) {
    refusalText().clear();
    const uid_t owner = programOwner();
    const std::optional<std::string> absolute = absolutePath(path);
    if (!absolute) return refuse("Root does not read it: " + unknownCurrentFolder(errno));
    std::string name = *absolute;
    for (int links = 0;; ++links) {
        const std::size_t slash = name.rfind('/');
        const std::string folder = slash == 0 ? "/" : name.substr(0, slash);
        const std::string base = name.substr(slash + 1);
        WalkedFolder walked;
        std::vector<std::string> barring;
        // Where a folder is missing, whoever may write the last one there
        // could make it before the open below.
        walkToFolder(folder, owner, walked, &barring, true);
        const int walkError = errno;
        if (!barring.empty()) return refuse("Root does not read it: " + barringFault(barring, owner));
        // A walk that stopped short (a folder missing, in one no one else may
        // write; no descriptor left) checked nothing past that point: its
        // fault is the open's, never an open of the whole name by the kernel.
        if (walked.fd < 0) {
            errno = walkError != 0 ? walkError : ENOENT;
            return -1;
        }
        const bool through = !base.empty();
        const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd;
        do {
            fd = through ? systemCalls().openat(walked.fd, base.c_str(), flags, 0)
                         : systemCalls().open(name.c_str(), flags, 0);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            struct stat st;
            if (!checkFile || systemCalls().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
                return fd;  // the caller's to refuse
            const bool othersFile = st.st_uid != 0 && st.st_uid != owner;
            if (!othersFile && (st.st_mode & S_IWOTH) == 0 && ((st.st_mode & S_IWGRP) == 0 || st.st_gid == 0))
                return fd;
            // Named as the kernel knows it, without "..".
            char link[32], real[PATH_MAX];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            const ssize_t length = ::readlink(link, real, sizeof real);
            if (length > 0 && length < static_cast<ssize_t>(sizeof real) && real[0] == '/')
                name.assign(real, static_cast<std::size_t>(length));
            const std::string fault =
                othersFile ? "the file " + name + " belongs to user " + userName(st.st_uid) +
                                 ", neither root nor the program's owner; " + runAsOwner(st.st_uid) + ", or chown root " +
                                 name
                           : "the file " + name + " is writable by its group or others (chmod go-w " + name + ")";
            ::close(fd);
            return refuse("Root does not read it: " + fault);
        }
        // A last link, made by root or the owner (its folder passed): its
        // target is walked in turn.
        char target[PATH_MAX];
        const int err = errno;
        ssize_t length = -1;
        if (err == ELOOP)
            length = through ? ::readlinkat(walked.fd, base.c_str(), target, sizeof target)
                             : ::readlink(name.c_str(), target, sizeof target);
        if (length <= 0 || length == static_cast<ssize_t>(sizeof target) || links >= 40) {
            errno = err;
            return -1;
        }
        const std::string to(target, static_cast<std::size_t>(length));
        name = to[0] == '/' ? to : folder + (folder == "/" ? "" : "/") + to;
    }
}

}  // namespace

int openRootsOwnFile(const std::string& path) { return openThroughRootsFolders(path, true); }

bool rootWithoutIdentity() { return keptRootWithoutIdentity(); }

int openDataAsRootWithoutIdentity(const std::string& path) { return openThroughRootsFolders(path, false); }

std::string settleRunIdentity(const IdentitySetting& setting, const std::optional<WebIdentity>& web,
                              const std::vector<std::string>& writtenFolders,
                              const std::vector<std::string>& readFolders) {
    // What the file says, never a default it did not say.
    std::string said = setting.file + " sets no NTIUserGroup";
    if (setting.stated && setting.group.empty())
        said = "NTIUserGroup in " + setting.file + " is empty";
    else if (setting.stated)
        said = "NTIUserGroup " + quoted(setting.group) + " in " + setting.file +
               " names no group with a user of its own to work as";
    const std::string named = "NTIUserGroup " + quoted(setting.group) + " in " + setting.file;
    if (effectiveUser() == 0) {
        if (!web) {
            std::string open;
            uid_t owner = 0;
            std::vector<std::string> all = writtenFolders;
            all.insert(all.end(), readFolders.begin(), readFolders.end());
            for (const std::string& folder : all)
                if (!absolutePath(folder))
                    return "refused to run as root: " + unknownCurrentFolder(errno) + ", or set NTIUserGroup to the web server's group";
            for (const std::string& folder : all) {
                std::string unchecked;
                const std::string found = barredFolderOnTheWay(folder, owner, unchecked);
                // The folder as configured when it is the one at fault.
                const std::string configured = folder.empty() ? "." : folder;
                if (found.empty() && !unchecked.empty())
                    return "refused to run as root: the folders on the way to " + configured + " cannot be checked (" +
                           unchecked + "), and " + said + "; set NTIUserGroup to the web server's group";
                if (found.empty()) continue;
                struct stat a, b;
                char real[PATH_MAX];
                if (::stat(found.c_str(), &a) == 0 && ::stat(osPath(configured).c_str(), &b) == 0 &&
                    a.st_dev == b.st_dev && a.st_ino == b.st_ino)
                    open = configured;
                else
                    open = ::realpath(found.c_str(), real) != nullptr ? std::string(real) : found;
                break;
            }
            if (open.empty()) {
                // An installation of root's alone; the files in it are still
                // opened through root's folders only (a link of root's to
                // elsewhere is followed only into such folders).
                keptRootWithoutIdentity() = true;
                return "";
            }
            std::string fix = "set NTIUserGroup to the web server's group";
            if (owner != 0) fix += ", or " + runAsOwner(owner) + ", who owns " + open;
            return "refused to run as root: " + open + " may be written by users other than root, and " + said + "; " +
                   fix;
        }
        // For good: nothing of root's is needed after this point, and a
        // file-system identity alone would leave root's other rights to
        // whatever the run executes. No folder root opened stays open.
        forgetWalkedFolders();
        if (::setgroups(0, nullptr) != 0 || ::setresgid(web->gid, web->gid, web->gid) != 0 ||
            ::setresuid(web->uid, web->uid, web->uid) != 0)
            return "cannot work as the web server's user " + web->user + " (" + named +
                   "): " + getSystemErrorText(static_cast<uint32_t>(errno));
        // A kernel that let root come back would leave the boundary to
        // chance.
        if (::setuid(0) == 0 || ::seteuid(0) == 0)
            return "refused: after working as the web server's user " + web->user +
                   " this run could become root again; the system does not drop root for good";
        knownEffectiveUser() = web->uid;
        const struct group* gr = ::getgrgid(web->gid);
        NARROW_CHAR_PAL::setSwitchedIdentity(web->user, gr != nullptr ? gr->gr_name : std::to_string(web->gid));
        return "";
    }
    if (!web || web->uid == effectiveUser()) return "";
    const std::string open = firstOpenFolder(writtenFolders, *web);
    if (open.empty()) return "";
    const std::string name = userName(effectiveUser());
    return "refused: user " + name + " cannot work as the web server's user " + web->user + ", who may write " +
           open + "; " + runAsOwner(web->uid) + " or as root";
}

}  // namespace brenvik
