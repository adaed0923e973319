/*
 * Builds the per-id codon translation tables. Every table starts as 'X', table 1 takes the
 * built-in standard letters, and each gencode dump line whose id and codon column pass the checks
 * overwrites its table's letters and marks it loaded. derive turns a table's 64 letters into
 * lookups by a packed index of three base codes, a complemented form and a reordered copy, once
 * per id. Loading runs clear, built-in table 1, then the files, then the ready flag.
 */
#include "database/genetic_codes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include "common/file_reports.h"
#include "common/system_calls.h"
#include "common/file_utils.h"
#include "database/taxonomy_line_reader.h"
#include "database/taxonomy_rules.h"
#include "pal/number_reader.h"

// The 64 letters in the order derive reads them, codons[16*(c1-1)+4*(c2-1)+(c3-1)]; stops are
// already '@', the form setTableLetters gives '*'.
const char standardGeneticCode[65] =
    "FFLLSSSSYY@@CC@WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG";

namespace {

constexpr const char* fieldSeparator = "\t|\t";

void setTableLetters(GeneticCodeTables& tables, int id, const char* letters, size_t n) {
    char* codons = tables.codonString(id);
    // At most 64 letters are copied; positions past n keep what they held, 'X' from the
    // constructor or an earlier load.
    for (size_t i = 0; i < n && i < 64; ++i) codons[i] = letters[i] == '*' ? '@' : letters[i];
}

void markLoaded(GeneticCodeTables& tables, int id) { tables.setLoaded(id, true); }

// One gencode line: "id\t|\tabbreviation\t|\tname\t|\tcodons\t|\tstarts\t|".
void loadGencodeLine(GeneticCodeTables& tables, const std::string& line) {
    int64_t id = 0;
    // The id is the number at the start of the line and must name a table from 1 to maxTableId;
    // any other line is skipped.
    if (!brenvik::scanInt64(line.c_str(), id) || id < 1 || id > GeneticCodeTables::maxTableId) return;

    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        pos = line.find(fieldSeparator, pos);
        if (pos == std::string::npos) return;
        pos += 3;
    }
    const int tableId = static_cast<int>(id);
    // The codon column, reached past three separators, ends at a tab, a zero byte, the line's end
    // or 64 letters; a shorter column still loads and marks its table.
    size_t n = 0;
    while (pos + n < line.size() && n < 64 && line[pos + n] != '\t' && line[pos + n] != '\0') ++n;
    // Only amino-acid letters and stops are codons: anything else is another
    // column (the starts, the name) that a lost tab moved here, and loading
    // it would translate frames into garbage without a word.
    for (size_t i = 0; i < n; ++i) {
        const char c = line[pos + i];
        if ((c < 'A' || c > 'Z') && c != '*') return;
    }
    setTableLetters(tables, tableId, line.data() + pos, n);
    markLoaded(tables, tableId);
}

// As configured (a missing file is reported so); the file helper turns
// Windows separators into "/" when it opens it.
std::string gencodePath(const char* name) {
    std::string path = "../taxonomy/";
    path += name;
    return path;
}

}  // namespace

GeneticCodeTables::GeneticCodeTables()
    : memory_(static_cast<unsigned char*>(std::calloc(byteSize, 1)), &std::free), bytes_(memory_.get()) {
    // Every codon string starts as 64 'X', so a table no file loads translates every codon to 'X'.
    if (bytes_ == nullptr) throw std::bad_alloc();
    for (int id = 0; id <= maxTableId; ++id) std::memset(codonString(id), 'X', 64);
}

void GeneticCodeTables::deriveAll() const {
    for (int id = 0; id <= maxTableId; ++id) derive(id);
}

std::unique_ptr<GeneticCodeTables> GeneticCodeTables::make() {
    return std::unique_ptr<GeneticCodeTables>(new GeneticCodeTables());
}

std::unique_ptr<GeneticCodeTables> makeGeneticCodeTables() { return GeneticCodeTables::make(); }

void clearGeneticCodeTables(GeneticCodeTables& tables) {
    tables.setReady(false);
    for (int id = 0; id <= GeneticCodeTables::maxTableId; ++id) tables.setLoaded(id, false);
}

// Codes 1 to 4 pair 1 with 3 and 2 with 4; 5 maps to itself and any other code to 0.
int complementBaseCode(int code) {
    switch (code) {
    case 1: return 3;
    case 3: return 1;
    case 2: return 4;
    case 4: return 2;
    case 5: return 5;
    default: return 0;
    }
}

