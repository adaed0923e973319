#include "common/file_reports.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/bv_filesystem.h"
#include "common/error_reporter.h"
#include "common/file_utils.h"
#include "common/io_utils.h"
#include "common/reporter_platform.h"
#include "pal/last_error.h"
#include "pal/system_text.h"

namespace {

// Report positions of the file layer, each with its message. The messages
// are the established ones, but no earlier version's position is known for
// any of them: all four positions are this code's own ("ours"). M267's is
// the reporter's (reportLockFault), which reports a log's lock itself.
constexpr const char* kModule = "bv_fileutil";
constexpr int kLineOpen = 180;         // M12, ours
constexpr int kLineChmod = 288;        // M359, ours
constexpr int kLineGroupAccess = 296;  // M143, ours

int reportedUnlessQuiet(const FileFault& fault, bool quiet) {
    if (!fault) return 0;
    if (!quiet) reportLockFault(fault);
    return -1;
}

void reportOpenFailure(const char* path, const char* how, int err, char* errorText, size_t errorTextSize) {
    std::string reason = getSystemErrorText(static_cast<uint32_t>(err));
    std::string name = path ? path : "";
    if (!errorText) {
        errorReporter.report(12, -1, kLineOpen, kModule, pathInMessages(name), std::string(how), reason);
        return;
    }
    if (errorTextSize == 0) return;
    std::string text = errorReporter.formatMessage(12, -1, kLineOpen, kModule, name, std::string(how), reason);
    size_t n = std::min(text.size(), errorTextSize - 1);
    std::memcpy(errorText, text.data(), n);
    errorText[n] = '\0';
}

}  // namespace

int lockFileRegion(int fd, int64_t offset, int64_t length, const char* path, bool quiet) {
    return reportedUnlessQuiet(fileLockRegion(fd, offset, length, path), quiet);
}

int unlockFileRegion(int fd, int64_t offset, int64_t length, const char* path, bool quiet) {
    return reportedUnlessQuiet(fileUnlockRegion(fd, offset, length, path), quiet);
}

void reportFileOpenFailure(const char* path, const char* how, int err, char* errorText, size_t errorTextSize) {
    NARROW_CHAR_PAL::setLastError(static_cast<uint32_t>(err));
    reportOpenFailure(path, how ? how : "", err, errorText, errorTextSize);
}

int setFileAccess(int fd, const char* path, bool compareFirst) {
    std::string name = path ? path : "";
    int lastError = 0;
    int result = brenvik::bv_filesystem::grantConfiguredGroupAccess(fd, name, compareFirst, &lastError);
    if (result == 0) return 0;
    // A report about the error log would be written to that same file.
    if (name == reporter_platform::errorLogFile()) return -1;
    switch (result) {
        case 1:
            reportSystemError(359, kLineChmod, kModule, name.c_str());
            break;
        case 2:
            errorReporter.report(143, -1, kLineGroupAccess, kModule, lastError, "GetNamedSecurityInfo", name);
            break;
        case 3:
            errorReporter.report(143, -1, kLineGroupAccess, kModule, lastError, "SetEntriesInAcl", name);
            break;
        default:
            errorReporter.report(143, -1, kLineGroupAccess, kModule, lastError, "SetNamedSecurityInfo", name);
            break;
    }
    return -1;
}
