/*
 * Builds the single process-wide table of system calls that the library code calls through, each
 * entry first set to the real call. Calls whose library declaration is variadic (open, openat,
 * fcntl) or may be a macro are reached through small wrappers with one fixed signature, because a
 * function pointer needs one exact type. The table is a function-local static, built once on first
 * use, and the returned reference lets a test overwrite an entry and later put it back.
 */
#include "common/system_calls.h"

#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/process_startup.h"

namespace {

// Wrappers where the library's declaration is variadic or may be a macro.
int openCall(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int openatCall(int folder, const char* path, int flags, mode_t mode) { return ::openat(folder, path, flags, mode); }
int statCall(const char* path, struct stat* st) { return ::stat(path, st); }
int lstatCall(const char* path, struct stat* st) { return ::lstat(path, st); }
int fstatCall(int fd, struct stat* st) { return ::fstat(fd, st); }
int fstatatCall(int folder, const char* path, struct stat* st, int flags) { return ::fstatat(folder, path, st, flags); }
int lockRegionCall(int fd, int command, struct flock* region) { return ::fcntl(fd, command, region); }
// time(nullptr) only returns the clock; it stores the value nowhere else.
time_t timeCall() { return ::time(nullptr); }
void noNotice(const char*) {}

}  // namespace

SystemCalls& systemCalls() {
    // By name: several entries share a type, so an order slip would
    // compile and swap them.
    static SystemCalls calls{
        .open = &openCall,
        .openat = &openatCall,
        .read = &::read,
        .pread = &::pread,
        .write = &::write,
        .pwrite = &::pwrite,
        .lseek = &::lseek,
        .stat = &statCall,
        .lstat = &lstatCall,
        .fstat = &fstatCall,
        .fstatat = &fstatatCall,
        .ftruncate = &::ftruncate,
        .fsync = &::fsync,
        .link = &::link,
        .renameat2 = &::renameat2,
        .lockRegion = &lockRegionCall,
        .sleepMilliseconds = &sleepMilliseconds,
        .monotonicMilliseconds = &monotonicMilliseconds,
        .currentTime = &timeCall,
        .fork = &::fork,
        .socketpair = &::socketpair,
        .send = &::send,
        .recv = &::recv,
        .databaseOpened = &noNotice,
    };
    // Every caller gets this same object, so an entry a test replaces is seen by all later calls
    // until it is put back.
    return calls;
}
