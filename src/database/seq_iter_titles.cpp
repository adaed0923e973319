// Title lines from the FASTA file: read where they lie, or read ahead in
// file order for a request that asks for many.
#include "database/seq_iter.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "database/seq_iter_internal.h"

using namespace brenvik;
using namespace seq_iter_internal;

namespace {

// A title is read as pieces of up to this many bytes.
constexpr uint64_t kTitlePiece = 511;
// Titles read ahead whose offsets lie closer than this share one read: the
// bytes between cost less to copy than a system call.
constexpr uint64_t kTitleGap = 16u << 10;
constexpr size_t kTitleBlock = 1u << 20;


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

bool CSequenceIterator::readTitle() {
    title.clear();
    // Titles read ahead were taken only with their line end.
    if (const std::string_view* ahead = titleReadAhead(current_.titleOffset)) {
        title.assign(*ahead);
        return true;
    }
    // The line at the title offset, read as pieces of up to kTitlePiece
    // bytes: blank and comment lines are passed over only when they fit the
    // first piece.
    const uint64_t size = static_cast<uint64_t>(fasta_->size());
    uint64_t pos = current_.titleOffset;
    for (;;) {
        if (pos >= size) return false;
        const uint64_t n = std::min(kTitlePiece, size - pos);
        const char* p = fasta_->get(pos, n);
        if (p == nullptr) return false;
        const uint64_t i = lineEndIn(p, n);
        if (i == n || (i != 0 && p[0] != '#' && p[0] != ';')) break;
        const char* after = p[i] == '\r' && pos + i + 1 < size ? fasta_->get(pos + i + 1, 1) : nullptr;
        pos += i + (after != nullptr && *after == '\n' ? 2 : 1);
    }
    while (pos < size) {
        const uint64_t n = std::min(kTitlePiece, size - pos);
        const char* p = fasta_->get(pos, n);
        if (p == nullptr) return false;
        const uint64_t i = lineEndIn(p, n);
        title.append(p, static_cast<size_t>(i));
        if (i < n) return true;
        // No title holds a zero byte (readEntry tells the damage): zeros
        // that a crash or a hole left may run to the end of a large file.
        if (std::memchr(p, 0, static_cast<size_t>(i)) != nullptr) return false;
        pos += n;
    }
    return false;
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
                // A zero byte in the title line: no valid set's.
                if (p[i] == '\0') return true;
                inTitle = !lineEnd;
            } else if (!lineEnd) {
                return p[i] != '>';
            }
        }
        pos += n;
    }
    return false;
}
