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

std::string errnoText() { return getSystemErrorText(static_cast<uint32_t>(errno)); }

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
    std::vector<std::string> names;
    for (std::size_t start = 0, end; start < path.size(); start = end + 1) {
        end = std::min(path.find('/', start), path.size());
        if (end > start) names.emplace_back(path, start, end - start);
    }
    pending.insert(pending.end(), names.rbegin(), names.rend());
}

}  // namespace

std::optional<std::string> ownershipFault(const struct stat& st, uid_t programOwner, const std::string& what,
                                          const std::string& path) {
    if (auto fault = ownerFault(st, programOwner, what)) return fault;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return writableFault(what, path);
    return std::nullopt;
}

std::optional<std::string> openSafeFolder(const std::string& path, uid_t programOwner, Descriptor& folder,
                                          std::string& resolved, std::vector<std::string>* barring) {
    std::optional<std::string> first;
    // Takes a fault of the folder at where; true when the walk stops there.
    auto barred = [&](std::optional<std::string> fault, const std::string& where) {
        if (!fault) return false;
        if (!barring) {
            first = std::move(fault);
            return true;
        }
        if (std::find(barring->begin(), barring->end(), where) == barring->end()) barring->push_back(where);
        return false;
    };
    std::vector<std::string> pending;
    pushNames(path, pending);
    resolved = "/";
    folder.reset(systemCalls().open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    // here: the status of the folder that the next name is looked up in,
    // whose owner is checked; whether others may write it is checked
    // against the entry found in it (lookUpFault).
    struct stat here;
    struct stat st;
    if (folder.fd < 0 || systemCalls().fstat(folder.fd, &here) != 0) return errnoText();
    if (barred(ownerFault(here, programOwner, "the folder /"), resolved)) return first;
    for (int links = 0; !pending.empty();) {
        const std::string name = pending.back();
        pending.pop_back();
        if (name == ".") continue;
        if (name != ".." && systemCalls().fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            if (barred(lookUpFault(here, st, programOwner, resolved), resolved)) return first;
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(folder.fd, name.c_str(), target, sizeof target);
            if (length <= 0 || length == static_cast<ssize_t>(sizeof target)) return errnoText();
            if (++links > 40) {
                errno = ELOOP;
                return errnoText();
            }
            pushNames(std::string(target, static_cast<std::size_t>(length)), pending);
            if (target[0] == '/') {
                folder.reset(systemCalls().open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
                if (folder.fd < 0 || systemCalls().fstat(folder.fd, &here) != 0) return errnoText();
                resolved = "/";
            }
            continue;
        }
        // O_NOFOLLOW: a link put in the place since it was looked at is
        // not followed.
        Descriptor next(systemCalls().openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
        if (next.fd < 0 || systemCalls().fstat(next.fd, &st) != 0) return errnoText();
        if (barred(lookUpFault(here, st, programOwner, resolved), resolved)) return first;
        if (name == "..")
            resolved.erase(std::max<std::size_t>(resolved.rfind('/'), 1));
        else
            resolved += (resolved.size() > 1 ? "/" : "") + name;
        if (barred(ownerFault(st, programOwner, "the folder " + resolved), resolved)) return first;
        here = st;
        folder.reset(next.release());
    }
    // The module's own folder no one else may write, sticky or not: there
    // whoever may write could put a file of root's under a module's name
    // (a hard link), which the sticky bit does not prevent.
    if ((here.st_mode & (S_IWGRP | S_IWOTH)) != 0) barred(writableFault("the folder " + resolved, resolved), resolved);
    return first;
}

std::optional<std::string> moduleFolderFault(const std::string& folder, uid_t programOwner) {
    Descriptor opened(-1);
    std::string resolved;
    return openSafeFolder(folder, programOwner, opened, resolved);
}

std::optional<std::string> foldersBarringModules(const std::string& folder, uid_t programOwner,
                                                 std::vector<std::string>& barring) {
    Descriptor opened(-1);
    std::string resolved;
    barring.clear();
    return openSafeFolder(folder, programOwner, opened, resolved, &barring);
}

}  // namespace brenvik
