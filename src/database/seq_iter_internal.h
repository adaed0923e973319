#pragma once
// What the sources of the sequence iterator (seq_iter_*.cpp) share: sizes,
// the module's report positions, the file-mode view of a file and the
// bounded read of a mapped one. Only those sources include it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/file_utils.h"
#include "common/mmapfile.h"
#include "database/seq_iter.h"

namespace seq_iter_internal {

// Read-ahead of a file-mode file.
inline constexpr uint64_t kReadAhead = 1u << 20;
// What a search for an accession in the accession file reads at a time.
inline constexpr uint64_t kSearchPiece = 64u << 10;
// The most a walk of the accession file looks at through one view: a
// record longer than that is a corrupt file.
inline constexpr uint64_t kScanChunk = 16u << 20;
inline constexpr char kEmpty[1] = {0};

// Report positions of this module. Those marked "new" are this code's own
// (no earlier version reported there); the others are the established ones.
inline constexpr const char* kModule = "seq_iter";
inline constexpr int kLineNotMapped = 379;          // M512: the set's mappings cannot be had
inline constexpr int kLineShorterThanIndex = 381;   // M512, new: a file ends before the last entry
inline constexpr int kLineNoLastSequence = 535;     // M344
inline constexpr int kLineLostInEntry = 1001;       // M512, new: readEntry
inline constexpr int kLineLostInSearch = 1002;      // M512, new: findAccession
inline constexpr int kLineLostInMarking = 1003;     // M512, new: markFoundAccessions
inline constexpr int kLineZeroedAtOpen = 1004;      // M512, new: the index or accession file starts with zeros
inline constexpr int kLineMappedNotReadable = 1005; // M12, new: a mapped file the run's identity may not read
inline constexpr int kLineCountsDoNotFit = 1006;    // M512, new: the record's counts do not fit each other
inline constexpr int kLineNotOpened = 1007;         // M512, new: a file of the set cannot be opened (file mode)

// length bytes at offset of a mapped file, or null when they are not all
// inside the file and the view.
const char* mappedBytes(CMmapFile& file, uint64_t offset, uint64_t length);

}  // namespace seq_iter_internal

// A read-only file of the set in file mode, or the FASTA file. A file that
// is walked is mapped whole for the request, so that both a scan and the
// random reads of the found entries cost no system call per entry; a file
// that cannot be mapped is read through one read-ahead window instead. A
// file read only at scattered offsets (the titles) is read exactly where
// asked: mapping it would map the pages around every read as well. (The
// reference file is mapped all the same when it can be: its texts are
// whole lines, each walked where it lies instead of copied by a read.)
class CSequenceIterator::FileView {
public:
    FileView(int fd, bool scatteredReads);
    ~FileView();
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
        if (length == 0) return seq_iter_internal::kEmpty;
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
