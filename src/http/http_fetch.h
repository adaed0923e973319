#pragma once
// The programs' one GET of a text, through the HTTP module
// (http/http_module.h), with the client's messages copied to the owner on
// failure.
#include <string>

#include "common/module_abi.h"

struct tarvex_http_functions;

namespace brenvik {

class bv_errs;
class bv_connectionsettings;

// GET baseUrl + "/" + path into text (appended); true for a 200 answer. On
// failure the client's messages are appended to owner (when not null), or
// 6667 when no client could do the fetch: the module could not be opened
// (the loader has reported why), memory ran out, or text refused the body.
bool httpFetch(const std::string& baseUrl, const bv_connectionsettings& settings, const std::string& path,
               std::string& text, bv_errs* owner);
// The same through the module's table http, the body going to text.
bool httpFetch(const tarvex_http_functions& http, const std::string& baseUrl, const bv_connectionsettings& settings,
               const std::string& path, tarvex_output text, bv_errs* owner);

}  // namespace brenvik
