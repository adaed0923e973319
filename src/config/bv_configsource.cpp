/*
 * Opens a configuration source by name and hands out its lines. classifyFileName separates local
 * paths from http or https names. A local file is read whole through readConfigurationFile, and a
 * remote one is fetched by bv_configfetcher according to its kind. Either text is wrapped in a
 * bv_textlines that both readLine forms draw from. Open failures are recorded in the owner's
 * bv_errs, a local one through reportConfigurationOpenFailure. open must succeed before readLine
 * returns anything, and close or a new open drops the current lines.
 */
#include "config/bv_configsource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/bv_errs.h"
#include "common/file_utils.h"
#include "common/io_utils.h"
#include "common/system_calls.h"
#include "config/bv_configfetcher.h"
#include "config/bv_sectionlines.h"
#include "pal/last_error.h"

namespace brenvik {

int classifyFileName(const char* name) {
    if (name == nullptr) return 0;
    std::size_t len = std::strlen(name);
    if (len <= 3) return 0;
    int kind = 1;
    if (strncasecmp(name, "http:", 5) == 0 || strncasecmp(name, "https:", 6) == 0) kind += 2;
    if (strcasecmp(name + len - 3, "xml") == 0) kind += 1;
    return kind;
}

std::string toBackslashPath(const char* path) { return path != nullptr ? path : ""; }

WholeFile readConfigurationFile(const std::string& path) {
    return fileReadWhole(path.c_str(), FileUse::ReadAdministrators, kMaxConfigurationFile);
}

void reportConfigurationOpenFailure(bv_errs& errs, const std::string& shownPath, const FileFault& fault) {
    // A file a run as root refused names what is wrong and the fix, where
    // the system's text could only say that something is.
    if (!fault.refusal.empty()) {
        // The mode "r" is followed by the refusal text, so the message carries the reason in place
        // of a system error.
        errs.setError(kMsgFailedToOpenFile, shownPath, "r. " + fault.refusal);
        return;
    }
    // bv_errs appends the thread's last error as the reason.
    NARROW_CHAR_PAL::setLastError(static_cast<uint32_t>(fault.error));
    errs.setSystemError(kMsgFailedToOpenFile, shownPath, "r");
}

bv_configsource::bv_configsource(bv_errs* owner, const bv_connectionsettings& settings)
    : owner_(owner), settings_(settings) {}

bv_configsource::~bv_configsource() = default;

void bv_configsource::close() { lines_.reset(); }

bool bv_configsource::open(const std::string& name, int kind, bool flag) {
    // Closing first means a failed open leaves isOpen false rather than still offering the
    // previous source's lines; name_ is replaced even when the open fails.
    close();
    name_ = name;
    int cls = classifyFileName(name.c_str());
    if (cls <= 2) {
        WholeFile file = readConfigurationFile(name);
        if (!file) {
            // A local file's messages use pathInMessages(name), while a fetched name is reported
            // as given.
            if (owner_ != nullptr) reportConfigurationOpenFailure(*owner_, pathInMessages(name), file.fault);
            return false;
        }
        lines_ = std::make_unique<bv_textlines>(std::move(file.text), owner_, pathInMessages(name_));
        return true;
    }
    bv_configfetcher fetcher(owner_, &settings_);
    bool ok = false;
    // A kind outside the enum leaves ok false and takes the failure path below.
    switch (kind) {
        case CONFIG_MAIN: ok = fetcher.fetchMainConfig(name); break;
        case CONFIG_ENZYMES: ok = fetcher.fetchEnzymes(name); break;
        case CONFIG_FRAGMENTATION_RULES: ok = fetcher.fetchFragmentationRules(name); break;
        case CONFIG_MASSES: ok = fetcher.fetchMasses(name); break;
        case CONFIG_MOD_FILE: ok = fetcher.fetchModFile(name, flag); break;
        case CONFIG_UNIMOD_COMPRESSED: ok = fetcher.fetchUnimodCompressed(name); break;
        case CONFIG_TAXONOMY: ok = fetcher.fetchTaxonomy(name); break;
        default: break;
    }
    if (!ok) {
        // An answer other than 200 records nothing in the client; the
        // configuration must not then pass for valid with every default.
        if (owner_ != nullptr && owner_->isValid()) owner_->setError(kMsgFailedToOpenFile, name, "r");
        return false;
    }
    // Text ends at a NUL, as it did for the C string it was read from.
    lines_ = std::make_unique<bv_textlines>(fetcher.getText().c_str(), owner_, name_);
    return true;
}

// False when nothing is open as well as at the end of the lines.
bool bv_configsource::readLine(std::string& line) { return lines_ != nullptr && lines_->nextLine(line); }

bool bv_configsource::readLine(char* buffer, int size, int& length, char*& cursor) {
    length = 0;
    cursor = buffer;
    // length and cursor are set before any check, so every false return leaves a zero count and
    // the cursor at the buffer's start.
    if (buffer == nullptr || size <= 0 || lines_ == nullptr) return false;
    std::string raw;
    if (!lines_->nextRawLine(raw)) return false;
    // size - 1 leaves room for the terminating NUL: with size 10, a 20-character line keeps 9
    // characters. The blank skip below stops at that NUL, so an all-blank line leaves the cursor
    // on the terminator.
    std::size_t keep = std::min(raw.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, raw.data(), keep);
    buffer[keep] = '\0';
    length = static_cast<int>(keep);
    while (*cursor == ' ' || *cursor == '\t') ++cursor;
    return true;
}

}  // namespace brenvik
