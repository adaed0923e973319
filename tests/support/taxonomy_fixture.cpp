/*
 * Gives taxonomy readers a temporary installation whose cgi folder is the working folder, and
 * simulates another task's cache build. TaxonomyInstall changes into cgi for its life and changes
 * back before its folder goes. UnfinishedBuild swaps systemCalls().open for a static hook that
 * finds the live object through a file-scope pointer, so only one can be active at a time. While
 * it lives, the hook either pre-creates the cache file or creates it and then locks it with a
 * ForeignCacheLock. replaceDumpBehindItsCaches rewrites a dump of the same size, keeps its
 * modification time, and dates the caches just before the change.
 */
#include "support/taxonomy_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace tarvex_test {

TaxonomyInstall::TaxonomyInstall() : dir_("taxonomy") {
    // A .keep file is written in each of the three folders; cgi must exist for the chdir below.
    writeFile(dir_.file("cgi/.keep"), "");
    writeFile(dir_.file("taxonomy/.keep"), "");
    writeFile(dir_.file("logs/.keep"), "");
    char cwd[4096];
    // Falls back to "/" when the current folder cannot be read into the buffer.
    oldCwd_ = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    if (chdir(dir_.file("cgi").c_str()) != 0) throw std::runtime_error("cannot enter " + dir_.file("cgi"));
}

TaxonomyInstall::~TaxonomyInstall() {
    // The destructor body runs before dir_ is destroyed, so the process leaves the folder before
    // it is removed.
    if (chdir(oldCwd_.c_str()) != 0) {
        // The folder is removed next; nothing more to do.
    }
}

void TaxonomyInstall::write(const std::string& name, const std::string& content) {
    writeFile(dir_.file("taxonomy/" + name), content);
}

void TaxonomyInstall::copyFixture(const std::string& fixture, const std::string& as) {
    write(as.empty() ? fixture : as, taxonomyFixture(fixture));
}

ForeignCacheLock::ForeignCacheLock(const std::string& path) {
    // A file that cannot be opened leaves fd_ at -1 and held_ false.
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // l_start is zeroed, so the lock covers byte 0 only. F_OFD_SETLK does not wait, so held_ is
    // false when someone else already holds the lock.
    lock.l_len = 1;
    held_ = fcntl(fd_, F_OFD_SETLK, &lock) == 0;
}

ForeignCacheLock::~ForeignCacheLock() {
    if (fd_ >= 0) close(fd_);
}

namespace {

// The static hook has no object, so it reaches the live one through this pointer.
UnfinishedBuild* activeBuild = nullptr;

}  // namespace

UnfinishedBuild::UnfinishedBuild(const std::string& suffix, bool createdFirst)
    : suffix_(suffix), createdFirst_(createdFirst), saved_(systemCalls()) {
    activeBuild = this;
    systemCalls().open = &UnfinishedBuild::open;
}

UnfinishedBuild::~UnfinishedBuild() {
    systemCalls().open = saved_.open;
    activeBuild = nullptr;
}

int UnfinishedBuild::open(const char* path, int flags, mode_t mode) {
    UnfinishedBuild& u = *activeBuild;
    const std::string name(path);
    // The programs name it from their working folder (cgi/../taxonomy/...).
    const bool named = name.size() >= u.suffix_.size() &&
                       name.compare(name.size() - u.suffix_.size(), std::string::npos, u.suffix_) == 0;
    // Only the first exclusive create of a path ending in the suffix is intercepted: with suffix
    // "names.cache", opening "cgi/../taxonomy/names.cache" with O_EXCL matches.
    if (u.met_ || (flags & O_EXCL) == 0 || !named) return u.saved_.open(path, flags, mode);
    u.met_ = true;
    // The file is created empty first, so the O_EXCL open below fails with EEXIST.
    if (u.createdFirst_) writeFile(path, "");
    const int fd = u.saved_.open(path, flags, mode);
    // Otherwise the create goes ahead and a foreign lock is then held on the new file until letGo
    // or destruction.
    if (!u.createdFirst_ && fd >= 0) u.lock_ = std::make_unique<ForeignCacheLock>(path);
    return fd;
}

void replaceDumpBehindItsCaches(const std::string& path, const std::string& content,
                                const std::vector<std::string>& caches) {
    struct stat before, after;
    if (::stat(path.c_str(), &before) != 0) throw std::runtime_error("no dump " + path);
    // Only a rewrite of the same size is allowed.
    if (static_cast<size_t>(before.st_size) != content.size()) throw std::runtime_error("another size: " + path);
    writeFile(path, content);
    // Puts back the access and modification times the file had before the write.
    const struct timespec kept[2] = {before.st_atim, before.st_mtim};
    if (::utimensat(AT_FDCWD, path.c_str(), kept, 0) != 0 || ::stat(path.c_str(), &after) != 0)
        throw std::runtime_error("cannot keep the time of " + path);
    // The change time comes after the write; the caches get one nanosecond earlier, borrowing from
    // the seconds: {10, 0} becomes {9, 999999999}.
    struct timespec earlier = after.st_ctim;
    if (earlier.tv_nsec > 0) {
        --earlier.tv_nsec;
    } else {
        --earlier.tv_sec;
        earlier.tv_nsec = 999999999;
    }
    const struct timespec written[2] = {earlier, earlier};
    // Both times of each cache are set; a failure throws for that cache.
    for (const std::string& cache : caches)
        if (::utimensat(AT_FDCWD, cache.c_str(), written, 0) != 0)
            throw std::runtime_error("cannot date " + cache);
}

std::string taxonomyFixture(const std::string& name) {
    // TARVEX_TEST_DATA is the test data folder, fixed at compile time.
    return readFile(std::string(TARVEX_TEST_DATA) + "/taxonomy/" + name);
}

}  // namespace tarvex_test
