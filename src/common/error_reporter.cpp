/*
 * Turns catalogue message numbers into texts and sends each one to the destinations its kind's
 * flags select: the error log, the page on standard output (which a callback can defer), a
 * deferred-messages file, administrator mail, a collected list, and the monitor and IPC logs.
 * shouldReport holds messages back and applies per-number repeat limits, and reportRepeatSummary
 * later reports how often each number went over its limit. Fatal kinds end the process through
 * fatalExit. The single reporter lives in storage that is never destroyed. The free functions at
 * the end route system errors, lock faults and mail faults through it.
 */
#include "common/error_reporter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/admin_mail.h"
#include "common/client_paths.h"
#include "common/file_utils.h"
#include "common/log_files.h"
#include "common/reporter_platform.h"
#include "common/text_utils.h"

namespace {

// collectedTexts keeps at most 100 texts. Later texts are dropped.
constexpr int COLLECTED_LIMIT = 100;
// Only the first 10 texts written are joined into lastErrors.
constexpr int LAST_ERRORS_LIMIT = 10;
// A mail body is cut to 4095 characters before it is sent.
constexpr std::size_t MAIL_BODY_SIZE = 4096;

// The file layer's lock failure (M267), which the reporter itself reports
// for its logs' locks: an established message at a position this code chose
// ("ours"); the file layer's other positions are in common/file_reports.cpp.
constexpr const char* kFileModule = "bv_fileutil";
constexpr int kLineLock = 76;  // M267, ours

// Message 615 may be reported 100 times, and every other number 10 times.
int repeatLimit(int number) { return number == 615 ? 100 : 10; }

std::uint32_t kindFlags(int kind) { return errorKinds[kind].flags; }

// The page text line of one message.
std::string pageTextLine(const std::string& text, int number, std::uint32_t flags) {
    // Kinds with KIND_NO_NUMBER show the text alone. Otherwise number 42 gives "text
    // [M00042]<BR>".
    if (flags & KIND_NO_NUMBER) return text + "<BR>\n";
    return CErrorReporter::formatText("%s [M%05d]<BR>\n", text.c_str(), number);
}

}  // namespace

CErrorReporter::~CErrorReporter() = default;

const char* CErrorReporter::formatOf(int number) {
    return catalogueFormat(number);
}

// While held, messages are only counted. With counting on, out-of-range numbers are dropped and
// IPC-log kinds are never limited. A negative counter means a summary was already written, so the
// number stays silent. With limit 10, the eleventh report makes the counter 11 and is refused, and
// the counter keeps growing for the summary.
bool CErrorReporter::shouldReport(int number) {
    if (held) {
        ++heldCount;
        return false;
    }
    if (!repeatCounting) return true;
    if (number < 1 || number >= ERROR_CATALOGUE_SIZE) return false;
    const ErrorCatalogueEntry e = catalogueEntry(number);
    if (kindFlags(e.kind) & KIND_IPC_LOG) return true;
    if (counters[number] < 0) return false;
    if (e.onceOnly && counters[number] >= 1) return false;
    counters[number] += 1;
    return counters[number] <= repeatLimit(number);
}

// Turning counting on resets every counter, including those set to -1 by a summary.
void CErrorReporter::setRepeatCounting(bool on) {
    repeatCounting = on;
    if (on)
        for (int n = 1; n < ERROR_CATALOGUE_SIZE; ++n) counters[n] = 0;
}

std::size_t CErrorReporter::estimateFormattedLength(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::size_t n = estimateFormattedLengthV(format, ap);
    va_end(ap);
    return n;
}

