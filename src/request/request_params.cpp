/*
 * Stores the requested accessions and taxonomy IDs under item and byte limits, and marks which
 * requested accessions a database scan has found. Accession texts are copied into fixed-size
 * blocks. A power-of-two open-addressing table keeps one slot per distinct text, and the slot's
 * latest position links back to earlier duplicates through sameAs_. Before a text is hashed and
 * probed in the table, a bit filter built from the stored hashes turns away most texts. The filter
 * is rebuilt whenever distinct_ differs from the count it was built for, so accessions added after
 * scanning began are still seen.
 */
#include "request/request_params.h"

#include <algorithm>
#include <cstring>

namespace {

// A fast hash of a short text (accessions are mostly under 16 bytes); the
// low bits pick the table slot, the high bits the filter bit.
inline uint32_t hashText(std::string_view text) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    uint64_t h = text.size() * kMul;
    const auto mix = [&h](uint64_t w) {
        h = (h ^ w) * kMul;
        h ^= h >> 29;
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    // Whole words are taken only while more than eight bytes remain, so the tail below always
    // holds one to eight bytes; an eight-byte text skips this loop.
    for (; n > 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        mix(w);
    }
    // The last one to eight bytes as one word, from loads of fixed size that
    // may overlap (the length is in h already).
    if (n >= 4) {
        uint32_t first, last;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);
        mix(first | uint64_t{last} << 32);
    } else if (n > 0) {
        // One to three bytes use the first, middle and last byte; for two bytes that is p[0],
        // p[1], p[1].
        mix(p[0] | uint64_t{p[n / 2]} << 8 | uint64_t{p[n - 1]} << 16);
    }
    h *= kMul;
    return static_cast<uint32_t>(h >> 32);
}

}  // namespace

request_params::request_params(int kind) : toolKind(kind) {}

// The sum is compared as kMaxBytes - bytes so that it cannot overflow. Pinning totalBytes above
// the limit keeps every later call refused. With totalBytes 10485700 and bytes 100, the call is
// refused and totalBytes becomes 10485761.
bool request_params::chargeItem(int32_t bytes) {
    // Both counters stay raised on refusal: the parser stops at the first one.
    ++itemCount;
    if (itemCount > kMaxItems) return false;
    if (totalBytes > kMaxBytes - bytes) {
        totalBytes = kMaxBytes + 1;
        return false;
    }
    totalBytes += bytes;
    return totalBytes <= kMaxBytes;
}

const char* request_params::store(std::string_view text) {
    const size_t need = text.size() + 1;
    char* dest;
    if (need > static_cast<size_t>(kBlockSize)) {
        // Longer than a block: a block of its own, so nothing is cut or overrun.
        blocks_.emplace_back(new char[need]);
        dest = blocks_.back().get();
        blockUsed_ = kBlockSize;  // the next text starts a fresh block
    } else {
        // A negative blockUsed_ means no block exists yet, as at construction and after reset.
        // With 1020 used and need 5, a new block is started and the last four bytes of the old one
        // stay unused.
        if (blockUsed_ < 0 || static_cast<size_t>(blockUsed_) + need > static_cast<size_t>(kBlockSize)) {
            blocks_.emplace_back(new char[kBlockSize]);
            blockUsed_ = 0;
        }
        dest = blocks_.back().get() + blockUsed_;
        blockUsed_ += static_cast<int32_t>(need);
    }
    std::memcpy(dest, text.data(), text.size());
    dest[text.size()] = '\0';
    return dest;
}

// The loop ends only because the table is never full: addAccession grows it before it is half
// full. A slot matches when the hash agrees and the stored copy at its latest position has the
// same length and bytes.
request_params::Slot& request_params::slotFor(std::string_view text, uint32_t hash) {
    const size_t mask = table_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = table_[i];
        if (slot.latest < 0) return slot;
        if (slot.hash != hash) continue;
        const size_t at = static_cast<size_t>(slot.latest);
        if (lengths_[at] == text.size() && std::memcmp(accessions[at], text.data(), text.size()) == 0) return slot;
    }
}

// Old slots hold distinct texts, so each is placed at the first empty slot from its hash without
// comparing texts. slots must be a power of two for the mask.
void request_params::growTable(size_t slots) {
    std::vector<Slot> old = std::move(table_);
    table_.assign(slots, Slot{});
    const size_t mask = table_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.latest < 0) continue;
        size_t i = slot.hash & mask;
        while (table_[i].latest >= 0) i = (i + 1) & mask;
        table_[i] = slot;
    }
}

void request_params::reserveAccessions(size_t count) {
    // No more than the items still allowed under kMaxItems are reserved for.
    const size_t room = kMaxItems > itemCount ? static_cast<size_t>(kMaxItems - itemCount) : 0;
    const size_t total = accessions.size() + std::min(count, room);
    // A table that holds them all at most half full: no table is filled
    // only to be copied into a larger one.
    size_t slots = std::max<size_t>(table_.size(), 1024);
    while (slots <= 2 * (static_cast<size_t>(distinct_) + std::min(count, room))) slots *= 2;
    if (slots > table_.size()) growTable(slots);
    accessions.reserve(total);
    lengths_.reserve(total);
    sameAs_.reserve(total);
    foundIndex.reserve(total);
    if (toolKind)
        itemKinds.reserve(itemKinds.size() + std::min(count, room));
    else
        frames.reserve(total);
}

