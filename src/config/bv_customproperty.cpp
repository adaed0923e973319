/*
 * Stores a section's lines as ordered name, separator and value entries and edits them by name.
 * addRawLine splits text into a new entry. setProperty updates the first entry whose name matches
 * ignoring case, or appends one with the default separator. removeProperty drops every match.
 * Comment and blank lines are entries with an empty name, so they keep their places among the
 * keys, and header_ and the default separator travel with the entries in copyFrom and clear.
 */
#include "config/bv_customproperty.h"

#include <cstring>

#include "common/text_utils.h"

namespace brenvik {

namespace {

bool isSeparatorChar(char c) { return c == ' ' || c == '\t' || c == ':'; }

// A section is a few dozen lines: room for them at the first, rather than a
// reallocation (and a move of every entry) at each doubling.
constexpr std::size_t kFirstRoom = 32;

}  // namespace

// Entries are built in place, so a returned reference is only good until the next insertion, which
// may move the vector's contents; a front insertion also shifts every entry.
bv_customproperty::Entry& bv_customproperty::newEntry(bool atFront) {
    if (entries_.capacity() == 0) entries_.reserve(kFirstRoom);
    return atFront ? *entries_.emplace(entries_.begin()) : entries_.emplace_back();
}

void bv_customproperty::addProperty(std::string name, std::string value, std::string separator, bool atFront) {
    Entry& e = newEntry(atFront);
    e.name = std::move(name);
    e.value = std::move(value);
    e.separator = std::move(separator);
}

void bv_customproperty::addRawLine(const char* line, bool atFront) {
    if (line == nullptr) line = "";
    while (*line == ' ' || *line == '\t') ++line;
    // The line's pieces are cut straight into the new entry.
    std::size_t size = std::strlen(line);
    while (size > 0 && (line[size - 1] == '\r' || line[size - 1] == '\n')) --size;
    Entry& e = newEntry(atFront);
    // A blank or "#" line keeps its text as the value, with no name and no separator.
    if (size == 0 || line[0] == '#') {
        e.value.assign(line, size);
        return;
    }
    // Example: "MaxQueries :\t10000" gives name "MaxQueries", separator " :\t" and value "10000";
    // a bare "Percolator" gives only a name. The value keeps any trailing blanks, since only CR
    // and LF were stripped.
    std::size_t sep = 0;
    while (sep < size && !isSeparatorChar(line[sep])) ++sep;
    e.name.assign(line, sep);
    if (sep == size) return;
    std::size_t value = sep;
    while (value < size && isSeparatorChar(line[value])) ++value;
    e.separator.assign(line + sep, value - sep);
    e.value.assign(line + value, size - value);
}

// A negative start counts as 0. Comment and blank entries have empty names, so searching for the
// empty name finds them.
int bv_customproperty::findProperty(const std::string& name, int start) const {
    if (start < 0) start = 0;
    for (size_t i = static_cast<size_t>(start); i < entries_.size(); ++i) {
        if (compareNoCase(entries_[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
    }
    return -1;
}

void bv_customproperty::setProperty(const std::string& name, const std::string& value, bool atFront) {
    // Only the first match is changed; later entries of the same name keep their values.
    int index = findProperty(name, 0);
    if (index >= 0) {
        setValueAt(index, value);
    } else {
        addProperty(name, value, defaultSeparator_, atFront);
    }
}

void bv_customproperty::setValueAt(int index, const std::string& value) {
    if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return;
    Entry& e = entries_[static_cast<size_t>(index)];
    e.value = value;
    // A bare-word entry that gains a value also gains the default separator, so its name and value
    // stay apart.
    if (e.separator.empty() && !e.name.empty()) e.separator = defaultSeparator_;
}

void bv_customproperty::removeProperty(const std::string& name) {
    // Removes all entries of that name, compared ignoring case, not just the first.
    std::erase_if(entries_, [&name](const Entry& e) { return compareNoCase(e.name.c_str(), name.c_str()) == 0; });
}

void bv_customproperty::setDefaultSeparator(const char* text) {
    // Null and empty both fall back to one blank.
    defaultSeparator_ = (text == nullptr || *text == '\0') ? std::string(" ") : std::string(text);
}

void bv_customproperty::copyFrom(const bv_customproperty& other) {
    if (&other == this) return;
    entries_ = other.entries_;
    defaultSeparator_ = other.defaultSeparator_;
    header_ = other.header_;
}

void bv_customproperty::clear() {
    entries_.clear();
    defaultSeparator_.assign(1, ' ');  // GCC 12 -Wrestrict false positive on = " "
    header_.clear();
}

// Each getter returns a copy, and the empty text for a negative or too large index.
std::string bv_customproperty::getPropertyName(int index) const {
    return index >= 0 && static_cast<size_t>(index) < entries_.size() ? entries_[static_cast<size_t>(index)].name
                                                                     : std::string();
}
std::string bv_customproperty::getPropertyValue(int index) const {
    return index >= 0 && static_cast<size_t>(index) < entries_.size() ? entries_[static_cast<size_t>(index)].value
                                                                     : std::string();
}
std::string bv_customproperty::getPropertySeparator(int index) const {
    return index >= 0 && static_cast<size_t>(index) < entries_.size() ? entries_[static_cast<size_t>(index)].separator
                                                                     : std::string();
}

}  // namespace brenvik
