// An entry's pieces (sequence, accession block, taxonomy IDs, reference
// text), read and checked by readEntry.
#include "database/seq_iter.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_reports.h"
#include "common/file_utils.h"
#include "database/accession.h"
#include "database/seq_iter_internal.h"

using namespace brenvik;
using namespace seq_iter_internal;

namespace {

// A reference text is read whole when it is at most this long, else piece by
// piece as far as its lines go.
constexpr uint64_t kReferencePiece = 64u << 10;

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

// Where a text of LF-ended lines ends: at the first line after the first
// that starts with '>' (byTitleMark) or else is "//"; at its end when none
// does.
uint64_t plainTextEnd(const char* text, uint64_t bytes, bool byTitleMark) {
    const char mark = byTitleMark ? '>' : '/';
    const char* const end = text + bytes;
    for (const char* p = text + 1; p < end; ++p) {
        p = static_cast<const char*>(std::memchr(p, mark, static_cast<size_t>(end - p)));
        if (p == nullptr) break;
        if (p[-1] != '\n') continue;
        if (byTitleMark || (end - p >= 2 && p[1] == '/' && (end - p == 2 || p[2] == '\n')))
            return static_cast<uint64_t>(p - text);
    }
    return bytes;
}

// The line starts with start, ASCII letters matching either case.
bool startsAsRuleLine(std::string_view line, std::string_view start) {
    if (line.size() < start.size()) return false;
    for (size_t i = 0; i < start.size(); ++i) {
        const char a = line[i], b = start[i];
        if (a != b && !((a | 0x20) == (b | 0x20) && (b | 0x20) >= 'a' && (b | 0x20) <= 'z')) return false;
    }
    return true;
}

// A reference text's bytes, [start, start + size) of its file, as far as
// the lines need them: where they lie in the file's mapping (the end noted
// in mappedReadEnd for the check), else read into one window. Bytes the
// file no longer holds (a short read, a mapping made after the file was
// cut), and zero bytes, set fellShort: the text is lost.
class ReferenceBytes {
public:
    ReferenceBytes(CSequenceIterator::FileView& file, uint64_t start, uint64_t size, std::vector<char>& window,
                   uint64_t& mappedReadEnd, bool& fellShort)
        : file_(file), mapping_(file.mapping()), mappedSize_(static_cast<uint64_t>(file.size())), start_(start),
          size_(size), window_(window), mappedReadEnd_(mappedReadEnd), fellShort_(fellShort) {}

    // At least wanted bytes (never past the text), and a piece more than
    // those held: the whole text at once when it is small.
    void readUpTo(uint64_t wanted) {
        wanted = std::min(std::max(wanted, std::min(size_, have_ + kReferencePiece)), size_);
        if (wanted <= have_) return;
        uint64_t got = 0;
        if (mapping_ != nullptr) {
            got = start_ + have_ < mappedSize_ ? std::min(wanted - have_, mappedSize_ - start_ - have_) : 0;
            mappedReadEnd_ = start_ + have_ + got;
        } else {
            if (window_.size() < wanted) window_.resize(static_cast<size_t>(wanted));
            got = file_.readAt(start_ + have_, window_.data() + have_, wanted - have_);
        }
        if (got < wanted - have_) fellShort_ = true;
        // No text of a valid reference file holds a zero byte: zeros are a
        // file a crash or a hole left, lost as a cut one is, and not read on.
        if (std::memchr(data() + have_, 0, static_cast<size_t>(got)) != nullptr) fellShort_ = true;
        have_ += got;
    }
    // The bytes held; a read may move them.
    const char* data() const { return mapping_ != nullptr ? mapping_ + start_ : window_.data(); }
    uint64_t have() const { return have_; }
    bool whole() const { return have_ == size_; }
    bool fellShort() const { return fellShort_; }

private:
    CSequenceIterator::FileView& file_;
    const char* const mapping_;
    const uint64_t mappedSize_;
    const uint64_t start_;
    const uint64_t size_;
    uint64_t have_ = 0;
    std::vector<char>& window_;
    uint64_t& mappedReadEnd_;
    bool& fellShort_;
};

// Where the database's rule ends a reference text: at the first line after
// the first that starts with '>' (a rule of title marks), else at a "//"
// line or, for a rule that finds accessions, at a line with an accession
// after one without.
class ReferenceEnd {
public:
    explicit ReferenceEnd(AccessionRule* rule)
        : rule_(rule),
          byTitleMark_(rule != nullptr && rule->text[0] == '>'),
          byAccession_(rule != nullptr && !byTitleMark_ && rule->regex != nullptr),
          // Lines that do not start as the rule's matches do have no
          // accession: most lines of a text, which then need no match.
          lineStart_(byAccession_ ? ruleLineStart(*rule) : std::string_view()) {}

