#include "database/seq_iter.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "common/error_reporter.h"
#include "common/file_utils.h"
#include "common/mmapfile.h"
#include "common/mmapfile_guard.h"
#include "common/system_calls.h"
#include "common/text_utils.h"
#include "database/accession.h"
#include "database/bv_cachefile.h"
#include "database/search_walk.h"
#include "database/taxonomy_rules.h"

using namespace brenvik;

namespace {

// Read-ahead of a file-mode file, and the piece of the accession file that a
// mapped scan looks at through one view.
constexpr uint64_t kReadAhead = 1u << 20;
constexpr uint64_t kScanChunk = 16u << 20;
// What a search for an accession in the accession file reads at a time.
constexpr uint64_t kSearchPiece = 64u << 10;
// A title is read as pieces of up to this many bytes.
constexpr uint64_t kTitlePiece = 511;
// Titles read ahead whose offsets lie closer than this share one read: the
// bytes between cost less to copy than a system call.
constexpr uint64_t kTitleGap = 16u << 10;
constexpr size_t kTitleBlock = 1u << 20;
// A reference text is read whole when it is at most this long, else piece by
// piece as far as its lines go.
constexpr uint64_t kReferencePiece = 64u << 10;
constexpr int kFrameShift[7] = {0, 0, 1, 2, 0, 1, 2};
const char kEmpty[1] = {0};

// Report positions of this module. Those marked "new" are this code's own
// (no earlier version reported there); the others are the established ones.
constexpr const char* kModule = "seq_iter";
constexpr int kLineNotMapped = 379;          // M512: the set's mappings cannot be had
constexpr int kLineShorterThanIndex = 381;   // M512, new: a file ends before the last entry
constexpr int kLineNoLastSequence = 535;     // M344
constexpr int kLineLostInEntry = 1001;       // M512, new: readEntry
constexpr int kLineLostInSearch = 1002;      // M512, new: findAccession
constexpr int kLineLostInMarking = 1003;     // M512, new: markFoundAccessions
constexpr int kLineZeroedAtOpen = 1004;      // M512, new: the index or accession file starts with zeros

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

// A read-only file of the set in file mode, or the FASTA file. A file that
// is walked is mapped whole for the request, so that both a scan and the
// random reads of the found entries cost no system call per entry; a file
// that cannot be mapped is read through one read-ahead window instead. A
// file read only at scattered offsets (the titles) is read exactly where
// asked: mapping it would map the pages around every read as well.
class CSequenceIterator::FileView {
public:
    FileView(int fd, bool scatteredReads) : fd_(fd), readAhead_(scatteredReads ? 0 : kReadAhead) {
        struct stat st;
        if (systemCalls().fstat(fd_, &st) == 0 && st.st_size > 0) size_ = st.st_size;
        if (!scatteredReads && size_ > 0 && static_cast<uint64_t>(size_) <= SIZE_MAX) {
            void* p = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_SHARED, fd_, 0);
            // A file cut short meanwhile reads as zeros, and the request
            // ends with a clear error instead of dying of SIGBUS; a mapping
            // the guard cannot cover is read through the window instead.
            if (p != MAP_FAILED && mmap_guard::guardReadOnlyMapping(static_cast<const char*>(p),
                                                                    static_cast<uint64_t>(size_)))
                map_ = static_cast<const char*>(p);
            else if (p != MAP_FAILED)
                ::munmap(p, static_cast<size_t>(size_));
        }
    }
    ~FileView() {
        if (map_ != nullptr) mmap_guard::unguardReadOnlyMapping(map_);
        if (map_ != nullptr) ::munmap(const_cast<char*>(map_), static_cast<size_t>(size_));
        if (fd_ > 2) fileClose(fd_);
    }
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    int64_t size() const { return size_; }
    int descriptor() const { return fd_; }
    // Bytes that get returns stay valid until the view is closed.
    bool mapped() const { return map_ != nullptr; }
    const char* mapping() const { return map_; }
    // A read inside the size at open came back short: the file was cut, or
    // could not be read.
    bool readFellShort() const { return shortRead_; }

    // length bytes at offset, valid until the next get; null when they do not
    // all exist in the file or cannot be read.
    const char* get(uint64_t offset, uint64_t length) {
        const uint64_t size = static_cast<uint64_t>(size_);
        if (offset > size || length > size - offset) return nullptr;
        if (length == 0) return kEmpty;
        if (map_ != nullptr) return map_ + offset;
        if (have_ > 0 && offset >= start_ && offset - start_ <= have_ && length <= have_ - (offset - start_))
            return buffer_.data() + (offset - start_);
        const uint64_t want = std::min(std::max(length, readAhead_), size - offset);
        if (buffer_.size() < want) buffer_.resize(static_cast<size_t>(want));
        const uint64_t got = readAt(offset, buffer_.data(), want);
        start_ = offset;
        have_ = got;
        return got >= length ? buffer_.data() : nullptr;
    }

    // Reads up to length bytes at offset into dest; the count read (short
    // at the file end or on an error, which readFellShort then tells when
    // the bytes lay inside the size at open).
    uint64_t readAt(uint64_t offset, char* dest, uint64_t length) {
        const long n = fileReadAt(fd_, dest, static_cast<size_t>(length), offset);
        const uint64_t got = n > 0 ? static_cast<uint64_t>(n) : 0;
        const uint64_t size = static_cast<uint64_t>(size_);
        if (got < length && offset + got < size) shortRead_ = true;
        return got;
    }

private:
    int fd_;
    uint64_t readAhead_;
    int64_t size_ = 0;
    const char* map_ = nullptr;
    std::vector<char> buffer_;
    uint64_t start_ = 0;
    uint64_t have_ = 0;
    bool shortRead_ = false;
};

