#pragma once
// Small file utilities of the server code: region locks with retries that
// work across processes, existence and size, seeking, opening, and reading
// lines with comment skipping. Descriptors are plain ints; the caller owns
// them. The system calls go through systemCalls() (common/system_calls.h),
// which tests replace; nothing else here keeps state (no thread's last
// error either). Nothing here reports or logs: a failure comes back to the
// caller (a FileFault, or a write's code; errno only from the reads of an
// open descriptor), who decides what to report (common/file_reports.h has
// the usual reports).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

struct stat;

// What went wrong in a file call, as a value: the call (operation, null when
// nothing went wrong), the file as the caller named it, and the system's
// code (errno, or one of this system's own reasons of pal/system_text.h).
struct FileFault {
    const char* operation = nullptr;
    std::string path;
    int error = 0;
    // Why a run as root does not read an administrator's file, with the
    // fix (error is then kErrorFolderOpenToOthers); empty otherwise.
    std::string refusal;

    explicit operator bool() const { return operation != nullptr; }
    // The system's text for error, or this system's own reason.
    std::string reason() const;
};

// Locks [offset, offset + length) of the file for this open file description
// (an OFD lock: other processes and other opens of the file are refused;
// closing another descriptor of the file does not drop it). Write lock on a
// writable descriptor, read lock on a read-only one. A held range is tried
// again every few milliseconds for up to 9 seconds (the bound of 10 tries one
// second apart), so a waiter gets it as soon as its holder lets go. No fault
// on success; else the fault ("lock") names path. The file position is left
// as it was.
FileFault fileLockRegion(int fd, int64_t offset, int64_t length, const char* path);
// Releases such a lock (one try); the fault is "unlock".
FileFault fileUnlockRegion(int fd, int64_t offset, int64_t length, const char* path);

// True when stat succeeds. The file system is case-sensitive, so the
// exact-case test is what stat does already.
bool fileExists(const char* path, bool exactCase = false);
// Size of an existing regular file; 0 when it is missing or not a file.
int64_t fileSize(const char* path);
// Origin 1 = current position, 2 = end, anything else = start. New position
// or -1.
int64_t fileSeek(int fd, int64_t offset, int origin);

// What a file is opened for. Every open of the server code names one:
//
//   use                 how                                 files
//   ReadData            read-only, links followed           database files and reference texts,
//                                                           taxonomy dumps, the control file
//                                                           mapped read-only, statistics, genetic
//                                                           codes, species and accession files
//   ReadAdministrators  read-only, links followed; a run    tarvex.dat and its includes, iam.dat,
//                       as root reads only a file that,     the security options
//                       with every folder to it, no one
//                       but root may change (run_identity)
//   WriteInPlace        the flags given (O_RDWR, O_WRONLY,  logs, job-number files, the control
//                       O_APPEND, O_CREAT, O_TRUNC, or      file mapped read-write, lock files;
//                       O_RDONLY for a file the programs    read: sessions, caches
//                       keep themselves); never through a
//                       link as the last name
//   CreateNew           the flags given, created            job-number files where links fail,
//                       exclusively (O_CREAT | O_EXCL)      caches
//
// Which files a run may reach is the kernel's to say: a run as root works as
// the web server's user before it opens any of these (common/run_identity).
// What every use keeps: only a regular file is opened (a FIFO would stop
// every read or write for good, a device such as /dev/zero would feed a
// parser without end): a folder is refused with EISDIR, anything else with
// kErrorFileNotRegular ("Not a regular file"), and a link where none is
// followed with kErrorFileIsLink. The open never waits (O_NONBLOCK, which
// changes nothing for the regular file kept, so it stays set); O_TRUNC cuts
// only once the file is known to be regular. Close-on-exec, never
// descriptors 0 to 2, goes on after an interrupted call. The path is the
// configured one ("\" becomes "/"). Status, when given, receives the open
// file's status.
enum class FileUse { ReadData, ReadAdministrators, WriteInPlace, CreateNew };
// An opened file: the descriptor, which the caller owns, or -1 and the
// fault ("open", the path as given, the system's code or this system's own
// reason above); errno is not the answer.
struct OpenedFile {
    int fd = -1;
    FileFault fault;

