#include "database/acc_to_taxid.h"

#include <cctype>
#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "common/error_reporter.h"
#include "common/file_utils.h"
#include "common/io_utils.h"
#include "pal/number_reader.h"
#include "pal/system_text.h"

namespace {

constexpr const char* cacheVersion = "1.0";
constexpr const char* partCountKey = "KEY_NUM_CDB_FILES";
constexpr int ERR_TAXONOMY_CACHE_FAILURE = 536;
constexpr int ERR_TAXONOMY_FILE_MISSING = 246;
// Report positions of this module. Those marked "new" are this code's
// own (no earlier version reported there); the others are the established ones.
constexpr int kLineFileMissing = 69;  // M246
constexpr int kLineFileMissingText = 70;  // M246, formatted for the caller
constexpr int kLineCacheFailed = 75;  // M536

// Reads "accession taxid" pairs as a scanf("%s %d") loop would: the
// accession is a run of non-blank bytes, the number a sign and digits
// after optional white space. Anything else ends the pairs.
class PairReader {
public:
    explicit PairReader(std::FILE* stream) : stream_(stream) {}

    bool next(std::string& accession, int32_t& taxId) {
        int c = skipSpace();
        if (c == EOF) return false;
        accession.clear();
        while (c != EOF && !std::isspace(c)) {
            if (accession.size() >= CAccToTaxidIndex::maxAccessionLength) return false;
            accession.push_back(static_cast<char>(c));
            c = getc_unlocked(stream_);
        }
        c = skipSpace(c);
        // The number's sign and digits go to the shared decimal reader,
        // without leading zeros and cut after a dozen digits: by then the
        // value is past the 32-bit range, where the reader clamps it anyway.
        number_.clear();
        if (c == '+' || c == '-') {
            number_.push_back(static_cast<char>(c));
            c = getc_unlocked(stream_);
        }
        if (c == EOF || !std::isdigit(c)) return false;
        size_t digits = 0;
        while (c != EOF && std::isdigit(c)) {
            if ((digits > 0 || c != '0') && digits < kKeptDigits) {
                number_.push_back(static_cast<char>(c));
                ++digits;
            }
            c = getc_unlocked(stream_);
        }
        if (c != EOF) ungetc(c, stream_);
        if (digits == 0) number_.push_back('0');
        return brenvik::scanInt(number_, taxId);
    }

private:
    int skipSpace(int c = -2) {
        if (c == -2) c = getc_unlocked(stream_);
        while (c != EOF && std::isspace(c)) c = getc_unlocked(stream_);
        return c;
    }
    static constexpr size_t kKeptDigits = 12;
    std::FILE* stream_;
    std::string number_;
};

}  // namespace

CAccToTaxidIndex::CAccToTaxidIndex(const std::string& speciesFilePath, int jobNumber, std::string& errorText,
                                   int createAllowed, uint64_t partLimit)
    : path_(speciesFilePath), createAllowed_(createAllowed) {
    parts_.push_back(
        std::make_unique<brenvik::bv_cachefile>(getPartFileName(0).c_str(), cacheVersion, osPath(path_).c_str()));
    brenvik::bv_cachefile& part0 = *parts_[0];
    brenvik::CacheAccess access = brenvik::CacheAccess::Source;
    // A second round when another task's build replaced part 0 while its
    // parts were checked: the parts seen may be that build's.
    for (int round = 0; round < 2; ++round) {
        access = brenvik::CacheAccess::Source;
        if (createAllowed_ != 0)
            access = part0.openOrBuild();
        else if (part0.open(false))
            access = brenvik::CacheAccess::Read;
        if (access != brenvik::CacheAccess::Read) break;
        // The count is the key's last record: the pairs went in before it,
        // and one of them may bear the same name.
        const std::vector<std::string> values = part0.getAllValues(partCountKey);
        const bool found = !values.empty() && values.back().size() <= 4 && !part0.readFailed();
        const uint32_t count =
            found ? static_cast<uint32_t>(brenvik::cdbUnpack(reinterpret_cast<const unsigned char*>(values.back().data()),
                                                             static_cast<unsigned>(values.back().size())))
                  : 0;
        const bool counted = found && count >= 1 && count <= static_cast<uint32_t>(maxPartCount);
        const bool sound = counted && partsSound(static_cast<int32_t>(count));
        if (counted && !part0.stillNamed()) {
            part0.close();
            access = brenvik::CacheAccess::Source;
            continue;
        }
        if (sound) {
            openPart = 0;
            partCount = static_cast<int32_t>(count);
            for (int i = 1; i < partCount; ++i)
                parts_.push_back(std::make_unique<brenvik::bv_cachefile>(getPartFileName(i).c_str(), cacheVersion,
                                                                         osPath(path_).c_str()));
            return;
        }
        // A finished part 0 without a sound part count, or with a part that
        // is not a finished cache of the same source, is rebuilt.
        part0.close();
        if (createAllowed_ != 0)
            access = part0.create() ? brenvik::CacheAccess::Build : brenvik::CacheAccess::Source;
        break;
    }
    if (access != brenvik::CacheAccess::Build) {
        if (createAllowed_ != 0) failCache(jobNumber, part0.getLastErrorString());
        usable = false;
        return;
    }
    usable = build(jobNumber, errorText, partLimit);
}

