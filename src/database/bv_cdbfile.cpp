#include "database/bv_cdbfile.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "common/file_utils.h"
#include "common/mmapfile_guard.h"
#include "common/system_calls.h"

namespace brenvik {

namespace {

constexpr char kFooterTag[] = "\nCDBFILE";
constexpr char kFooterVersion[] = "2.00";
constexpr size_t kWriteBufferSize = 4096;
constexpr uint64_t kMaxPosition = 0x0FFFFFFFFFFFFFF7ULL;
constexpr uint64_t kMax32 = 0xFFFFFFFFULL;
// A table of n entries gets 2n slots, and the slot count is stored in 4 bytes.
constexpr uint64_t kMaxTableEntries = kMax32 / 2;

bool sameLayout(const CdbLayout& a, const CdbLayout& b) {
    return a.positionSize == b.positionSize && a.countSize == b.countSize && a.slotSize == b.slotSize &&
           a.headerSize == b.headerSize && a.hashSize == b.hashSize && a.keyLengthSize == b.keyLengthSize &&
           a.valueLengthSize == b.valueLengthSize;
}

int fail(bv_cdbmake& w, int error) {
    w.failed = true;
    w.error = error;
    errno = error;
    return -1;
}

int bufferedWrite(bv_cdbmake& w, const void* bytes, size_t length) {
    if (w.failed) {
        errno = w.error;
        return -1;
    }
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    size_t take = kWriteBufferSize - w.buffered;
    if (take > length) take = length;
    if (take) std::memcpy(w.buffer.data() + w.buffered, p, take);
    w.buffered += take;
    p += take;
    length -= take;
    if (w.buffered < kWriteBufferSize) return 0;
    if (const Written full = fileWriteAll(w.fd, w.buffer.data(), kWriteBufferSize); !full) return fail(w, full.error);
    w.buffered = 0;
    size_t direct = length - length % kWriteBufferSize;
    if (direct) {
        if (const Written written = fileWriteAll(w.fd, p, direct); !written) return fail(w, written.error);
    }
    p += direct;
    length -= direct;
    if (length) std::memcpy(w.buffer.data(), p, length);
    w.buffered = length;
    return 0;
}

int flush(bv_cdbmake& w) {
    if (w.failed) {
        errno = w.error;
        return -1;
    }
    if (w.buffered) {
        if (const Written written = fileWriteAll(w.fd, w.buffer.data(), w.buffered); !written)
            return fail(w, written.error);
    }
    w.buffered = 0;
    return 0;
}

}  // namespace

void setLayout(CdbLayout& layout, int version) {
    const uint32_t position = version == 1 ? 4 : 8;
    layout.positionSize = position;
    layout.countSize = 4;
    layout.slotSize = 4 + position;
    layout.headerSize = 256 * (4 + position);
    layout.hashSize = 4;
    layout.keyLengthSize = 4;
    layout.valueLengthSize = 4;
}

uint32_t cdbHash(const void* bytes, size_t length) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint32_t h = 5381;
    for (size_t i = 0; i < length; ++i) h = (h * 33) ^ p[i];
    return h;
}

uint64_t cdbUnpack(const unsigned char* bytes, unsigned n) {
    if (!bytes) return 0;
    if (n > 8) n = 8;
    uint64_t v = 0;
    for (unsigned i = n; i-- > 0;) v = (v << 8) | bytes[i];
    return v;
}

void cdbPack(uint64_t number, unsigned char* buffer, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        buffer[i] = static_cast<unsigned char>(number & 0xFF);
        number >>= 8;
    }
}

// ---------------------------------------------------------------- reader

bv_cdbfile::~bv_cdbfile() { close(true); }

int bv_cdbfile::corrupt() {
    errno = EPROTO;
    return -1;
}

