// Setting up a walk (open), the checks of the set at open, the process-wide
// selection of sequences, and close.
#include "database/seq_iter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "common/error_reporter.h"
#include "common/file_reports.h"
#include "common/file_utils.h"
#include "common/io_utils.h"
#include "common/mmapfile_guard.h"
#include "common/system_calls.h"
#include "database/accession.h"
#include "database/search_walk.h"
#include "database/seq_iter_internal.h"
#include "database/taxonomy_rules.h"
#include "pal/system_text.h"

using namespace brenvik;
using namespace seq_iter_internal;

namespace {

// n bytes at offset; false when the file ends before them or cannot be read.
bool readWholeAt(int fd, char* buffer, uint64_t n, uint64_t offset) {
    for (uint64_t done = 0; done < n;) {
        const ssize_t got = systemCalls().pread(fd, buffer + done, static_cast<size_t>(n - done),
                                                static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace

void SequenceSelection::assign(const std::vector<bool>& bits) {
    clear();
    words.assign((bits.size() + 31) / 32, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) words[i >> 5] |= 1u << (i & 31);
    bitCount = static_cast<uint32_t>(bits.size());
}

SequenceSelection& sequenceSelection() {
    static SequenceSelection* selection = new SequenceSelection();
    return *selection;
}

CSequenceIterator::CSequenceIterator() = default;

CSequenceIterator::~CSequenceIterator() { close(); }

void CSequenceIterator::open(ControlFileRecord* rec, const SequenceIteratorOptions& options) {
    close();
    resetWalk(options.rules);
    takeOptions(rec, options);
    enableFrames(options.frameMask);
    chooseCoding();
    if (mode_ == MODE_FILE) {
        if (!openFileViews()) {
            atEnd_ = 1;
            return;
        }
    } else if (!mapSetFiles(options.shareWith)) {
        atEnd_ = 1;
        return;
    }
    openFastaAndReferenceSize();
    if (!setIsWhole()) {
        atEnd_ = 1;
        return;
    }
    selectSequences(options);
    positionOnFirst();
    systemCalls().databaseOpened(rec != nullptr ? fieldText(rec->name).c_str() : "");
}

void CSequenceIterator::resetWalk(const TAXONOMY_RULES* rules) {
    taxIds.clear();
    taxIds.reserve(3000);
    clearEntry();
    readEnd_.fill(0);
    referenceReadEnd_ = 0;
    lostBaseline_ = mmap_guard::lostViewCount();
    lost_ = false;
    referenceSize_ = -1;
    referenceRefused_ = false;
    referenceFellShort_ = false;
    recordDamaged_ = false;
    length = 0;
    currentIndex_ = -1;
    atEnd_ = 0;
    title.clear();
    referenceText.clear();
    totalLength_ = 0;
    visited_ = 0;
    selectedCount_ = 0;
    selected_ = 1;
    hasTaxonomy_ = 0;
    taxonomySelection_ = 0;
    defaultTaxId_ = rules != nullptr && rules->taxIdGiven ? rules->taxId : 1;
    taxIds.push_back(defaultTaxId_);
}

void CSequenceIterator::takeOptions(ControlFileRecord* rec, const SequenceIteratorOptions& options) {
    search_ = options.search;
    if (options.randomMode && search_ != nullptr) search_->setUpRandom(rec, options.randomCount, options.jobNumber);

    accessionBufferExists_ = true;
    fasta_.reset();
    ownCounter_ = !options.followsIndex;
    followedIndex_ = options.followedIndex;
    lastIndex_ = options.lastIndex;
    lockHandle_ = options.lockHandle;
    ownCounterValue_ = -1;
    counter_ = options.counter != nullptr ? options.counter : &ownCounterValue_;
    flags_ = options.flags;
    jobNumber_ = options.jobNumber;
    record_ = rec;
    longestAccession_ = rec != nullptr ? databaseValue(*rec, kDbLongestAccession) : 0;
    sequenceCount_ = rec != nullptr ? std::max(0, databaseValue(*rec, kDbSequenceCount)) : 0;

    const int node = options.nodeIndex >= 0 && options.nodeIndex < kNodeCount ? options.nodeIndex : 0;
    mode_ = rec == nullptr || nodeValue(*rec, kNodeMemoryMapped + node) == 0 ? MODE_FILE : MODE_MAPPED;
    if (mode_ == MODE_MAPPED) mapped_ = std::make_unique<DatabaseFileArray>();
}

void CSequenceIterator::enableFrames(uint16_t frameMask) {
    const uint16_t mask = frameMask == 0 ? ITER_ALL_FRAMES : frameMask;
    firstFrame_ = 0;
    lastFrame_ = 0;
    for (int f = 1; f <= 6; ++f) {
        enabledFrames_[f - 1] = (mask >> (f - 1) & 1) != 0;
        if (enabledFrames_[f - 1]) {
            if (firstFrame_ == 0) firstFrame_ = static_cast<int16_t>(f);
            lastFrame_ = static_cast<int16_t>(f);
        }
    }
    enabledFrames_[6] = 1;
    if (firstFrame_ == 0) firstFrame_ = lastFrame_ = 1;
}

void CSequenceIterator::chooseCoding() {
    nucleicAcid_ = record_ != nullptr ? databaseValue(*record_, kDbSequenceType) : 0;
    if (nucleicAcid_ == 1) {
        frame_ = 1;
        coding_ = CODING_FOUR_BIT;
    } else {
        frame_ = 0;
        coding_ = CODING_RESIDUES;
    }
}

bool CSequenceIterator::openFileViews() {
    const int32_t longest = record_ != nullptr ? std::max(0, databaseValue(*record_, kDbLongestSequence)) : 0;
    // Sized for the longest sequence the record announces, but no more than
    // a start size: the buffer grows with each stored sequence that needs
    // it, so a damaged record cannot make open allocate gigabytes.
    const size_t wanted = coding_ == CODING_FOUR_BIT ? (static_cast<size_t>(longest) + 1) / 2 + 2
                                                    : static_cast<size_t>(longest) + 3;
    sequenceBuffer_.assign(std::min<size_t>(wanted, kReadAhead), 0);
    // The files a walk reads; the taxonomy index and the statistics
    // file serve the server's searches, which read them by name.
    bool whole = true;
    for (int kind = 0; kind < DB_FILE_READ_KINDS; ++kind) {
        const std::string name = getDatabaseFileName(kind, record_);
        if (name.empty()) continue;
        const OpenedFile file = fileOpen(name.c_str(), FileUse::ReadData);
        if (!file) {
            reportFileOpenFailure(name.c_str(), "reading", file.fault.error);
            whole = false;
            continue;
        }
        files_[kind] = std::make_unique<FileView>(file.fd, false);
        if (kind == DB_FILE_TAXIDS && files_[kind]->size() > 0) hasTaxonomy_ = 1;
    }
    // Without one of them an entry would read as having no sequence, no
    // accessions or the default taxonomy ID: no data, as in mapped mode.
    if (!whole) markLost(kLineNotOpened);
    return whole;
}

bool CSequenceIterator::mapSetFiles(CSequenceIterator* shareWith) {
    bool whole = true;
    if (shareWith != nullptr && shareWith != this && shareWith->mapped_) {
        for (int kind = 0; kind < DB_FILE_KINDS; ++kind) (*mapped_)[kind] = (*shareWith->mapped_)[kind];
        whole = !shareWith->lost_;
    } else {
        whole = mapDatabaseFiles(record_, *mapped_, 0, DB_FILE_READ_KINDS);
    }
    // A file of the set that could not be mapped (missing, or its size
    // no longer the registered one) would read as no data. A view
    // clamped at the end of a small index still holds a record.
    if (!whole || mappedBytes((*mapped_)[DB_FILE_INDEX], 0, kIndexRecordSize) == nullptr) {
        // A file the run's switched identity may not read: the page names
        // it with the fix before the loss, as the error log does (only such
        // a run has that reason). A POST has no page; its log names the
        // file with the fix already (M47, M49).
        const std::string notReadable = getSystemErrorText(NARROW_CHAR_PAL::kErrorFileNotReadable);
        for (int kind = 0; errorReporter.toPage && kind < DB_FILE_READ_KINDS; ++kind) {
            if ((*mapped_)[kind].isOpen() || (*mapped_)[kind].getFileRefusal() != notReadable) continue;
            errorReporter.report(12, jobNumber_, kLineMappedNotReadable, kModule,
                                 pathInMessages(getDatabaseFileName(kind, record_)), std::string("reading"),
                                 notReadable);
            break;
        }
        markLost(kLineNotMapped);
        return false;
    }
    CMmapFile& taxFile = (*mapped_)[DB_FILE_TAXIDS];
    if (taxFile.isOpen() && taxFile.getSize() > 0 && taxFile.getView(0, 4) != nullptr) hasTaxonomy_ = 1;
    return true;
}

void CSequenceIterator::openFastaAndReferenceSize() {
    if (record_ == nullptr) return;
    const std::string fasta = fieldText(record_->fastaPath);
    if (!fasta.empty() && fileExists(fasta.c_str())) {
        const OpenedFile file = fileOpen(fasta.c_str(), FileUse::ReadData);
        if (file)
            fasta_ = std::make_unique<FileView>(file.fd, true);
        else
            reportFileOpenFailure(fasta.c_str(), "reading", file.fault.error);
    }
    // The reference file is opened when a text is first read; its size
    // now tells a file shorter than the index says, and bounds the last
    // entry's text. A missing file is left to the read, which reports it.
    const std::string reference = fieldText(record_->referencePath);
    if (databaseValue(*record_, kDbHasReference) != 0 && fileExists(reference.c_str()))
        referenceSize_ = fileSize(reference.c_str());
}

bool CSequenceIterator::setIsWhole() {
    // Counts that do not fit each other (a served entry past the count) are
    // no set's: the last counted entry's block would run over the blocks of
    // the entries left out.
    DatabaseCounts counts;
    std::string why;
    if (record_ != nullptr && !readDatabaseCounts(*record_, counts, why)) {
        markLost(kLineCountsDoNotFit);
        return false;
    }
    if (!setFitsIndex()) {
        markLost(kLineShorterThanIndex);
        return false;
    }
    if (!setStartsWhole()) {
        markLost(kLineZeroedAtOpen);
        return false;
    }
    return true;
}

void CSequenceIterator::selectSequences(const SequenceIteratorOptions& options) {
    taxonomySelection_ = hasTaxonomy_ && (flags_ & ITER_TAXIDS) && options.choice != nullptr && search_ != nullptr;
    if (options.shareWith == this) {
        if (taxonomySelection_)
            buildSelection(options.choice, options.rules);
        else
            sequenceSelection().clear();
    }
}

void CSequenceIterator::positionOnFirst() {
    if (!next(true)) {
        atEnd_ = 1;
        length = 0;
        totalLength_ = 0;
        visited_ = 0;
    } else {
        length = getLength(flags_);
        if (!taxonomySelection_) totalLength_ = length;
        visited_ = 1;
        if (selected_) ++selectedCount_;
    }
}

bool CSequenceIterator::setFitsIndex() {
    if (sequenceCount_ <= 0) return true;
    const uint64_t count = static_cast<uint64_t>(sequenceCount_);
    if (static_cast<uint64_t>(fileBytes(DB_FILE_INDEX)) / kIndexRecordSize < count) return false;
    IndexRecord last;
    if (!readIndexRecord(sequenceCount_ - 1, last)) return false;
    // Each file must reach at least as far as the last entry's part of it;
    // a file that could not be opened was reported and reads as no data.
    if (descriptorOf(DB_FILE_SEQUENCE) >= 0) {
        const uint64_t needed = (coding_ == CODING_FOUR_BIT ? last.length / 2 : last.length) + uint64_t{1};
        const uint64_t size = static_cast<uint64_t>(fileBytes(DB_FILE_SEQUENCE));
        if (last.sequenceOffset > size || needed > size - last.sequenceOffset) return false;
    }
    if (descriptorOf(DB_FILE_ACCESSION) >= 0 && !lastBlockEndsTheFile(last.accessionOffset)) return false;
    if (descriptorOf(DB_FILE_TAXIDS) >= 0) {
        const uint64_t size = static_cast<uint64_t>(fileBytes(DB_FILE_TAXIDS));
        const uint64_t at = last.taxIdOffset;
        const char* p = at <= size && size - at >= 4 ? bytesAt(DB_FILE_TAXIDS, at, 4) : nullptr;
        if (p == nullptr) return false;
        const int32_t ids = static_cast<int32_t>(readLe32(p));
        if (ids > 0 && static_cast<uint64_t>(ids) > (size - at - 4) / 4) return false;
    }
    if (fasta_ && last.titleOffset >= static_cast<uint64_t>(fasta_->size())) return false;
    // The last text may be empty: its offset is then the file's size.
    if (referenceSize_ >= 0 && last.referenceOffset > static_cast<uint64_t>(referenceSize_)) return false;
    return true;
}

bool CSequenceIterator::lastBlockEndsTheFile(uint64_t start) {
    // The last block runs to the file's end, where its last record ends.
    // Whoever may write the database's folder can make that end as far away
    // as the file system allows (a sparse file costs nothing), so the block
    // is read in pieces into one buffer, never whole nor through the
    // mapping (whose pages, once touched, stay with the process), and each
    // record must be one of the last entry's: zeros, or any other data,
    // end the check at the first record.
    const int fd = descriptorOf(DB_FILE_ACCESSION);
    const uint64_t size = static_cast<uint64_t>(fileBytes(DB_FILE_ACCESSION));
    // Block lengths are 32-bit.
    if (start > size || size - start > UINT32_MAX) return false;
    const int32_t lastIndex = sequenceCount_ - 1;
    std::vector<char> piece;
    uint64_t want = kSearchPiece;
    for (uint64_t pos = start; pos < size;) {
        const uint64_t n = std::min(want, size - pos);
        piece.resize(static_cast<size_t>(n));
        if (!readWholeAt(fd, piece.data(), n, pos)) return false;
        uint64_t local = 0, next = 0;
        AccessionRecordView r;
        while (parseAccessionRecord(piece.data(), n, local, r, next)) {
            if (r.length == 0 || r.sequenceIndex != lastIndex) return false;
            local = next;
        }
        if (local == 0) {
            // One record longer than the piece: a larger one, up to what a
            // walk of the file takes a record to be at most.
            if (n == size - pos || want >= kScanChunk) return false;
            want *= 2;
            continue;
        }
        pos += local;
    }
    return true;
}

bool CSequenceIterator::setStartsWhole() {
    // A file zeroed at its size (left so by a crash on some file systems)
    // passes the size checks; its first records cannot be a valid set's.
    IndexRecord first, second;
    if (sequenceCount_ >= 2 && readIndexRecord(0, first) && readIndexRecord(1, second) &&
        !recordsInOrder(first, second))
        return false;
    const uint64_t size = static_cast<uint64_t>(fileBytes(DB_FILE_ACCESSION));
    if (descriptorOf(DB_FILE_ACCESSION) >= 0 && size > 0) {
        const uint64_t n = std::min<uint64_t>(size, kSearchPiece);
        const char* p = bytesAt(DB_FILE_ACCESSION, 0, n);
        AccessionRecordView r;
        uint64_t next = 0;
        if (p == nullptr || !parseAccessionRecord(p, n, 0, r, next) || r.length == 0) return false;
    }
    return true;
}

void CSequenceIterator::close() {
    entryChecked_ = false;
    if (!accessionBufferExists_) return;
    accessionBufferExists_ = false;
    clearEntry();
    sequenceBuffer_.clear();
    sequenceBuffer_.shrink_to_fit();
    referenceText.clear();
    title.clear();
    clearTitlesAhead();
    for (auto& file : files_) file.reset();
    fasta_.reset();
    reference_.reset();
    referenceWindow_.clear();
    referenceWindow_.shrink_to_fit();
    accessionCopy_.clear();
    accessionCopy_.shrink_to_fit();
    if (mapped_) {
        unmapDatabaseFiles(*mapped_);
        mapped_.reset();
    }
}

void CSequenceIterator::buildSelection(const TaxonomyChoice* choice, const TAXONOMY_RULES* rules) {
    SequenceSelection& selection = sequenceSelection();
    selection.clear();
    std::vector<bool> bits;
    uint64_t residues = 0;
    if (!search_->selectChoice(record_, sequenceCount_, *choice, rules, jobNumber_, bits, residues)) return;
    selection.assign(bits);
    if (nucleicAcid_ == 1) {
        int frames = 0;
        for (int f = 0; f < 6; ++f) frames += enabledFrames_[f];
        residues = residues * static_cast<uint64_t>(frames) / 3;
    }
    totalLength_ = static_cast<int64_t>(std::min<uint64_t>(residues, INT64_MAX));
}
