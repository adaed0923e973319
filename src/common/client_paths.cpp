#include "common/client_paths.h"

#include <unistd.h>

#include <climits>

namespace {

// The working folder as pathInMessages puts it before relative paths, with
// its last '/'; empty when not answering a web client. Taken once: a run
// stays in its folder, and a POST may name many files.
std::string& webClientPrefix() {
    static std::string prefix;
    return prefix;
}

}  // namespace

void setAnsweringWebClient(bool on) {
    std::string& prefix = webClientPrefix();
    prefix.clear();
    char folder[PATH_MAX];
    if (!on || ::getcwd(folder, sizeof folder) == nullptr) return;
    // At "/" the prefix would be every slash: pathInMessages' paths there
    // are left as they are.
    if (std::string(folder) != "/") prefix = std::string(folder) + '/';
}

std::string forWebClient(std::string text) {
    const std::string& prefix = webClientPrefix();
    if (prefix.empty()) return text;
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
        text.erase(at, prefix.size());
    return text;
}
