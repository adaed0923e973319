#include "common/client_paths.h"

#include <unistd.h>

#include <climits>

namespace {

bool answeringWebClient = false;

}  // namespace

void setAnsweringWebClient(bool on) { answeringWebClient = on; }

std::string forWebClient(std::string text) {
    if (!answeringWebClient) return text;
    char folder[PATH_MAX];
    if (::getcwd(folder, sizeof folder) == nullptr) return text;
    std::string prefix(folder);
    // At "/" the prefix would be every slash: pathInMessages' paths there
    // are left as they are.
    if (prefix == "/") return text;
    prefix += '/';
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
        text.erase(at, prefix.size());
    return text;
}
