/*
 * Keeps a list of numbered messages (number, text, severity, repeat count) in four parallel
 * vectors that always grow and shrink together. Objects can be chained by setDelegate: recording
 * forwards along the chain and every query reads the root's list, so a chain shares one list, one
 * logging file, one level and one source. A message is recorded when its severity is within the
 * level, when it is an error (severity 1), or when a logging-monitor listener wants its severity
 * bit. addError appends the message, writes a CSV line to the logging file and passes it to the
 * monitor. LibraryLock guards the shared lists and links.
 */
#include "common/bv_errs.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "common/error_reporter.h"
#include "common/file_utils.h"
#include "common/log_files.h"
#include "common/logging_monitor.h"
#include "common/message_tables.h"
#include "common/reporter_platform.h"

namespace brenvik {

using reporter_platform::LibraryLock;

namespace {

// Formats into a TEXT_LIMIT buffer. The list is copied, so the caller's va_list is left as it was.
// When vsnprintf reports more than fits, the text is cut to the buffer less its zero: with a
// 1024-byte buffer, a 5000-character result keeps 1023. A formatting error gives an empty text.
std::string formatLimited(const char* format, std::va_list args) {
    char buffer[bv_errs::TEXT_LIMIT];
    va_list ap;
    va_copy(ap, args);
    int n = std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    if (n < 0) return std::string();
    return std::string(buffer, static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n)
                                                                             : sizeof buffer - 1);
}

// A CSV field never carries a line end: a session name or text must not
// forge lines of the security log.
std::string oneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

// Maps a message number to a monitor source by range: 0x20000 falls under 0x3FFFF and gives 5. A
// number above 0x5FFFF that is outside the 0x4C020000 block gives 0xFFFF.
int sourceOfNumber(int number) {
    if (number <= 0x1FFFF) return 3;
    if (number <= 0x3FFFF) return 5;
    if (number <= 0x4FFFF) return 6;
    if (number <= 0x5FFFF) return 7;
    if (number >= 0x4C020000 && number <= 0x4C020000 + 0x1FFFF) return 4;
    return 0xFFFF;
}

}  // namespace

// Gives each severity one bit, to be tested against a monitor level mask. Severity 2, and any
// severity not listed, share 0x2.
unsigned severityToMask(int severity) {
    switch (severity) {
    case 1: return 0x1;
    case 3: return 0x4;
    case 4: return 0x8;
    case 5: return 0x10;
    case 6: return 0x20;
    default: return 0x2;
    }
}

// Checks the catalogue text against the argument classes. The severity that getMessageText writes
// back is not used.
bool messageAcceptsArgs(int number, const tarvex_printf::ArgClass* classes, std::size_t count) {
    int severity = 2;
    std::string text = getMessageText(number, severity);
    return tarvex_printf::formatAccepts(text.c_str(), classes, count);
}

bv_log::bv_log() { registerMessages(this, loggingMessageTable, loggingMessageTableSize, 3, 0); }

bv_errs::bv_errs(int loggingLevel_, bool mergeRepeats_, int source_)
    : loggingLevel(loggingLevel_), mergeRepeats(mergeRepeats_), source(source_) {
    registerMessages(this, errorMessageTable, errorMessageTableSize, 3, 1);
}

// Starts from the defaults and then assigns. The copy gets the source object's own lists, not its
// root's, and it gets no delegate or children.
bv_errs::bv_errs(const bv_errs& other) : bv_log(), loggingLevel(2), mergeRepeats(true), source(3) {
    *this = other;
}

// Copies only the list and the settings. This object keeps its own delegate and children, so its
// place in a chain is unchanged.
bv_errs& bv_errs::operator=(const bv_errs& other) {
    if (this == &other) return *this;
    LibraryLock lock;
    numbers = other.numbers;
    texts = other.texts;
    severities = other.severities;
    repeats = other.repeats;
    loggingFile = other.loggingFile;
    loggingLevel = other.loggingLevel;
    mergeRepeats = other.mergeRepeats;
    source = other.source;
    return *this;
}

// Each child becomes a root with its own list, and this object leaves its parent's set, so no
// chain keeps a pointer to it.
bv_errs::~bv_errs() {
    LibraryLock lock;
    for (bv_errs* child : children) child->delegate = nullptr;
    if (delegate) delegate->children.erase(this);
}

// Moves this object from its old parent's children to the new parent's. Passing null makes it a
// root again.
void bv_errs::setDelegate(bv_errs* parent) {
    LibraryLock lock;
    if (delegate) delegate->children.erase(this);
    delegate = parent;
    if (parent) parent->children.insert(this);
}

// Follows the delegates to the object that holds the list. The callers that need the list take the
// lock themselves.
bv_errs* bv_errs::root() {
    bv_errs* r = this;
    while (r->delegate) r = r->delegate;
    return r;
}