CAccToTaxidIndex::~CAccToTaxidIndex() { close(); }

std::string CAccToTaxidIndex::getPartFileName(int part) const {
    return osPath(path_) + "_" + std::to_string(part) + ".cdb";
}

bool CAccToTaxidIndex::partsSound(int32_t count) const {
    // Part 0 is finished last, after every other part: a later part that
    // is missing or unfinished was damaged or removed since, and the set
    // cannot answer for the pairs it held.
    for (int i = 1; i < count; ++i) {
        brenvik::bv_cachefile part(getPartFileName(i).c_str(), cacheVersion, osPath(path_).c_str());
        if (!part.open(false)) return false;
    }
    return true;
}

void CAccToTaxidIndex::removePartsFrom(int first) const {
    // Later parts of an older, larger set would only take room: nothing
    // reads past a count, and no other task builds a part while part 0 is
    // this build's. The highest go first, so that a build killed on the way
    // leaves no gap below parts that stay.
    int last = first;
    struct stat st;
    while (last <= maxPartCount && ::lstat(getPartFileName(last).c_str(), &st) == 0) ++last;
    for (int i = last - 1; i >= first; --i) ::unlink(getPartFileName(i).c_str());
}

void CAccToTaxidIndex::failCache(int jobNumber, const std::string& text) {
    errorReporter.report(ERR_TAXONOMY_CACHE_FAILURE, jobNumber, kLineCacheFailed, "acc_to_taxid", text);
}

bool CAccToTaxidIndex::build(int jobNumber, std::string& errorText, uint64_t partLimit) {
    // The input is opened before any part is created, so a missing file
    // leaves no half-made part behind.
    std::FILE* stream = fileReadStream(path_.c_str(), FileUse::ReadData).stream;
    if (stream == nullptr) {
        removePartsFrom(1);
        parts_[0]->abandon();
        errorReporter.report(ERR_TAXONOMY_FILE_MISSING, jobNumber, kLineFileMissing, "acc_to_taxid",
                             pathInMessages(path_));
        errorText += errorReporter.formatMessage(ERR_TAXONOMY_FILE_MISSING, jobNumber, kLineFileMissingText,
                                                 "acc_to_taxid", pathInMessages(path_));
        errorText += "\n";
        return false;
    }

    brenvik::bv_cachefile* current = parts_[0].get();
    // A failed build leaves nothing behind: no reader trusts a set whose
    // part 0 is unfinished, and its parts (up to partLimit each) would keep
    // a full disk full; nor do the later parts of the older set it replaced,
    // whose part 0 is gone. Part 0 is still this build's, so no other task
    // writes a part meanwhile; it goes last.
    const auto removeBuild = [&] {
        removePartsFrom(static_cast<int>(parts_.size()));
        for (size_t i = parts_.size() - 1; i >= 1; --i) {
            if (parts_[i]->isCreating())
                parts_[i]->abandon();
            else
                ::unlink(parts_[i]->fileName().c_str());
        }
        parts_[0]->abandon();
    };

    bool ok = true;
    uint64_t runningSize = 0;
    std::string accession;
    int32_t taxId = 0;
    PairReader reader(stream);
    while (ok && reader.next(accession, taxId)) {
        // A write that failed (a full disk) ends the build: the pairs after
        // it could not be kept.
        if (!current->addInt32(accession, static_cast<uint32_t>(taxId))) {
            ok = false;
            break;
        }
        runningSize += accession.size() + 28;
        if (runningSize > partLimit) {
            if (current != parts_[0].get()) {
                ok = current->finish();
                current->close();
                // Its write error is the one reported: no next part.
                if (!ok) break;
            }
            const int number = static_cast<int>(parts_.size());
            parts_.push_back(std::make_unique<brenvik::bv_cachefile>(getPartFileName(number).c_str(), cacheVersion,
                                                                     osPath(path_).c_str()));
            current = parts_.back().get();
            if (!current->create()) ok = false;
            runningSize = 0;
        }
    }
    // A read that failed (an I/O error) ends the pairs as the end of the
    // file does: no part is finished without the pairs after it.
    const int readError = std::ferror(stream) ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(stream);
    if (ok && readError != 0) {
        failCache(jobNumber, pathInMessages(path_) + ": " + getSystemErrorText(static_cast<uint32_t>(readError)));
        removeBuild();
        return false;
    }

    if (ok && current != parts_[0].get()) {
        ok = current->finish();
        current->close();
    }
    if (!ok) {
        failCache(jobNumber, current->getLastErrorString());
        removeBuild();
        return false;
    }
    partCount = static_cast<int32_t>(parts_.size());
    removePartsFrom(partCount);
    // Held on failure, so that the parts go while part 0 is still this
    // build's.
    if (!parts_[0]->addInt32(partCountKey, static_cast<uint32_t>(partCount)) ||
        !parts_[0]->finish(brenvik::bv_cachefile::HoldOnFailure)) {
        failCache(jobNumber, parts_[0]->getLastErrorString());
        removeBuild();
        return false;
    }
    parts_[0]->close();
    return true;
}

void CAccToTaxidIndex::close() {
    for (auto& part : parts_)
        if (part) part->close();
    parts_.clear();
    openPart = -1;
    path_.clear();
}
