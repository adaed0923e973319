// The walk: from index record to index record, frame by frame, and the
// length of the entry in each frame.
#include "database/seq_iter.h"

#include <algorithm>
#include <climits>

#include "common/error_reporter.h"
#include "database/search_walk.h"
#include "database/seq_iter_internal.h"

using namespace brenvik;
using namespace seq_iter_internal;

namespace {

// Indexed by frame_ (0 to 6): frames 1 to 3 and 4 to 6 drop 0, 1 or 2 residues before codons are
// counted, so frame 3 of 11 residues gives (11 - 2) / 3 = 3 codons.
constexpr int kFrameShift[7] = {0, 0, 1, 2, 0, 1, 2};

}  // namespace

void CSequenceIterator::clearEntry() {
    hasCurrent_ = false;
    hasNext_ = false;
    sequence = nullptr;
    sequenceBytes = 0;
    storedLength = 0;
    accessionBlock_ = nullptr;
    accessionBlockLength_ = 0;
}

// Index records have a fixed size, so record i starts at i * kIndexRecordSize of the index file; a
// negative index or bytes that cannot be had leave out untouched and return false.
bool CSequenceIterator::readIndexRecord(int64_t index, IndexRecord& out) {
    if (index < 0) return false;
    const char* p = bytesAt(DB_FILE_INDEX, static_cast<uint64_t>(index) * kIndexRecordSize, kIndexRecordSize);
    if (p == nullptr) return false;
    out = decodeIndexRecord(p);
    return true;
}

// lastIndex_, when set, overrides the database's last-sequence value; a -1 from the database is
// reported on every call and ends any walk in step.
int32_t CSequenceIterator::effectiveLast() {
    if (lastIndex_ != -1) return lastIndex_;
    const int32_t last = record_ != nullptr ? databaseValue(*record_, kDbLastSequence) : -1;
    if (last == -1)
        errorReporter.report(344, jobNumber_, kLineNoLastSequence, kModule,
                             record_ != nullptr ? fieldText(record_->name) : std::string());
    return last;
}

bool CSequenceIterator::next(bool advance) { return step(advance, flags_); }

// With advance, the index comes from this iterator's own counter (a plain increment, or the shared
// advance through search_) or from the followed index; without it, currentIndex_ is read again. An
// entry outside the selection returns true with selected_ = 0 and no entry data, so callers keep
// walking past it.
bool CSequenceIterator::step(bool advance, uint32_t reads) {
    entryChecked_ = false;
    selected_ = 1;
    int64_t index = currentIndex_;
    if (advance) {
        if (ownCounter_) {
            if ((flags_ & ITER_PLAIN_COUNTER) == 0 && (lockHandle_ == nullptr || search_ == nullptr)) return false;
            // An increment at INT32_MAX would overflow the counter.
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
    // A walk to the following entry already holds its index record, and
    // checked it against the one before.
    if (hasNext_ && index == nextIndex_) {
        current_ = nextRecord_;
    } else if (!readIndexRecord(index, current_)) {
        clearEntry();
        return false;
    } else if (IndexRecord previous; index > 0 && readIndexRecord(index - 1, previous) &&
                                     !recordsInOrder(previous, current_)) {
        // An offset pointing back at an earlier entry's part.
        recordDamaged_ = true;
    }
    hasCurrent_ = true;
    storedLength = current_.length;
    hasNext_ = index + 1 < sequenceCount_ && readIndexRecord(index + 1, nextRecord_);
    nextIndex_ = index + 1;
    // An index below sequenceCount_ whose record could not be read is noted apart from the plain
    // end of the database.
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

bool CSequenceIterator::recordsInOrder(const IndexRecord& a, const IndexRecord& b) const {
    // Each entry has a title line of its own; sequences, accession blocks and
    // taxonomy-ID lists follow one another in index order without overlap.
    const uint64_t stored = (coding_ == CODING_FOUR_BIT ? a.length / 2 : a.length) + uint64_t{1};
    if (b.titleOffset <= a.titleOffset) return false;
    if (b.sequenceOffset < a.sequenceOffset || b.sequenceOffset - a.sequenceOffset < stored) return false;
    if (b.accessionOffset < a.accessionOffset) return false;
    // Each taxonomy-ID list holds at least one 4-byte ID.
    if (hasTaxonomy_ && b.taxIdOffset < uint64_t{a.taxIdOffset} + 4) return false;
    return true;
}

// Returns residues for residue coding and codons for the two- and four-bit codings, and 0 when
// lengths are not asked for or there is no entry.
int32_t CSequenceIterator::getLength(uint32_t reads) const {
    if ((reads & ITER_LENGTH) == 0 || !hasCurrent_) return 0;
    int64_t stored = current_.length;
    switch (coding_) {
    case CODING_RESIDUES:
        return static_cast<int32_t>(std::min<int64_t>(stored, INT32_MAX));
    case CODING_TWO_BIT:
        // The stored length counts whole bytes of four bases; the low two bits of the byte after
        // them add the leftover bases: 5 bytes with a trailing value of 2 give 22.
        stored = stored * 4 + (sequence != nullptr && sequenceBytes > static_cast<uint64_t>(current_.length)
                                   ? (sequence[current_.length] & 3)
                                   : 0);
        [[fallthrough]];
    case CODING_FOUR_BIT: {
        // A frame outside 0 to 6 drops nothing.
        const int d = frame_ >= 0 && frame_ <= 6 ? kFrameShift[frame_] : 0;
        const int64_t codons = stored < d ? 0 : (stored - d) / 3;
        return static_cast<int32_t>(std::min<int64_t>(codons, INT32_MAX));
    }
    default:
        return 0;
    }
}

// Within a translated entry it moves to the next enabled frame; after the last frame, or
// untranslated, it steps to the next entry and, when sequences are read, starts again at
// firstFrame_.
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
    // Visit, length and selection counts grow only on a walk that reads sequences.
    if (atEnd_ || (flags_ & ITER_SEQUENCE) == 0) return !atEnd_;
    ++visited_;
    if (!taxonomySelection_) totalLength_ += length;
    if (selected_) ++selectedCount_;
    return true;
}
