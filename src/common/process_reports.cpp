#include "common/process_reports.h"

#include <cerrno>
#include <string>
#include <unistd.h>

#include "common/bv_winmutex.h"
#include "common/error_reporter.h"
#include "common/system_calls.h"
#include "pal/last_error.h"
#include "pal/system_text.h"

namespace {

// Report positions of this module ("bv_mutex"). Those marked "new" are this code's
// own (no earlier version reported there); the others are the established ones.
constexpr int kLineMutexFailed = 84;  // M509

constexpr int kWriteFailedNumber = 46;

}  // namespace

void createMutexHandle(bv_winmutex*& slot) {
    bv_winmutex* m = new bv_winmutex();
    if (m->isValid()) {
        slot = m;
        return;
    }
    delete m;
    slot = nullptr;
    unsigned code = NARROW_CHAR_PAL::getLastError();
    errorReporter.report(509, -1, kLineMutexFailed, "bv_mutex", "CreateMutex", code);
}

std::unique_ptr<bv_winmutex> createOwnedMutex() {
    bv_winmutex* handle = nullptr;
    createMutexHandle(handle);
    return std::unique_ptr<bv_winmutex>(handle);
}

int finishStandardOutput(std::FILE* out, int status, int job, int line, const char* module) {
    // error -1: an earlier write failed, and its reason is gone.
    int error = 0;
    errno = 0;
    if (std::fflush(out) != 0) error = errno != 0 ? errno : -1;
    if (error == 0 && std::ferror(out)) error = -1;
    if (error == 0) {
        // Some file systems report a failed write only when a descriptor of
        // the file is closed; the stream itself stays open for whatever an
        // exit handler still writes.
        const int fd = ::fileno(out);
        const int copy = fd >= 0 ? ::dup(fd) : -1;
        if (copy >= 0 && ::close(copy) != 0 && errno != EINTR) error = errno;
    }
    if (error == -1 && std::ferror(out)) {
        // The stream keeps only that a write failed, not why. The answer is
        // lost already, so one more byte tells the reason the system gives
        // now (a full disk, an I/O error, a closed pipe).
        const int fd = ::fileno(out);
        ssize_t n = -1;
        do {
            n = fd >= 0 ? systemCalls().write(fd, "\n", 1) : 0;
        } while (n < 0 && errno == EINTR);
        if (n < 0) error = errno;
    }
    if (error == 0) return status;
    const std::string reason = error > 0 ? ": " + getSystemErrorText(static_cast<uint32_t>(error)) : std::string();
    const std::string what = "the answer could not be written to standard output" + reason;
    // The answer is lost, so neither channel may be standard output. The
    // entry says why, as the line on standard error does.
    const bool toPage = errorReporter.toPage;
    errorReporter.toPage = false;
    errorReporter.reportText(kWriteFailedNumber, job, line, module,
                             std::string(catalogueFormat(kWriteFailedNumber)) + ": " + what);
    errorReporter.toPage = toPage;
    std::fprintf(stderr, "Job %d: %s\n", job, what.c_str());
    std::fflush(stderr);
    return status != 0 ? status : exitStatusForMessage(kWriteFailedNumber);
}
