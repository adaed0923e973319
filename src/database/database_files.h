#pragma once
// The file set of one installed database: the compressed, indexed files that
// the server's database compressor writes beside each other in the
// database's folder, their names, their record layouts, and the mapping of
// the whole set through the monitor service's shared read-only mappings.
// Every number in the files is little-endian. The files come from outside:
// readers bound every offset and length by the bytes that exist.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/mmapfile.h"
#include "database/bv_controlfile.h"

namespace brenvik {

// File kinds; the number indexes every seven-file array.
enum DatabaseFileKind : int {
    DB_FILE_INDEX = 0,         // "i00": one 48-byte record per sequence
    DB_FILE_SEQUENCE = 1,      // "s00"
    DB_FILE_ACCESSION = 2,     // "a00": accession blocks
    DB_FILE_TAXIDS = 3,        // "t00": taxonomy-ID lists
    DB_FILE_TAXINDEX = 4,      // "x00": taxonomy index (cache file)
    DB_FILE_ACCINDEX = 5,      // "b00": accession index (cache file, never mapped)
    DB_FILE_STATS = 6,         // "stats"
    DB_FILE_KINDS = 7,
};
// Kinds 0 to 3: the files a walk of the sequence iterator reads.
constexpr int DB_FILE_READ_KINDS = DB_FILE_TAXINDEX;

const char* databaseFileExtension(int kind);

constexpr int64_t kIndexRecordSize = 48;
// Accession record: text, zero byte, flag byte, 32-bit sequence index.
constexpr int64_t kAccessionRecordOverhead = 6;
// Flag of an accession record that look-ups and marking leave out.
constexpr uint8_t kAccessionFlagHidden = 3;

// One record of the index file, decoded.
struct IndexRecord {
    uint64_t titleOffset = 0;      // in the FASTA file
    uint64_t referenceOffset = 0;  // in the reference file
    uint64_t sequenceOffset = 0;   // in the sequence file
    uint64_t accessionOffset = 0;  // in the accession file
    uint32_t taxIdOffset = 0;      // in the taxonomy-ID file
    uint32_t length = 0;           // residues
};
// Decodes 48 bytes.
IndexRecord decodeIndexRecord(const void* bytes);
// Encodes into 48 bytes (reserved fields zero); used by writers of file sets.
void encodeIndexRecord(const IndexRecord& record, void* bytes);

inline uint32_t readLe32(const void* p) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}
inline uint64_t readLe64(const void* p) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return static_cast<uint64_t>(readLe32(b)) | static_cast<uint64_t>(readLe32(b + 4)) << 32;
}

// One accession record parsed from a block; text is not zero-terminated
// in the view (length gives its end).
struct AccessionRecordView {
    const char* text = nullptr;
    uint32_t length = 0;
    uint8_t flag = 0;
    int32_t sequenceIndex = 0;
};
// Parses the record at pos of [data, data + size). False when no whole
// record lies there (no zero byte inside the bytes, or fewer than the six
// bytes that follow the text): the block ends, or is corrupt. next := the
// offset of the following record.
inline bool parseAccessionRecord(const char* data, uint64_t size, uint64_t pos, AccessionRecordView& out,
                                 uint64_t& next);
// The same for any record; parseAccessionRecord takes the short ones inline.
bool parseAnyAccessionRecord(const char* data, uint64_t size, uint64_t pos, AccessionRecordView& out, uint64_t& next);

namespace detail {
// Where the first zero byte lies in the first min(rest, 16) bytes of text
// (rest >= 8), or 16 when there is none. Nothing past rest is read.
inline uint64_t zeroInFirst16(const char* text, uint64_t rest) {
#if defined(__SSE2__)
    if (rest >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
        const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
        return zeros != 0 ? static_cast<uint64_t>(__builtin_ctz(zeros)) : 16;
    }
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The lowest flagged byte of a word is its first zero byte; the second
    // word may overlap bytes of the first, known not to be zero.
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    uint64_t w;
    std::memcpy(&w, text, 8);
    uint64_t zeros = (w - kOnes) & ~w & kHighs;
    if (zeros != 0) return static_cast<uint64_t>(__builtin_ctzll(zeros)) / 8;
    const uint64_t at = rest >= 16 ? 8 : rest - 8;
    std::memcpy(&w, text + at, 8);
    zeros = (w - kOnes) & ~w & kHighs;
    return zeros != 0 ? at + static_cast<uint64_t>(__builtin_ctzll(zeros)) / 8 : 16;
#else
    const uint64_t end = rest < 16 ? rest : 16;
    for (uint64_t n = 0; n < end; ++n)
        if (text[n] == '\0') return n;
    return 16;
#endif
}

// The record whose text of n bytes starts at pos, when its six bytes follow.
inline bool recordOfText(const char* data, uint64_t size, uint64_t pos, uint64_t n, AccessionRecordView& out,
                         uint64_t& next) {
    if (size - pos - n < static_cast<uint64_t>(kAccessionRecordOverhead)) return false;
    out.text = data + pos;
    out.length = static_cast<uint32_t>(n);
    out.flag = static_cast<uint8_t>(data[pos + n + 1]);
    out.sequenceIndex = static_cast<int32_t>(readLe32(data + pos + n + 2));
    next = pos + n + kAccessionRecordOverhead;
    return true;
}
}  // namespace detail

// Inlined wherever it is used: the walks call it once per record.
[[gnu::always_inline]] inline bool parseAccessionRecord(const char* data, uint64_t size, uint64_t pos,
                                                       AccessionRecordView& out, uint64_t& next) {
    // Most accessions are short: their end is found here, without a call;
    // so is the end of a block.
    if (data == nullptr || pos >= size) return false;
    if (size - pos < 8) return parseAnyAccessionRecord(data, size, pos, out, next);
    const uint64_t n = detail::zeroInFirst16(data + pos, size - pos);
    if (n == 16) return parseAnyAccessionRecord(data, size, pos, out, next);
    return detail::recordOfText(data, size, pos, n, out, next);
}

// The text with the extension of its last path component replaced by
// extension ("." + extension appended when it has none); "" for a null text.
std::string replaceExtension(const char* text, const char* extension);
// folder + "/" + FASTA name with the kind's extension; "" without a record,
// and for kinds 3 and 4 when the database has no taxonomy section.
std::string getDatabaseFileName(int kind, const ControlFileRecord* record);

using DatabaseFileArray = std::array<CMmapFile, DB_FILE_KINDS>;

// Maps the set's kinds below kindCount (kind 5 excepted) with the open flags
// of CMmapFile. True when every file that must be there was mapped; the
// taxonomy index and the statistics file, which the look-ups never read,
// are opened without a report and their absence is no failure.
bool mapDatabaseFiles(ControlFileRecord* record, DatabaseFileArray& files, uint32_t flags,
                      int kindCount = DB_FILE_KINDS);
// Owner side: pins this node's ranges of the index, sequence, accession and
// taxonomy-ID files.
bool lockNodeSequencesInMemory(const ControlFileRecord* record, DatabaseFileArray& files);
void unmapDatabaseFiles(DatabaseFileArray& files, HelperLockDeferral* deferral = nullptr);

}  // namespace brenvik