void GeneticCodeTables::derive(int id) const {
    if (!validId(id) || derived_[id]) return;
    // The derived forms are a cache of the codon string, filled on demand
    // behind a const view.
    unsigned char* bytes = bytes_;
    const char* codons = codonString(id);
    char* forward = reinterpret_cast<char*>(bytes + forwardOffset + 4096 * id);
    char* complement = reinterpret_cast<char*>(bytes + complementOffset + 4096 * id);
    auto isBase = [](int c) { return c >= 1 && c <= 4; };
    for (int index = 0; index < 4096; ++index) {
        // Each index packs three 4-bit codes, the first in the low nibble; e.g. 0x321 gives codes
        // 1, 2 and 3, so forward takes codons[6], and complement, with codes 3, 4 and 1, takes
        // codons[44].
        const int c1 = index & 0xF, c2 = (index >> 4) & 0xF, c3 = (index >> 8) & 0xF;
        if (isBase(c1) && isBase(c2) && isBase(c3)) {
            forward[index] = codons[16 * (c1 - 1) + 4 * (c2 - 1) + (c3 - 1)];
            const int k1 = complementBaseCode(c1), k2 = complementBaseCode(c2), k3 = complementBaseCode(c3);
            complement[index] = codons[16 * (k1 - 1) + 4 * (k2 - 1) + (k3 - 1)];
        } else {
            forward[index] = 'X';
            complement[index] = 'X';
        }
    }
    char* reordered = reinterpret_cast<char*>(bytes + reorderedOffset + 64 * id);
    // The first and third positions swap weights; e.g. b1 1, b2 0, b3 2 puts codons[18] at
    // reordered[33].
    for (int b1 = 0; b1 < 4; ++b1)
        for (int b2 = 0; b2 < 4; ++b2)
            for (int b3 = 0; b3 < 4; ++b3) reordered[b1 + 4 * b2 + 16 * b3] = codons[16 * b1 + 4 * b2 + b3];
    // Set last, so later calls for this id return at once.
    derived_[id] = true;
}

void loadGencodeStream(GeneticCodeTables& tables, std::FILE* stream) {
    TaxonomyLineReader reader(stream, TaxonomyLineReader::LineEnds::LfDropCr);
    std::string line;
    while (reader.next(line)) loadGencodeLine(tables, line);
}

bool loadGencodeFile(GeneticCodeTables& tables, const char* name) {
    const std::string path = gencodePath(name != nullptr ? name : "");
    const ReadStream opened = fileReadStream(path.c_str(), FileUse::ReadData);
    if (!opened) {
        reportFileOpenFailure(path.c_str(), "r", opened.fault.error);
        return false;
    }
    // Read on every request that translates: a file far larger than any
    // gencode file (another dump named in its place, one lengthened by a
    // hole) is refused before it is read, as one that cannot be opened.
    struct stat st;
    // The size test applies only when fstat succeeds on a regular file; otherwise the stream is
    // read as it is.
    if (systemCalls().fstat(fileno(opened.stream), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > maxGencodeFileBytes) {
        std::fclose(opened.stream);
        reportFileOpenFailure(path.c_str(), "r", EFBIG);
        return false;
    }
    // Bad lines are skipped one by one, so true is returned even when no line loaded.
    loadGencodeStream(tables, opened.stream);
    std::fclose(opened.stream);
    return true;
}

void initGeneticCodeTablesFromFiles(GeneticCodeTables& tables, const std::vector<std::string>* gencodeFiles) {
    clearGeneticCodeTables(tables);
    // Table 1 is set before any file, so a file line with id 1 overwrites the built-in letters.
    setTableLetters(tables, 1, standardGeneticCode, 64);
    markLoaded(tables, 1);
    // A null or empty list reads the default file; each listed file is tried even after a failure,
    // and a later file overrides an earlier one for the same id; ready is set whatever they gave.
    if (gencodeFiles != nullptr && !gencodeFiles->empty()) {
        for (const std::string& name : *gencodeFiles) loadGencodeFile(tables, name.c_str());
    } else {
        loadGencodeFile(tables, "gencode.dmp");
    }
    tables.setReady(true);
}

void initGeneticCodeTables(GeneticCodeTables& tables, const brenvik::TAXONOMY_RULES* rules) {
    std::vector<std::string> names;
    if (rules != nullptr)
        for (const auto& file : rules->gencodeFiles) names.push_back(file.name);
    initGeneticCodeTablesFromFiles(tables, &names);
}
