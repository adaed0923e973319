#pragma once
// The reports of file faults that most callers make: the file layer
// (common/file_utils.h) hands a failure back as a value and reports nothing
// itself; these forms report it under the file layer's established messages
// (module "bv_fileutil"). They sit above the reporter, which itself uses only
// the forms that do not report (and reports its logs' locks itself:
// writeMonitorLogLine, writeIpcLogLine).
#include <cstddef>
#include <cstdint>

// fileLockRegion and fileUnlockRegion, 0 on success, -1 on failure; unless
// quiet, a failure is reported (message 267 with the path).
int lockFileRegion(int fd, int64_t offset, int64_t length, const char* path, bool quiet);
int unlockFileRegion(int fd, int64_t offset, int64_t length, const char* path, bool quiet);

// Message 12 (job -1) for path opened as how, with the system's text for err;
// with errorText given, the formatted message is copied there (at most
// errorTextSize - 1 characters) instead of reported. Also for callers that
// open a file under another name (a temporary) and must name the file the
// user configured.
void reportFileOpenFailure(const char* path, const char* how, int err, char* errorText = nullptr,
                           size_t errorTextSize = 0);

// Gives the configured user group access to the open file (group owner and
// g+rw, set on the descriptor, so a name swapped for a link meanwhile changes
// nothing) and reports a failure under path, except for the error log
// itself; 0 or -1.
int setFileAccess(int fd, const char* path, bool compareFirst);
