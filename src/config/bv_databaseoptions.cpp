/*
 * Parses the Databases section into bv_databaseentry records while keeping each entry's raw text
 * in the inherited property store. readSection walks the section's lines and collects "##"
 * comments in a pending text. It passes every other non-blank line to readLine, which scans a
 * name, a path, a type and up to eleven numbers and hands the result to addDatabase. foldedNames_
 * keeps entry names unique, ignoring case, across both stores. The pending comment is attached to
 * the next entry or, after the last one, kept as the trailing comment.
 */
#include "config/bv_databaseoptions.h"

#include <strings.h>

#include "common/bv_errs.h"
#include "config/bv_sectionlines.h"
#include "pal/number_reader.h"

namespace brenvik {

using namespace sectionsyntax;

namespace {

constexpr int kMsgNotEnoughParameters = 1541;

// The name as the C locale's strcasecmp compares it: up to the first NUL,
// the letters A to Z folded, every other byte as it is.
std::string foldedName(const std::string& name) {
    std::string folded(name.c_str());
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// Consecutive comment lines are joined with newlines.
void appendComment(std::string& pending, const std::string& line) {
    if (!pending.empty()) pending += '\n';
    pending += line;
}

}  // namespace

void bv_databaseentry::setDefaults() {
    active = false;
    name.clear();
    path.clear();
    type = TYPE_AA;
    column4 = 1234;
    column5 = 1;
    column6Flag = true;
    column7IsZero = false;
    threadCount = -1;
    column9Flag = false;
    accessionRefFlag = false;
    accessionRule = 0;
    descriptionRule = 0;
    accessionRefRule = 0;
    taxonomySection = 0;
    comment.clear();
}

// Both the raw property store and the parsed entries are copied, so the two stay in step.
bv_databaseoptions& bv_databaseoptions::operator=(const bv_databaseoptions& other) {
    if (this != &other) {
        bv_customproperty::copyFrom(other);
        copyEntries(other);
    }
    return *this;
}

void bv_databaseoptions::copyEntries(const bv_databaseoptions& other) {
    sectionAvailable_ = other.sectionAvailable_;
    trailingComment_ = other.trailingComment_;
    entries_.clear();
    // Each entry is copied into a new allocation, so the two objects share no entry.
    for (const auto& e : other.entries_) entries_.push_back(std::make_unique<bv_databaseentry>(*e));
    foldedNames_ = other.foldedNames_;
}

// clear() here empties the inherited property store; raw properties added afterwards take a TAB as
// their separator.
void bv_databaseoptions::setDefaults() {
    clear();
    setDefaultSeparator("\t");
    sectionAvailable_ = false;
    entries_.clear();
    foldedNames_.clear();
    trailingComment_.clear();
}

int bv_databaseoptions::findDatabase(const char* name, bool includeInactive) const {
    // Names compare exactly, with case, while addDatabase refuses duplicates ignoring case.
    if (name == nullptr || *name == '\0') return -1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const bv_databaseentry& e = *entries_[i];
        if ((includeInactive || e.active) && e.name == name) return static_cast<int>(i);
    }
    return -1;
}

void bv_databaseoptions::addDatabase(const bv_databaseentry& entry, const std::string& restOfLine) {
    // A name already present, in any case, is dropped with neither an entry nor a raw property.
    if (!foldedNames_.insert(foldedName(entry.name)).second) return;
    entries_.push_back(std::make_unique<bv_databaseentry>(entry));
    // The raw store holds one property for each entry and nothing else, so
    // no property has this name yet: added at the end, as setProperty would.
    addProperty(entry.name, restOfLine, getDefaultSeparator());
}

void bv_databaseoptions::readSection(bv_sectionlines& lines, bv_errs& errs, const std::string& fileName) {
    sectionAvailable_ = true;
    std::string pending;
    std::string line;
    while (lines.nextLine(line)) {
        if (isSectionEndLine(line)) break;
        trimTrailingBlanks(line);
        // One leading "#" marks an inactive entry and is removed before parsing, so a "##" line
        // reaches the comment test with one "#" still in front.
        bool commented = !line.empty() && line[0] == '#';
        std::string text = commented ? line.substr(1) : line;
        if (!text.empty() && text[0] == '#') {
            appendComment(pending, line);
        } else if (isBlankLine(text)) {
            // A blank line inside a comment block becomes an empty line of it; before any comment
            // it adds nothing.
            if (!pending.empty()) pending += '\n';
        } else {
            readLine(text, commented, pending, errs, fileName);
        }
    }
    // Comment lines after the last entry remain pending and become the section's trailing comment.
    trailingComment_ = pending;
}

bool bv_databaseoptions::readLine(const std::string& text, bool commented, std::string& pending, bv_errs& errs,
                                  const std::string& fileName) {
    // "%159s %255s %2s" and eleven "%d": the widths cut the texts to their
    // fields, and numbers beyond the int range are clamped.
    std::string name, path, type;
    int32_t c[11] = {0};
    int n = 0;
    const char* p = text.c_str();
    if (scanWord(p, bv_databaseentry::kMaxName, name, p)) ++n;
    if (n == 1 && scanWord(p, bv_databaseentry::kMaxPath, path, p)) ++n;
    // Each field is read only after the one before it succeeded, so n counts the leading fields
    // found: three texts, then up to eleven numbers.
    if (n == 2 && scanWord(p, 2, type, p)) ++n;
    while (n >= 3 && n < 14 && scanInt(p, c[n - 3], p)) ++n;
    // Thirteen fields are required: name, path, type and ten numbers; the eleventh number is
    // optional. A short commented line is kept as a comment rather than reported.
    if (n < 13) {
        if (commented)
            appendComment(pending, "#" + text);
        else
            errs.setError(kMsgNotEnoughParameters, fileName, name);
        return false;
    }
    bv_databaseentry e;
    e.active = !commented;
    e.name = name;
    e.path = path;
    // Only the first two characters of the type are compared, so "na" and "NAx" both mean NA;
    // anything else is AA.
    if (strncasecmp(type.c_str(), "NA", 2) == 0)
        e.type = bv_databaseentry::TYPE_NA;
    else if (strncasecmp(type.c_str(), "SL", 2) == 0)
        e.type = bv_databaseentry::TYPE_SL;
    else
        e.type = bv_databaseentry::TYPE_AA;
    e.column4 = c[0];
    e.column5 = c[1];
    // A spectral library uses only the first two numbers and the eighth and ninth. The other
    // fields keep their defaults, taxonomySection included at 0.
    if (e.type == bv_databaseentry::TYPE_SL) {
        e.accessionRule = c[7];
        e.descriptionRule = c[8];
    } else {
        e.column6Flag = c[2] == 1;
        e.column7IsZero = c[3] == 0;
        e.threadCount = c[4];
        e.column9Flag = c[5] == 1;
        e.accessionRefFlag = c[6] == 1;
        e.accessionRule = c[7];
        e.descriptionRule = c[8];
        e.accessionRefRule = c[9];
        // Without the fourteenth field the entry has no taxonomy section (-1).
        e.taxonomySection = n >= 14 ? c[10] : -1;
        if (e.column7IsZero) {
            e.accessionRefFlag = false;
            e.taxonomySection = -1;
        }
    }
    e.comment = pending;
    // The rest of the line after the name (as far as it was read), blanks skipped.
    std::size_t start = text.find_first_not_of(" \t\n\r\f\v");
    // Example: for the text "  swiss path AA 1 ...", start is 2 and after is 7, so the raw
    // property holds "path AA 1 ...".
    std::size_t after = start + name.size();
    std::size_t rest = text.find_first_not_of(" \t\n\r\f\v", after);
    addDatabase(e, rest == std::string::npos ? std::string() : text.substr(rest));
    // Clearing pending attaches each comment block to one entry only.
    pending.clear();
    return true;
}

}  // namespace brenvik
