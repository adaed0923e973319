#pragma once
// The system calls of the programs' library code, called through one named
// table. Each entry starts as the real call; a test replaces an entry to
// make a call fail where no file system at hand does (no hard links, a disk
// that fills in the middle of a write), to run the waits of retried
// operations on a fake clock, or to change a file at a chosen moment.
//
// Every open, read, seek, write, status, truncation, sync, link, region
// lock, sleep and clock call of the code from common/ upwards goes through
// it, the XML module's save included (it writes through the file
// utilities). What does not:
// - calls of no kind above: close, rename (but the job-number file's
//   no-replace renameat2), unlink, chmod, readlink,
//   futimens (a session's touch), folder listings, mmap, dlopen, the
//   shared-memory markers (shm_open), and fcntl's other commands (a
//   descriptor's flags, its duplicates);
// - new temporaries (fileCreateTemporary: mkostemp picks the name), and
//   the buffered reads and writes of a stdio stream (fileReadStream opens
//   it through the table; what follows is stdio's);
// - pal/, below this table: the message catalogue's reader;
// - the taxonomy choice file (readTaxonomyChoices, reached by no road of
//   the two programs) and the HTTP module's output file and sockets;
// - of the workers of a long answer (common/ordered_workers), their shared
//   slots, the signals that end them and the waits for them (their start,
//   socket pairs and messages go through the table).
//
// This is process-wide mutable state, kept for tests: the programs never
// change it. A test that replaces an entry puts it back (the tests'
// process-state listener fails one that does not). Not synchronised:
// replace entries only while no other thread calls them.
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

struct SystemCalls {
    // The calls of the same names; open and openat always receive a mode.
    int (*open)(const char* path, int flags, mode_t mode);
    int (*openat)(int folder, const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t count);
    ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
    ssize_t (*write)(int fd, const void* data, size_t count);
    ssize_t (*pwrite)(int fd, const void* data, size_t count, off_t offset);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*fstat)(int fd, struct stat* st);
    int (*fstatat)(int folder, const char* path, struct stat* st, int flags);
    int (*ftruncate)(int fd, off_t length);
    int (*fsync)(int fd);
    int (*link)(const char* from, const char* to);
    int (*renameat2)(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags);
    // fcntl() with a region-lock command (F_OFD_SETLK, F_OFD_GETLK) alone.
    int (*lockRegion)(int fd, int command, struct flock* region);
    // The pause and the clock of every "ten tries, one second apart" wait
    // (region locks, the mapped files' helpers, the configuration file).
    void (*sleepMilliseconds)(uint32_t milliseconds);
    int64_t (*monotonicMilliseconds)();
    // The wall clock (time()) of every time stamp and expiry: log entries,
    // job slots, sessions.
    time_t (*currentTime)();
    // The workers of a long answer: their start, their socket pairs and the
    // messages on them.
    pid_t (*fork)();
    int (*socketpair)(int domain, int type, int protocol, int pair[2]);
    ssize_t (*send)(int fd, const void* data, size_t size, int flags);
    ssize_t (*recv)(int fd, void* data, size_t size, int flags);
    // Not a call: told when a database reader has opened (or mapped) its
    // files and taken their sizes, before it hands out any result, with the
    // database's name. Default: nothing.
    void (*databaseOpened)(const char* name);
};
SystemCalls& systemCalls();
