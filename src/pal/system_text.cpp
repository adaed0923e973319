/*
 * Resolves an error code to text in layers. This system's own refusal texts come first, then the
 * system message catalog for codes below the HTTP base, then the lookup the HTTP client
 * registered, and last an "(Error: N)" fallback. The lookup is held in an atomic pointer, so one
 * thread may register it while another reads it. The not-readable text lives in a function-local
 * static that stays empty until setSwitchedIdentity fills it.
 */
#include "pal/system_text.h"

#include <atomic>
#include <cstdio>

#include "pal/msg_catalog.h"

namespace NARROW_CHAR_PAL {

namespace {
std::atomic<HttpErrorTextLookup> httpLookup{nullptr};
}

bool intToString(int32_t value, std::string& text) {
    // An int32 needs at most 11 characters, as -2147483648 does, so the 30-character limit is not
    // reached for any value.
    char buf[31];
    int n = std::snprintf(buf, sizeof buf, "%d", value);
    if (n < 1 || n > 30) {
        text.clear();
        return false;
    }
    text = buf;
    return true;
}

void setHttpErrorTextLookup(HttpErrorTextLookup lookup) { httpLookup.store(lookup); }

namespace {

std::string& notReadableText() {
    static std::string text;
    return text;
}

const char* ownErrorText(uint32_t code) {
    switch (code) {
        case kErrorFileHasNul:
            return "File contains a NUL byte";
        case kErrorFileNotRegular:
            return "Not a regular file";
        case kErrorFileIsLink:
            return "A symbolic link where the programs keep a file of their own (put the file itself there)";
        case kErrorFileNotWritable:
            return "Permission denied: the run's user may not write it (give it to the group NTIUserGroup names, "
                   "with chgrp and chmod g+rw)";
        case kErrorFileNotReadable:
            // This is null until setSwitchedIdentity has run, so code 11008 then falls through to
            // the system catalog, the HTTP lookup or "(Error: 11008)".
            return notReadableText().empty() ? nullptr : notReadableText().c_str();
        case kErrorFolderOpenToOthers:
            return "A folder on its way may be written by users other than root, so root does not read it "
                   "(chmod go-w the folder, or run as the web server's user)";
        default:
            return nullptr;
    }
}

}  // namespace

void setSwitchedIdentity(const std::string& user, const std::string& group) {
    notReadableText() = "Permission denied: the run works as the web server's user " + user +
                        ", who may not read it (chgrp " + group + " FILE && chmod g+r FILE; chmod g+x a folder on its "
                        "way that " + user + " may not enter)";
}

bool hasSwitchedIdentity() { return !notReadableText().empty(); }

}  // namespace NARROW_CHAR_PAL

std::string getSystemErrorText(uint32_t code) {
    if (const char* own = NARROW_CHAR_PAL::ownErrorText(code)) return own;
    std::string text;
    bool found = code < NARROW_CHAR_PAL::kHttpErrorBase && NARROW_CHAR_PAL::systemMessageText(code, text);
    if (!found) {
        NARROW_CHAR_PAL::HttpErrorTextLookup lookup = NARROW_CHAR_PAL::httpLookup.load();
        const char* s = lookup ? lookup(code) : nullptr;
        if (s) {
            text = s;
            found = true;
        }
    }
    if (!found) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "(Error: %u)", static_cast<unsigned>(code));
        return buf;
    }
    // Reached only by catalog and HTTP-client texts; own texts and the fallback return earlier
    // unchanged.
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}