    explicit operator bool() const { return fd >= 0; }
};
OpenedFile fileOpen(const char* path, FileUse use, int flags = 0, mode_t mode = 0666, struct stat* status = nullptr);
// A read stream of the file at path, opened for use (a read), which the
// caller then owns and closes; or null and the fault (the open's, or
// "fdopen" when no stream could be made of the descriptor).
struct ReadStream {
    FILE* stream = nullptr;
    FileFault fault;

    explicit operator bool() const { return stream != nullptr; }
};
ReadStream fileReadStream(const char* path, FileUse use);
// Creates and opens (read-write) a new file named prefix followed by six
// random characters, which no one can guess or plant beforehand; its mode is
// what an ordinary new file gets (0666 under the umask), or 0600 for a file
// private to its owner. name receives the name; on failure the fault
// ("create", the name as far as it was made) and nothing is left behind.
// prefix is used as it is.
OpenedFile fileCreateTemporary(const std::string& prefix, std::string& name, bool privateToOwner = false);
// What a write of a whole buffer came to: true when every byte went, else
// the system's code of the call that failed.
struct Written {
    int error = 0;

    explicit operator bool() const { return error == 0; }
};
// Writes all bytes through the replaceable write call, going on after
// interrupted calls and short writes; a write that takes nothing fails with
// EIO rather than being tried for ever.
Written fileWriteAll(int fd, const void* data, size_t length);
inline Written fileWriteAll(int fd, const std::string& data) { return fileWriteAll(fd, data.data(), data.size()); }
// The same at a position, through the replaceable pwrite call; the
// descriptor's own offset does not move.
Written fileWriteAllAt(int fd, const void* data, size_t length, uint64_t offset);
// Replaces the file at path with data as a whole: the data goes to a new
// temporary (fileCreateTemporary with temporaryPrefix, which must name the
// same folder, so that the rename is atomic) and is renamed into place only
// when all of it was written, synced and closed without error, so that no
// reader ever sees a cut or empty file, even after a full disk. On failure
// the temporary is removed and the file is left as it was. Returns 0, or
// the system's code of the call that failed.
int fileReplaceWhole(const std::string& path, const std::string& temporaryPrefix, const std::string& data);
// Reads the whole file at path, opened for use (a read), through one
// descriptor, so that what was checked is what is read: the text, or the
// fault (the open's, or "read": more than maxBytes is EFBIG, found before
// anything is read), and then the text holds no meaning.
struct WholeFile {
    std::string text;
    FileFault fault;

    explicit operator bool() const { return !fault; }
};
WholeFile fileReadWhole(const char* path, FileUse use, size_t maxBytes);
// The same from an open descriptor of the file at path (which the fault
// names), which stays open; sizeAtOpen, when given, receives the size the
// file had before the reading (0 for what is not a regular file), so that a
// caller can tell a file cut while read.
WholeFile fileReadWholeFrom(int fd, const char* path, size_t maxBytes, int64_t* sizeAtOpen = nullptr);
// read() that goes on after an interrupted call; -1 on failure.
long fileRead(int fd, void* buffer, size_t count);
// Reads length bytes at offset through the replaceable pread call, going on
// after interrupted calls and short reads; the descriptor's own offset does
// not move. Returns the count read: length, fewer when the file ends first
// or a later call fails (errno then set), -1 when the first call fails.
long fileReadAt(int fd, void* buffer, size_t length, uint64_t offset);
int fileClose(int fd);

// Reads the next line into buffer (at most size - 1 bytes, terminated) and
// returns its length; the descriptor is left at the start of the next line
// (or of the rest of a line longer than the buffer, which then comes back in
// pieces with lineEnd false on all but the last). CR, LF and CR LF end a line.
// With skip, empty lines and complete lines starting with "#" or ";" are
// passed over. endOfFile is set when nothing was left to read; a failed read
// counts as the end with 0 bytes; a buffer of 1 byte or less reads nothing.
int fileReadLine(int fd, char* buffer, size_t size, bool& lineEnd, bool skip, bool& endOfFile);