bool request_params::addAccession(std::string_view text, int16_t frame) {
    if (!chargeItem(static_cast<int32_t>(text.size()) + 6)) return false;
    const char* copy = store(text);
    const int32_t position = static_cast<int32_t>(accessions.size());
    accessions.push_back(copy);
    lengths_.push_back(static_cast<uint32_t>(text.size()));
    if (toolKind)
        itemKinds.push_back(true);
    else
        frames.push_back(frame);
    foundIndex.push_back(-1);
    // Growing before the probe keeps at least half the slots empty once this text is added. An
    // empty table starts at 1024 slots.
    if (static_cast<size_t>(distinct_) * 2 >= table_.size()) growTable(table_.empty() ? 1024 : table_.size() * 2);
    const uint32_t hash = hashText(text);
    Slot& slot = slotFor(text, hash);
    if (slot.latest < 0) {
        slot.hash = hash;
        ++distinct_;
        sameAs_.push_back(-1);
    } else {
        sameAs_.push_back(slot.latest);
        // Found before this position was added: it shares the index.
        if (slot.found) foundIndex.back() = foundIndex[static_cast<size_t>(slot.latest)];
    }
    slot.latest = position;
    return true;
}

bool request_params::addTaxId(int32_t value) {
    if (!chargeItem(4)) return false;
    taxIds.push_back(value);
    itemKinds.push_back(false);
    return true;
}

void request_params::buildRequestedFilter() {
    // At least 16 bits per distinct accession, rounded up to a power of two. For 100 distinct
    // accessions that is 2048 bits. The filter uses hash bits from bit 7 up, while the table uses
    // the low bits.
    size_t bits = 1024;
    while (bits < 16 * static_cast<size_t>(distinct_)) bits *= 2;
    requestedBits_.assign(bits / 64, 0);
    for (const Slot& slot : table_) {
        if (slot.latest < 0) continue;
        const size_t h = (slot.hash >> 7) & (bits - 1);
        requestedBits_[h / 64] |= uint64_t{1} << (h % 64);
    }
    requestedFor_ = distinct_;
}

bool request_params::markAccessionFound(std::string_view text, int32_t sequenceIndex) {
    if (requestedBits_.empty() || requestedFor_ != distinct_) buildRequestedFilter();
    const uint32_t hash = hashText(text);
    return !mayBeRequested(hash) || markHashed(text, hash, sequenceIndex);
}

bool request_params::markAccessionsFound(const std::string_view* texts, const int32_t* sequenceIndexes, size_t count,
                                         size_t& taken) {
    if (requestedBits_.empty() || requestedFor_ != distinct_) buildRequestedFilter();
    // Most accessions of a batch are turned away by the filter; the slots
    // and stored texts of the rest are asked for before the first is
    // compared, each level for the whole batch at once.
    constexpr size_t kBatch = 32;
    const size_t mask = table_.size() - 1;
    uint32_t hashes[kBatch];
    size_t probed[kBatch];
    // Prefetches come in stages: home slot, then length and pointer, then text bytes. Only the
    // home slot is read ahead; further probing happens in markHashed.
    for (taken = 0; taken < count;) {
        const size_t n = std::min(kBatch, count - taken);
        size_t probes = 0;
        for (size_t k = 0; k < n; ++k) {
            hashes[k] = hashText(texts[taken + k]);
            if (!mayBeRequested(hashes[k])) continue;
            __builtin_prefetch(&table_[hashes[k] & mask]);
            probed[probes++] = k;
        }
        for (size_t q = 0; q < probes; ++q) {
            const Slot& slot = table_[hashes[probed[q]] & mask];
            if (slot.latest < 0) continue;
            __builtin_prefetch(&lengths_[static_cast<size_t>(slot.latest)]);
            __builtin_prefetch(&accessions[static_cast<size_t>(slot.latest)]);
        }
        for (size_t q = 0; q < probes; ++q) {
            const Slot& slot = table_[hashes[probed[q]] & mask];
            if (slot.latest >= 0) __builtin_prefetch(accessions[static_cast<size_t>(slot.latest)]);
        }
        for (size_t q = 0; q < probes; ++q) {
            const size_t k = probed[q];
            if (!markHashed(texts[taken + k], hashes[k], sequenceIndexes[taken + k])) {
                // taken counts every text of earlier batches plus those up to and including the
                // one that found the last distinct accession.
                taken += k + 1;
                return false;
            }
        }
        taken += n;
    }
    return true;
}

bool request_params::markHashed(std::string_view text, uint32_t hash, int32_t sequenceIndex) {
    Slot& slot = slotFor(text, hash);
    // A text that is not requested lets the scan go on.
    if (slot.latest < 0) return true;
    if (!slot.found) {
        slot.found = true;
        ++foundCount;
    }
    // Every position of the same text gets the index; a later find of the same text overwrites it.
    for (int32_t p = slot.latest; p >= 0; p = sameAs_[static_cast<size_t>(p)])
        foundIndex[static_cast<size_t>(p)] = sequenceIndex;
    return foundCount < distinct_;
}

void request_params::reset() {
    dbName.clear();
    showTitle = showSynonyms = showTaxTree = false;
    showPI = showLen = showSequence = showReference = false;
    sessionId.clear();
    accessions.clear();
    foundIndex.clear();
    warnings.clear();
    foundCount = 0;
    itemKinds.clear();
    taxIds.clear();
    frames.clear();
    totalBytes = 0;
    itemCount = 0;
    blocks_.clear();
    // -1 makes the next store start a fresh block, and the empty table makes the next addAccession
    // grow it to 1024 slots.
    blockUsed_ = -1;
    table_.clear();
    lengths_.clear();
    sameAs_.clear();
    distinct_ = 0;
    requestedBits_.clear();
    requestedFor_ = 0;
}