    bool byTitleMark() const { return byTitleMark_; }
    bool byAccession() const { return byAccession_; }
    // Whether line, the next of the text, ends it (and is not taken).
    bool endsBefore(std::string_view line) {
        bool hasAccession = false;
        if (byAccession_ && startsAsRuleLine(line, lineStart_)) {
            copy_.assign(line);
            char accession[200];
            hasAccession = getAccessionFromLine(copy_.c_str(), accession, sizeof accession, *rule_, false) != nullptr;
        }
        if (!first_ && (byTitleMark_ ? !line.empty() && line[0] == '>'
                                     : line == "//" || (hasAccession && lineWithoutAccession_)))
            return true;
        if (byAccession_ && !hasAccession) lineWithoutAccession_ = true;
        first_ = false;
        return false;
    }

private:
    AccessionRule* const rule_;
    const bool byTitleMark_;
    const bool byAccession_;
    const std::string_view lineStart_;
    bool first_ = true;
    bool lineWithoutAccession_ = false;
    std::string copy_;  // NUL-terminated, for the accession rule
};

// The end of the line from pos: up to a CR, LF or CR LF; the bytes grow
// until they hold the line end (and the byte after a CR) or the text's end.
// While plain, lines end with LF alone and are the text's own bytes (taken:
// where the last line taken ends); a CR among bytes read here ends that:
// the lines taken so far are copied into out, each later one with LF.
uint64_t referenceLineEnd(ReferenceBytes& text, uint64_t pos, bool& plain, uint64_t taken, std::string& out) {
    uint64_t i = pos;
    for (;;) {
        const char* p = text.data();
        const uint64_t have = text.have();
        if (plain) {
            const void* lf = std::memchr(p + i, '\n', static_cast<size_t>(have - i));
            i = lf != nullptr ? static_cast<uint64_t>(static_cast<const char*>(lf) - p) : have;
        } else {
            while (i < have && p[i] != '\r' && p[i] != '\n') ++i;
        }
        if ((i < have && (p[i] == '\n' || i + 1 < have)) || text.whole()) return i;
        text.readUpTo(have + kReferencePiece);
        if (text.have() == have || text.fellShort()) return i;
        if (plain && std::memchr(text.data() + have, '\r', static_cast<size_t>(text.have() - have))) {
            plain = false;
            out.assign(text.data(), static_cast<size_t>(taken));
            i = pos;
        }
    }
}

// The text's lines up to where the rule ends it, into out. Lines that end
// with LF alone are taken in one copy at the end; a CR anywhere makes each
// line be copied with LF as its end.
void takeReferenceLines(ReferenceBytes& text, AccessionRule* rule, std::string& out) {
    ReferenceEnd end(rule);
    bool plain = std::memchr(text.data(), '\r', static_cast<size_t>(text.have())) == nullptr;
    // A whole text of LF-ended lines that no accession rule ends is taken
    // in one pass: the rule's end is the first later line that starts with
    // its mark, as the walk below finds it.
    if (plain && text.whole() && !end.byAccession() && !text.fellShort()) {
        out.assign(text.data(), static_cast<size_t>(plainTextEnd(text.data(), text.have(), end.byTitleMark())));
        return;
    }
    uint64_t taken = 0;
    uint64_t pos = 0;
    while (pos < text.have() && !text.fellShort()) {
        const uint64_t i = referenceLineEnd(text, pos, plain, taken, out);
        if (text.fellShort()) break;
        const char* p = text.data();
        const uint64_t have = text.have();
        const std::string_view line(p + pos, static_cast<size_t>(i - pos));
        if (end.endsBefore(line)) break;
        if (!plain) out += line;
        if (i == have) {  // the text's last line, without an end
            taken = i;
            break;
        }
        if (!plain) out += '\n';
        pos = i + (p[i] == '\r' && i + 1 < have && p[i + 1] == '\n' ? 2 : 1);
        taken = pos;
    }
    if (plain && !text.fellShort()) out.assign(text.data(), static_cast<size_t>(taken));
}

}  // namespace