const bv_errs* bv_errs::root() const {
    const bv_errs* r = this;
    while (r->delegate) r = r->delegate;
    return r;
}

int bv_errs::getLoggingLevel() const {
    LibraryLock lock;
    return root()->loggingLevel;
}

// The file and level are set on the root, so every object in the chain logs to the same file at
// the same level.
void bv_errs::setLoggingFile(const std::string& path, int level) {
    LibraryLock lock;
    bv_errs* r = root();
    r->loggingFile = path;
    r->loggingLevel = level;
}

// With level 2 and a severity-4 message, the message is recorded only if some listener exists and
// its level mask for src has bit 0x8.
bool bv_errs::shouldRecordFor(int number, int src, int level) const {
    int severity = getMessageSeverity(number);
    // An error always enters the list, so validity never depends on the level.
    if (severity == 1 || severity <= level) return true;
    bv_loggingmonitor& monitor = getLoggingMonitor();
    if (monitor.getNumberOfListeners() == 0) return false;
    return (severityToMask(severity) & monitor.getLevel(src)) != 0;
}

// The level and source are read under the lock. The severity lookup and the monitor query then run
// without it.
bool bv_errs::shouldRecord(int number) const {
    const bv_errs* r = root();
    int level, src;
    {
        LibraryLock lock;
        level = r->loggingLevel;
        src = r->source;
    }
    return shouldRecordFor(number, src, level);
}

// Unlike shouldRecord, this takes the source from the message number's range rather than from the
// root.
bool bv_errs::isLoggable(int number) const { return shouldRecordFor(number, sourceOfNumber(number), getLoggingLevel()); }

// A nonzero fits lets the arguments reach printf. Messages recorded here carry no file and line
// -1.
void bv_errs::record(int number, bool withSystemText, const std::string& sessionName, int userId, int fits, ...) {
    va_list ap;
    va_start(ap, fits);
    recordV(number, withSystemText, sessionName, userId, fits != 0, ap, std::string(), -1);
    va_end(ap);
}

void bv_errs::setErrorV(int number, std::va_list args, const std::string& file, int line) {
    recordV(number, false, std::string(), -1, true, args, file, line);
}

// The severity starts at 2 and getMessageText may replace it with the catalogue's value. That
// value is the one stored.
void bv_errs::recordV(int number, bool withSystemText, const std::string& sessionName, int userId, bool fits,
                      std::va_list args, const std::string& file, int line) {
    if (!shouldRecord(number)) return;
    int severity = 2;
    const std::string format = getMessageText(number, severity);
    // Arguments that do not fit the text are not handed to printf.
    std::string text = fits ? formatLimited(format.c_str(), args) : format.substr(0, TEXT_LIMIT - 1);
    // The system error text is added after the cut, so the stored text can be longer than
    // TEXT_LIMIT.
    if (withSystemText) text += ". " + reporter_platform::lastSystemErrorText();
    addError(number, text, severity, sessionName, userId, line, file);
}

namespace {

// Formats in boost::format's style. When the text expects a different number of arguments than
// were supplied, the text is returned unformatted.
template <typename Feed>
std::string formatBoost(const std::string& text, int supplied, Feed feed) {
    try {
        boost::format f(text);
        if (f.expected_args() != supplied) return text;
        feed(f);
        return f.str();
    } catch (const std::exception&) {
        // A malformed text is recorded as it stands.
        return text;
    }
}

}  // namespace

// The logFormatted overloads use isLoggable, so the source comes from the number. They record with
// no session and user -1.
void bv_errs::logFormatted(int number, const std::string& file, int line, const std::string& a) {
    if (!isLoggable(number)) return;
    int severity = 2;
    const std::string text = getMessageText(number, severity);
    addError(number, formatBoost(text, 1, [&](boost::format& f) { f % a; }), severity, std::string(), -1, line,
             file);
}

void bv_errs::logFormatted(int number, const std::string& file, int line, unsigned value, const std::string& a) {
    if (!isLoggable(number)) return;
    int severity = 2;
    const std::string text = getMessageText(number, severity);
    addError(number, formatBoost(text, 2, [&](boost::format& f) { f % value % a; }), severity, std::string(), -1,
             line, file);
}

void bv_errs::logFormatted(int number, const std::string& file, int line, const std::string& a,
                           const std::string& b, const std::string& c) {
    if (!isLoggable(number)) return;
    int severity = 2;
    const std::string text = getMessageText(number, severity);
    addError(number, formatBoost(text, 3, [&](boost::format& f) { f % a % b % c; }), severity, std::string(), -1,
             line, file);
}

