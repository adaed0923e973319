#include "config/bv_configfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/bv_filesystem.h"
#include "common/file_utils.h"
#include "common/io_utils.h"
#include "common/message_tables.h"
#include "common/run_identity.h"
#include "common/system_calls.h"
#include "common/text_utils.h"
#include "config/bv_configsource.h"
#include "config/global_options.h"
#include "config/bv_sectionlines.h"
#include "config/bv_taxonomy_reader.h"
#include "config/bv_taxonomyoptions.h"
#include "pal/last_error.h"
#include "pal/number_reader.h"

namespace brenvik {

using namespace sectionsyntax;

namespace {

constexpr int kMsgCannotFindConfig = 1537;
constexpr int kMsgNoRule = 1538;
constexpr int kMsgUnexpectedLine = 1573;
constexpr int kMsgNoSection = 1574;
constexpr int kMsgStatusPage = 2307;
constexpr int kMsgInvalidTaxonomyEntry = 1551;
constexpr int kMsgDuplicateTaxonomy = 1567;
constexpr const char* kStatusPageLine = "<BODY><H1>Tarvex search status page</H1>";

// The configuration source as the section readers see it.
class SourceLines : public bv_sectionlines {
public:
    explicit SourceLines(bv_configsource& source) : source_(source) {}
    bool nextLine(std::string& line) override { return source_.readLine(line); }

private:
    bv_configsource& source_;
};

}  // namespace

std::string findConfigFile(const char* given, bv_errs* errs, int retrySeconds) {
    const SystemCalls& calls = systemCalls();
    // Counted in milliseconds: whole seconds made the wait last up to a
    // second longer than it says.
    const int64_t deadline = calls.monotonicMilliseconds() + int64_t{std::max(retrySeconds, 0)} * 1000;
    std::string candidate;
    for (bool first = true;; first = false) {
        if (!first) {
            // A pause between tries (the old search spun on the disk for the
            // whole wait), and a last try when the time is up.
            const int64_t left = deadline - calls.monotonicMilliseconds();
            if (left <= 0) break;
            calls.sleepMilliseconds(static_cast<uint32_t>(std::min<int64_t>(left, 100)));
        }
        if (given != nullptr && *given != '\0')
            candidate = given;
        else if (bv_filesystem::exists(kDefaultConfigFile))
            candidate = kDefaultConfigFile;
        else if (bv_filesystem::exists(kFallbackConfigFile))
            candidate = kFallbackConfigFile;
        else
            candidate.clear();
        if (bv_filesystem::exists(candidate)) return candidate;
    }
    // Nothing found: the message names where the file was looked for.
    if (candidate.empty())
        candidate = pathInMessages(kDefaultConfigFile) + "' nor '" + std::string(kFallbackConfigFile);
    if (errs != nullptr) errs->setError(kMsgCannotFindConfig, candidate);
    return std::string();
}

bv_configfile::bv_configfile() = default;

bv_configfile::~bv_configfile() { deleteTaxonomySections(); }

void bv_configfile::deleteTaxonomySections() {
    for (auto& section : taxonomy_) {
        delete section;
        section = nullptr;
    }
}

void bv_configfile::readLibraryOptions(bv_sectionlines& lines, const std::string& pendingComment) {
    library_.readSection(lines, *this, shownName_, pendingComment);
}

void bv_configfile::readWWW(bv_sectionlines& lines, const std::string& pendingComment) {
    www_.readSection(lines, *this, shownName_, pendingComment);
}

void bv_configfile::readProcessor(bv_sectionlines& lines, const std::string& pendingComment) {
    processors_.readSection(lines, *this, shownName_, pendingComment, [this](const std::string& name, int32_t& threads) {
        int i = databases_.findDatabase(name.c_str(), false);
        if (i < 0) return false;
        threads = databases_.getDatabase(i)->threadCount;
        return true;
    });
}

bool bv_configfile::readCluster(bv_sectionlines& lines, const std::string& pendingComment) {
    return cluster_.readSection(lines, *this, shownName_, pendingComment);
}

void bv_configfile::readUniGene(bv_sectionlines& lines, const std::string& pendingComment) {
    unigene_.readSection(lines, pendingComment);
}

void bv_configfile::readOptions(bv_sectionlines& lines, const std::string& pendingComment) {
    options_.readSection(lines, *this, shownName_, pendingComment);
}

void bv_configfile::readCron(bv_sectionlines& lines, const std::string& pendingComment) {
    cron_.readSection(lines, *this, shownName_, pendingComment);
}

void bv_configfile::readTaxonomy(bv_sectionlines& lines, const std::string& header,
                                 const std::string& pendingComment) {
    const int n = atoiValue(header.c_str() + std::strlen("Taxonomy_"));
    if (n < 0 || n >= kTaxonomySlots) {
        setError(kMsgInvalidTaxonomyEntry, shownName_, header);
        skipSection(lines);
        return;
    }
    bv_taxonomyoptions*& slot = taxonomy_[static_cast<std::size_t>(n)];
    if (slot != nullptr) {
        // The first section of a number stays.
        setError(kMsgDuplicateTaxonomy, n);
        skipSection(lines);
        return;
    }
    slot = new bv_taxonomyoptions;
    readTaxonomySection(*slot, lines, *this, shownName_, pendingComment);
}

bv_taxonomyoptions* bv_configfile::taxonomySection(int n) const {
    return n >= 0 && n < kTaxonomySlots ? taxonomy_[static_cast<std::size_t>(n)] : nullptr;
}

void bv_configfile::reset() {
    clearAllErrors();
    databases_.setDefaults();
    parse_.reset();
    library_.setDefaults();
    www_.setDefaults();
    paths_.setDefaults();
    options_.setDefaults();
    cluster_.setDefaults();
    unigene_.setDefaults();
    cron_.setDefaults();
    // The processors section keeps what it had, as it always has.
    deleteTaxonomySections();
    commentBeforeDatabases_.clear();
    trailingComment_.clear();
}

std::string bv_configfile::shownFileName() const {
    return classifyFileName(fileName_.c_str()) <= 2 ? pathInMessages(fileName_) : fileName_;
}

void bv_configfile::setDefaultFileName() {
    if (fileName_.empty()) fileName_ = findConfigFile(nullptr, this, retrySeconds_);
}

void bv_configfile::load() {
    reset();
    setDefaultFileName();
    if (classifyFileName(fileName_.c_str()) == 1) fileName_ = findConfigFile(fileName_.c_str(), this, retrySeconds_);
    if (fileName_.empty()) return;
    bv_configsource source(this, connection_);
    setFallbackSettingsFile(fileName_ == kFallbackConfigFile ? shownFileName() : std::string());
    if (!source.open(fileName_, CONFIG_MAIN)) return;
    // Whoever owns the installation's settings owns the installation.
    struct stat st;
    if (classifyFileName(fileName_.c_str()) <= 2 && systemCalls().stat(osPath(fileName_).c_str(), &st) == 0)
        setInstallationOwner(st.st_uid);
    parseSections(source);
    applyNodeControlFile();
}

void bv_configfile::applyNodeControlFile() {
    if (!cluster_.isEnabled() || !bv_filesystem::exists(kNodeIdFile)) return;
    // Read whole (a node number and a line end), then as "%d" reads it;
    // the number reader clamps, so no value out of range wraps round to 0.
    const WholeFile file = readConfigurationFile(kNodeIdFile);
    if (!file) {
        reportConfigurationOpenFailure(*this, kNodeIdFile, file.fault);
        return;
    }
    int32_t node = 1;
    if (scanInt(file.text, node) && node == 0) options_.setTarvexControlFile(options_.getTarvexNodeControlFile());
}

bool bv_configfile::parseSections(bv_configsource& source) {
    SourceLines lines(source);
    return parseSections(lines);
}

bool bv_configfile::parseSections(bv_sectionlines& lines) {
    // Numbers in the file are written with a decimal point whatever the
    // process's locale.
    ClassicLocaleGuard locale;
    // Named in the readers' messages: found once (it asks for the working
    // folder), not once a section.
    shownName_ = shownFileName();
    std::string pending;
    std::string line;
    bool anySection = false;
    // A section no run reads, passed over for a run (see setReadForRun).
    const auto passedOver = [this, &lines](auto& section) {
        if (!passesOver()) return false;
        section.setSectionAvailable(true);
        skipSection(lines);
        return true;
    };
    while (lines.nextLine(line)) {
        if ((!line.empty() && line[0] == '#') || isBlankLine(line)) {
            pending += line;
            pending += '\n';
            continue;
        }
        if (line.compare(0, std::strlen(kStatusPageLine), kStatusPageLine) == 0) {
            setError(kMsgStatusPage);
            return false;
        }
        if (startsWithNoCase(line, "Taxonomy_")) {
            readTaxonomy(lines, line, pending);
        } else if (startsWithNoCase(line, "Databases")) {
            commentBeforeDatabases_ = pending;
            databases_.readSection(lines, *this, shownName_);
        } else if (startsWithNoCase(line, "LibraryOptions")) {
            if (!passedOver(library_)) readLibraryOptions(lines, pending);
        } else if (startsWithNoCase(line, "Files")) {
            paths_.setSectionAvailable(true);
            skipSection(lines);
        } else if (startsWithNoCase(line, "WWW")) {
            if (!passedOver(www_)) readWWW(lines, pending);
        } else if (startsWithNoCase(line, "PARSE")) {
            parse_.readSection(lines, *this, shownName_, pending);
        } else if (startsWithNoCase(line, "Processor")) {
            if (!passedOver(processors_)) readProcessor(lines, pending);
        } else if (startsWithNoCase(line, "Cluster")) {
            if (!readCluster(lines, pending)) return false;
        } else if (startsWithNoCase(line, "UniGene")) {
            if (!passedOver(unigene_)) readUniGene(lines, pending);
        } else if (startsWithNoCase(line, "Options")) {
            readOptions(lines, pending);
        } else if (startsWithNoCase(line, "Cron")) {
            if (!passedOver(cron_)) readCron(lines, pending);
        } else {
            setError(kMsgUnexpectedLine, line, shownName_);
            continue;  // the comment waits for the next section
        }
        anySection = true;
        pending.clear();
    }
    trailingComment_ = pending;

    // A file without any section (emptied, only comments) would answer as a
    // configuration of nothing but defaults: unusable, as a missing file is.
    if (!anySection) {
        setUnusable(kMsgNoSection, "Databases", fileName_);
        return true;
    }
    auto require = [this](const char* name, auto& section) {
        if (section.isSectionAvailable()) return;
        setError(kMsgNoSection, name, shownName_);
        section.setSectionAvailable(true);
    };
    require("Databases", databases_);
    require("WWW", www_);
    require("PARSE", parse_);
    require("Cluster", cluster_);
    require("UniGene", unigene_);
    require("Options", options_);
    require("Cron", cron_);

    checkDatabaseRules();
    return true;
}

void bv_configfile::checkRule(const bv_databaseentry& db, int number, const char* what, bool compile) {
    bv_parserule* rule = parse_.getRule(number);
    if (rule != nullptr && rule->isDefined()) {
        if (compile && !rule->isCompiled()) rule->compile(this);
    } else if (std::strcmp(what, "accession") == 0) {
        // Without its accession rule a database's reference texts and
        // accessions cannot be told apart: the file is unusable.
        setUnusable(kMsgNoRule, fileName_, db.name, what);
    } else {
        setError(kMsgNoRule, shownFileName(), db.name, what);
    }
}

void bv_configfile::setUnusable(int number, const std::string& a, const std::string& b, const std::string& c) {
    int severity = 2;
    const std::string format = getMessageText(number, severity);
    char text[1024];
    std::snprintf(text, sizeof text, format.c_str(), a.c_str(), b.c_str(), c.c_str());
    addError(number, text, 1, std::string(), -1, -1, std::string());
}

bool bv_configfile::lacksAccessionRule() const {
    for (int i = 0; i < databases_.getNumberOfDatabases(); ++i) {
        const bv_databaseentry& db = *databases_.getDatabase(i);
        const bv_parserule* rule = parse_.getRule(db.accessionRule);
        if (db.active && (rule == nullptr || !rule->isDefined())) return true;
    }
    return false;
}

void bv_configfile::checkDatabaseRules() {
    // Compiling every rule here is a check only (a compile is some 19,000
    // instructions and dozens of allocations; a run uses one rule). A run
    // leaves it out while the file is usable: its messages are warnings no
    // one reads then. An unusable file's last message is what a run shows,
    // so there every rule is compiled here as before, in the same order.
    const bool compile = !passesOver() || lacksAccessionRule();
    for (int i = 0; i < databases_.getNumberOfDatabases(); ++i) {
        const bv_databaseentry& db = *databases_.getDatabase(i);
        if (!db.active) continue;
        checkRule(db, db.accessionRule, "accession", compile);
        checkRule(db, db.descriptionRule, "description", compile);
        if ((db.type == bv_databaseentry::TYPE_AA || db.type == bv_databaseentry::TYPE_NA) && db.accessionRefFlag)
            checkRule(db, db.accessionRefRule, "accessionRef", compile);
    }
}

void bv_configfile::readQuotedValue(const char* text, char* out, int maxCount) {
    if (out == nullptr) return;
    *out = '\0';
    if (text == nullptr || maxCount < 0) return;
    while (*text == ' ' || *text == '\t') ++text;
    bool quoted = false;
    if (*text == '"' || *text == '\'') {
        quoted = true;
        ++text;
    }
    int n = 0;
    while (n < maxCount && text[n] != '\0' && text[n] != '\n' && text[n] != '\r') {
        out[n] = text[n];
        ++n;
    }
    if (quoted && n > 0 && (out[n - 1] == '"' || out[n - 1] == '\'')) --n;
    out[n] = '\0';
}

}  // namespace brenvik