ReadOutcome CSequenceIterator::readEntry(int32_t index, int32_t entryFrame, AccessionRule* rule, uint32_t reads,
                                         std::optional<std::string_view> heldAccession) {
    if (lost_) return ReadOutcome::Lost;
    if (index != -1) {
        currentIndex_ = index;
        frame_ = entryFrame;
    }
    // Always read again: the callers ask for more than the look-up read.
    const uint64_t accessionsNoted = readEnd_[DB_FILE_ACCESSION];
    step(false, reads);
    // The mapped file's records name their entries themselves: one whose
    // index was damaged names an entry whose block does not hold it.
    if (heldAccession && hasCurrent_ && accessionBlock_ != nullptr && !blockHolds(*heldAccession))
        recordDamaged_ = true;
    if ((reads & ITER_ACCESSIONS) == 0) {
        // Mapped mode points at every entry's block; one not asked for is
        // neither kept nor checked.
        accessionBlock_ = nullptr;
        accessionBlockLength_ = 0;
        readEnd_[DB_FILE_ACCESSION] = accessionsNoted;
    }
    if (reads & ITER_LENGTH) {
        length = getLength(reads);
        if ((reads & ITER_SEQUENCE) == 0 && hasCurrent_ && !sequenceEndsWhereTheLengthSays()) recordDamaged_ = true;
    }
    if ((reads & ITER_TITLE) && hasCurrent_) {
        // A title that cannot be read is lost, never an empty one; a valid
        // set's title offset points at a title line, which holds no zero byte
        // and, when residues follow it, ends before the file does.
        const bool ended = fasta_ && readTitle();
        if (!fasta_ || title.empty() || title[0] != '>' || title.find('\0') != std::string::npos ||
            (!ended && current_.length > 0))
            recordDamaged_ = true;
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

void CSequenceIterator::readSequence() {
    sequence = nullptr;
    sequenceBytes = 0;
    if (!hasCurrent_) return;
    const uint64_t needed = (coding_ == CODING_FOUR_BIT ? current_.length / 2 : current_.length) + uint64_t{1};
    const char* p = bytesAt(DB_FILE_SEQUENCE, current_.sequenceOffset, needed);
    if (p == nullptr) return;
    // Nothing of a damaged record is kept: its length, as large as the file
    // a hole made long, would cost a copy of that size.
    if (!sequenceEndsAtLength(reinterpret_cast<const unsigned char*>(p), coding_, current_.length)) {
        recordDamaged_ = true;
        return;
    }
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

bool CSequenceIterator::sequenceEndsWhereTheLengthSays() {
    // The last residue and the end of the stored sequence, without the
    // residues before them: a length asked for alone costs no read of the
    // whole sequence.
    const uint32_t stored = current_.length;
    const bool fourBit = coding_ == CODING_FOUR_BIT;
    const uint32_t skippedBytes = fourBit ? (stored >= 2 ? stored / 2 - 1 : 0) : (stored >= 1 ? stored - 1 : 0);
    const uint32_t tail = stored - (fourBit ? 2 * skippedBytes : skippedBytes);
    const uint64_t bytes = (fourBit ? tail / 2 : tail) + uint64_t{1};
    if (current_.sequenceOffset > UINT64_MAX - skippedBytes) return false;
    const char* p = bytesAt(DB_FILE_SEQUENCE, current_.sequenceOffset + skippedBytes, bytes);
    return p != nullptr && sequenceEndsAtLength(reinterpret_cast<const unsigned char*>(p), coding_, tail);
}

void CSequenceIterator::readAccessionBlock() {
    accessionBlock_ = nullptr;
    accessionBlockLength_ = 0;
    if (!hasCurrent_ || nextMissing_) return;
    const uint64_t size = static_cast<uint64_t>(fileBytes(DB_FILE_ACCESSION));
    const uint64_t start = current_.accessionOffset;
    const uint64_t end = hasNext_ ? nextRecord_.accessionOffset : size;
    // Block lengths are 32-bit; a block outside the file is no data, and
    // damage: every entry has its block.
    if (start > size || end > size || end < start || end - start > UINT32_MAX) {
        recordDamaged_ = true;
        return;
    }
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
    // where this one ends. A list that ends elsewhere (running into the next,
    // or with room after it, as an offset pointing at an earlier entry's list
    // leaves) is a damaged file, not this entry's IDs.
    const uint64_t listEnd = hasNext_ ? nextRecord_.taxIdOffset : size;
    if (count < 0 || listEnd != at + 4 + 4 * static_cast<uint64_t>(count)) recordDamaged_ = true;
    if (count <= 0 || static_cast<uint64_t>(count) > (size - at - 4) / 4) return;
    const char* ids = bytesAt(DB_FILE_TAXIDS, at + 4, static_cast<uint64_t>(count) * 4);
    if (ids == nullptr) return;
    for (int32_t i = 0; i < count; ++i) taxIds.push_back(static_cast<int32_t>(readLe32(ids + 4 * i)));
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

void CSequenceIterator::readReference(AccessionRule* rule) {
    referenceText.clear();
    uint64_t start = 0;
    uint64_t bytes = 0;
    if (!openReference() || !referencePlace(start, bytes)) {
        referenceFellShort_ = true;
        return;
    }
    if (bytes == 0) return;  // an entry without a text
    // A text begins a line, and the next one too: an offset inside one (a
    // CR LF's two bytes are one line end) is no valid set's, and would show
    // another text's rest, or this text cut inside a line.
    const auto beginsALine = [this](uint64_t offset) {
        if (offset == 0) return true;
        char read[2];
        const char* around = nullptr;
        if (offset + 1 <= static_cast<uint64_t>(reference_->size()))
            around = reference_->mapped()                          ? reference_->mapping() + (offset - 1)
                     : reference_->readAt(offset - 1, read, 2) == 2 ? read
                                                                    : nullptr;
        return around != nullptr && (around[0] == '\n' || (around[0] == '\r' && around[1] != '\n'));
    };
    const uint64_t end = start + bytes;
    const uint64_t size = static_cast<uint64_t>(referenceSize_ >= 0 ? referenceSize_ : reference_->size());
    if (!beginsALine(start) || (end < size && !beginsALine(end))) {
        recordDamaged_ = true;
        return;
    }
    ReferenceBytes text(*reference_, start, bytes, referenceWindow_, referenceReadEnd_, referenceFellShort_);
    text.readUpTo(0);
    takeReferenceLines(text, rule, referenceText);
}

bool CSequenceIterator::openReference() {
    // Opened once, at the first text asked for: a request that reads none
    // never opens it (nor reports it missing). A file that cannot be opened
    // (reported there) leaves the text unread: lost, never an empty text.
    if (!reference_ && !referenceRefused_) {
        const std::string path = fieldText(record_->referencePath);
        const OpenedFile file = fileOpen(path.c_str(), FileUse::ReadData);
        if (file) {
            // Mapped whole when it can be: a text is then walked where it
            // lies, without a read call; a file cut meanwhile reads as
            // zeros there, which the check after the copy catches. One
            // that cannot be mapped is read text by text.
            reference_ = std::make_unique<FileView>(file.fd, false);
        } else {
            reportFileOpenFailure(path.c_str(), "reading", file.fault.error);
            referenceRefused_ = true;
        }
    }
    return reference_ != nullptr;
}

bool CSequenceIterator::referencePlace(uint64_t& start, uint64_t& bytes) const {
    // The text lies between its offset and the next entry's (the file's end
    // as it was at open for the last one); a text may be empty. An offset
    // past the end is lost data. Offsets that run backwards give no bound
    // but the file's end: the rule then ends the text.
    const uint64_t size = static_cast<uint64_t>(referenceSize_ >= 0 ? referenceSize_ : reference_->size());
    start = current_.referenceOffset;
    if (start > size) return false;
    uint64_t end = size;
    if (hasNext_ && nextRecord_.referenceOffset >= start) end = std::min(end, nextRecord_.referenceOffset);
    bytes = end - start;
    return true;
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