int bv_cdbfile::init(int fd) {
    close(true);
    fd_ = fd;
    setLayout(layout_, 1);
    end_ = dataEnd_ = 0;

    struct stat st;
    if (systemCalls().fstat(fd, &st) != 0) return -2;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size < layout_.headerSize) {
        errno = EPROTO;
        return -3;
    }
    void* m = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) return -5;
    map_ = static_cast<const unsigned char*>(m);
    mapSize_ = static_cast<size_t>(size);
    end_ = size;
    // Whoever may write the cache's folder may cut the file short while it
    // is mapped: the guard turns the pages lost into zeros (and counts the
    // loss, which the look-ups then report) where they would kill the
    // request with SIGBUS. A map the guard has no room for is not read:
    // look-ups go by pread.
    guarded_ = mmap_guard::guardReadOnlyMapping(reinterpret_cast<const char*>(map_), size);
    lostBaseline_ = mmap_guard::lostViewCount();

    // The footer and the header are read rather than touched in the map: a
    // file cut short since the fstat is then a short read, not a SIGBUS, and
    // the header is kept, since every look-up starts with one of its entries.
    auto readHere = [&](unsigned char* buffer, size_t length, uint64_t position) {
        const long got = fileReadAt(fd, buffer, length, position);
        if (got == static_cast<long>(length)) return 0;
        const int rc = got < 0 ? -2 : -3;
        close(true);
        if (rc == -3) errno = EPROTO;
        return rc;
    };
    if (size > layout_.headerSize + kCdbFooterSize) {
        unsigned char footer[kCdbFooterSize];
        if (const int rc = readHere(footer, kCdbFooterSize, size - kCdbFooterSize); rc != 0) return rc;
        if (std::memcmp(footer + 28, kFooterTag, 8) == 0) {
            // The version text is not checked; the sizes are, since every
            // later bound depends on them.
            CdbLayout found;
            uint32_t* fields[] = {&found.positionSize, &found.countSize,    &found.slotSize,
                                  &found.headerSize,   &found.hashSize,     &found.keyLengthSize,
                                  &found.valueLengthSize};
            for (int i = 0; i < 7; ++i) *fields[i] = static_cast<uint32_t>(cdbUnpack(footer + 4 * i, 4));
            CdbLayout expected;
            bool known = found.positionSize == 4 || found.positionSize == 8;
            if (known) setLayout(expected, found.positionSize == 4 ? 1 : 2);
            if (!known || !sameLayout(found, expected) || found.headerSize + kCdbFooterSize > size) {
                close(true);
                errno = EPROTO;
                return -7;
            }
            layout_ = found;
            end_ = size - kCdbFooterSize;
        }
    }
    header_.resize(layout_.headerSize);
    if (const int rc = readHere(header_.data(), header_.size(), 0); rc != 0) return rc;

    uint64_t first = cdbUnpack(header_.data(), layout_.positionSize);
    if (first < layout_.headerSize) first = layout_.headerSize;
    if (first > end_) first = end_;
    dataEnd_ = first;
    return 0;
}

void bv_cdbfile::close(bool closeMapping) {
    valuePosition_ = valueLength_ = keyPosition_ = keyLength_ = 0;
    lastValue_ = nullptr;
    if (!closeMapping) return;
    if (guarded_) mmap_guard::unguardReadOnlyMapping(reinterpret_cast<const char*>(map_));
    guarded_ = false;
    if (map_) ::munmap(const_cast<unsigned char*>(map_), mapSize_);
    forgetBlocks();
    header_.clear();
    guideAt_ = guideNumber_ = 0;
    mapLost_ = false;
    map_ = nullptr;
    mapSize_ = 0;
    end_ = 0;
    dataEnd_ = 0;
    fd_ = -1;
}

bool bv_cdbfile::inFile(size_t length, uint64_t position) const {
    const uint64_t d = length ? length : 1;
    return map_ && position <= end_ && d <= end_ - position;
}

bool bv_cdbfile::mappingLost() const { return guarded_ && mmap_guard::lostViewCount() != lostBaseline_; }

bool bv_cdbfile::cutShort() const {
    struct stat st;
    return map_ && (systemCalls().fstat(fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) < mapSize_);
}

bool bv_cdbfile::lossSeen() {
    if (positional() || !mappingLost()) return false;
    mapLost_ = true;
    lastValue_ = nullptr;
    return true;
}

const unsigned char* bv_cdbfile::mappedData(size_t length, uint64_t position) {
    if (!inFile(length, position)) {
        errno = EPROTO;
        return nullptr;
    }
    if (!guarded_ || mappingLost()) {
        errno = EIO;
        return nullptr;
    }
    return map_ + position;
}

