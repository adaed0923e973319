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

// What the installation's tarvex.dat says of NTIUserGroup, for the
// messages: the group named, or that the file names none.
struct IdentitySetting {
    std::string group;   // as the run uses it
    bool stated = false;  // the file has the line
    std::string file;     // the file, as messages name it
};

// Settles who this run works as, from the identity the group NTIUserGroup
// names (web: installationIdentity of setting.group) and the folders the
// run writes in (writtenFolders) and reads from (readFolders).
// Empty when the run may go on (as root switched to the web server's
// identity, or as it is); otherwise the one line that says why not and what
// to do. A run as root that finds no identity goes on as root only while no
// one but root may change any of those folders or a folder above them, as
// far as a walk to each could check (a folder not made yet passes).
std::string settleRunIdentity(const IdentitySetting& setting, const std::optional<WebIdentity>& web,
                              const std::vector<std::string>& writtenFolders,
                              const std::vector<std::string>& readFolders = {});

// Opens path (absolute or from the working folder) for reading as a run as
// root reads the administrators' files (tarvex.dat, iam.dat) before it gives
// root up: only when the file, as checked on the open descriptor, and every
// folder on the way to the file actually opened (a last link followed, and
// the folders of its target; where a folder is missing, the last one there)
// belong to root or to the program's owner and no one else may write them
// (the file may be writable by group root).
// Otherwise -1 with errno kErrorFolderOpenToOthers, and the reason with its
// fix is kept for rootsOwnFileRefusal(); -1 with the system's errno when the
// open itself fails.
int openRootsOwnFile(const std::string& path);
// Whether this run is root and stays root, having no identity to work as
// in an installation that only root may change.
bool rootWithoutIdentity();
// Opens path for reading in such a run: as openRootsOwnFile, but the file
// itself may be anyone's (its folders are root's, so only root could have
// put it there); what matters is that a link is followed only into folders
// of root's alone.
int openDataAsRootWithoutIdentity(const std::string& path);
// Why this thread's last openRootsOwnFile refused its file, with the fix;
// empty when it did not.
const std::string& rootsOwnFileRefusal();

// The owner of the installation: of the tarvex.dat the run read (set when
// it is read), else the user the run started as. Registrations of mapped
// files count only when they are root's or this user's.
uid_t installationOwner();
void setInstallationOwner(uid_t owner);

// The owner of the running program's file (root when the kernel does not
// tell): whoever owns it could change what every run of it does.
uid_t programOwner();

}  // namespace brenvik
