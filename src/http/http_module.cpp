// The HTTP module's table (http_module.h); built only into the module.
#include "http/http_module.h"

#include <new>
#include <string>

#include "http/bv_http_helper.h"

namespace {

// A null data pointer gives an empty string whatever size says.
std::string textOf(tarvex_text text) {
    return text.data != nullptr ? std::string(text.data, text.size) : std::string();
}

brenvik::bv_connectionsettings settingsOf(const tarvex_http_settings& s) {
    brenvik::bv_connectionsettings settings(std::string(), textOf(s.proxy_server), textOf(s.proxy_username),
                                            textOf(s.proxy_password));
    settings.setUserAgent(textOf(s.user_agent));
    settings.setCredentials(textOf(s.username), textOf(s.password));
    settings.setProxyType(s.proxy_type);
    settings.setHttpVersion(s.http_version);
    settings.setTimeout(s.timeout);
    settings.setRedirectPolicy(s.redirect_policy);
    settings.setViaHttpProxy(s.ftp_via_http_proxy != 0, s.https_via_http_proxy != 0);
    return settings;
}

const char* errorText(uint32_t code) { return brenvik::httpErrorText(code); }

// Runs the GET with a helper built from the C settings and hands the body to text.append only for
// a successful result. The append's own return value becomes the status. A null settings or append
// is refused as TARVEX_BROKEN before anything is fetched.
int fetch(tarvex_text baseUrl, const tarvex_http_settings* settings, tarvex_text path, tarvex_output text,
          const tarvex_messages* messages) {
    // Nothing thrown may reach the program: its C++ runtime is another copy.
    try {
        if (settings == nullptr || text.append == nullptr) return TARVEX_BROKEN;
        brenvik::bv_http_helper helper(textOf(baseUrl), settingsOf(*settings), messages);
        brenvik::HttpResult result;
        std::string body;
        helper.getToString(result, textOf(path), body);
        // Any result that is not OK, whatever its kind, becomes TARVEX_FAILED; the helper has
        // recorded its messages through messages.
        if (!result.isOk()) return TARVEX_FAILED;
        return text.append(text.context, body.data(), body.size());
    } catch (const std::bad_alloc&) {
        return TARVEX_NO_MEMORY;
    } catch (...) {
        return TARVEX_BROKEN;
    }
}

// Static storage, so the pointer the entry point returns stays valid as long as the module is
// loaded.
constexpr tarvex_http_functions kFunctions{.error_text = errorText, .fetch = fetch};
constexpr tarvex_declaration kDeclaration = brenvik::declareModule(kFunctions);

}  // namespace

// The module's entry point (common/module_loader.h).
extern "C" __attribute__((visibility("default"))) const tarvex_declaration* tarvex_module_declaration() {
    return &kDeclaration;
}