const unsigned char* bv_cdbfile::getData(size_t length, uint64_t position) {
    if (!inFile(length, position)) {
        errno = EPROTO;
        return nullptr;
    }
    if (!positional()) {
        // Copied, then checked: a page lost under the copy reads as zeros.
        if (scratch_.size() < length || scratch_.empty()) scratch_.resize(std::max<size_t>(length, 64));
        if (length) std::memcpy(scratch_.data(), map_ + position, length);
        if (!lossSeen()) return scratch_.data();
    }
    // The value of the record just found was read with it.
    if (lastValue_ && position == valuePosition_ && length <= valueLength_) return lastValue_;
    return bytesAt(position, length);
}

void bv_cdbfile::forgetBlocks() {
    for (Block& block : blocks_) block = Block{};
    uses_ = 0;
}

const unsigned char* bv_cdbfile::blockBytes(uint64_t position, size_t length) {
    const uint64_t start = position - position % kBlockSize;
    const size_t offset = static_cast<size_t>(position - start);
    // Most pieces lie in the block used last: a look-up's slots lie side by side.
    if (Block& last = blocks_[lastBlock_]; last.start == start && last.bytes >= offset + length) {
        last.lastUse = ++uses_;
        return blockBuffer_.get() + lastBlock_ * kBlockSize + offset;
    }
    Block* victim = &blocks_[0];
    for (Block& block : blocks_) {
        if (block.start == start) {
            if (block.bytes >= offset + length) {
                block.lastUse = ++uses_;
                lastBlock_ = static_cast<size_t>(&block - blocks_);
                return blockBuffer_.get() + lastBlock_ * kBlockSize + offset;
            }
            // Read short before: read again in its place.
            victim = &block;
            break;
        }
        if (block.lastUse < victim->lastUse) victim = &block;
    }
    if (!blockBuffer_) blockBuffer_.reset(new unsigned char[kBlocks * kBlockSize]);
    unsigned char* data = blockBuffer_.get() + (victim - blocks_) * kBlockSize;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(kBlockSize, mapSize_ - start));
    const long got = fileReadAt(fd_, data, wanted, start);
    if (got < 0 || static_cast<size_t>(got) < offset + length) {
        // The file is shorter than when it was mapped, or cannot be read.
        *victim = Block{};
        errno = EIO;
        return nullptr;
    }
    victim->start = start;
    victim->bytes = static_cast<size_t>(got);
    victim->lastUse = ++uses_;
    lastBlock_ = static_cast<size_t>(victim - blocks_);
    return data + offset;
}

const unsigned char* bv_cdbfile::bytesAt(uint64_t position, size_t length) {
    if (!positional()) return map_ + position;
    if (length != 0 && position % kBlockSize + length <= kBlockSize) {
        lastValue_ = nullptr;  // its block may be read over
        return blockBytes(position, length);
    }
    return copyAt(position, length);
}

const unsigned char* bv_cdbfile::copyAt(uint64_t position, size_t length) {
    lastValue_ = nullptr;  // the scratch buffer may hold it
    if (scratch_.size() < length || scratch_.empty()) scratch_.resize(std::max<size_t>(length, 64));
    // The file is shorter than when it was mapped, or cannot be read.
    if (fileReadAt(fd_, scratch_.data(), length, position) != static_cast<long>(length)) {
        errno = EIO;
        return nullptr;
    }
    return scratch_.data();
}

int bv_cdbfile::read(void* buffer, size_t length, uint64_t position) {
    const unsigned char* p = getData(length, position);
    if (!p) return -1;
    if (length) std::memcpy(buffer, p, length);
    return 0;
}

int bv_cdbfile::tableFor(uint32_t hash, uint64_t& start, uint64_t& slots) {
    const unsigned char* entry = header_.data() + static_cast<size_t>(hash & 0xFF) * layout_.slotSize;
    slots = cdbUnpack(entry + layout_.positionSize, layout_.countSize);
    if (slots == 0) return 0;
    start = cdbUnpack(entry, layout_.positionSize);
    if (start < dataEnd_ || start > end_ || slots > (end_ - start) / layout_.slotSize) return corrupt();
    return 1;
}

