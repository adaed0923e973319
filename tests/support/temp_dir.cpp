/*
 * Each object creates its own uniquely named scratch folder and deletes it, with everything
 * inside, when the object is destroyed. The folder goes under the given base, else under TMPDIR,
 * else under /tmp. The free functions write, read and test files by path. writeFile creates
 * missing parent folders and reports a failed write, even one seen only at close, with errno's
 * reason.
 */
#include "support/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tarvex_test {

TempDir::TempDir(const std::string& tag) : TempDir(tag, "") {}

TempDir::TempDir(const std::string& tag, const std::string& base) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty base, or an unset or empty TMPDIR, falls through to the next choice.
    const std::string folder = !base.empty() ? base : tmp && *tmp ? tmp : "/tmp";
    std::string pattern = folder + "/tarvex-" + tag + "-XXXXXX";
    // mkdtemp rewrites the six X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& relative) const { return path_ + "/" + relative; }

void writeFile(const std::string& path, const std::string& content) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    // A full disk shows at the write or the close: say so rather than leave
    // a shorter file for the test to trip over later.
    errno = 0;
    out << content;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path + (errno != 0 ? ": " + std::string(std::strerror(errno)) : ""));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool pathExists(const std::string& path) {
    std::error_code ec;
    // symlink_status counts a dangling link as existing; on error it gives false.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace tarvex_test
