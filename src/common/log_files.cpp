#include "common/log_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/bv_filesystem.h"
#include "common/file_utils.h"
#include "common/io_utils.h"
#include "common/reporter_platform.h"
#include "common/system_calls.h"
#include "common/text_utils.h"
#include "pal/system_text.h"

// The group's access lets an administrator of that group who runs the
// command line append to the log too; a failure there makes no log entry
// (the report would be a log entry itself).
OpenedFile openLogForAppend(const std::string& path) {
    // Read access too, where the log allows it, to see how it ends.
    const int append = O_RDWR | O_APPEND;
    OpenedFile log = fileOpen(path.c_str(), FileUse::WriteInPlace, append);
    // A log the run may write but not read: appended to all the same.
    if (!log && log.fault.error == static_cast<int>(NARROW_CHAR_PAL::kErrorFileNotWritable))
        log = fileOpen(path.c_str(), FileUse::WriteInPlace, O_WRONLY | O_APPEND);
    if (log || log.fault.error != ENOENT) return log;
    log = fileOpen(path.c_str(), FileUse::CreateNew, append);
    if (log) {
        (void)brenvik::bv_filesystem::grantConfiguredGroupAccess(log.fd, path, false);
        return log;
    }
    // Another process created it meanwhile.
    return log.fault.error == EEXIST ? fileOpen(path.c_str(), FileUse::WriteInPlace, append) : log;
}

namespace {

// Appends under the log's lock; a write that does not go through whole (a
// full disk) is cut back to the length before it, so that no torn entry
// stays for the next entry to be glued to. Only under the lock: without it,
// other processes may have appended after that length, and a torn entry is
// better than their lost ones; the next entry then starts on a line of its
// own. The write's fault, and the lock's in done.lockFault.
void appendLocked(int fd, const std::string& path, const std::string& entry, const std::string& header,
                  LogAppend& done) {
    // Bytes 0 to 3 order every appender of the log; a failed lock goes back
    // to the caller and the entry is written all the same.
    done.lockFault = fileLockRegion(fd, 0, 4, path.c_str());
    const bool locked = !done.lockFault;
    struct stat before;
    const bool sized = systemCalls().fstat(fd, &before) == 0;
    std::string whole;
    char last = '\n';
    if (locked && sized && before.st_size == 0) {
        // Empty, not new: logrotate's "create" leaves an empty file in place.
        whole = header;
    } else if (sized && before.st_size > 0 && systemCalls().pread(fd, &last, 1, before.st_size - 1) == 1 &&
               last != '\n') {
        // An entry torn earlier (full disk, lock held elsewhere) is not glued to.
        whole = "\n";
    }
    whole += entry;
    if (const Written written = fileWriteAll(fd, whole.data(), whole.size()); !written) {
        done.fault = FileFault{"write", path, written.error, {}};
        if (sized && locked) (void)systemCalls().ftruncate(fd, before.st_size);
    }
    if (locked) done.lockFault = fileUnlockRegion(fd, 0, 4, path.c_str());
}

}  // namespace

LogAppend appendToLog(const std::string& path, const std::string& entry, const std::string& header) {
    LogAppend done;
    if (path.empty()) {
        done.fault = FileFault{"open", path, ENOENT, {}};
        return done;
    }
    const OpenedFile log = openLogForAppend(path);
    if (!log) {
        done.fault = log.fault;
        return done;
    }
    appendLocked(log.fd, path, entry, header, done);
    ::close(log.fd);
    return done;
}

std::string errorLogFilePath() { return reporter_platform::errorLogFile(); }
std::string monitorLogFilePath() { return reporter_platform::monitorLogFile(); }
std::string ipcLogFilePath() { return reporter_platform::ipcLogFile(); }

std::string currentTimeText() { return reporter_platform::timeText(); }

std::string escapeAngleBrackets(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

std::string formatErrorLogEntry(int number, int job, int line, const std::string& module,
                                const std::string& timeText, const std::string& text) {
    return formatPrintf("Error [M%05d - Job %d - X%05d:%s] - %s\n", number, job, line, module.c_str(),
                        timeText.c_str()) +
           "   - " + escapeAngleBrackets(text) + "\n\n";
}

void appendErrorLogEntry(int number, int job, int line, const std::string& module, const std::string& timeText,
                         const std::string& text) {
    const std::string entry = formatErrorLogEntry(number, job, line, module, timeText, text);
    // An entry the error log cannot take goes to standard error, which a web
    // server keeps in its own error log, rather than nowhere; the first time,
    // after a line that says why, so the administrator can mend the log.
    // A forked child is a process of its own and says it again.
    static std::atomic<pid_t> reasonGivenBy{0};
    const std::string path = errorLogFilePath();
    const LogAppend done = appendToLog(path, entry);
    if (done.written()) return;
    if (!path.empty() && reasonGivenBy.exchange(::getpid()) != ::getpid()) {
        const std::string reason = done.fault.reason();
        (void)fileWriteAll(STDERR_FILENO, "cannot append to " + pathInMessages(path) + ": " + reason + "\n");
    }
    (void)fileWriteAll(STDERR_FILENO, entry);
}

std::string formatMonitorLogLine(const std::string& text) {
    return currentTimeText() + " - " + escapeAngleBrackets(text) + "\n";
}

std::string formatIpcLogLine(const std::string& text, int job, int line, const std::string& module) {
    return formatPrintf("%s Job %5d  %s %d - ", currentTimeText().c_str(), job, module.c_str(), line) + text + "\n";
}
