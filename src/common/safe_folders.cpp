#include "common/safe_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "common/system_calls.h"
#include "pal/system_text.h"

namespace brenvik {

namespace {

// The text of errno, which is left as it was: a walk that stops short
// leaves its fault there for the caller.
std::string errnoText() {
    const int error = errno;
    std::string text = getSystemErrorText(static_cast<uint32_t>(error));
    errno = error;
    return text;
}

// What a module is taken from may be changed by no one but root and the
// owner of the program file: whoever else could change it could run code as
// every user of the program. what names the file or folder, path is where
// it is (for the command that mends it).
bool trustedOwner(const struct stat& st, uid_t programOwner) { return st.st_uid == 0 || st.st_uid == programOwner; }

std::optional<std::string> ownerFault(const struct stat& st, uid_t programOwner, const std::string& what) {
    if (trustedOwner(st, programOwner)) return std::nullopt;
    return what + " belongs to user " + std::to_string(st.st_uid) + ", neither root nor the program's owner";
}

std::optional<std::string> writableFault(const std::string& what, const std::string& path) {
    return what + " is writable by its group or others (chmod go-w " + path + ")";
}

// A folder of the path that others may write is safe to look up entry in
// only when it is sticky and the entry is root's or the program's owner's:
// then no one else may rename or remove the entry, so it cannot be swapped
// (/tmp, for a checkout or an installation under it). folder is the
// folder's status, its own owner already checked.
std::optional<std::string> lookUpFault(const struct stat& folder, const struct stat& entry, uid_t programOwner,
                                       const std::string& path) {
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return std::nullopt;
    if ((folder.st_mode & S_ISVTX) != 0 && trustedOwner(entry, programOwner)) return std::nullopt;
    return writableFault("the folder " + path, path);
}

// The names of path in the order they are looked up, pushed onto pending
// (a stack: the next one last).
void pushNames(const std::string& path, std::vector<std::string>& pending) {
    for (std::size_t end = path.size(); end > 0;) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
        if (end > start) pending.emplace_back(path, start, end - start);
        if (slash == std::string::npos) break;
        end = slash;
    }
}

// The owner's fault of the folder at path, its text made only when there is
// one (a walk checks every folder it passes).
std::optional<std::string> folderOwnerFault(const struct stat& st, uid_t programOwner, const std::string& path) {
    if (trustedOwner(st, programOwner)) return std::nullopt;
    return ownerFault(st, programOwner, "the folder " + path);
}

}  // namespace

std::optional<std::string> ownershipFault(const struct stat& st, uid_t programOwner, const std::string& what,
                                          const std::string& path) {
    if (auto fault = ownerFault(st, programOwner, what)) return fault;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return writableFault(what, path);
    return std::nullopt;
}

namespace {

// A folder whose whole way from "/" passed when it was opened, kept open.
struct RememberedFolder {
    std::string path;  // without links
    int fd;
    struct stat st;    // as last taken
};

struct RememberedFolders {
    bool on = false;
    std::vector<RememberedFolder> folders;
    RememberedFolder* find(const std::string& path) {
        if (!on) return nullptr;
        for (RememberedFolder& folder : folders)
            if (folder.path == path) return &folder;
        return nullptr;
    }
    void closeAll() {
        for (const RememberedFolder& folder : folders) ::close(folder.fd);
        folders.clear();
    }
};

// Far more than the folders of an installation's files; past it a walk
// goes on without keeping, so that a run with thousands of database folders
// still has descriptors for its files.
constexpr std::size_t kMaxKeptFolders = 128;

// Never destroyed: a report from inside exit() may still walk.
RememberedFolders& remembered() {
    static RememberedFolders& kept = *new RememberedFolders;
    return kept;
}

}  // namespace

void rememberWalkedFolders(bool on) {
    RememberedFolders& kept = remembered();
    if (!on) kept.closeAll();
    kept.on = on;
}

void forgetWalkedFolders() { remembered().closeAll(); }

