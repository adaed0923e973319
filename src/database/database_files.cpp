/*
 * Names, lays out and maps the seven files of one database. A file name is the control record's
 * folder and FASTA name with the kind's extension. Index records are 48 little-endian bytes,
 * decoded and encoded here. Accession records end at their first zero byte, and textLength finds
 * that byte for the long records the inline parser passes on. mapDatabaseFiles opens each kind
 * with flags that depend on the owner or reader side and writes this node's mapping status into
 * the control record. On the owner side it may then call lockNodeSequencesInMemory, which bounds
 * the ranges to pin by the node's first and last index records.
 */
#include "database/database_files.h"

#include <algorithm>
#include <cstring>

#include "common/file_utils.h"
#include "config/global_options.h"

namespace brenvik {

namespace {

// Indexed by DatabaseFileKind, so the order must follow the enum's numbers 0 to 6.
const char* const kExtensions[DB_FILE_KINDS] = {"i00", "s00", "a00", "t00", "x00", "b00", "stats"};

void storeLe32(unsigned char* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}
void storeLe64(unsigned char* b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

// An index outside 0 to kNodeCount - 1 falls back to node 0, so the per-node slots at
// kDbMappingStatus + node and kNodeMemoryMapped + node stay in range.
int clusterNode() {
    int node = globalCluster().getNodeIndex();
    return node >= 0 && node < kNodeCount ? node : 0;
}

// An index record of the mapped index file, or false when it is not whole.
bool mappedIndexRecord(CMmapFile& index, int64_t sequence, IndexRecord& out) {
    if (sequence < 0) return false;
    const int64_t offset = sequence * kIndexRecordSize;
    // A sequence whose offset lies at or past the end, or whose record is cut short, gives false
    // rather than a view past the file; e.g. a 100-byte file holds sequences 0 and 1, and sequence
    // 2 at offset 96 has only 4 bytes.
    if (offset >= index.getSize() || index.getSize() - offset < kIndexRecordSize) return false;
    const void* p = index.getView(offset, kIndexRecordSize);
    if (p == nullptr) return false;
    out = decodeIndexRecord(p);
    return true;
}

// The bytes before the first zero of [text, text + rest), or rest when
// there is none: 16 bytes at a time, then the few last bytes one by one,
// and memchr for a long text. Nothing past rest is read.
uint64_t textLength(const char* text, uint64_t rest) {
    uint64_t n = 0;
    // Each step tests up to 16 bytes while fewer than 32 are done and at least 8 remain; with 8 to
    // 15 left, one step covers them all and n becomes rest. E.g. rest 20 without a zero: bytes 0
    // to 15, then the byte loop takes 16 to 19 and 20 is returned; rest 40 reaches memchr for
    // bytes 32 to 39.
    while (n < 32 && rest - n >= 8) {
        const uint64_t zero = detail::zeroInFirst16(text + n, rest - n);
        if (zero != 16) return n + zero;
        n += std::min<uint64_t>(16, rest - n);
    }
    for (; n < 32 && n < rest; ++n)
        if (text[n] == '\0') return n;
    if (n == rest) return rest;
    const void* zero = std::memchr(text + n, '\0', static_cast<size_t>(rest - n));
    return zero != nullptr ? static_cast<uint64_t>(static_cast<const char*>(zero) - text) : rest;
}

}  // namespace

const char* databaseFileExtension(int kind) {
    return kind >= 0 && kind < DB_FILE_KINDS ? kExtensions[kind] : "";
}

IndexRecord decodeIndexRecord(const void* bytes) {
    const unsigned char* b = static_cast<const unsigned char*>(bytes);
    IndexRecord r;
    r.titleOffset = readLe64(b);
    r.referenceOffset = readLe64(b + 8);
    r.sequenceOffset = readLe64(b + 16);
    r.accessionOffset = readLe64(b + 24);
    r.taxIdOffset = readLe32(b + 32);
    r.length = readLe32(b + 36);
    return r;
}

void encodeIndexRecord(const IndexRecord& record, void* bytes) {
    unsigned char* b = static_cast<unsigned char*>(bytes);
    // Zeroing first leaves bytes 40 to 47, which no field writes, at zero.
    std::memset(b, 0, kIndexRecordSize);
    storeLe64(b, record.titleOffset);
    storeLe64(b + 8, record.referenceOffset);
    storeLe64(b + 16, record.sequenceOffset);
    storeLe64(b + 24, record.accessionOffset);
    storeLe32(b + 32, record.taxIdOffset);
    storeLe32(b + 36, record.length);
}

bool parseAnyAccessionRecord(const char* data, uint64_t size, uint64_t pos, AccessionRecordView& out, uint64_t& next) {
    if (data == nullptr || pos >= size) return false;
    const uint64_t rest = size - pos;
    // n < rest means a zero byte lies inside the data; recordOfText then also needs the flag byte
    // and the four-byte index, six bytes counted from the zero.
    const uint64_t n = textLength(data + pos, rest);
    return n < rest && detail::recordOfText(data, size, pos, n, out, next);
}

std::string replaceExtension(const char* text, const char* extension) {
    if (text == nullptr) return std::string();
    std::string name(text);
    // Only the last path component has an extension: "../db/nr" must not lose
    // its folder to the dots of "..".
    const size_t slash = name.find_last_of("/\\");
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // E.g. "db/nr.fa": start 3, dot 5, giving "db/nr.i00"; a last component without a dot keeps
    // all of its text.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot >= start) name.erase(dot);
    name += '.';
    name += extension ? extension : "";
    return name;
}

std::string getDatabaseFileName(int kind, const ControlFileRecord* record) {
    if (record == nullptr || kind < 0 || kind >= DB_FILE_KINDS) return std::string();
    if ((kind == DB_FILE_TAXIDS || kind == DB_FILE_TAXINDEX) && databaseValue(*record, kDbTaxonomySection) <= 0)
        return std::string();
    const std::string whole = fieldText(record->compressedFolder) + "/" + fieldText(record->fastaName);
    return replaceExtension(whole.c_str(), kExtensions[kind]);
}

bool mapDatabaseFiles(ControlFileRecord* record, DatabaseFileArray& files, uint32_t flags, int kindCount) {
    if (record == nullptr) return true;
    const int node = clusterNode();
    const bool owner = (flags & MMAP_OWNER) != 0;
    const bool lockWanted = record->lockInMemory != 0;
    if (!owner) {
        // A reader maps nothing unless the record says mappings exist and that this node's memory
        // is mapped; the test comes before any file is opened.
        if (nodeValue(*record, kNodeMappingsExist) == 0 || nodeValue(*record, kNodeMemoryMapped + node) == 0)
            return false;
    } else {
        // The owner starts this node's status at 1 when locking is wanted, else 0; after the opens
        // a status still at 1 becomes 2.
        storeField(record->database[kDbMappingStatus + node], lockWanted ? 1 : 0);
    }
    const int32_t longest = databaseValue(*record, kDbLongestSequence);
    const uint32_t window = longest > 0 ? static_cast<uint32_t>(longest) : 0;
    bool result = true;
    for (int kind = 0; kind < std::min(kindCount, static_cast<int>(DB_FILE_KINDS)); ++kind) {
        if (kind == DB_FILE_ACCINDEX) continue;
        const std::string name = getDatabaseFileName(kind, record);
        if (name.empty()) continue;
        uint32_t kindFlags = flags;
        if (!owner) {
            // A reader maps the index, sequence and accession files whole
            // too: a request reads its found entries at random offsets, and
            // a moving window would cost a new mapping per entry. An empty
            // file cannot be mapped and keeps the window form.
            if (kind <= DB_FILE_ACCESSION && fileSize(name.c_str()) <= 0) kindFlags |= MMAP_NO_VIEW;
        } else if (!globalCluster().isEnabled() && lockWanted) {
            kindFlags |= MMAP_MAP_AND_LOCK;
        }
        // The taxonomy index and the statistics file serve other programs;
        // their absence must not reach a look-up's page or the mail.
        const bool optional = kind == DB_FILE_TAXINDEX || kind == DB_FILE_STATS;
        int error = 0;
        // A failed optional file leaves result unchanged; a failed required one makes it false,
        // but the loop still tries the remaining kinds.
        if (!files[kind].open(name, true, error, kindFlags, window, !optional)) {
            if (!optional) result = false;
            continue;
        }
        // A lock state of 0 after an owner's open sets the status to 3 when this open asked to map
        // and lock, else 0.
        if (owner && files[kind].getLockState() == 0)
            storeField(record->database[kDbMappingStatus + node], (kindFlags & MMAP_MAP_AND_LOCK) ? 3 : 0);
    }
    if (owner && (flags & 0x02) != 0 && lockWanted) lockNodeSequencesInMemory(record, files);
    if (loadField(record->database[kDbMappingStatus + node]) == 1)
        storeField(record->database[kDbMappingStatus + node], 2);
    return result;
}

bool lockNodeSequencesInMemory(const ControlFileRecord* record, DatabaseFileArray& files) {
    if (record == nullptr) return false;
    const int32_t first = databaseValue(*record, kDbFirstSequence);
    const int32_t last = databaseValue(*record, kDbLastSequence);
    const int32_t count = databaseValue(*record, kDbSequenceCount);
    IndexRecord f, l;
    // Both the node's first and last index records must be readable whole, since their offsets
    // bound every range below.
    if (first < 0 || last < first || !mappedIndexRecord(files[DB_FILE_INDEX], first, f) ||
        !mappedIndexRecord(files[DB_FILE_INDEX], last, l))
        return false;
    // E.g. first 10 and last 19 lock 480 bytes from offset 480.
    bool ok = files[DB_FILE_INDEX].lockRange(static_cast<int64_t>(first) * kIndexRecordSize,
                                             static_cast<uint64_t>(last - first + 1) * kIndexRecordSize);
    const uint64_t sequenceEnd = l.sequenceOffset + l.length + 1;
    // Each lockRange call stands before "&& ok", so an earlier failure does not skip later ranges;
    // ok only gathers the failures.
    if (sequenceEnd > f.sequenceOffset)
        ok = files[DB_FILE_SEQUENCE].lockRange(static_cast<int64_t>(f.sequenceOffset),
                                               sequenceEnd - f.sequenceOffset) && ok;
    else
        ok = false;
    uint64_t accessionEnd = static_cast<uint64_t>(files[DB_FILE_ACCESSION].getSize());
    IndexRecord after;
    // The node's accession bytes end where the next sequence's begin; for the database's last
    // sequence, or a next record that cannot be read, the end is the file size less one.
    if (static_cast<int64_t>(last) + 1 < count && mappedIndexRecord(files[DB_FILE_INDEX], last + 1, after))
        accessionEnd = after.accessionOffset;
    else if (accessionEnd > 0)
        accessionEnd -= 1;
    if (accessionEnd > f.accessionOffset)
        ok = files[DB_FILE_ACCESSION].lockRange(static_cast<int64_t>(f.accessionOffset),
                                                accessionEnd - f.accessionOffset) && ok;
    else
        ok = false;
    CMmapFile& taxIds = files[DB_FILE_TAXIDS];
    if (databaseValue(*record, kDbTaxonomySection) > 0 && taxIds.isOpen() && taxIds.getSize() > 0) {
        const int64_t at = l.taxIdOffset;
        // The last sequence's list starts with a 32-bit count, read as signed with negatives taken
        // as 0; e.g. offset 100 and count 3 end at 116. Failures here return false at once instead
        // of going through ok.
        if (at > taxIds.getSize() - 4) return false;
        const void* p = taxIds.getView(at, 4);
        if (p == nullptr) return false;
        const int64_t n = static_cast<int32_t>(readLe32(p));
        const int64_t end = at + 4 + 4 * (n < 0 ? 0 : n);
        if (end <= static_cast<int64_t>(f.taxIdOffset) ||
            !taxIds.lockRange(f.taxIdOffset, static_cast<uint64_t>(end - f.taxIdOffset)))
            return false;
    }
    return ok;
}

void unmapDatabaseFiles(DatabaseFileArray& files, HelperLockDeferral* deferral) {
    for (CMmapFile& file : files) {
        // The deferral is set on every file before its close, a null one included.
        file.setDeferral(deferral);
        file.close();
    }
}

}  // namespace brenvik