namespace {

// length bytes at offset of a mapped file, or null when they are not all
// inside the file and the view.
const char* mappedBytes(CMmapFile& file, uint64_t offset, uint64_t length) {
    if (!file.isOpen()) return nullptr;
    const uint64_t size = static_cast<uint64_t>(file.getSize());
    if (offset >= size || length > size - offset) return length == 0 && offset <= size ? kEmpty : nullptr;
    return static_cast<const char*>(file.getView(static_cast<int64_t>(offset), length));
}

// Calls visit for every record of the mapped accession file, in file order,
// until it returns false. A record that does not fit ends the walk. The
// end of the bytes looked at.
template <typename Visit>
uint64_t walkMappedAccessions(CMmapFile& file, Visit visit) {
    if (!file.isOpen()) return 0;
    const uint64_t size = static_cast<uint64_t>(file.getSize());
    uint64_t pos = 0;
    while (pos < size) {
        const uint64_t chunk = std::min(kScanChunk, size - pos);
        const char* p = static_cast<const char*>(file.getView(static_cast<int64_t>(pos), chunk));
        if (p == nullptr) return pos;
        uint64_t local = 0, next = 0;
        AccessionRecordView record;
        while (parseAccessionRecord(p, chunk, local, record, next)) {
            if (!visit(record)) return pos + next;
            local = next;
        }
        // The rest of the file does not hold a whole record, or one record is
        // longer than a chunk: either way the file is corrupt from here.
        if (chunk == size - pos || local == 0) return pos + chunk;
        pos += local;
    }
    return size;
}

// A stored sequence of length residues ends with its end mark there and
// not before: a zero byte after the residues (coding 1), a zero code after
// the bases (coding 2). Zeros where residues should be are a damaged file.
bool sequenceEndsAtLength(const unsigned char* p, int32_t coding, uint32_t length) {
    if (coding != CODING_FOUR_BIT) return p[length] == 0 && std::memchr(p, 0, length) == nullptr;
    for (uint32_t i = 0; i < length / 2; ++i)
        if ((p[i] & 0x0f) == 0 || (p[i] & 0xf0) == 0) return false;
    const unsigned char last = p[length / 2];
    return length % 2 == 0 ? (last & 0x0f) == 0 : (last & 0x0f) != 0 && (last & 0xf0) == 0;
}

bool sameAccession(const AccessionRecordView& record, std::string_view accession) {
    return record.flag != kAccessionFlagHidden && record.length == accession.size() &&
           std::memcmp(record.text, accession.data(), accession.size()) == 0;
}

// The mapped accession file read piece by piece into one small buffer:
// touching every page of a large view once costs more than copying it
// (page-table set-up per page). What cannot be read whole comes from the
// view.
class AccessionPieces {
public:
    AccessionPieces(CMmapFile& file, const char* data, uint64_t size)
        : fd_(file.getDescriptor()), data_(data), size_(size), buffer_(new char[kSearchPiece]) {}

    // Where the bytes first occur at or after from, or -1.
    int64_t find(uint64_t from, std::string_view bytes) {
        const uint64_t m = bytes.size();
        if (m == 0 || m > kSearchPiece) return -1;
        for (uint64_t at = from; at < size_ && size_ - at >= m;) {
            const bool whole = read(at);
            const char* piece = whole ? buffer_.get() : data_ + at;
            const uint64_t length = whole ? have_ : size_ - at;
            const char* hit = findBytes(piece, static_cast<size_t>(length), bytes);
            if (hit != nullptr) return static_cast<int64_t>(at + static_cast<uint64_t>(hit - piece));
            if (!whole || at + have_ == size_) return -1;
            at += have_ - (m - 1);  // an occurrence may straddle two pieces
        }
        return -1;
    }

    // The record at pos, under the walk's rule that a record must fit in
    // one scan chunk from its start. Its text lies in the buffer or the
    // view and is valid until the next call.
    bool record(uint64_t pos, AccessionRecordView& r, uint64_t& next) {
        const uint64_t limit = std::min(size_, pos + kScanChunk);
        if (pos >= limit) return false;
        for (int pass = 0; pass < 2; ++pass) {
            if (pos >= start_ && pos - start_ < have_) {
                const uint64_t end = std::min(limit, start_ + have_);
                if (parseAccessionRecord(buffer_.get() + (pos - start_), end - pos, 0, r, next)) {
                    next += pos;
                    return true;
                }
                if (end == limit) return false;  // the buffer held every byte the record may use
            }
            if (pass == 0 && !read(pos)) break;
        }
        // Longer than a piece, or not readable: the view.
        return parseAccessionRecord(data_, limit, pos, r, next);
    }

private:
    // True when the piece at "at" is now in the buffer whole.
    bool read(uint64_t at) {
        const uint64_t want = std::min(kSearchPiece, size_ - at);
        const ssize_t got =
            fd_ >= 0 ? systemCalls().pread(fd_, buffer_.get(), static_cast<size_t>(want), static_cast<off_t>(at)) : -1;
        if (got != static_cast<ssize_t>(want)) {
            have_ = 0;
            return false;
        }
        start_ = at;
        have_ = want;
        return true;
    }

    int fd_;
    const char* data_;
    uint64_t size_;
    std::unique_ptr<char[]> buffer_;
    uint64_t start_ = 0;
    uint64_t have_ = 0;
};

// The first record of the mapped accession file, in file order, that holds
// the accession and passes accept; what a walk of every record would find.
// The bytes "accession\0" open every such record, so a byte search passes
// over the rest of the file, and records are parsed only up to each place
// where those bytes occur, to tell a record's start from the same bytes
// inside another record. Walks as above when the file has no whole view.
// reached: the end of the bytes that decided the answer.
template <typename Accept>
bool findMappedAccession(CMmapFile& file, std::string_view accession, Accept accept, int32_t& index,
                         uint64_t& reached) {
    bool hit = false;
    if (!file.isOpen() || !file.isWholeFileMapped() || accession.size() >= kSearchPiece) {
        reached = walkMappedAccessions(file, [&](const AccessionRecordView& r) {
            hit = accept(r);
            if (hit) index = r.sequenceIndex;
            return !hit;
        });
        return hit;
    }
    const uint64_t size = static_cast<uint64_t>(file.getSize());
    reached = size;
    const char* data = static_cast<const char*>(file.getView(0, size));
    if (data == nullptr) return false;
    std::string needle(accession);
    needle.push_back('\0');
    AccessionPieces pieces(file, data, size);
    // pos: the next record start to parse; from: where the search goes on
    // (never past pos, so no record start is left unsearched).
    uint64_t pos = 0, from = 0;
    for (;;) {
        const int64_t at = pieces.find(from, needle);
        if (at < 0) return false;
        const uint64_t candidate = static_cast<uint64_t>(at);
        while (pos <= candidate) {
            AccessionRecordView r;
            uint64_t next = 0;
            if (!pieces.record(pos, r, next)) return false;
            if (pos == candidate && accept(r)) {
                index = r.sequenceIndex;
                reached = next;
                return true;
            }
            pos = next;
        }
        from = candidate + 1;
    }
}

}  // namespace

