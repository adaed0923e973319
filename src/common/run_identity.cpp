#include "common/run_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/io_utils.h"
#include "common/system_calls.h"

namespace brenvik {

namespace {

uid_t& knownEffectiveUser() {
    static uid_t user = ::geteuid();
    return user;
}

// Whether someone other than root may create or replace entries in the
// folder (or, with web, whether that identity may).
bool writableByOthers(const struct stat& st, const WebIdentity* web) {
    if ((st.st_mode & S_IWOTH) != 0) return true;
    if (web == nullptr) return st.st_uid != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0);
    return (st.st_uid == web->uid && (st.st_mode & S_IWUSR) != 0) ||
           ((st.st_mode & S_IWGRP) != 0 && st.st_gid == web->gid);
}

// The first of the folders that is open in that way, as configured; empty
// when none is. A folder that does not exist holds nothing to plant in.
std::string firstOpenFolder(const std::vector<std::string>& folders, const WebIdentity* web) {
    for (const std::string& folder : folders) {
        struct stat st;
        if (systemCalls().stat(osPath(folder.empty() ? "." : folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            writableByOthers(st, web))
            return folder.empty() ? "." : folder;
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

std::string settleRunIdentity(const std::string& group, const std::string& settingFile,
                              const std::vector<std::string>& sharedFolders) {
    const std::optional<WebIdentity> web = installationIdentity(group);
    const std::string setting = "NTIUserGroup " + quoted(group) + " in " + settingFile;
    if (effectiveUser() == 0) {
        if (!web) {
            const std::string open = firstOpenFolder(sharedFolders, nullptr);
            if (open.empty()) return "";  // an installation of root's alone
            return "refused to run as root: " + open + " may be written by users other than root, and " + setting +
                   " names no group with a user of its own to work as; set NTIUserGroup to the web server's group";
        }
        // For good: nothing of root's is needed after this point, and a
        // file-system identity alone would leave root's other rights to
        // whatever the run executes.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(web->gid, web->gid, web->gid) != 0 ||
            ::setresuid(web->uid, web->uid, web->uid) != 0)
            return "cannot work as the web server's user " + web->user + " (" + setting + "): " + std::strerror(errno);
        knownEffectiveUser() = web->uid;
        return "";
    }
    if (!web || web->uid == effectiveUser()) return "";
    const std::string open = firstOpenFolder(sharedFolders, &*web);
    if (open.empty()) return "";
    const struct passwd* self = ::getpwuid(effectiveUser());
    const std::string name = self != nullptr ? self->pw_name : std::to_string(effectiveUser());
    return "refused: user " + name + " cannot work as the web server's user " + web->user + ", who may write " +
           open + "; run this as " + web->user + " (sudo -u " + web->user + ") or as root";
}

}  // namespace brenvik