int bv_cdbfile::matchRecord(uint64_t record, const void* key, size_t length) {
    if (record < layout_.headerSize || record > dataEnd_ || dataEnd_ - record < kCdbRecordHeaderSize)
        return corrupt();
    const unsigned char* header = bytesAt(record, kCdbRecordHeaderSize);
    if (!header) return -1;
    const uint64_t klen = cdbUnpack(header, 4);
    const uint64_t vlen = cdbUnpack(header + 4, 4);
    if (klen != length) return 0;
    const uint64_t keyStart = record + kCdbRecordHeaderSize;
    if (klen > dataEnd_ - keyStart) return corrupt();
    const uint64_t valueStart = keyStart + klen;
    if (vlen > dataEnd_ - valueStart) return corrupt();
    const unsigned char* value = nullptr;
    const uint64_t recordLength = kCdbRecordHeaderSize + klen + vlen;
    if (positional() && recordLength <= kWholeRecordLimit) {
        // The whole record in one piece, so that the value handed out next
        // is the one stored with this key even when the file changes under
        // the reader (blocks read earlier keep the file as it was then).
        const unsigned char* whole = bytesAt(record, static_cast<size_t>(recordLength));
        if (!whole) return -1;
        if (cdbUnpack(whole, 4) != klen || cdbUnpack(whole + 4, 4) != vlen) return corrupt();
        if (length && std::memcmp(whole + kCdbRecordHeaderSize, key, length) != 0) return 0;
        value = whole + kCdbRecordHeaderSize + klen;
    } else if (length) {
        // A long record: its key now and its value when asked for, each
        // read from the file as it is then, never from a block.
        const unsigned char* stored = positional() ? copyAt(keyStart, length) : bytesAt(keyStart, length);
        if (!stored) return -1;
        if (std::memcmp(stored, key, length) != 0) return 0;
    }
    lastValue_ = value;
    valuePosition_ = valueStart;
    valueLength_ = vlen;
    keyPosition_ = keyStart;
    keyLength_ = klen;
    return 1;
}

int bv_cdbfile::find(const void* key, size_t length) {
    const int result = findHere(key, length);
    return lossSeen() ? findHere(key, length) : result;
}

int bv_cdbfile::findHere(const void* key, size_t length) {
    if (!map_ || length >= dataEnd_) return 0;
    const uint32_t h = cdbHash(key, length);
    uint64_t start = 0, n = 0;
    int r = tableFor(h, start, n);
    if (r <= 0) return r;
    const uint64_t tableEnd = start + n * layout_.slotSize;
    uint64_t pos = start + ((h >> 8) % n) * layout_.slotSize;
    for (uint64_t i = 0; i < n; ++i) {
        const unsigned char* slot = bytesAt(pos, layout_.slotSize);
        if (!slot) return -1;
        const uint32_t slotHash = static_cast<uint32_t>(cdbUnpack(slot, 4));
        const uint64_t record = cdbUnpack(slot + 4, layout_.positionSize);
        if (record == 0) return 0;
        if (slotHash == h) {
            int m = matchRecord(record, key, length);
            if (m != 0) return m;
        }
        pos += layout_.slotSize;
        if (pos >= tableEnd) pos = start;
    }
    return 0;
}

int bv_cdbfile::recordKey(uint64_t record, size_t length, const unsigned char*& stored) {
    if (record < layout_.headerSize || record > dataEnd_ || dataEnd_ - record < kCdbRecordHeaderSize)
        return corrupt();
    const unsigned char* header = bytesAt(record, kCdbRecordHeaderSize);
    if (!header) return -1;
    if (cdbUnpack(header, 4) != length) return 0;
    if (length > dataEnd_ - record - kCdbRecordHeaderSize) return corrupt();
    // Header and key in one piece: one block read for both.
    const unsigned char* whole = bytesAt(record, kCdbRecordHeaderSize + length);
    if (!whole) return -1;
    if (cdbUnpack(whole, 4) != length) return 0;
    stored = whole + kCdbRecordHeaderSize;
    return 1;
}

int bv_cdbfile::findInOrder(const void* key, size_t length, KeyNumber number) {
    const int result = findInOrderHere(key, length, number);
    return lossSeen() ? findInOrderHere(key, length, number) : result;
}