CSequenceIterator::CSequenceIterator() = default;

CSequenceIterator::~CSequenceIterator() { close(); }

void CSequenceIterator::clearEntry() {
    hasCurrent_ = false;
    hasNext_ = false;
    sequence = nullptr;
    sequenceBytes = 0;
    storedLength = 0;
    accessionBlock_ = nullptr;
    accessionBlockLength_ = 0;
}

void CSequenceIterator::open(ControlFileRecord* rec, const SequenceIteratorOptions& options) {
    const TAXONOMY_RULES* rules = options.rules;
    const int jobNumber = options.jobNumber;
    CSequenceIterator* shareWith = options.shareWith;
    close();
    taxIds.clear();
    taxIds.reserve(3000);
    clearEntry();
    readEnd_.fill(0);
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

    search_ = options.search;
    if (options.randomMode && search_ != nullptr) search_->setUpRandom(rec, options.randomCount, jobNumber);

    accessionBufferExists_ = true;
    fasta_.reset();
    ownCounter_ = !options.followsIndex;
    followedIndex_ = options.followedIndex;
    lastIndex_ = options.lastIndex;
    lockHandle_ = options.lockHandle;
    ownCounterValue_ = -1;
    counter_ = options.counter != nullptr ? options.counter : &ownCounterValue_;
    flags_ = options.flags;
    jobNumber_ = jobNumber;
    record_ = rec;
    longestAccession_ = rec != nullptr ? databaseValue(*rec, kDbLongestAccession) : 0;
    sequenceCount_ = rec != nullptr ? std::max(0, databaseValue(*rec, kDbSequenceCount)) : 0;

    const int node = options.nodeIndex >= 0 && options.nodeIndex < kNodeCount ? options.nodeIndex : 0;
    mode_ = rec == nullptr || nodeValue(*rec, kNodeMemoryMapped + node) == 0 ? MODE_FILE : MODE_MAPPED;
    if (mode_ == MODE_MAPPED) mapped_ = std::make_unique<DatabaseFileArray>();

    taxIds.push_back(defaultTaxId_);

    const uint16_t mask = options.frameMask == 0 ? ITER_ALL_FRAMES : options.frameMask;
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

    nucleicAcid_ = rec != nullptr ? databaseValue(*rec, kDbSequenceType) : 0;
    if (nucleicAcid_ == 1) {
        frame_ = 1;
        coding_ = CODING_FOUR_BIT;
    } else {
        frame_ = 0;
        coding_ = CODING_RESIDUES;
    }
    const int32_t longest = rec != nullptr ? std::max(0, databaseValue(*rec, kDbLongestSequence)) : 0;

    if (mode_ == MODE_FILE) {
        // Sized for the longest sequence the record announces, but no more than
        // a start size: the buffer grows with each stored sequence that needs
        // it, so a damaged record cannot make open allocate gigabytes.
        const size_t wanted = coding_ == CODING_FOUR_BIT ? (static_cast<size_t>(longest) + 1) / 2 + 2
                                                        : static_cast<size_t>(longest) + 3;
        sequenceBuffer_.assign(std::min<size_t>(wanted, kReadAhead), 0);
        // The files a walk reads; the taxonomy index and the statistics
        // file serve the server's searches, which read them by name.
        for (int kind = 0; kind < DB_FILE_READ_KINDS; ++kind) {
            const std::string name = getDatabaseFileName(kind, rec);
            if (name.empty()) continue;
            const int fd = fileOpenFor(name.c_str(), FileUse::ReadData);
            if (fd < 0) reportFileOpenFailure(name.c_str(), "reading", errno);
            if (fd < 0) continue;
            files_[kind] = std::make_unique<FileView>(fd, false);
            if (kind == DB_FILE_TAXIDS && files_[kind]->size() > 0) hasTaxonomy_ = 1;
        }
    } else {
        bool whole = true;
        if (shareWith != nullptr && shareWith != this && shareWith->mapped_) {
            for (int kind = 0; kind < DB_FILE_KINDS; ++kind) (*mapped_)[kind] = (*shareWith->mapped_)[kind];
            whole = !shareWith->lost_;
        } else {
            whole = mapDatabaseFiles(rec, *mapped_, 0, DB_FILE_READ_KINDS);
        }
        // A file of the set that could not be mapped (missing, or its size
        // no longer the registered one) would read as no data. A view
        // clamped at the end of a small index still holds a record.
        if (!whole || mappedBytes((*mapped_)[DB_FILE_INDEX], 0, kIndexRecordSize) == nullptr) {
            markLost(kLineNotMapped);
            atEnd_ = 1;
            return;
        }
        CMmapFile& taxFile = (*mapped_)[DB_FILE_TAXIDS];
        if (taxFile.isOpen() && taxFile.getSize() > 0 && taxFile.getView(0, 4) != nullptr) hasTaxonomy_ = 1;
    }

    if (rec != nullptr) {
        const std::string fasta = fieldText(rec->fastaPath);
        if (!fasta.empty() && fileExists(fasta.c_str())) {
            const int fd = fileOpenFor(fasta.c_str(), FileUse::ReadData);
            if (fd < 0) reportFileOpenFailure(fasta.c_str(), "reading", errno);
            if (fd >= 0) fasta_ = std::make_unique<FileView>(fd, true);
        }
        // The reference file is opened when a text is first read; its size
        // now tells a file shorter than the index says, and bounds the last
        // entry's text. A missing file is left to the read, which reports it.
        const std::string reference = fieldText(rec->referencePath);
        if (databaseValue(*rec, kDbHasReference) != 0 && fileExists(reference.c_str()))
            referenceSize_ = fileSize(reference.c_str());
    }
    if (!setFitsIndex()) {
        markLost(kLineShorterThanIndex);
        atEnd_ = 1;
        return;
    }
    if (!setStartsWhole()) {
        markLost(kLineZeroedAtOpen);
        atEnd_ = 1;
        return;
    }

    taxonomySelection_ = hasTaxonomy_ && (flags_ & ITER_TAXIDS) && options.choice != nullptr && search_ != nullptr;
    if (shareWith == this) {
        if (taxonomySelection_)
            buildSelection(options.choice, rules);
        else
            sequenceSelection().clear();
    }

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
    systemCalls().databaseOpened(rec != nullptr ? fieldText(rec->name).c_str() : "");
}

