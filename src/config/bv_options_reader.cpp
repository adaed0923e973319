// The Options section's reader and its three key families with their checks.
#include <cstring>
#include <string_view>

#include "common/bv_errs.h"
#include "config/bv_options.h"
#include "config/bv_options_table.h"
#include "config/bv_sectionlines.h"
#include "pal/number_reader.h"

namespace brenvik {

namespace {

// readSection hard-codes the lengths of these prefixes as 16, 31 and 27 when it matches and cuts
// family keys, so those numbers must stay equal to these string lengths.
const char kExecPrefix[] = "ExecAfterSearch_";
const char kArrangementPrefix[] = "ReportBuilderColumnArrangement_";
const char kSchemePrefix[] = "SpectrumViewerColourScheme_";

// Only space characters are trimmed, not tabs. For "  ab " the first non-space is at 2 and the
// last at 3, which gives "ab". An all-space string becomes empty.
void stripSpaces(std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) {
        s.clear();
        return;
    }
    size_t e = s.find_last_not_of(' ');
    s = s.substr(b, e - b + 1);
}

std::string lowerCase(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Accepts ASCII letters and digits only. An empty string passes, but readSection never passes one,
// since a scheme key must be longer than its prefix.
bool allAlnum(const std::string& s) {
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

// The checks below read a value as the C library would: up to its first NUL.
std::string_view cText(const std::string& s) { return std::string_view(s.c_str()); }

// A non-empty list of non-empty items, one comma between each two.
bool isCommaList(std::string_view s) {
    // "a,b" and "a" pass, while "", ",a", "a," and "a,,b" fail.
    return !s.empty() && s.front() != ',' && s.back() != ',' && s.find(",,") == std::string_view::npos;
}

// "name:column,column,...": a name without a colon, then a list of columns
// (which may hold colons).
bool isColumnArrangement(std::string_view s) {
    size_t colon = s.find(':');
    // For "std:a,b" the colon is at 3 and "a,b" is a list, so it passes. ":a" fails because its
    // colon is at 0, and "std:" fails because its list is empty.
    return colon != std::string_view::npos && colon > 0 && isCommaList(s.substr(colon + 1));
}

// A list item of the form "key=colour": an "=" with text on both sides.
bool isKeyValueItem(std::string_view item) {
    // The search starts at index 1 so the key side holds at least one character: "a=b" passes,
    // while "=b" and "a=" fail.
    size_t eq = item.find('=', 1);
    return eq != std::string_view::npos && eq + 1 < item.size();
}

// The list shape is checked first; then each comma-separated item must have text on both sides of
// an "=".
bool isSchemeList(std::string_view s) {
    if (!isCommaList(s)) return false;
    size_t start = 0;
    while (true) {
        size_t comma = s.find(',', start);
        if (!isKeyValueItem(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)))
            return false;
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only s is lowered, so tail must already be lower case. Every shown caller passes lower-case
// literals.
bool endsWithNoCase(std::string_view s, std::string_view tail) {
    if (tail.size() > s.size()) return false;
    s.remove_prefix(s.size() - tail.size());
    for (size_t i = 0; i < tail.size(); ++i) {
        if (asciiLower(s[i]) != tail[i]) return false;
    }
    return true;
}

bool startsWithNoCase(std::string_view s, std::string_view head) {
    return head.size() <= s.size() && endsWithNoCase(s.substr(0, head.size()), head);
}

bool isHexDigit(char c) {
    c = asciiLower(c);
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Whether the token holds, anywhere and in any case, a peak kind, "=" and a
// colour name or "#" with six hex digits.
bool equalsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

// Every "=" in the token is tried, so "x=unmatched=red" still passes. The text before an "=" only
// has to end with a peak kind, and the text after it only has to begin with a colour name or with
// "#" and six hex digits. For example, "unmatched=red" passes at index 9, and so does
// "Library_Peak=#00FF00".
bool holdsColourPair(std::string_view token) {
    static const char* const keys[] = {"unmatched", "internal_ion", "immonium_ion", "terminal_series_ion",
                                       "terminal_series_ion_nl", "library_peak"};
    static const char* const colours[] = {"white", "silver", "gray", "black", "red", "maroon",
                                          "yellow", "olive", "lime", "green", "aqua", "teal",
                                          "blue", "navy", "fuchsia", "purple", "orange"};
    for (size_t eq = token.find('='); eq != std::string_view::npos; eq = token.find('=', eq + 1)) {
        std::string_view before = token.substr(0, eq);
        std::string_view after = token.substr(eq + 1);
        bool keyed = false;
        for (const char* key : keys) keyed = keyed || endsWithNoCase(before, key);
        if (!keyed) continue;
        if (after.size() >= 7 && after[0] == '#') {
            bool hex = true;
            for (size_t i = 1; i <= 6; ++i) hex = hex && isHexDigit(after[i]);
            if (hex) return true;
        }
        for (const char* colour : colours) {
            if (startsWithNoCase(after, colour)) return true;
        }
    }
    return false;
}

// "waitfor:" or "logging:" inside the option field: the number right after
// the word; the part is cut out up to and including the next ";".
bool takeOptionPart(std::string& field, const char* word, int32_t& number) {
    // Example: for the field "waitfor:2;logging:1" and the word "waitfor:", the text from index 8
    // goes to atoiValue and indices 0 through 9 are erased, which leaves "logging:1". Without a
    // ";", everything from the word to the end of the field is erased.
    size_t at = field.find(word);
    if (at == std::string::npos) return false;
    size_t numberAt = at + std::strlen(word);
    number = atoiValue(field.c_str() + numberAt);
    size_t semicolon = field.find(';', numberAt);
    field.erase(at, semicolon == std::string::npos ? std::string::npos : semicolon - at + 1);
    return true;
}

// The number of a family key, read from the key alone: the number reader
// skips white space, and a key that ends in a form feed or a CR would take
// the digits of the value after it.
int32_t familyNumber(std::string_view key, size_t prefixLength) {
    return atoiValue(std::string(key.substr(prefixLength)).c_str());
}

}  // namespace

void bv_options::readSection(bv_sectionlines& lines, bv_errs& errs, const std::string& fileName,
                             const std::string& headerComment) {
    sectionAvailable_ = true;
    setHeader(headerComment);
    std::string line;
    // Lines are read up to the section end line. Each line loses its leading spaces and tabs and
    // its trailing blanks before it is recorded raw, so neither the key nor the value starts with
    // a blank.
    while (lines.nextLine(line)) {
        if (sectionsyntax::isSectionEndLine(line)) break;
        size_t lead = line.find_first_not_of(" \t");
        line.erase(0, lead == std::string::npos ? line.size() : lead);
        sectionsyntax::trimTrailingBlanks(line);
        addRawLine(line);

        // The key runs up to the first space or tab. The value is whatever follows the blanks
        // after the key, or empty when nothing follows.
        size_t keyEnd = line.find_first_of(" \t");
        // The key is read in place.
        const std::string_view key = std::string_view(line).substr(0, keyEnd);
        if (key.empty()) continue;
        std::string value;
        if (keyEnd != std::string::npos) {
            size_t valueAt = line.find_first_not_of(" \t", keyEnd);
            if (valueAt != std::string::npos) value = line.substr(valueAt);
        }

        bv_optionsline outcome;
        // Keys found in the table take precedence. A key that matches neither the table nor a
        // family prefix followed by more text adds nothing to outcome.
        if (const bv_optionstable::Row* row = bv_optionstable::find(key)) {
            bv_optionstable::apply(*this, *row, value, outcome);
        } else if (key.size() > 16 && key.compare(0, 16, kExecPrefix) == 0) {
            int32_t n = familyNumber(key, 16);
            if (n >= 1 && n <= kMaxFamilyNumber) {
                setExecAfterSearch(n, value);
            } else {
                ++outcome.bad;
            }
        } else if (key.size() > 31 && key.compare(0, 31, kArrangementPrefix) == 0) {
            int32_t n = familyNumber(key, 31);
            if (n >= 1 && n <= kMaxFamilyNumber) {
                setReportBuilderColumnArrangement(n, value);
            } else {
                ++outcome.bad;
            }
        } else if (key.size() > 27 && key.compare(0, 27, kSchemePrefix) == 0) {
            std::string name(key.substr(27));
            // The name after the prefix must consist only of letters and digits; any other name
            // counts as one bad line.
            if (allAlnum(name)) {
                setSpectrumViewerColourScheme(name, value, true);
            } else {
                ++outcome.bad;
            }
        }
        // Error 1542 is raised once per bad count, and each one names the file and the trimmed
        // line.
        for (int i = 0; i < outcome.bad; ++i) errs.setError(1542, fileName, line);
        if (outcome.icatFilterEmpty) errs.setError(1568);
    }
    // These checks run once, after every line has been read, and rebuild the lists derived from
    // all stored entries. The setters above have already refused values that failed their trial
    // checks.
    validateExecAfterSearch(errs);
    validateReportBuilderColumnArrangement(errs);
    validateSpectrumViewerColourScheme(errs, true);
}

void bv_options::setExecAfterSearch(int n, const std::string& value) {
    if (n < 1 || n > kMaxFamilyNumber) return;
    size_t index = static_cast<size_t>(n - 1);
    // The value is first tried on a throwaway object that holds a copy of the list, with a
    // throwaway error sink. It is stored here and as a property only if the whole list then
    // validates without error. Example: a value with "waitfor:2" while family 2 has no accepted
    // command raises 1570 in the trial, so the value is dropped.
    bv_options trial;
    trial.ExecAfterSearchList = ExecAfterSearchList;
    // The list grows just far enough to hold index n-1.
    if (trial.ExecAfterSearchList.size() <= index) trial.ExecAfterSearchList.resize(index + 1);
    trial.ExecAfterSearchList[index] = value;
    bv_errs trialErrs(2, true);
    trial.validateExecAfterSearch(trialErrs);
    if (trialErrs.getNumberOfErrors() > 0) return;
    if (ExecAfterSearchList.size() <= index) ExecAfterSearchList.resize(index + 1);
    ExecAfterSearchList[index] = value;
    setProperty(kExecPrefix + std::to_string(n), value);
}

void bv_options::setReportBuilderColumnArrangement(int n, const std::string& value) {
    if (n < 1 || n > kMaxFamilyNumber) return;
    size_t index = static_cast<size_t>(n - 1);
    // Here the trial list holds only the new value, so only that value is checked.
    bv_options trial;
    if (trial.ColumnArrangements.size() <= index) trial.ColumnArrangements.resize(index + 1);
    trial.ColumnArrangements[index] = value;
    bv_errs trialErrs(2, true);
    trial.validateReportBuilderColumnArrangement(trialErrs);
    if (trialErrs.getNumberOfErrors() > 0) return;
    if (ColumnArrangements.size() <= index) ColumnArrangements.resize(index + 1);
    ColumnArrangements[index] = value;
    std::string property = kArrangementPrefix + std::to_string(n);
    if (!value.empty()) {
        setProperty(property, value);
    } else {
        removeProperty(property);
    }
}

void bv_options::setSpectrumViewerColourScheme(const std::string& name, const std::string& value, bool checkFirst) {
    // The trial runs this same method with checkFirst false and then validates without removal, so
    // a definition that fails never reaches this object.
    if (checkFirst) {
        bv_options trial;
        trial.ColourSchemeNames = ColourSchemeNames;
        trial.ColourSchemeDefinitions = ColourSchemeDefinitions;
        trial.setSpectrumViewerColourScheme(name, value, false);
        bv_errs trialErrs(2, true);
        trial.validateSpectrumViewerColourScheme(trialErrs, false);
        if (trialErrs.getNumberOfErrors() > 0) return;
    }
    std::string property = kSchemePrefix + name;
    std::string lowered = lowerCase(name);
    // Names match regardless of case. The stored spelling is kept, but the property key uses the
    // spelling passed in. An empty value blanks the definition and removes the property, while the
    // name stays in the list.
    for (size_t i = 0; i < ColourSchemeNames.size(); ++i) {
        if (lowerCase(ColourSchemeNames[i]) != lowered) continue;
        ColourSchemeDefinitions[i] = value;
        if (!value.empty()) {
            setProperty(property, value);
        } else {
            removeProperty(property);
        }
        return;
    }
    // An empty value for a name not yet known adds nothing.
    if (value.empty()) return;
    ColourSchemeNames.push_back(name);
    ColourSchemeDefinitions.push_back(value);
    setProperty(property, value);
}

void bv_options::validateExecAfterSearch(bv_errs& errs) {
    const size_t count = static_cast<size_t>(kMaxFamilyNumber);
    // All derived lists are reset to full size on every run, so an entry dropped since the last
    // run leaves no fields behind.
    ExecAfterSearchCommandText.assign(count, std::string());
    ExecAfterSearchSecondField.assign(count, std::string());
    ExecAfterSearchWaitFor.assign(count, 0);
    ExecAfterSearchLogging.assign(count, 0);
    ExecAfterSearchOptions.assign(count, std::string());
    for (int n = 1; n <= kMaxFamilyNumber; ++n) {
        size_t i = static_cast<size_t>(n - 1);
        std::string value = getExecAfterSearch(n);
        if (value.empty()) continue;
        std::string option, second, command;
        // The value has the form "option,second,command". With fewer than two commas, command
        // stays empty and the entry fails. Example: "waitfor:0;logging:2,x,run" gives option
        // "waitfor:0;logging:2", second "x" and command "run".
        size_t comma1 = value.find(',');
        if (comma1 != std::string::npos) {
            option = value.substr(0, comma1);
            size_t comma2 = value.find(',', comma1 + 1);
            if (comma2 != std::string::npos) {
                second = value.substr(comma1 + 1, comma2 - comma1 - 1);
                command = value.substr(comma2 + 1);
            }
        }
        stripSpaces(option);
        stripSpaces(second);
        stripSpaces(command);
        if (option.empty() || command.empty()) {
            errs.setError(1569, n, value);
            continue;
        }
        bool accepted = false;
        int32_t waitFor = 0;
        // A "waitfor:" part is required and must be 0 to kMaxFamilyNumber, where 0 means no wait.
        // An entry that fails here still goes on to the logging check, so it can also report 1571.
        if (!takeOptionPart(option, "waitfor:", waitFor)) {
            errs.setError(1569, n, value);
        } else if (waitFor < 0 || waitFor > kMaxFamilyNumber) {
            errs.setError(1569, n, value);
        } else {
            ExecAfterSearchWaitFor[i] = waitFor;
            accepted = true;
        }
        stripSpaces(option);
        int32_t logging = 0;
        if (takeOptionPart(option, "logging:", logging)) {
            // A logging value outside 0 to 3 raises 1571 and rejects the entry even when its wait
            // was accepted.
            if (logging < 0 || logging > 3) {
                errs.setError(1571, n, value);
                accepted = false;
            } else {
                ExecAfterSearchLogging[i] = logging;
            }
            stripSpaces(option);
        }
        // Whatever remains of the option field after both parts are cut out is kept, even for a
        // rejected entry.
        ExecAfterSearchOptions[i] = option;
        // Only accepted entries get command text, and the pass below uses that text to tell
        // whether a family can be waited on.
        if (accepted) {
            ExecAfterSearchSecondField[i] = second;
            ExecAfterSearchCommandText[i] = command;
        }
    }
    // This runs as a second pass because a family may wait on one with a higher number. A wait on
    // family w needs w's command text; otherwise error 1570 is raised and the wait is reset to 0.
    // A family may name itself.
    for (int n = 1; n <= kMaxFamilyNumber; ++n) {
        size_t i = static_cast<size_t>(n - 1);
        int32_t w = ExecAfterSearchWaitFor[i];
        if (w != 0 && ExecAfterSearchCommandText[static_cast<size_t>(w - 1)].empty()) {
            errs.setError(1570, n, w, w, getExecAfterSearch(n));
            ExecAfterSearchWaitFor[i] = 0;
        }
    }
}

void bv_options::validateReportBuilderColumnArrangement(bv_errs& errs) {
    // The list is rebuilt from scratch: entries that pass keep their place, and entries that fail
    // are dropped and reported as 1572.
    std::vector<std::string> checked(static_cast<size_t>(kMaxFamilyNumber));
    for (int n = 1; n <= kMaxFamilyNumber; ++n) {
        std::string value = getReportBuilderColumnArrangement(n);
        if (value.empty()) continue;
        if (isColumnArrangement(cText(value))) {
            checked[static_cast<size_t>(n - 1)] = value;
        } else {
            errs.setError(1572, n, value);
        }
    }
    ColumnArrangements = std::move(checked);
}

void bv_options::validateSpectrumViewerColourScheme(bv_errs& errs, bool removeBad) {
    // Runs at the end of every Options section, on the default scheme at the
    // least: the definitions are read in place, not copied token by token.
    for (size_t n = 0; n < ColourSchemeNames.size(); ++n) {
        // A name's definition is that of the first scheme of the name.
        size_t first = 0;
        while (!equalsNoCase(ColourSchemeNames[first], ColourSchemeNames[n])) ++first;
        // The search above always stops, at n at the latest, so each name uses the definition of
        // its first case-insensitive match.
        const std::string& definition = ColourSchemeDefinitions[first];
        // The built-in scheme is known good.
        if (definition.empty() || definition == kDefaultColourScheme) continue;
        // The shape is checked only on the text up to the first NUL.
        bool good = isSchemeList(cText(definition));
        // The tokens are cut from the whole definition, each read up to a NUL.
        const std::string_view whole(definition);
        size_t start = 0;
        while (good) {
            size_t comma = whole.find(',', start);
            std::string_view token = whole.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
            // This loop runs only while the shape check holds, and each token must contain a peak
            // kind and colour pair.
            if (!holdsColourPair(token.substr(0, token.find('\0')))) good = false;
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        if (good) continue;
        const std::string name = ColourSchemeNames[n];
        errs.setError(1577, name);
        // With removeBad, the scheme is blanked through the setter, which removes its property;
        // the name itself stays in the list.
        if (removeBad) setSpectrumViewerColourScheme(name, std::string(), true);
    }
}

}  // namespace brenvik