int bv_cdbfile::findInOrderHere(const void* key, size_t length, KeyNumber number) {
    if (!map_ || length >= dataEnd_) return 0;
    if (length > kOrderedKeyLimit) return findHere(key, length);
    const uint32_t h = cdbHash(key, length);
    uint64_t start = 0, n = 0;
    int r = tableFor(h, start, n);
    if (r <= 0) return r;
    // The records of the key's hash, in probe order (up to an empty slot).
    candidates_.clear();
    const uint32_t slotSize = layout_.slotSize;
    const uint64_t tableEnd = start + n * slotSize;
    uint64_t pos = start + ((h >> 8) % n) * slotSize;
    bool ended = false;
    for (uint64_t left = n; left > 0 && !ended;) {
        // The slots up to the table's end, or the block's, in one piece.
        uint64_t run = std::min(left, (tableEnd - pos) / slotSize);
        if (positional()) run = std::clamp<uint64_t>((kBlockSize - pos % kBlockSize) / slotSize, 1, run);
        const unsigned char* slots = bytesAt(pos, static_cast<size_t>(run * slotSize));
        if (!slots) return -1;
        for (uint64_t i = 0; i < run; ++i) {
            const unsigned char* slot = slots + i * slotSize;
            const uint64_t record = cdbUnpack(slot + 4, layout_.positionSize);
            if (record == 0) {
                ended = true;
                break;
            }
            if (static_cast<uint32_t>(cdbUnpack(slot, 4)) != h) continue;
            if (candidates_.size() == kOrderedCandidates) return findHere(key, length);
            // A record outside the data: find answers as far as it gets
            // before it, which halves cannot tell.
            if (record < layout_.headerSize || record > dataEnd_ || dataEnd_ - record < kCdbRecordHeaderSize)
                return findHere(key, length);
            candidates_.push_back(record);
        }
        left -= run;
        pos += run * slotSize;
        if (pos >= tableEnd) pos = start;
    }
    // The first record whose key's number is not below the key's. In a
    // file written in key order a larger key lies further on, so each read
    // is aimed at where the key's record should lie: between the records
    // read around it, or on the line from the data's start through the
    // record read last (by this look-up or the one before). Two aimed reads
    // at most, then halves: a file of unevenly spread keys costs a few
    // reads more, never a wrong answer.
    const uint64_t target = number(static_cast<const unsigned char*>(key), length);
    size_t low = 0, high = candidates_.size();
    bool below = false, above = false;
    uint64_t belowAt = 0, belowNumber = 0, aboveAt = 0, aboveNumber = 0;
    for (int reads = 0; low < high; ++reads) {
        double aim = -1;
        if (below && above && aboveNumber > belowNumber && aboveAt > belowAt)
            aim = static_cast<double>(belowAt) + static_cast<double>(target - belowNumber) *
                                                     static_cast<double>(aboveAt - belowAt) /
                                                     static_cast<double>(aboveNumber - belowNumber);
        else if (guideNumber_ > 0 && guideAt_ > layout_.headerSize)
            aim = static_cast<double>(layout_.headerSize) + static_cast<double>(target) *
                                                               static_cast<double>(guideAt_ - layout_.headerSize) /
                                                               static_cast<double>(guideNumber_);
        size_t pick = low + (high - low) / 2;
        if (aim >= 0 && reads < 2) {
            for (size_t i = low; i < high; ++i)
                if (std::fabs(static_cast<double>(candidates_[i]) - aim) <
                    std::fabs(static_cast<double>(candidates_[pick]) - aim))
                    pick = i;
        }
        const unsigned char* stored = nullptr;
        const int k = recordKey(candidates_[pick], length, stored);
        // A key of another length: not a file of this kind. A record that
        // cannot be read may lie past the key's, where find never reads.
        if (k <= 0) return findHere(key, length);
        const uint64_t found = number(stored, length);
        guideAt_ = candidates_[pick];
        guideNumber_ = found;
        if (found < target) {
            low = pick + 1;
            below = true;
            belowAt = candidates_[pick];
            belowNumber = found;
        } else {
            high = pick;
            above = true;
            aboveAt = candidates_[pick];
            aboveNumber = found;
        }
    }
    if (low < candidates_.size()) {
        const int m = matchRecord(candidates_[low], key, length);
        if (m > 0) return m;
        if (m < 0) return findHere(key, length);
    }
    // Not where the order puts it: absent, or a file written in another order.
    for (const uint64_t record : candidates_) {
        const int m = matchRecord(record, key, length);
        if (m != 0) return m;
    }
    return 0;
}

