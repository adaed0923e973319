#pragma once
// A temporary folder laid out like a server installation's cgi/ and
// taxonomy/ folders, entered as the working folder for the object's life:
// the taxonomy readers open "../taxonomy/<name>" from the program folder.
// Fixture files in the NCBI dump formats live in TARVEX_TEST_DATA/taxonomy.
#include <memory>
#include <string>
#include <vector>

#include "common/system_calls.h"
#include "support/temp_dir.h"

namespace tarvex_test {

class TaxonomyInstall {
public:
    TaxonomyInstall();
    ~TaxonomyInstall();
    TaxonomyInstall(const TaxonomyInstall&) = delete;
    TaxonomyInstall& operator=(const TaxonomyInstall&) = delete;

    // Writes taxonomy/<name>.
    void write(const std::string& name, const std::string& content);
    // Copies a fixture from the test data into taxonomy/<as> (default: same name).
    void copyFixture(const std::string& fixture, const std::string& as = "");
    // Path of taxonomy/<name> as the programs see it from cgi/.
    static std::string relative(const std::string& name) { return "../taxonomy/" + name; }
    // taxonomy/<name> as messages name it: from cgi/, with the folder.
    std::string shown(const std::string& name) const { return dir_.file("cgi/" + relative(name)); }
    // Absolute path of taxonomy/<name>.
    std::string path(const std::string& name) const { return dir_.file("taxonomy/" + name); }
    const std::string& root() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string oldCwd_;
};

// Holds the write lock on byte 0 of a cache file, as another task that is
// building it would (an open-file-description lock conflicts with the
// tested code's own descriptors too). Released when destroyed.
class ForeignCacheLock {
public:
    explicit ForeignCacheLock(const std::string& path);
    ~ForeignCacheLock();
    ForeignCacheLock(const ForeignCacheLock&) = delete;
    ForeignCacheLock& operator=(const ForeignCacheLock&) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// For one scope, another task's build that leaves no finished cache behind,
// met at this task's exclusive create of the cache whose name ends in
// suffix: either that task has just created the file and not yet taken its
// lock (createdFirst), or it holds the lock of this task's new file through
// the builder's tries (a look at the file that a loaded machine stretched)
// until letGo(). Goes through the open of systemCalls(); one at a time.
class UnfinishedBuild {
public:
    UnfinishedBuild(const std::string& suffix, bool createdFirst);
    ~UnfinishedBuild();
    UnfinishedBuild(const UnfinishedBuild&) = delete;
    UnfinishedBuild& operator=(const UnfinishedBuild&) = delete;
    void letGo() { lock_.reset(); }
    // Whether this task's exclusive create met it.
    bool met() const { return met_; }

private:
    static int open(const char* path, int flags, mode_t mode);

    std::string suffix_;
    bool createdFirst_;
    bool met_ = false;
    std::unique_ptr<ForeignCacheLock> lock_;
    SystemCalls saved_;
};

// Rewrites the dump at `path` with `content` (of its size, as a script that
// corrects a dump would) keeping its modification time to the nanosecond,
// and marks each of `caches` as last written just before the new content
// came (the order of real time, which the clock's ticks may not show).
void replaceDumpBehindItsCaches(const std::string& path, const std::string& content,
                                const std::vector<std::string>& caches);

// The content of a fixture file of the test data's taxonomy folder.
std::string taxonomyFixture(const std::string& name);

}  // namespace tarvex_test