// Estimates the formatted length: the format's length plus 100, plus the length of each string
// argument (6 for null). The va_list copy is walked conversion by conversion so that each string
// is read from the right slot. Numeric values fall within the 100 of slack.
std::size_t CErrorReporter::estimateFormattedLengthV(const char* format, std::va_list args) {
    if (!format) return 100;
    std::size_t total = std::strlen(format) + 100;
    va_list ap;
    va_copy(ap, args);
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        // Only one flag character is skipped here.
        if (*p && std::strchr("-+0# ", *p)) ++p;
        if (*p == '*') {
            (void)va_arg(ap, int);
            ++p;
        }
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                (void)va_arg(ap, int);
                ++p;
            }
            while (*p >= '0' && *p <= '9') ++p;
        }
        bool wide = false, longDouble = false;
        while (*p && *p != '%' && !std::strchr("cCdiouxXeEfgGnpsS", *p)) {
            if (*p == 'l' || *p == 'z' || *p == 'j' || *p == 't') wide = true;
            if (*p == 'L') longDouble = true;
            ++p;
        }
        if (!*p) break;
        switch (*p) {
        case 's':
        case 'S': {
            const char* s = va_arg(ap, const char*);
            total += s ? std::strlen(s) : 6;
            break;
        }
        case 'e': case 'E': case 'f': case 'g': case 'G':
            if (longDouble)
                (void)va_arg(ap, long double);
            else
                (void)va_arg(ap, double);
            break;
        case 'p': case 'n':
            (void)va_arg(ap, void*);
            break;
        case '%':
            --p;  // the next conversion starts here
            break;
        default:
            if (wide)
                (void)va_arg(ap, long long);
            else
                (void)va_arg(ap, int);
            break;
        }
    }
    va_end(ap);
    return total;
}

std::string CErrorReporter::formatV(const char* format, std::va_list args) { return formatPrintfV(format, args); }

std::string CErrorReporter::formatText(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = formatV(format, ap);
    va_end(ap);
    return s;
}

bool CErrorReporter::formatForReport(int number, std::size_t estimate, std::string* text, ...) {
    const ErrorCatalogueEntry e = catalogueEntry(number);
    const bool fatal = kindFlags(e.kind) & KIND_FATAL;
    // A fatal message is never dropped for its length: it is cut, so that the
    // exit still happens; other messages over the limit are dropped.
    if (estimate > HEAP_LIMIT && !fatal) return false;
    va_list ap;
    va_start(ap, text);
    *text = isCatalogueNumber(number) ? formatV(e.format, ap) : std::string("Unknown error number");
    va_end(ap);
    if (fatal && text->size() > HEAP_LIMIT) text->resize(HEAP_LIMIT);
    return true;
}

// Goes straight to deliver, without shouldReport's holding or counting.
std::string CErrorReporter::reportUnformatted(int number, int job, int line, const char* file) {
    // Arguments that do not fit the format are not handed to printf: the
    // format is written as it stands.
    std::string text = formatOf(number);
    return deliver(number, job, line, file, text, nullptr);
}

std::string CErrorReporter::reportText(int number, int job, int line, const char* file, const std::string& text) {
    if (!shouldReport(number)) return std::string();
    return deliver(number, job, line, file, text, nullptr);
}

// Counts every delivery. The page may show pageText instead of the text the logs get. The text is
// returned only when write allows the caller to show it.
std::string CErrorReporter::deliver(int number, int job, int line, const char* file, const std::string& text,
                                    const std::string* pageText) {
    ++deliveredCount;
    const ErrorCatalogueEntry entry = catalogueEntry(number);
    if (write(entry, job, line, file, text, pageText ? *pageText : text)) return text;
    return std::string();
}