int bv_cdbfile::findFirst(CdbFindState& state, bv_cdbfile* reader, const void* key, size_t length) {
    state = CdbFindState{};
    state.reader = reader;
    state.key = key;
    state.keyLength = length;
    if (!reader || !reader->map_ || length >= reader->dataEnd_) return 0;
    const uint32_t h = cdbHash(key, length);
    uint64_t start = 0, n = 0;
    int r = reader->tableFor(h, start, n);
    if (r <= 0) return r;
    state.hash = h;
    state.tableStart = start;
    state.tableEnd = start + n * reader->layout_.slotSize;
    state.slotPosition = start + ((h >> 8) % n) * reader->layout_.slotSize;
    state.bytesLeft = n * reader->layout_.slotSize;
    return 1;
}

int bv_cdbfile::findNext(CdbFindState& state) {
    if (!state.reader) return 0;
    const CdbFindState before = state;
    const int result = findNextHere(state);
    if (!state.reader->lossSeen()) return result;
    state = before;
    return findNextHere(state);
}

int bv_cdbfile::findNextHere(CdbFindState& state) {
    bv_cdbfile* reader = state.reader;
    if (!reader || !reader->map_) return 0;
    // A state kept across a re-init of its reader must still fit the file.
    if (state.bytesLeft && state.tableEnd > reader->end_) return reader->corrupt();
    const uint32_t slotSize = reader->layout_.slotSize;
    while (state.bytesLeft >= slotSize) {
        const unsigned char* slot = reader->bytesAt(state.slotPosition, slotSize);
        if (!slot) return -1;
        const uint32_t slotHash = static_cast<uint32_t>(cdbUnpack(slot, 4));
        const uint64_t record = cdbUnpack(slot + 4, reader->layout_.positionSize);
        state.bytesLeft -= slotSize;
        state.slotPosition += slotSize;
        if (state.slotPosition >= state.tableEnd) state.slotPosition = state.tableStart;
        if (record == 0) {
            state.bytesLeft = 0;
            return 0;
        }
        if (slotHash == state.hash) {
            int m = reader->matchRecord(record, state.key, state.keyLength);
            if (m != 0) return m;
        }
    }
    state.bytesLeft = 0;
    return 0;
}

// ---------------------------------------------------------------- writer

bv_cdbmake::bv_cdbmake() : buffer(kWriteBufferSize, 0) { setLayout(layout, 2); }

int makeStart(bv_cdbmake& w, int fd) {
    w.fd = fd;
    setLayout(w.layout, 2);
    std::fill(w.buffer.begin(), w.buffer.end(), 0);
    // The buffer stands for offsets 0..4,095, so its first flush puts zeros
    // where the header goes; makeFinish writes the header over them last.
    w.buffered = w.layout.headerSize;
    w.position = w.layout.headerSize;
    w.records = 0;
    w.failed = false;
    w.error = 0;
    for (auto& t : w.tables) std::vector<std::pair<uint32_t, uint64_t>>().swap(t);
    return 0;
}

namespace {

// Lengths are checked before a byte of the key is touched (the hash reads it).
int checkLengths(bv_cdbmake& w, size_t keyLength, size_t valueLength) {
    if (w.failed) {
        errno = w.error;
        return -1;
    }
    const uint64_t room = w.position < kMaxPosition ? kMaxPosition - w.position : 0;
    if (keyLength > room || valueLength > room - keyLength) return fail(w, ENOMEM);
    if (keyLength > kMax32 || valueLength > kMax32 || w.records >= kMax32) return fail(w, EOVERFLOW);
    return 0;
}

}  // namespace

int makeAdd(bv_cdbmake& w, const void* key, size_t keyLength, const void* value, size_t valueLength) {
    if (checkLengths(w, keyLength, valueLength) != 0) return -1;
    return makeAddWithHash(w, cdbHash(key, keyLength), key, keyLength, value, valueLength);
}