int CSequenceIterator::descriptorOf(int f) const {
    if (mode_ == MODE_MAPPED) return mapped_ && (*mapped_)[f].isOpen() ? (*mapped_)[f].getDescriptor() : -1;
    return files_[f] ? files_[f]->descriptor() : -1;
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
    if (descriptorOf(DB_FILE_ACCESSION) >= 0) {
        // The last block runs to the file end, where its last record ends.
        const uint64_t size = static_cast<uint64_t>(fileBytes(DB_FILE_ACCESSION));
        if (last.accessionOffset > size) return false;
        const uint64_t n = size - last.accessionOffset;
        const char* block = n > 0 ? bytesAt(DB_FILE_ACCESSION, last.accessionOffset, n) : nullptr;
        if (n > 0 && block == nullptr) return false;
        uint64_t pos = 0, next = 0;
        AccessionRecordView r;
        while (pos < n && parseAccessionRecord(block, n, pos, r, next)) pos = next;
        if (pos != n) return false;
    }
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

bool CSequenceIterator::recordsInOrder(const IndexRecord& a, const IndexRecord& b) const {
    // Each entry has a title line of its own; sequences, accession blocks and
    // taxonomy-ID lists follow one another in index order without overlap.
    const uint64_t stored = (coding_ == CODING_FOUR_BIT ? a.length / 2 : a.length) + uint64_t{1};
    if (b.titleOffset <= a.titleOffset) return false;
    if (b.sequenceOffset < a.sequenceOffset || b.sequenceOffset - a.sequenceOffset < stored) return false;
    if (b.accessionOffset < a.accessionOffset) return false;
    if (hasTaxonomy_ && b.taxIdOffset < uint64_t{a.taxIdOffset} + 4) return false;
    return true;
}

void CSequenceIterator::markLost(int line) {
    if (lost_) return;
    lost_ = true;
    errorReporter.report(512, jobNumber_, line, kModule,
                         record_ != nullptr ? fieldText(record_->name) : std::string());
}

const char* CSequenceIterator::wholeMapping(int f) const {
    if (mode_ == MODE_FILE) return files_[f] ? files_[f]->mapping() : nullptr;
    CMmapFile& file = (*mapped_)[f];
    return file.isOpen() && file.isWholeFileMapped() ? static_cast<const char*>(file.getView(0, 1)) : nullptr;
}

ReadOutcome CSequenceIterator::checkReads(int line) {
    static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    bool lost = lost_ || referenceFellShort_ || recordDamaged_ || (fasta_ && fasta_->readFellShort());
    for (int f = 0; f < brenvik::DB_FILE_KINDS && !lost; ++f) {
        if (mode_ == MODE_FILE && files_[f] && files_[f]->readFellShort()) lost = true;
        const uint64_t end = readEnd_[f];
        if (end == 0 || lost) continue;
        // The rest of a page past a new end reads as zeros without any
        // fault. A file that no longer holds all the bytes read ends before
        // the page after them, so touching that page faults and the guard
        // counts the loss: no system call per read. Bytes in the last page
        // have no such page: the size tells.
        const char* mapping = wholeMapping(f);
        const uint64_t next = (end + page - 1) / page * page;
        if (mapping != nullptr && next < static_cast<uint64_t>(fileBytes(f))) {
            (void)*static_cast<const volatile char*>(mapping + next);
            continue;
        }
        struct stat st;
        const int fd = descriptorOf(f);
        lost = fd < 0 || systemCalls().fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < end;
    }
    lost = lost || mmap_guard::lostViewCount() != lostBaseline_;
    readEnd_.fill(0);
    if (!lost) return ReadOutcome::Read;
    markLost(line);
    return ReadOutcome::Lost;
}

void CSequenceIterator::copyEntryBytes() {
    if (sequence != nullptr && sequence != sequenceBuffer_.data()) {
        const size_t n = static_cast<size_t>(sequenceBytes);
        if (sequenceBuffer_.size() < n + 1) sequenceBuffer_.resize(n + 1);
        std::memcpy(sequenceBuffer_.data(), sequence, n);
        sequenceBuffer_[n] = 0;
        sequence = sequenceBuffer_.data();
    }
    if (accessionBlock_ != nullptr && accessionBlockLength_ > 0 && accessionBlock_ != accessionCopy_.data()) {
        accessionCopy_.assign(accessionBlock_, accessionBlock_ + accessionBlockLength_);
        accessionBlock_ = accessionCopy_.data();
    }
}

const char* CSequenceIterator::bytesAt(int kind, uint64_t offset, uint64_t count) {
    // Noted for the check: bytes of a mapping that the file held at open.
    // An offset past them is a damaged record (no data), not a cut; bytes
    // read into a buffer are the file's (a cut makes the read short).
    const uint64_t size = static_cast<uint64_t>(fileBytes(kind));
    if (offset <= size && count <= size - offset && (mode_ == MODE_MAPPED || (files_[kind] && files_[kind]->mapped())))
        noteRead(kind, offset + count);
    if (mode_ == MODE_MAPPED) return mapped_ ? mappedBytes((*mapped_)[kind], offset, count) : nullptr;
    return files_[kind] ? files_[kind]->get(offset, count) : nullptr;
}

int64_t CSequenceIterator::fileBytes(int kind) const {
    if (mode_ == MODE_MAPPED) return mapped_ && (*mapped_)[kind].isOpen() ? (*mapped_)[kind].getSize() : 0;
    return files_[kind] ? files_[kind]->size() : 0;
}

bool CSequenceIterator::readIndexRecord(int64_t index, IndexRecord& out) {
    if (index < 0) return false;
    const char* p = bytesAt(DB_FILE_INDEX, static_cast<uint64_t>(index) * kIndexRecordSize, kIndexRecordSize);
    if (p == nullptr) return false;
    out = decodeIndexRecord(p);
    return true;
}

int32_t CSequenceIterator::effectiveLast() {
    if (lastIndex_ != -1) return lastIndex_;
    const int32_t last = record_ != nullptr ? databaseValue(*record_, kDbLastSequence) : -1;
    if (last == -1)
        errorReporter.report(344, jobNumber_, kLineNoLastSequence, kModule,
                             record_ != nullptr ? fieldText(record_->name) : std::string());
    return last;
}

bool CSequenceIterator::next(bool advance) { return step(advance, flags_); }

bool CSequenceIterator::step(bool advance, uint32_t reads) {
    entryChecked_ = false;
    selected_ = 1;
    int64_t index = currentIndex_;
    if (advance) {
        if (ownCounter_) {
            if ((flags_ & ITER_PLAIN_COUNTER) == 0 && (lockHandle_ == nullptr || search_ == nullptr)) return false;
            if (*counter_ == INT32_MAX) return false;
            if (flags_ & ITER_PLAIN_COUNTER)
                index = ++*counter_;
            else
                index = search_->advanceShared(*counter_);
        } else {
            if ((flags_ & ITER_PLAIN_COUNTER) == 0 && lockHandle_ == nullptr) return false;
            index = followedIndex_ != nullptr ? *followedIndex_ : -1;
        }
        currentIndex_ = static_cast<int32_t>(index);
    }
    const int32_t last = effectiveLast();
    if (last == -1 || index < 0 || index > last) {
        clearEntry();
        return false;
    }
    const SequenceSelection& selection = sequenceSelection();
    if (!selection.empty() && !selection.test(index)) {
        selected_ = 0;
        clearEntry();
        return true;
    }
    // A walk to the following entry already holds its index record.
    if (hasNext_ && index == nextIndex_) {
        current_ = nextRecord_;
    } else if (!readIndexRecord(index, current_)) {
        clearEntry();
        return false;
    }
    hasCurrent_ = true;
    storedLength = current_.length;
    hasNext_ = index + 1 < sequenceCount_ && readIndexRecord(index + 1, nextRecord_);
    nextIndex_ = index + 1;
    nextMissing_ = index + 1 < sequenceCount_ && !hasNext_;
    if (hasNext_ && !recordsInOrder(current_, nextRecord_)) recordDamaged_ = true;
    if (reads & ITER_TAXIDS) {
        if (fileBytes(DB_FILE_TAXIDS) > 0) {
            hasTaxonomy_ = 1;
            readTaxIds();
        } else if (mode_ == MODE_FILE) {
            hasTaxonomy_ = 0;
        }
    }
    // A mapped block is only a pointer, so mapped mode always sets it; file
    // mode reads it only when asked.
    if ((reads & ITER_ACCESSIONS) || mode_ == MODE_MAPPED)
        readAccessionBlock();
    else
        accessionBlock_ = nullptr, accessionBlockLength_ = 0;
    if (reads & ITER_SEQUENCE)
        readSequence();
    else
        sequence = nullptr, sequenceBytes = 0;
    return true;
}

void CSequenceIterator::readSequence() {
    sequence = nullptr;
    sequenceBytes = 0;
    if (!hasCurrent_) return;
    const uint64_t needed = (coding_ == CODING_FOUR_BIT ? current_.length / 2 : current_.length) + uint64_t{1};
    const char* p = bytesAt(DB_FILE_SEQUENCE, current_.sequenceOffset, needed);
    if (p == nullptr) return;
    if (!sequenceEndsAtLength(reinterpret_cast<const unsigned char*>(p), coding_, current_.length))
        recordDamaged_ = true;
    // Bytes of a mapping are used where they lie; a read window is reused
    // by the next read, so its bytes are copied.
    if (mode_ == MODE_MAPPED || files_[DB_FILE_SEQUENCE]->mapped()) {
        sequence = reinterpret_cast<const unsigned char*>(p);
    } else {
        if (sequenceBuffer_.size() < needed + 1) sequenceBuffer_.resize(static_cast<size_t>(needed + 1));
        std::memcpy(sequenceBuffer_.data(), p, static_cast<size_t>(needed));
        sequenceBuffer_[static_cast<size_t>(needed)] = 0;
        sequence = sequenceBuffer_.data();
    }
    sequenceBytes = needed;
}

void CSequenceIterator::readAccessionBlock() {
    accessionBlock_ = nullptr;
    accessionBlockLength_ = 0;
    if (!hasCurrent_ || nextMissing_) return;
    const uint64_t size = static_cast<uint64_t>(fileBytes(DB_FILE_ACCESSION));
    const uint64_t start = current_.accessionOffset;
    const uint64_t end = hasNext_ ? nextRecord_.accessionOffset : size;
    // Block lengths are 32-bit; a block outside the file is no data.
    if (start > size || end > size || end < start || end - start > UINT32_MAX) return;
    const char* p = bytesAt(DB_FILE_ACCESSION, start, end - start);
    if (p == nullptr) return;
    // A block's records name its entry; zeros name none.
    AccessionRecordView r;
    uint64_t next = 0;
    if (end > start && (!parseAccessionRecord(p, end - start, 0, r, next) || r.length == 0 ||
                        r.sequenceIndex != currentIndex_))
        recordDamaged_ = true;
    accessionBlock_ = p;
    accessionBlockLength_ = end - start;
}

void CSequenceIterator::readTaxIds() {
    if (!hasTaxonomy_) return;
    taxIds.clear();
    if (!hasCurrent_) return;
    const uint64_t at = current_.taxIdOffset;
    const char* p = bytesAt(DB_FILE_TAXIDS, at, 4);
    if (p == nullptr) return;
    const int32_t count = static_cast<int32_t>(readLe32(p));
    const uint64_t size = static_cast<uint64_t>(fileBytes(DB_FILE_TAXIDS));
    // Lists follow one another: the next one (or the file's end) starts
    // where this one ends. A count of zero with room for IDs after it, or a
    // list running into the next, is a damaged file, not an entry without IDs.
    const uint64_t listEnd = hasNext_ ? nextRecord_.taxIdOffset : size;
    if (count < 0 || (count == 0 && listEnd > at + 4) ||
        (count > 0 && listEnd < at + 4 + 4 * static_cast<uint64_t>(count)))
        recordDamaged_ = true;
    if (count <= 0 || static_cast<uint64_t>(count) > (size - at - 4) / 4) return;
    const char* ids = bytesAt(DB_FILE_TAXIDS, at + 4, static_cast<uint64_t>(count) * 4);
    if (ids == nullptr) return;
    for (int32_t i = 0; i < count; ++i) taxIds.push_back(static_cast<int32_t>(readLe32(ids + 4 * i)));
}

int32_t CSequenceIterator::getLength(uint32_t reads) const {
    if ((reads & ITER_LENGTH) == 0 || !hasCurrent_) return 0;
    int64_t stored = current_.length;
    switch (coding_) {
    case CODING_RESIDUES:
        return static_cast<int32_t>(std::min<int64_t>(stored, INT32_MAX));
    case CODING_TWO_BIT:
        stored = stored * 4 + (sequence != nullptr && sequenceBytes > static_cast<uint64_t>(current_.length)
                                   ? (sequence[current_.length] & 3)
                                   : 0);
        [[fallthrough]];
    case CODING_FOUR_BIT: {
        const int d = frame_ >= 0 && frame_ <= 6 ? kFrameShift[frame_] : 0;
        const int64_t codons = stored < d ? 0 : (stored - d) / 3;
        return static_cast<int32_t>(std::min<int64_t>(codons, INT32_MAX));
    }
    default:
        return 0;
    }
}

bool CSequenceIterator::nextFrame() {
    if (frame_ != 0 && frame_ != lastFrame_) {
        int f = frame_ + 1;
        while (f < 7 && !enabledFrames_[f - 1]) ++f;
        frame_ = f;
    } else {
        if (!next(true))
            atEnd_ = 1;
        else if (frame_ == lastFrame_ && (flags_ & ITER_SEQUENCE))
            frame_ = firstFrame_;
    }
    length = getLength(flags_);
    if (atEnd_ || (flags_ & ITER_SEQUENCE) == 0) return !atEnd_;
    ++visited_;
    if (!taxonomySelection_) totalLength_ += length;
    if (selected_) ++selectedCount_;
    return true;
}

ReadOutcome CSequenceIterator::readEntry(int32_t index, int32_t entryFrame, AccessionRule* rule, uint32_t reads) {
    if (lost_) return ReadOutcome::Lost;
    if (index != -1) {
        currentIndex_ = index;
        frame_ = entryFrame;
    }
    // Always read again: the callers ask for more than the look-up read.
    const uint64_t accessionsNoted = readEnd_[DB_FILE_ACCESSION];
    step(false, reads);
    if ((reads & ITER_ACCESSIONS) == 0) {
        // Mapped mode points at every entry's block; one not asked for is
        // neither kept nor checked.
        accessionBlock_ = nullptr;
        accessionBlockLength_ = 0;
        readEnd_[DB_FILE_ACCESSION] = accessionsNoted;
    }
    if (reads & ITER_LENGTH) length = getLength(reads);
    if ((reads & ITER_TITLE) && hasCurrent_) {
        // A title that cannot be read is lost, never an empty one; a valid
        // set's title offset points at a title line.
        if (fasta_) readTitle();
        if (!fasta_ || title.empty() || title[0] != '>') recordDamaged_ = true;
    }
    if ((reads & (ITER_SEQUENCE | ITER_LENGTH | ITER_TITLE)) && hasCurrent_ && current_.length == 0 && fasta_ &&
        residuesFollowTitle())
        recordDamaged_ = true;
    if ((reads & ITER_REFERENCE) && record_ != nullptr && databaseValue(*record_, kDbHasReference) != 0 && hasCurrent_)
        readReference(rule);
    copyEntryBytes();
    const ReadOutcome outcome = checkReads(kLineLostInEntry);
    entryChecked_ = outcome == ReadOutcome::Read;
    return outcome;
}

SequenceEntry CSequenceIterator::entry() const {
    static const std::string kNoText;
    static const std::vector<int32_t> kNoIds;
    if (!entryChecked_) return {nullptr, 0, 0, 0, kNoText, kNoText, kNoIds, {}};
    return {sequence,      sequenceBytes, storedLength, length,
            title,         referenceText, taxIds,       std::string_view(accessionBlock_, accessionBlockLength_)};
}

namespace {

// Bytes before the first line end in [p, p + n), or n.
uint64_t lineEndIn(const char* p, uint64_t n) {
    uint64_t i = 0;
    while (i < n && p[i] != '\r' && p[i] != '\n') ++i;
    return i;
}

}  // namespace

void CSequenceIterator::clearTitlesAhead() {
    titlesAhead_.clear();
    titlesAhead_.shrink_to_fit();
    nextTitleAhead_ = 0;
    titleBlocks_.clear();
}

void CSequenceIterator::readTitlesAhead(const std::vector<int32_t>& indexes) {
    clearTitlesAhead();
    if (!fasta_) return;
    const uint64_t size = static_cast<uint64_t>(fasta_->size());
    constexpr uint64_t kNone = UINT64_MAX;
    titlesAhead_.assign(indexes.size(), {kNone, std::string_view()});
    // (title offset, place in the order given), read in file order.
    std::vector<std::pair<uint64_t, uint32_t>> wanted;
    wanted.reserve(indexes.size());
    IndexRecord r;
    for (size_t k = 0; k < indexes.size(); ++k) {
        const int32_t index = indexes[k];
        if (index < 0 || index >= sequenceCount_ || !readIndexRecord(index, r)) continue;
        titlesAhead_[k].first = r.titleOffset;
        if (r.titleOffset < size) wanted.emplace_back(r.titleOffset, static_cast<uint32_t>(k));
    }
    std::sort(wanted.begin(), wanted.end());

    std::vector<char> window;
    size_t blockUsed = kTitleBlock;
    std::string_view last;  // the line of the previous offset, kept for repeats
    for (size_t i = 0; i < wanted.size();) {
        const uint64_t start = wanted[i].first;
        size_t j = i + 1;
        while (j < wanted.size() && wanted[j].first - wanted[j - 1].first <= kTitleGap &&
               wanted[j].first - start + kTitlePiece <= kReadAhead)
            ++j;
        const uint64_t want = std::min(wanted[j - 1].first + kTitlePiece, size) - start;
        if (window.size() < want) window.resize(static_cast<size_t>(want));
        const uint64_t got = fasta_->readAt(start, window.data(), want);
        for (; i < j; ++i) {
            const uint64_t offset = wanted[i].first;
            std::string_view& line = titlesAhead_[wanted[i].second].second;
            if (i > 0 && offset == wanted[i - 1].first) {
                line = last;
                continue;
            }
            last = std::string_view();
            // Only a title that readTitle would take from its first piece in
            // one go is kept; any other is read where it lies.
            const uint64_t at = offset - start;
            const uint64_t n = std::min(kTitlePiece, size - offset);
            if (at > got || n > got - at) continue;
            const char* p = window.data() + at;
            const uint64_t lineLength = lineEndIn(p, n);
            if (lineLength == n || lineLength == 0 || p[0] == '#' || p[0] == ';') continue;
            if (blockUsed + lineLength > kTitleBlock) {
                titleBlocks_.emplace_back(new char[kTitleBlock]);
                blockUsed = 0;
            }
            char* copy = titleBlocks_.back().get() + blockUsed;
            std::memcpy(copy, p, static_cast<size_t>(lineLength));
            blockUsed += static_cast<size_t>(lineLength);
            line = last = std::string_view(copy, static_cast<size_t>(lineLength));
        }
    }
}

const std::string_view* CSequenceIterator::titleReadAhead(uint64_t offset) {
    if (nextTitleAhead_ >= titlesAhead_.size() || titlesAhead_[nextTitleAhead_].first != offset) return nullptr;
    const std::string_view* line = &titlesAhead_[nextTitleAhead_++].second;
    return line->data() != nullptr ? line : nullptr;
}

bool CSequenceIterator::residuesFollowTitle() {
    // Past the title line and any blank lines: a line that is not the next
    // title holds residues.
    const uint64_t size = static_cast<uint64_t>(fasta_->size());
    uint64_t pos = current_.titleOffset;
    bool inTitle = true;
    while (pos < size) {
        const uint64_t n = std::min(kTitlePiece, size - pos);
        const char* p = fasta_->get(pos, n);
        if (p == nullptr) return false;
        for (uint64_t i = 0; i < n; ++i) {
            const bool lineEnd = p[i] == '\r' || p[i] == '\n';
            if (inTitle) {
                inTitle = !lineEnd;
            } else if (!lineEnd) {
                return p[i] != '>';
            }
        }
        pos += n;
    }
    return false;
}

void CSequenceIterator::readTitle() {
    title.clear();
    if (const std::string_view* ahead = titleReadAhead(current_.titleOffset)) {
        title.assign(*ahead);
        return;
    }
    // The line at the title offset, read as pieces of up to kTitlePiece
    // bytes: blank and comment lines are passed over only when they fit the
    // first piece.
    const uint64_t size = static_cast<uint64_t>(fasta_->size());
    uint64_t pos = current_.titleOffset;
    for (;;) {
        if (pos >= size) return;
        const uint64_t n = std::min(kTitlePiece, size - pos);
        const char* p = fasta_->get(pos, n);
        if (p == nullptr) return;
        const uint64_t i = lineEndIn(p, n);
        if (i == n || (i != 0 && p[0] != '#' && p[0] != ';')) break;
        const char* after = p[i] == '\r' && pos + i + 1 < size ? fasta_->get(pos + i + 1, 1) : nullptr;
        pos += i + (after != nullptr && *after == '\n' ? 2 : 1);
    }
    while (pos < size) {
        const uint64_t n = std::min(kTitlePiece, size - pos);
        const char* p = fasta_->get(pos, n);
        if (p == nullptr) return;
        const uint64_t i = lineEndIn(p, n);
        title.append(p, static_cast<size_t>(i));
        if (i < n) return;
        pos += n;
    }
}

void CSequenceIterator::readReference(AccessionRule* rule) {
    referenceText.clear();
    // Opened once, at the first text asked for: a request that reads none
    // never opens it (nor reports it missing). A file that cannot be opened
    // (reported there) leaves the text unread: lost, never an empty text.
    if (!reference_ && !referenceRefused_) {
        const std::string path = fieldText(record_->referencePath);
        const int fd = fileOpenFor(path.c_str(), FileUse::ReadData);
        if (fd >= 0) {
            reference_ = std::make_unique<FileView>(fd, true);
        } else {
            reportFileOpenFailure(path.c_str(), "reading", errno);
            referenceRefused_ = true;
        }
    }
    if (!reference_) {
        referenceFellShort_ = true;
        return;
    }
    // The text lies between its offset and the next entry's (the file's end
    // as it was at open for the last one); a text may be empty. An offset
    // past the end is lost data. Offsets that run backwards give no bound
    // but the file's end: the rule then ends the text.
    const uint64_t size = static_cast<uint64_t>(referenceSize_ >= 0 ? referenceSize_ : reference_->size());
    const uint64_t start = current_.referenceOffset;
    if (start > size) {
        referenceFellShort_ = true;
        return;
    }
    uint64_t end = size;
    if (hasNext_ && nextRecord_.referenceOffset >= start) end = std::min(end, nextRecord_.referenceOffset);
    const uint64_t bytes = end - start;
    if (bytes == 0) return;  // an entry without a text

    // The text's bytes, read into one window as far as the lines need them:
    // the whole text at once when it is small, else piece by piece. A read
    // that comes back short means the file was cut: lost.
    uint64_t have = 0;
    auto readUpTo = [&](uint64_t wanted) {
        wanted = std::min(std::max(wanted, std::min(bytes, have + kReferencePiece)), bytes);
        if (wanted <= have) return;
        if (referenceWindow_.size() < wanted) referenceWindow_.resize(static_cast<size_t>(wanted));
        const uint64_t got = reference_->readAt(start + have, referenceWindow_.data() + have, wanted - have);
        if (got < wanted - have) referenceFellShort_ = true;
        have += got;
    };
    readUpTo(0);

    const bool byTitleMark = rule != nullptr && rule->text[0] == '>';
    const bool byAccession = rule != nullptr && !byTitleMark && rule->regex != nullptr;
    bool first = true;
    bool lineWithoutAccession = false;
    std::string line;  // NUL-terminated copy for the accession rule
    // Lines that end with LF alone are the text's own bytes: they are taken
    // in one copy at the end (taken: where the last line taken ends). A CR
    // anywhere in the window makes each line be copied with LF as its end.
    bool plain = std::memchr(referenceWindow_.data(), '\r', static_cast<size_t>(have)) == nullptr;
    uint64_t taken = 0;
    uint64_t pos = 0;
    while (pos < have && !referenceFellShort_) {
        // The line from pos: up to a CR, LF or CR LF; the window grows until
        // it holds the line end (and the byte after a CR) or the text's end.
        uint64_t i = pos;
        for (;;) {
            const char* p = referenceWindow_.data();
            if (plain) {
                const void* lf = std::memchr(p + i, '\n', static_cast<size_t>(have - i));
                i = lf != nullptr ? static_cast<uint64_t>(static_cast<const char*>(lf) - p) : have;
            } else {
                while (i < have && p[i] != '\r' && p[i] != '\n') ++i;
            }
            if ((i < have && (p[i] == '\n' || i + 1 < have)) || have == bytes) break;
            const uint64_t before = have;
            readUpTo(have + kReferencePiece);
            if (have == before) break;
            if (plain && std::memchr(referenceWindow_.data() + before, '\r', static_cast<size_t>(have - before))) {
                plain = false;
                referenceText.assign(referenceWindow_.data(), static_cast<size_t>(taken));
                i = pos;
            }
        }
        if (referenceFellShort_) break;
        const char* p = referenceWindow_.data();
        const bool lineEnd = i < have;
        const std::string_view text(p + pos, static_cast<size_t>(i - pos));
        bool hasAccession = false;
        if (byAccession) {
            line.assign(text);
            char accession[200];
            hasAccession = getAccessionFromLine(line.c_str(), accession, sizeof accession, *rule, false) != nullptr;
        }
        if (!first && (byTitleMark ? !text.empty() && text[0] == '>'
                                   : text == "//" || (hasAccession && lineWithoutAccession)))
            break;
        if (byAccession && !hasAccession) lineWithoutAccession = true;
        first = false;
        if (!plain) referenceText += text;
        if (!lineEnd) {
            taken = i;
            break;
        }
        if (!plain) referenceText += '\n';
        pos = i + (p[i] == '\r' && i + 1 < have && p[i + 1] == '\n' ? 2 : 1);
        taken = pos;
    }
    if (plain && !referenceFellShort_) referenceText.assign(referenceWindow_.data(), static_cast<size_t>(taken));
}

bool CSequenceIterator::blockHolds(std::string_view accession) const {
    uint64_t pos = 0, next = 0;
    AccessionRecordView r;
    while (parseAccessionRecord(accessionBlock_, accessionBlockLength_, pos, r, next)) {
        if (sameAccession(r, accession)) return true;
        pos = next;
    }
    return false;
}

bool CSequenceIterator::positionOn(int32_t index, std::string_view accession) {
    const int32_t last = lastIndex_ != -1 ? lastIndex_ : record_ ? databaseValue(*record_, kDbLastSequence) : -1;
    if (index < 0 || index >= sequenceCount_ || index > last) return false;
    currentIndex_ = index;
    if (!next(false) || !selected_) return false;
    if ((flags_ & ITER_ACCESSIONS) == 0) readAccessionBlock();
    return accession.empty() || blockHolds(accession);
}

AccessionSearch CSequenceIterator::findAccession(const std::string& accession) {
    if (lost_) return AccessionSearch::Lost;
    const int32_t savedFrame = frame_;
    frame_ = 0;
    bool found = false;
    const int32_t startIndex = currentIndex_;
    const int32_t startCounter = *counter_;

    const std::string cacheName = getDatabaseFileName(DB_FILE_ACCINDEX, record_);
    if (!cacheName.empty() && fileExists(cacheName.c_str())) {
        bv_cachefile cache(cacheName.c_str(), "1.0", nullptr);
        if (cache.open(true)) {
            bool hit = false;
            const uint32_t value = cache.getInt(accession, hit);
            // A stale cache must never hand out another entry: the hit
            // counts only when that entry really holds the accession.
            if (hit && value <= static_cast<uint32_t>(INT32_MAX))
                found = positionOn(static_cast<int32_t>(value), accession);
            if (!found) {
                currentIndex_ = startIndex;
                *counter_ = startCounter;
                next(false);
            }
        }
    }

    if (!found && mode_ == MODE_MAPPED) {
        int32_t hitIndex = -1;
        uint64_t reached = 0;
        const bool hit = findMappedAccession((*mapped_)[DB_FILE_ACCESSION], accession,
                                             [&](const AccessionRecordView& r) {
                                                 return sameAccession(r, accession) && r.sequenceIndex >= 0 &&
                                                        r.sequenceIndex < sequenceCount_;
                                             },
                                             hitIndex, reached);
        noteRead(DB_FILE_ACCESSION, reached);
        // The search may have moved the accession file's window: read the
        // entry again (the one found, or the one it started on).
        if (hit) currentIndex_ = hitIndex;
        const bool read = next(false);
        found = hit && read;
    } else if (!found) {
        do {
            if (!hasCurrent_ || !selected_) continue;
            if ((flags_ & ITER_ACCESSIONS) == 0) readAccessionBlock();
            if (blockHolds(accession)) {
                found = true;
                break;
            }
        } while (nextFrame());
    }
    frame_ = savedFrame;
    if (checkReads(kLineLostInSearch) == ReadOutcome::Lost) return AccessionSearch::Lost;
    return found ? AccessionSearch::Found : AccessionSearch::NotFound;
}

ReadOutcome CSequenceIterator::markFoundAccessions(AccessionMarker& marker) {
    if (lost_) return ReadOutcome::Lost;
    const int32_t savedFrame = frame_;
    frame_ = 0;
    if (mode_ == MODE_MAPPED) {
        const uint64_t reached = walkMappedAccessions((*mapped_)[DB_FILE_ACCESSION], [&](const AccessionRecordView& r) {
            if (r.flag == kAccessionFlagHidden || r.sequenceIndex < 0 || r.sequenceIndex >= sequenceCount_)
                return true;
            return marker.markAccessionFound(std::string_view(r.text, r.length), r.sequenceIndex);
        });
        noteRead(DB_FILE_ACCESSION, reached);
        next(false);
    } else {
        bool more = true;
        while (more) {
            if (hasCurrent_ && selected_) {
                if ((flags_ & ITER_ACCESSIONS) == 0) readAccessionBlock();
                uint64_t pos = 0, nextPos = 0;
                AccessionRecordView r;
                while (more && parseAccessionRecord(accessionBlock_, accessionBlockLength_, pos, r, nextPos)) {
                    pos = nextPos;
                    if (r.flag == kAccessionFlagHidden) continue;
                    // False: every requested accession is found; the rest of
                    // the database cannot add anything.
                    more = marker.markAccessionFound(std::string_view(r.text, r.length), currentIndex_);
                }
            }
            if (more && !next(true)) {
                atEnd_ = 1;
                more = false;
            }
        }
    }
    frame_ = savedFrame;
    return checkReads(kLineLostInMarking);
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

void getEntryAccessions(const CSequenceIterator* iterator, std::vector<std::string>& accessions) {
    accessions.clear();
    if (iterator == nullptr) return;
    uint64_t pos = 0, next = 0;
    AccessionRecordView r;
    const std::string_view block = iterator->entry().accessionBlock;
    while (parseAccessionRecord(block.data(), block.size(), pos, r, next) &&
           r.length > 0) {
        accessions.emplace_back(r.text, r.length);
        pos = next;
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