// Keeps the last path component up to its first dot: "src/common/bv_errs.cpp" gives "bv_errs". A
// backslash is looked for before a slash.
std::string CErrorReporter::moduleName(const char* file) {
    if (!file) return std::string();
    std::string path(file);
    std::size_t cut = path.rfind('\\');
    if (cut == std::string::npos) cut = path.rfind('/');
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    std::size_t dot = name.find('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

void CErrorReporter::escapeAngleBrackets(std::string& text) { text = ::escapeAngleBrackets(text); }

// The destinations are served in a fixed order, and a fatal kind exits only after every one has
// been written. The result is false for fatal kinds, for IPC-log kinds and for entries marked
// noCallerText.
bool CErrorReporter::write(const ErrorCatalogueEntry& entry, int job, int line, const char* file,
                           const std::string& text, const std::string& pageText) {
    const std::uint32_t flags = kindFlags(entry.kind);

    if (lastErrorsOffered < LAST_ERRORS_LIMIT) {
        ++lastErrorsOffered;
        if (!lastErrors.empty()) lastErrors += "; ";
        lastErrors += text;
    }

    const std::string timeText = currentTimeText();
    const std::string module = moduleName(file);

    if (toErrorLog && !(flags & KIND_NOT_IN_ERROR_LOG))
        appendErrorLogEntry(entry.number, job, line, module, timeText, text);

    // This flag tells writeDeferredFile whether writePage printed the queued messages, so that
    // they can be cleared.
    bool printedDeferred = false;
    writePage(entry, flags, pageText, printedDeferred);
    writeDeferredFile(entry, flags, text, printedDeferred);

    if (toMail && (flags & KIND_MAIL_ADMIN)) {
        std::string body = CErrorReporter::formatText("Error [M0%4d - Job %d - X%4d:%s] - %s\n\n%s\n\n", entry.number, job, line,
                                      module.c_str(), timeText.c_str(), text.c_str());
        if (body.size() > MAIL_BODY_SIZE - 1) body.resize(MAIL_BODY_SIZE - 1);
        mailAdministrator(body);
    }

    if (toCollected && (flags & KIND_COLLECT) && static_cast<int>(collectedTexts.size()) < COLLECTED_LIMIT)
        collectedTexts.push_back(text);

    if (toMonitorLog && (flags & KIND_MONITOR_LOG)) writeMonitorLogLine(text);
    if (toIpcLog && (flags & KIND_IPC_LOG)) writeIpcLogLine(text, job, line, module);

    // fatalExit uses these to choose the exit status and the sockets to close.
    lastNumber = entry.number;
    lastJob = job;

    // When exitOnFatal is off, the fatal message is only marked in fatalSeen and the caller
    // carries on.
    if (flags & KIND_FATAL) {
        fatalSeen = true;
        if (exitOnFatal) fatalExit();
        return false;
    }
    return !(flags & KIND_IPC_LOG) && !entry.noCallerText;
}

// When deferCallback returns 1 (it is passed 2 for a fatal message, 0 otherwise), the message is
// held. It joins the queue unless a deferred file is active, in which case writeDeferredFile
// writes it. A fatal message first prints every queued message. On a quiet page, only a fatal
// message is printed, with no header or trailer.
void CErrorReporter::writePage(const ErrorCatalogueEntry& entry, std::uint32_t flags, const std::string& pageText,
                               bool& printedDeferred) {
    if (!toPage || (flags & KIND_NOT_ON_PAGE)) return;
    const bool fatal = flags & KIND_FATAL;
    if (deferCallback && deferCallback(fatal ? 2 : 0) == 1) {
        if (!(deferredFileOn && !deferredFile.empty()))
            deferredMessages.push_back(DeferredMessage{pageText, entry.number, entry.kind});
        return;
    }
    std::string out;
    auto framed = [&](const std::string& text, int number, int kind) {
        const ErrorKind& k = errorKinds[kind];
        if (k.header && !quietPage) out += std::string(k.header) + "<BR>\n";
        out += pageTextLine(text, number, k.flags);
        if (k.trailer && !quietPage) out += std::string(k.trailer) + "<BR>\n";
    };
    if (fatal) {
        for (const DeferredMessage& m : deferredMessages) framed(m.text, m.number, m.kind);
        printedDeferred = !deferredMessages.empty();
    }
    if (!quietPage) {
        framed(pageText, entry.number, entry.kind);
    } else if (fatal) {
        out += CErrorReporter::formatText("FATAL_ERROR: M%05d\n", entry.number);
        out += CErrorReporter::formatText("%s [M%05d]<BR>\n", pageText.c_str(), entry.number);
    }
    // Removes the working folder that pathInMessages put into the paths before the text reaches a
    // web client. stdout is flushed even when nothing was written.
    out = forWebClient(std::move(out));
    if (!out.empty()) std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

// Writes the queued messages and this one to the deferred file, and the queue is emptied only if
// the append succeeds. Queued texts are written as stored, while the current text has its angle
// brackets escaped.
void CErrorReporter::writeDeferredFile(const ErrorCatalogueEntry& entry, std::uint32_t flags,
                                       const std::string& text, bool printedDeferred) {
    if (deferredFileOn && !deferredFile.empty() && !(flags & KIND_NOT_ON_PAGE)) {
        std::string out;
        for (const DeferredMessage& m : deferredMessages) out += CErrorReporter::formatText("\n%s [M%05d]\n", m.text.c_str(), m.number);
        out += CErrorReporter::formatText("\n%s [M%05d]\n", ::escapeAngleBrackets(text).c_str(), entry.number);
        if (appendToLog(deferredFile, out).written()) {
            deferredMessages.clear();
            return;
        }
    }
    // Without a file write, the queue is cleared only when writePage has already printed it.
    if (printedDeferred) deferredMessages.clear();
}

void CErrorReporter::fatalExit() {
    // A fatal report from the fatal callback, or from an exit handler, must
    // neither recurse nor call exit() twice; it ends with the first status.
    static bool inFatalExit = false;
    static bool exiting = false;
    static int savedStatus = 0;
    // Re-entered from an exit handler: _exit ends the process with the first status, without
    // running the handlers again.
    if (exiting) {
        std::fflush(stdout);
        _exit(savedStatus);
    }
    if (!inFatalExit) {
        inFatalExit = true;
        // The status comes from the last message written, and 0 when there was none.
        savedStatus = lastNumber == 0 ? 0 : exitStatusForMessage(lastNumber);
        if (fatalCallback) fatalCallback(lastNumber);
        reporter_platform::closeSockets(lastJob);
    }
    exiting = true;
    std::fflush(stdout);
    std::exit(savedStatus);
}

std::string CErrorReporter::formatMessageC(bool escape, int number, int job, int line, const char* file,
                                           std::size_t estimate, ...) {
    va_list ap;
    va_start(ap, estimate);
    std::string s = formatMessageV(escape, number, job, line, file, estimate, ap);
    va_end(ap);
    return s;
}

// Over HEAP_LIMIT only the header is returned and the arguments are not read. An unknown number
// gives the fixed text alone.
std::string CErrorReporter::formatMessageV(bool escape, int number, int job, int line, const char* file,
                                           std::size_t estimate, std::va_list args) {
    if (!isCatalogueNumber(number)) return "Unknown error number";
    std::string out = formatMessageHeader(number, job, line, file);
    if (estimate > HEAP_LIMIT) return out;
    std::string text = formatV(catalogueFormat(number), args);
    out += escape ? ::escapeAngleBrackets(text) : text;
    return out;
}

std::string CErrorReporter::formatMessageHeader(int number, int job, int line, const char* file) const {
    return CErrorReporter::formatText("Error [M%05d - Job %d - X%05d:%s] - %s\n   - ", number, job, line, moduleName(file).c_str(),
                      currentTimeText().c_str());
}

std::string CErrorReporter::formatMessageUnformatted(int number, int job, int line, const char* file) const {
    if (!isCatalogueNumber(number)) return "Unknown error number";
    return formatMessageHeader(number, job, line, file) + ::escapeAngleBrackets(catalogueFormat(number));
}

// Each number that went over its limit gets one summary, written under SUMMARY_NUMBER with the
// catalogue fields emptied. For example, "Error 7 has been detected 14 times and only the first 10
// messages have been output". Its counter then becomes -1, which silences it until counting is
// turned on again. The call goes to write directly, past shouldReport.
void CErrorReporter::reportRepeatSummary(int job, int line, const char* file) {
    for (int n = 1; n < ERROR_CATALOGUE_SIZE; ++n) {
        const int limit = repeatLimit(n);
        if (counters[n] < 0 || counters[n] <= limit) continue;
        const ErrorCatalogueEntry e = catalogueEntry(n);
        if (kindFlags(e.kind) & KIND_IPC_LOG) {
            counters[n] = -1;
            continue;
        }
        ErrorCatalogueEntry summary = e;
        summary.number = SUMMARY_NUMBER;
        summary.format = "";
        summary.parameters = "";
        summary.help = "";
        summary.name = "";
        std::string text = CErrorReporter::formatText("Error %d has been detected %d times and only the first %d messages have been output",
                                      n, counters[n], limit);
        counters[n] = -1;
        write(summary, job, line, file, text, text);
    }
}

// The system error text is read immediately after the check, before other calls can change it. The
// message has job -1.
void CErrorReporter::reportSystemError(int number, int line, const char* file, const char* argument) {
    if (!shouldReport(number)) return;
    const std::string systemText = reporter_platform::lastSystemErrorText();
    reportCounted(number, -1, line, file, argument, systemText);
}

#if defined(__clang__)
// clang cannot evaluate libstdc++'s strings at compile time: the reporter is
// built on first use instead (and still never destroyed). Only the fuzzing
// build uses clang.
CErrorReporter& getErrorReporter() {
    // Built on the heap at first use and never deleted.
    static CErrorReporter* reporter = new CErrorReporter;
    return *reporter;
}

CErrorReporter& errorReporter = getErrorReporter();
#else
namespace {

// Constant-initialised before any code runs and never destroyed, so that
// reports from static initialisers and from inside exit() find a live object.
union ReporterStorage {
    // The empty union destructor never runs CErrorReporter's destructor, so the reporter outlives
    // every exit handler.
    constexpr ReporterStorage() : reporter() {}
    ~ReporterStorage() {}
    CErrorReporter reporter;
};
// constinit needs CErrorReporter to be constant-constructible. The object then exists before any
// dynamic initialiser runs.
constinit ReporterStorage reporterStorage;

}  // namespace

CErrorReporter& getErrorReporter() { return reporterStorage.reporter; }

constinit CErrorReporter& errorReporter = reporterStorage.reporter;
#endif

void reportSystemError(int number, int line, const char* file, const char* argument) {
    getErrorReporter().reportSystemError(number, line, file, argument);
}

// Reports message 267 at the fixed position above, with the path and the fault's reason as
// arguments.
void reportLockFault(const FileFault& fault) {
    getErrorReporter().report(267, -1, kLineLock, kFileModule, fault.path, fault.reason());
}

namespace {

// Only a lock fault of the append is reported. No other result of appendToLog is looked at.
void appendReportingTheLock(const std::string& path, const std::string& line) {
    const FileFault lockFault = appendToLog(path, line).lockFault;
    if (lockFault) reportLockFault(lockFault);
}

}  // namespace

// Fault 322 is reported with the mail file's name as its argument, and any other nonzero fault
// with no argument. Both are reported at the mail module's line. The result is the transport's 1
// or 0.
int mailAdministrator(const std::string& mailText) {
    MailFault fault;
    const int sent = sendAdministratorMail(mailText, fault);
    if (fault.number == 322)
        getErrorReporter().report(322, -1, fault.line, "mailit", fault.fileName);
    else if (fault.number != 0)
        getErrorReporter().report(fault.number, -1, fault.line, "mailit");
    return sent;
}

// The monitor log line is formatted by formatMonitorLogLine, and a lock fault is reported.
void writeMonitorLogLine(const std::string& text) {
    appendReportingTheLock(monitorLogFilePath(), formatMonitorLogLine(text));
}

// The IPC log line carries the job, line and module as well as the text.
void writeIpcLogLine(const std::string& text, int job, int line, const std::string& module) {
    appendReportingTheLock(ipcLogFilePath(), formatIpcLogLine(text, job, line, module));
}