std::optional<std::string> walkToFolder(const std::string& path, uid_t programOwner, WalkedFolder& out,
                                        std::vector<std::string>* barring, bool checkWhereStopped) {
    std::optional<std::string> first;
    // No fault met so far: only then is a folder opened kept for later walks.
    bool clean = true;
    // Takes a fault of the folder at where; true when the walk stops there.
    auto barred = [&](std::optional<std::string> fault, const std::string& where) {
        if (!fault) return false;
        clean = false;
        if (!barring) {
            first = std::move(fault);
            return true;
        }
        if (std::find(barring->begin(), barring->end(), where) == barring->end()) barring->push_back(where);
        return false;
    };
    RememberedFolders& kept = remembered();
    std::vector<std::string> pending;
    pending.reserve(16);
    pushNames(path, pending);
    std::string target;
    target.reserve(path.size() + 16);
    out.fd = -1;
    out.owned.reset(-1);
    // at: the folder the walk is in (owned by out.owned unless kept); here:
    // its status, whose owner is checked; whether others may write it is
    // checked against the entry found in it (lookUpFault). fresh: here was
    // taken on the descriptor during this walk.
    int at = -1;
    bool fresh = false;
    struct stat here;
    struct stat st;
    // Moves into the folder fd whose status is status, kept for later
    // walks when the way to it passed.
    auto enter = [&](Descriptor& opened, const struct stat& status) {
        here = status;
        fresh = true;
        if (clean && kept.on && kept.folders.size() < kMaxKeptFolders) {
            // Kept for the run: never on a standard stream's number, which
            // a program started without one would write its answer to.
            if (opened.fd <= STDERR_FILENO) opened.reset(::fcntl(opened.fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
            if (opened.fd < 0) {
                at = -1;
                return false;
            }
            kept.folders.push_back({out.resolved, opened.release(), status});
            at = kept.folders.back().fd;
            out.owned.reset(-1);
        } else {
            at = opened.fd;
            out.owned.reset(opened.release());
        }
        return true;
    };
    // A kept folder's status taken again before a name is looked up in it
    // or the walk ends there: a change made since it was kept shows.
    auto refresh = [&]() {
        if (fresh) return true;
        struct stat now;
        if (systemCalls().fstat(at, &now) != 0) return false;
        const bool changed = now.st_uid != here.st_uid || now.st_mode != here.st_mode;
        here = now;
        fresh = true;
        if (RememberedFolder* folder = kept.find(out.resolved)) folder->st = now;
        if (changed) barred(folderOwnerFault(here, programOwner, out.resolved), out.resolved);
        return true;
    };
    auto startAtRoot = [&]() -> bool {
        out.resolved = "/";
        if (const RememberedFolder* folder = kept.find("/")) {
            at = folder->fd;
            here = folder->st;
            fresh = false;
            out.owned.reset(-1);
            return true;
        }
        Descriptor root(systemCalls().open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
        if (root.fd < 0 || systemCalls().fstat(root.fd, &st) != 0) return false;
        // The owner of "/" is checked before it is kept.
        if (folderOwnerFault(st, programOwner, "/")) clean = false;
        return enter(root, st);
    };
    if (!startAtRoot()) return errnoText();
    if (barred(folderOwnerFault(here, programOwner, "/"), out.resolved)) return first;
    for (int links = 0; !pending.empty();) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") continue;
        target = out.resolved;
        if (name == "..")
            target.erase(std::max<std::size_t>(target.rfind('/'), 1));
        else
            target.append(target.size() > 1 ? "/" : "").append(name);
        if (const RememberedFolder* folder = kept.find(target)) {
            if (barred(lookUpFault(here, folder->st, programOwner, out.resolved), out.resolved)) return first;
            out.resolved = target;
            if (barred(folderOwnerFault(folder->st, programOwner, out.resolved), out.resolved)) return first;
            at = folder->fd;
            here = folder->st;
            fresh = false;
            out.owned.reset(-1);
            continue;
        }
        if (!refresh()) return errnoText();
        if (first) return first;
        // O_NOFOLLOW: a link is not followed by the open (ELOOP, or
        // ENOTDIR with O_DIRECTORY) but looked at, and then followed by the
        // walk.
        Descriptor next(systemCalls().openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
        int openError = next.fd < 0 ? errno : 0;
        // A name that may be a link (a file there gives ENOTDIR too) whose
        // status cannot be taken stops the walk with that fault, not as one
        // known to name no folder.
        const bool mayBeLink = (openError == ELOOP || openError == ENOTDIR) && name != "..";
        const bool looked = mayBeLink && systemCalls().fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (mayBeLink && !looked) openError = errno;
        if (looked && S_ISLNK(st.st_mode)) {
            if (barred(lookUpFault(here, st, programOwner, out.resolved), out.resolved)) return first;
            char link[PATH_MAX];
            const ssize_t length = ::readlinkat(at, name.c_str(), link, sizeof link);
            if (length == static_cast<ssize_t>(sizeof link)) errno = ENAMETOOLONG;
            if (length <= 0 || length == static_cast<ssize_t>(sizeof link)) return errnoText();
            if (++links > 40) {
                errno = ELOOP;
                return errnoText();
            }
            pushNames(std::string(link, static_cast<std::size_t>(length)), pending);
            if (link[0] == '/' && !startAtRoot()) return errnoText();
            continue;
        }
        if (next.fd < 0 || systemCalls().fstat(next.fd, &st) != 0) {
            // Whoever may write the last folder reached could put the
            // missing name there.
            const int error = next.fd < 0 ? openError : errno;
            if (checkWhereStopped && (here.st_mode & (S_IWGRP | S_IWOTH)) != 0)
                barred(writableFault("the folder " + out.resolved, out.resolved), out.resolved);
            errno = error;
            return errnoText();
        }
        if (barred(lookUpFault(here, st, programOwner, out.resolved), out.resolved)) return first;
        out.resolved = target;
        if (folderOwnerFault(st, programOwner, out.resolved)) clean = false;
        if (!enter(next, st)) return errnoText();
        if (barred(folderOwnerFault(st, programOwner, out.resolved), out.resolved)) return first;
    }
    if (!refresh()) return errnoText();
    if (first) return first;
    // The module's own folder no one else may write, sticky or not: there
    // whoever may write could put a file of root's under a module's name
    // (a hard link), which the sticky bit does not prevent.
    if ((here.st_mode & (S_IWGRP | S_IWOTH)) != 0) barred(writableFault("the folder " + out.resolved, out.resolved), out.resolved);
    if (!first) out.fd = at;
    return first;
}

std::optional<std::string> openSafeFolder(const std::string& path, uid_t programOwner, Descriptor& folder,
                                          std::string& resolved, std::vector<std::string>* barring) {
    WalkedFolder walked;
    auto fault = walkToFolder(path, programOwner, walked, barring);
    resolved = walked.resolved;
    if (fault || walked.fd < 0) return fault;
    // The caller's own descriptor, whether or not the walk kept the folder.
    folder.reset(walked.owned.fd >= 0 ? walked.owned.release() : ::fcntl(walked.fd, F_DUPFD_CLOEXEC, 0));
    if (folder.fd < 0) return errnoText();
    return std::nullopt;
}

std::optional<std::string> moduleFolderFault(const std::string& folder, uid_t programOwner) {
    WalkedFolder walked;
    return walkToFolder(folder, programOwner, walked);
}

std::optional<std::string> foldersBarringModules(const std::string& folder, uid_t programOwner,
                                                 std::vector<std::string>& barring, bool checkWhereStopped) {
    WalkedFolder walked;
    barring.clear();
    return walkToFolder(folder, programOwner, walked, &barring, checkWhereStopped);
}

}  // namespace brenvik