// A delegating object forwards the call until it reaches the root, which holds the list.
void bv_errs::addError(int number, const std::string& text, int severity, const std::string& sessionName,
                       int userId, int line, const std::string& file) {
    if (delegate) {
        delegate->addError(number, text, severity, sessionName, userId, line, file);
        return;
    }
    int src;
    {
        LibraryLock lock;
        src = source;
        const bool withinLevel = severity <= loggingLevel;
        // An error is recorded even above the level, so isValid sees every error.
        if (withinLevel || severity == 1) {
            const std::size_t n = numbers.size();
            // Only a third or later consecutive repeat is merged. For the list [5,5], a third 5
            // sets the last repeat count to 1, and getErrorString then adds "(Error repeated 2
            // times)". The merged message's text is not kept.
            if (mergeRepeats && n >= 2 && numbers[n - 1] == number && numbers[n - 2] == number) {
                repeats[n - 1] += 1;
                // A repeat that is an error keeps the object invalid.
                severities[n - 1] = std::min(severities[n - 1], severity);
            } else {
                numbers.push_back(number);
                texts.push_back(text);
                severities.push_back(severity);
                repeats.push_back(0);
            }
        }
        // An error beyond the level enters the list but is not written to the logging file.
        if (!loggingFile.empty() && withinLevel) writeLogLine(number, text, severity, sessionName, userId);
    }
    // The monitor is told outside the lock, whether or not the message entered the list. It uses
    // the root's source.
    const unsigned mask = severityToMask(severity);
    bv_loggingmonitor& monitor = getLoggingMonitor();
    if (mask & monitor.getLevel(src)) monitor.logMessage(mask, src, number, text, file, line, 0);
}

// One CSV line per message: the time, the client address (REMOTE_ADDR when set, else "localhost"),
// number, severity, session, user and text.
void bv_errs::writeLogLine(int number, const std::string& text, int severity, const std::string& sessionName,
                           int userId) const {
    const char* remote = std::getenv("REMOTE_ADDR");
    std::string line = "\"" + oneLine(reporter_platform::securityLogTimeText()) + "\",\"" +
                       oneLine(remote ? remote : "localhost") + "\"," + std::to_string(number) + "," +
                       std::to_string(severity) + ",\"" + oneLine(sessionName) + "\"," + std::to_string(userId) +
                       ",\"" + oneLine(text) + "\"\n";
    // The header heads every empty file, a rotated one too; a line that
    // cannot be written is dropped.
    (void)appendToLog(loggingFile, line,
                      "Date, IP_address, Error_number, Severity, session_name, user_id, message\n");
}

int bv_errs::getNumberOfErrors() const {
    LibraryLock lock;
    return static_cast<int>(root()->numbers.size());
}

// The index is 1-based, and -1 means the last message. An index out of range, or an empty list,
// gives 0.
int bv_errs::getErrorNumber(int index) const {
    LibraryLock lock;
    const bv_errs* r = root();
    const int count = static_cast<int>(r->numbers.size());
    if (index == -1) return count ? r->numbers.back() : 0;
    if (index < 1 || index > count) return 0;
    return r->numbers[index - 1];
}

// An index out of range gives severity 2, the same value that recordV starts from.
int bv_errs::getErrorSeverity(int index) const {
    LibraryLock lock;
    const bv_errs* r = root();
    const int count = static_cast<int>(r->severities.size());
    if (index == -1) return count ? r->severities.back() : 2;
    if (index < 1 || index > count) return 2;
    return r->severities[index - 1];
}

// An index of -1 means the last message. The count shown is the repeat count plus the first
// occurrence.
std::string bv_errs::getErrorString(int index) const {
    LibraryLock lock;
    const bv_errs* r = root();
    const int count = static_cast<int>(r->texts.size());
    if (index == -1) index = count;
    if (index < 1 || index > count) return std::string();
    std::string text = r->texts[index - 1];
    if (r->repeats[index - 1] > 0) text += " (Error repeated " + std::to_string(r->repeats[index - 1] + 1) + " times)";
    return text;
}

// The object is valid while no recorded message has severity 1.
bool bv_errs::isValid() const {
    LibraryLock lock;
    for (int s : root()->severities)
        if (s == 1) return false;
    return true;
}

// Appends the other root's list to this root's. When both share one root nothing is done, since
// the list would otherwise be doubled.
void bv_errs::copyFrom(const bv_errs& other) {
    LibraryLock lock;
    bv_errs* r = root();
    const bv_errs* o = other.root();
    if (r == o) return;
    r->numbers.insert(r->numbers.end(), o->numbers.begin(), o->numbers.end());
    r->texts.insert(r->texts.end(), o->texts.begin(), o->texts.end());
    r->severities.insert(r->severities.end(), o->severities.begin(), o->severities.end());
    r->repeats.insert(r->repeats.end(), o->repeats.begin(), o->repeats.end());
}

void bv_errs::clearAllErrors() {
    LibraryLock lock;
    bv_errs* r = root();
    r->numbers.clear();
    r->texts.clear();
    r->severities.clear();
    r->repeats.clear();
}

}  // namespace brenvik
