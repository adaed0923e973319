/*
 * Fetches named configuration texts from a settings server over HTTP and leaves the body in text_.
 * Each fetchX wrapper passes a fixed setting name to fetchNamed, which checks and trims the base
 * URL and builds a show_settings.pl query carrying the session ID. fetch then downloads it, with
 * problems recorded on the owner. fetchSetting adds a step that unpacks a compressed reply.
 */
#include "config/bv_configfetcher.h"

#include "common/bv_errs.h"
#include "http/compressed_buffer.h"
#include "http/http_fetch.h"

namespace brenvik {

namespace {

constexpr int kMsgInvalidUrl = 2306;

// Keeps letters, digits and "-._~" and writes every other byte as "%" plus two uppercase hex
// digits, high nibble first; a space (0x20) becomes "%20".
std::string percentEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

// The settings are copied, so later changes to the caller's object are not seen; a null pointer
// keeps the default settings.
bv_configfetcher::bv_configfetcher(bv_errs* owner, const bv_connectionsettings* settings) : owner_(owner) {
    if (settings != nullptr) settings_ = *settings;
}

bool bv_configfetcher::fetch(const std::string& baseUrl, const std::string& path) {
    text_.clear();
    // Nothing is fetched once the owner already holds an error; text_ stays empty.
    if (owner_ != nullptr && !owner_->isValid()) return false;
    return httpFetch(baseUrl, settings_, path, text_, owner_);
}

std::string bv_configfetcher::settingsPath(const std::string& name, const std::string& sessionID) {
    std::string path = "show_settings.pl?Show=" + name;
    if (!sessionID.empty()) path += "&sessionID=" + percentEncode(sessionID);
    return path;
}

bool bv_configfetcher::fetchNamed(const std::string& baseUrl, const std::string& name) {
    text_.clear();
    // Bases shorter than 8 characters are rejected with kMsgInvalidUrl before any request is made.
    if (baseUrl.size() < 8) {
        if (owner_ != nullptr) owner_->setError(kMsgInvalidUrl, baseUrl);
        return false;
    }
    // The client joins base and path with one "/"; a base that ends in "/"
    // must not give two.
    std::string base = baseUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // The name "BV_MASSES" with session "a b" gives
    // "show_settings.pl?Show=BV_MASSES&sessionID=a%20b"; an empty session adds no parameter.
    return fetch(base, settingsPath(name, settings_.getSessionID()));
}

bool bv_configfetcher::fetchMainConfig(const std::string& u) { return fetchNamed(u, "BV_TARVEX_DAT"); }
bool bv_configfetcher::fetchEnzymes(const std::string& u) { return fetchNamed(u, "BV_ENZYMES"); }
bool bv_configfetcher::fetchFragmentationRules(const std::string& u) {
    return fetchNamed(u, "BV_FRAGMENTATION_RULES");
}
bool bv_configfetcher::fetchMasses(const std::string& u) { return fetchNamed(u, "BV_MASSES"); }
bool bv_configfetcher::fetchModFile(const std::string& u, bool substitutions) {
    return fetchNamed(u, substitutions ? "BV_SUBSTITUTIONS" : "BV_MOD_FILE");
}
bool bv_configfetcher::fetchTaxonomy(const std::string& u) { return fetchNamed(u, "BV_TAXONOMY"); }
bool bv_configfetcher::fetchUnimodCompressed(const std::string& u) {
    return fetchSetting(u, "BV_UNIMODXML_COMPRESSED");
}

bool bv_configfetcher::fetchSetting(const std::string& baseUrl, const std::string& name) {
    if (!fetchNamed(baseUrl, name)) return false;
    CompressedBuffer buffer(true, text_);
    // When the reply cannot be unpacked, text_ is cleared so the compressed bytes are never
    // mistaken for a result, and the buffer's messages go to the owner.
    if (!buffer.isValid()) {
        text_.clear();
        if (owner_ != nullptr) owner_->copyFrom(buffer);
        return false;
    }
    // A length warning (5893) leaves the bytes usable; the owner still hears of it.
    if (owner_ != nullptr && buffer.getNumberOfErrors() > 0) owner_->copyFrom(buffer);
    text_ = buffer.getResult();
    return true;
}

}  // namespace brenvik
