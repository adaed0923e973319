#pragma once
// Who a run works as. The shared folders of an installation (logs, data,
// sessions, taxonomy) are writable by the web server's user, and whatever
// that user plants there (links, hard links, swapped folders, paths in the
// control file) must lead no other run to a file that user could not reach.
// The kernel keeps that line: a run as root gives root up for good and works
// as the web server's user and group (no supplementary groups) before it
// opens anything in those folders; a run by another user, who cannot switch,
// is refused when that user could plant there.
//
// The web server's identity is the one the installation names: the group
// that NTIUserGroup names, and its user, which is the user of the same name,
// else the first user (in the user database's order) whose primary group it
// is. A group of root's, or none found, names no identity: the installation
// then runs as root only while no one else may write its shared folders.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace brenvik {

struct WebIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user;
};

// The identity group names, when there is one (see above).
std::optional<WebIdentity> installationIdentity(const std::string& group);

// The effective user of the process, asked of the system once and kept
// (changed only by settleRunIdentity).
uid_t effectiveUser();

// Settles who this run works as, from the group NTIUserGroup names
// (settingFile: the file it is set in, for the messages) and the folders the
// run writes in. Empty when the run may go on (as root switched to the web
// server's identity, or as it is); otherwise the one line that says why not
// and what to do.
std::string settleRunIdentity(const std::string& group, const std::string& settingFile,
                              const std::vector<std::string>& sharedFolders);

}  // namespace brenvik
