#pragma once
// The walk that decides whether a folder may be trusted with what root
// runs or reads: the folder and every folder on the way to it from "/" may
// be changed by no one but root and the program file's owner. The module
// loader takes modules only from such a folder; a run as root reads the
// administrators' files only from one (common/run_identity.h). Below the
// file layer: it uses the system calls alone and reports nothing.
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

struct stat;

namespace brenvik {

// Closes a descriptor unless it was released (to a loaded module, for good).
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int d) : fd(d) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int d) {
        if (fd >= 0) ::close(fd);
        fd = d;
    }
    int release() {
        const int d = fd;
        fd = -1;
        return d;
    }
};

// Why a file or folder whose status is st may not be trusted: it belongs to
// neither root nor programOwner, or its group or others may write it. what
// names it in the reason, path is where it is (for the command that mends
// it); nothing when it may be trusted.
std::optional<std::string> ownershipFault(const struct stat& st, uid_t programOwner, const std::string& what,
                                          const std::string& path);

// Opens the folder at path (absolute) one name at a time from "/",
// following links as the kernel does, and refuses it unless the folder and
// every folder that one of its names is looked up in could be changed by no
// one but root and the program's owner: whoever could write one of them
// could put another folder, and other modules, in its place. A link is
// followed only from such a folder, so only they could have made it.
// resolved is the folder's path without links. The first such fault is the
// answer; with barring, the walk goes on past each, recording every folder
// at fault once, and only what stops the walk (a missing folder, a loop of
// links) is the answer.
std::optional<std::string> openSafeFolder(const std::string& path, uid_t programOwner, Descriptor& folder,
                                          std::string& resolved, std::vector<std::string>* barring = nullptr);

// The folder a walk ended in: its descriptor (-1 when the walk stopped
// short), which owned holds unless the remembered folders keep it, and its
// path without links.
struct WalkedFolder {
    int fd = -1;
    Descriptor owned{-1};
    std::string resolved;
};
// The walk of openSafeFolder, without a copy of a remembered descriptor.
// With checkWhereStopped, a walk that stops at a name it cannot look up
// (one missing) counts the last folder it reached as at fault when others
// may write it, as if the name were there.
// A walk that stops short for a fault of the system (a name missing, no
// descriptor left) leaves its code in errno.
std::optional<std::string> walkToFolder(const std::string& path, uid_t programOwner, WalkedFolder& folder,
                                        std::vector<std::string>* barring = nullptr, bool checkWhereStopped = false);

// While on, walks keep every folder they open whose whole way from "/"
// passed, open, and later walks step through it by that descriptor instead
// of looking its names up again: one walk per folder for the run (up to a
// bound on the folders kept, past which walks keep nothing more). A folder
// a later walk looks a name up in, and the one it ends in, are checked
// again on their descriptors, so a change made since shows; what is opened
// in the folder must then be opened through the walk's descriptor. Off (the
// default) closes them. forgetWalkedFolders closes them and stays on (a
// run that gives root up keeps no folder root opened).
void rememberWalkedFolders(bool on);
void forgetWalkedFolders();

// Why the programs would take no module from folder (an absolute path) if
// their file belonged to programOwner, as the reason they report; nothing
// when they would. For whoever lays out an installation.
std::optional<std::string> moduleFolderFault(const std::string& folder, uid_t programOwner);
// The same rule, every fault: each folder whose owner or permissions bar
// the modules of folder, once, from "/" down, into barring; the reason when
// the folders cannot be walked (one missing, a loop of links), and then
// barring holds what was found before, and errno the system's code.
std::optional<std::string> foldersBarringModules(const std::string& folder, uid_t programOwner,
                                                 std::vector<std::string>& barring, bool checkWhereStopped = false);

}  // namespace brenvik
