#pragma once
// What the HTTP module (a shared object of our own that links libcurl)
// offers the programs: one GET of a text, with the client's messages for the
// owner on failure, in plain C (common/module_abi.h). The programs open the
// module on the first fetch (configuration from a URL, login check), so that
// no other request loads libcurl and the TLS libraries behind it; they call
// it through http/http_fetch.h.
#include <stdint.h>

#include "common/module_abi.h"
#include "common/module_loader.h"

#ifdef __cplusplus
extern "C" {
#endif

// The connection settings the client uses (http/bv_connectionsettings.h).
typedef struct tarvex_http_settings {
    tarvex_text proxy_server;
    tarvex_text proxy_username;
    tarvex_text proxy_password;
    tarvex_text user_agent;
    tarvex_text username;
    tarvex_text password;
    int proxy_type;
    int http_version;
    int timeout;
    int redirect_policy;
    int ftp_via_http_proxy;
    int https_via_http_proxy;
} tarvex_http_settings;

typedef struct tarvex_http_functions {
    // The text of an HTTP-client error code (12xxx), null for another code;
    // a text of the module's that lives as long as the process.
    const char* (*error_text)(uint32_t code);
    // GET base_url + "/" + path: for a 200 answer the body goes to text and
    // the answer is TARVEX_OK. TARVEX_FAILED: the client failed, and its
    // messages went to messages (cleared first). Any other code: the fetch
    // could not be carried out (memory ran out, text refused the body);
    // messages may hold part of the client's messages.
    int (*fetch)(tarvex_text base_url, const tarvex_http_settings* settings, tarvex_text path, tarvex_output text,
                 const tarvex_messages* messages);
} tarvex_http_functions;

#ifdef __cplusplus
}

namespace brenvik {

// Version 1: the first table in C.
template <>
struct ModuleTraits<tarvex_http_functions> {
    static constexpr const char* kFile = kHttpModuleFile;
    static constexpr const char* kKind = "http";
    static constexpr uint32_t kVersion = 1;
};

}  // namespace brenvik
#endif