int makeAddWithHash(bv_cdbmake& w, uint32_t hash, const void* key, size_t keyLength, const void* value,
                    size_t valueLength) {
    if (checkLengths(w, keyLength, valueLength) != 0) return -1;
    auto& table = w.tables[hash & 0xFF];
    if (table.size() >= kMaxTableEntries) return fail(w, EOVERFLOW);
    try {
        table.emplace_back(hash, w.position);
    } catch (const std::bad_alloc&) {
        return fail(w, ENOMEM);
    }
    ++w.records;
    unsigned char lengths[kCdbRecordHeaderSize];
    cdbPack(keyLength, lengths, 4);
    cdbPack(valueLength, lengths + 4, 4);
    if (bufferedWrite(w, lengths, sizeof lengths) != 0 || bufferedWrite(w, key, keyLength) != 0 ||
        bufferedWrite(w, value, valueLength) != 0)
        return -1;
    w.position += kCdbRecordHeaderSize + keyLength + valueLength;
    return 0;
}

void makeReserve(bv_cdbmake& w, uint64_t records) {
    // Hashes spread evenly over the 256 tables; a little slack for chance.
    const uint64_t perTable = std::min<uint64_t>(records / 256 + records / 2048 + 16, kMaxTableEntries);
    try {
        for (auto& table : w.tables)
            if (table.capacity() < perTable) table.reserve(static_cast<size_t>(perTable));
    } catch (const std::bad_alloc&) {
        // Only a hint: the tables grow as records come.
    }
}

int makeFinish(bv_cdbmake& w) {
    if (w.failed) {
        errno = w.error;
        return -1;
    }
    if ((0x0FFFFFFFFFFFFFFFULL - w.position) / 8 < w.records) return fail(w, ENOMEM);
    const uint32_t slotSize = w.layout.slotSize;
    std::vector<unsigned char> header(w.layout.headerSize, 0);
    std::vector<std::pair<uint32_t, uint64_t>> slots;
    std::vector<unsigned char> packed;
    try {
        size_t largest = 0;
        for (const auto& t : w.tables) largest = std::max(largest, t.size());
        slots.reserve(largest * 2);
        packed.resize(std::max<size_t>(largest * 2, 1) * slotSize);
    } catch (const std::bad_alloc&) {
        return fail(w, ENOMEM);
    }
    for (int i = 0; i < 256; ++i) {
        const auto& entries = w.tables[i];
        const uint64_t n = static_cast<uint64_t>(entries.size()) * 2;
        cdbPack(w.position, header.data() + i * slotSize, w.layout.positionSize);
        cdbPack(n, header.data() + i * slotSize + w.layout.positionSize, w.layout.countSize);
        if (n == 0) continue;
        slots.assign(n, {0, 0});
        for (const auto& e : entries) {
            uint64_t s = (e.first >> 8) % n;
            while (slots[s].second != 0) s = s + 1 == n ? 0 : s + 1;
            slots[s] = e;
        }
        for (uint64_t s = 0; s < n; ++s) {
            cdbPack(slots[s].first, packed.data() + s * slotSize, 4);
            cdbPack(slots[s].second, packed.data() + s * slotSize + 4, w.layout.positionSize);
        }
        if (bufferedWrite(w, packed.data(), n * slotSize) != 0) return -1;
        w.position += n * slotSize;
    }
    unsigned char footer[kCdbFooterSize];
    const uint32_t fields[] = {w.layout.positionSize, w.layout.countSize,    w.layout.slotSize,
                               w.layout.headerSize,   w.layout.hashSize,     w.layout.keyLengthSize,
                               w.layout.valueLengthSize};
    for (int i = 0; i < 7; ++i) cdbPack(fields[i], footer + 4 * i, 4);
    std::memcpy(footer + 28, kFooterTag, 8);
    std::memcpy(footer + 36, kFooterVersion, 4);
    if (bufferedWrite(w, footer, sizeof footer) != 0 || flush(w) != 0) return -1;
    // The header goes in last: until it is there the file's tables are empty.
    if (const Written written = fileWriteAllAt(w.fd, header.data(), header.size(), 0); !written)
        return fail(w, written.error);
    for (auto& t : w.tables) std::vector<std::pair<uint32_t, uint64_t>>().swap(t);
    return 0;
}

}  // namespace brenvik
