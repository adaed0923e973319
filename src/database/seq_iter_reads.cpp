// Reading the files of the set (the file-mode views, the mappings) and the
// check that every file still holds what was read from it.
#include "database/seq_iter.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "common/error_reporter.h"
#include "common/file_utils.h"
#include "common/mmapfile_guard.h"
#include "common/system_calls.h"
#include "database/seq_iter_internal.h"

using namespace brenvik;
using namespace seq_iter_internal;

CSequenceIterator::FileView::FileView(int fd, bool scatteredReads)
    : fd_(fd), readAhead_(scatteredReads ? 0 : kReadAhead) {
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

CSequenceIterator::FileView::~FileView() {
    if (map_ != nullptr) mmap_guard::unguardReadOnlyMapping(map_);
    if (map_ != nullptr) ::munmap(const_cast<char*>(map_), static_cast<size_t>(size_));
    if (fd_ > 2) fileClose(fd_);
}

const char* seq_iter_internal::mappedBytes(CMmapFile& file, uint64_t offset, uint64_t length) {
    if (!file.isOpen()) return nullptr;
    const uint64_t size = static_cast<uint64_t>(file.getSize());
    if (offset >= size || length > size - offset) return length == 0 && offset <= size ? kEmpty : nullptr;
    return static_cast<const char*>(file.getView(static_cast<int64_t>(offset), length));
}

int CSequenceIterator::descriptorOf(int f) const {
    if (mode_ == MODE_MAPPED) return mapped_ && (*mapped_)[f].isOpen() ? (*mapped_)[f].getDescriptor() : -1;
    return files_[f] ? files_[f]->descriptor() : -1;
}

const char* CSequenceIterator::wholeMapping(int f) const {
    if (mode_ == MODE_FILE) return files_[f] ? files_[f]->mapping() : nullptr;
    CMmapFile& file = (*mapped_)[f];
    return file.isOpen() && file.isWholeFileMapped() ? static_cast<const char*>(file.getView(0, 1)) : nullptr;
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

void CSequenceIterator::markLost(int line) {
    if (lost_) return;
    lost_ = true;
    errorReporter.report(512, jobNumber_, line, kModule,
                         record_ != nullptr ? fieldText(record_->name) : std::string());
}

namespace {

// Whether a file still holds the bytes up to end that were read from it
// (through its guarded whole mapping of mappedSize bytes, when there is one).
bool stillHolds(const char* mapping, uint64_t mappedSize, int fd, uint64_t end) {
    static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    // The rest of a page past a new end reads as zeros without any fault. A
    // file that no longer holds all the bytes read ends before the page
    // after them, so touching that page faults and the guard counts the
    // loss: no system call per read. Bytes in the last page have no such
    // page: the size tells.
    const uint64_t next = (end + page - 1) / page * page;
    if (mapping != nullptr && next < mappedSize) {
        (void)*static_cast<const volatile char*>(mapping + next);
        return true;
    }
    struct stat st;
    return fd >= 0 && systemCalls().fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= end;
}

}  // namespace

ReadOutcome CSequenceIterator::checkReads(int line) {
    bool lost = lost_ || referenceFellShort_ || recordDamaged_ || (fasta_ && fasta_->readFellShort());
    for (int f = 0; f < brenvik::DB_FILE_KINDS && !lost; ++f) {
        if (mode_ == MODE_FILE && files_[f] && files_[f]->readFellShort()) lost = true;
        if (readEnd_[f] != 0 && !lost)
            lost = !stillHolds(wholeMapping(f), static_cast<uint64_t>(fileBytes(f)), descriptorOf(f), readEnd_[f]);
    }
    if (referenceReadEnd_ != 0 && reference_ && !lost)
        lost = !stillHolds(reference_->mapping(), static_cast<uint64_t>(reference_->size()), reference_->descriptor(),
                           referenceReadEnd_);
    lost = lost || mmap_guard::lostViewCount() != lostBaseline_;
    readEnd_.fill(0);
    referenceReadEnd_ = 0;
    if (!lost) return ReadOutcome::Read;
    markLost(line);
    return ReadOutcome::Lost;
}
