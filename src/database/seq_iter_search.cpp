// The accession search (findAccession) and the marking of every accession
// of the database (markFoundAccessions).
#include "database/seq_iter.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/file_utils.h"
#include "common/system_calls.h"
#include "common/text_utils.h"
#include "database/bv_cachefile.h"
#include "database/seq_iter_internal.h"

using namespace brenvik;
using namespace seq_iter_internal;

namespace {

// Calls scan(view, bytes, local) for each piece of the mapped accession
// file, in file order, with local = 0. scan parses the piece's records
// from local, leaves local at the end of the last whole record and returns
// true, or stops the walk: false, local at the end of the record that
// decided. A record that does not fit ends the walk. The end of the bytes
// looked at.
template <typename Scan>
uint64_t walkMappedPieces(CMmapFile& file, Scan scan) {
    if (!file.isOpen()) return 0;
    const uint64_t size = static_cast<uint64_t>(file.getSize());
    uint64_t pos = 0;
    while (pos < size) {
        const uint64_t chunk = std::min(kScanChunk, size - pos);
        const char* p = static_cast<const char*>(file.getView(static_cast<int64_t>(pos), chunk));
        if (p == nullptr) return pos;
        uint64_t local = 0;
        if (!scan(p, chunk, local)) return pos + local;
        // The rest of the file does not hold a whole record, or one record is
        // longer than a chunk: either way the file is corrupt from here.
        if (chunk == size - pos || local == 0) return pos + chunk;
        pos += local;
    }
    return size;
}

// Calls visit for every record of the mapped accession file, in file order,
// until it returns false; as above.
template <typename Visit>
uint64_t walkMappedAccessions(CMmapFile& file, Visit visit) {
    return walkMappedPieces(file, [&](const char* p, uint64_t chunk, uint64_t& local) {
        uint64_t next = 0;
        AccessionRecordView record;
        while (parseAccessionRecord(p, chunk, local, record, next)) {
            local = next;
            if (!visit(record)) return false;
        }
        return true;
    });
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
        bool hit = findMappedAccession((*mapped_)[DB_FILE_ACCESSION], accession,
                                       [&](const AccessionRecordView& r) { return sameAccession(r, accession); },
                                       hitIndex, reached);
        noteRead(DB_FILE_ACCESSION, reached);
        // A record that names no entry of the database is damage, not an
        // accession the database lacks.
        if (hit && (hitIndex < 0 || hitIndex >= sequenceCount_)) {
            recordDamaged_ = true;
            hit = false;
        }
        // The search may have moved the accession file's window: read the
        // entry again (the one found, or the one it started on).
        if (hit) currentIndex_ = hitIndex;
        const bool read = next(false);
        found = hit && read;
        // A record whose index was damaged names an entry whose block does
        // not hold it: that entry is no answer for the accession.
        if (found && !blockHolds(accession)) recordDamaged_ = true;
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
        // The records go to the marker in batches, each within one piece, so
        // that it may overlap the memory reads of a batch; a stop counts at
        // the record that made it.
        constexpr size_t kBatch = 32;
        std::string_view texts[kBatch];
        int32_t indexes[kBatch];
        uint64_t ends[kBatch];
        const auto scan = [&](const char* p, uint64_t chunk, uint64_t& local) {
            size_t n = 0;
            const auto hand = [&] {
                size_t taken = 0;
                const bool more = marker.markAccessionsFound(texts, indexes, n, taken);
                if (!more && taken > 0) local = ends[taken - 1];
                n = 0;
                return more;
            };
            uint64_t next = 0;
            AccessionRecordView r;
            while (parseAccessionRecord(p, chunk, local, r, next)) {
                local = next;
                if (r.flag == kAccessionFlagHidden) continue;
                // One that names no entry of the database: the file is
                // damaged, whichever accession it holds.
                if (r.sequenceIndex < 0 || r.sequenceIndex >= sequenceCount_) {
                    recordDamaged_ = true;
                    return false;
                }
                texts[n] = std::string_view(r.text, r.length);
                indexes[n] = r.sequenceIndex;
                ends[n] = next;
                if (++n == kBatch && !hand()) return false;
            }
            return n == 0 || hand();
        };
        const uint64_t reached = walkMappedPieces((*mapped_)[DB_FILE_ACCESSION], scan);
        noteRead(DB_FILE_ACCESSION, reached);
        next(false);
    } else {
        // Each entry's block is read over the one before, so a batch holds
        // copies of the texts. A batch spans entries only while it cannot
        // find the last accession (fewer records than accessions left): the
        // walk then never reads past the entry where it must stop. Near
        // the end records go one by one.
        constexpr size_t kBatch = 32;
        std::string held;
        uint32_t starts[kBatch + 1];
        int32_t indexes[kBatch];
        std::string_view texts[kBatch];
        const auto roomFor = [](size_t left) { return left > kBatch ? kBatch : left > 0 ? left - 1 : 0; };
        size_t n = 0;
        size_t room = roomFor(marker.accessionsLeft());
        const auto hand = [&] {
            starts[n] = static_cast<uint32_t>(held.size());
            for (size_t k = 0; k < n; ++k) texts[k] = std::string_view(held.data() + starts[k], starts[k + 1] - starts[k]);
            size_t taken = 0;
            const bool more = marker.markAccessionsFound(texts, indexes, n, taken);
            n = 0;
            held.clear();
            room = roomFor(marker.accessionsLeft());
            return more;
        };
        bool more = true;
        while (more) {
            if (hasCurrent_ && selected_) {
                if ((flags_ & ITER_ACCESSIONS) == 0) readAccessionBlock();
                uint64_t pos = 0, nextPos = 0;
                AccessionRecordView r;
                while (more && parseAccessionRecord(accessionBlock_, accessionBlockLength_, pos, r, nextPos)) {
                    pos = nextPos;
                    if (r.flag == kAccessionFlagHidden) continue;
                    if (n < room) {
                        starts[n] = static_cast<uint32_t>(held.size());
                        held.append(r.text, r.length);
                        indexes[n] = currentIndex_;
                        if (++n == kBatch) more = hand();
                        continue;
                    }
                    if (n > 0 && !(more = hand())) break;  // not when the marker counts right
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
        if (n > 0) hand();
    }
    frame_ = savedFrame;
    return checkReads(kLineLostInMarking);
}
