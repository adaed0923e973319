/*
 * Runs one GET through the HTTP module's C table. The connection settings are read into locals and
 * gathered into the plain settings struct. The client's messages are collected in a local bv_errs
 * through a messages sink, and the returned status decides what reaches the owner. The overload
 * without a table first finds the loaded module's table and records 6667 when there is none.
 */
#include "http/http_fetch.h"

#include "common/bv_errs.h"
#include "common/module_host.h"
#include "http/bv_connectionsettings.h"
#include "http/http_module.h"
#include "pal/system_text.h"

namespace brenvik {

namespace {

// The client session could not be set up (as when the module is missing).
constexpr int kMsgOpenSession = 6667;

}  // namespace

bool httpFetch(const tarvex_http_functions& http, const std::string& baseUrl, const bv_connectionsettings& settings,
               const std::string& path, tarvex_output text, bv_errs* owner) {
    // The texts of the client's codes, for the messages that name one.
    NARROW_CHAR_PAL::setHttpErrorTextLookup(http.error_text);
    const std::string userAgent = settings.getUserAgent();
    const std::string proxyServer = settings.getProxyServer();
    const std::string proxyUsername = settings.getProxyUsername();
    const std::string proxyPassword = settings.getProxyPassword();
    const std::string username = settings.getUsername();
    const std::string password = settings.getPassword();
    const tarvex_http_settings plain{textOf(proxyServer),
                                     textOf(proxyUsername),
                                     textOf(proxyPassword),
                                     textOf(userAgent),
                                     textOf(username),
                                     textOf(password),
                                     settings.getProxyType(),
                                     settings.getHttpVersion(),
                                     settings.getTimeout(),
                                     settings.getRedirectPolicy(),
                                     settings.getFtpViaHttpProxy() ? 1 : 0,
                                     settings.getHttpsViaHttpProxy() ? 1 : 0};
    // The client's messages are kept apart and reach the owner only when
    // the fetch fails.
    bv_errs client;
    const tarvex_messages messages = messagesFor(&client);
    const int status = http.fetch(textOf(baseUrl), &plain, textOf(path), text, &messages);
    // Only TARVEX_OK counts as success, and the client's collected messages are then dropped.
    if (status == TARVEX_OK) return true;
    if (owner != nullptr) {
        // TARVEX_FAILED means the client ran and its messages say why. Any other status gets 6667
        // instead, even when the client wrote part of its messages. With a null owner nothing is
        // recorded.
        if (status == TARVEX_FAILED)
            owner->copyFrom(client);
        else
            owner->setError(kMsgOpenSession);
    }
    return false;
}

bool httpFetch(const std::string& baseUrl, const bv_connectionsettings& settings, const std::string& path,
               std::string& text, bv_errs* owner) {
    const auto* http = moduleTable<tarvex_http_functions>();
    if (http == nullptr) {
        if (owner != nullptr) owner->setError(kMsgOpenSession);
        return false;
    }
    return httpFetch(*http, baseUrl, settings, path, outputTo(text), owner);
}

}  // namespace brenvik
