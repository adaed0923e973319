#pragma once
#include <sys/types.h>
// A constant-database file that caches data derived from a source file. Its
// header keys record the cache's version, the source's size and time (in
// whole seconds), what the records hold where a source gives caches of
// several kinds, and whether writing finished, so that a stale, old or
// half-written cache is recognised and rebuilt (or, when rebuilding is not
// allowed, not used). A source whose change time is after the cache's last
// write is stale too, whatever its size and time say.
//
// Sharing between processes: a builder creates the file exclusively and
// holds an open-file-description write lock on byte 0 while writing; a reader
// that cannot take a read lock on byte 0 treats the file as being created
// (openOrBuild waits for that build, bounded) unless it is finished: its
// header and its version key, which a build writes last, are there; such a
// cache is read without the lock. A finished cache is never
// modified in place: a stale one is unlinked (after checking that nobody is
// building it) and created anew. Within a process, reads hold the cache-read
// mutex.
//
// Every outcome is a library message on the object (it is a bv_errs);
// callers read the last message number.
#include "common/bv_errs.h"
#include "database/bv_cdbfile.h"

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace brenvik {

// The outcomes of a cache: the numbers of its library messages, read back
// through getLastError().
constexpr int kMsgMissing = 35;
constexpr int kMsgCreateFailed = 37;
constexpr int kMsgCloseFailed = 38;
constexpr int kMsgInitFailed = 39;
constexpr int kMsgCorruptValue = 40;
constexpr int kMsgWriteFailed = 41;
constexpr int kMsgTooLarge = 42;
constexpr int kMsgWasTooLarge = 44;
constexpr int kMsgOldVersionRecreate = 45;
constexpr int kMsgOldVersionContinue = 46;
constexpr int kMsgIncompleteRecreate = 47;
constexpr int kMsgIncompleteContinue = 48;
constexpr int kMsgBeingCreated = 49;
constexpr int kMsgRemoveFailed = 50;
constexpr int kMsgLockFailed = 51;
constexpr int kMsgUnlockFailed = 52;
constexpr int kMsgChangedRecreate = 53;
constexpr int kMsgChangedContinue = 54;

// How long a task that finds a cache being built waits for that build
// before it reads the source itself (the same answer): a second while the
// file does not grow. Whoever may write the cache's folder can create an
// unfinished file and hold its lock for good, so a longer wait would be a
// cost every run pays at another's will. A build that goes on writing is
// alive and is waited for, up to the longest wait: each task that gave up
// on it would parse the dump itself, a build's CPU each (64 requests that
// came together after the dumps changed cost 30 builds). The waits run on
// the clock of systemCalls(), which tests replace.
constexpr int kCacheBuildWaitMs = 1000;
constexpr int kCacheBuildLongestWaitMs = 30000;

// What a task does with a cache (bv_cachefile::openOrBuild): read it, build
// it (this task created the file and holds its build lock), or read the
// source without it.
enum class CacheAccess { Read, Build, Source };

// The process-wide mutex that serialises reads of cache files.
std::recursive_mutex& cacheReadMutex();

class bv_cachefile : public bv_errs {
public:
    // Each name may be null (empty). An empty source name means the cache has
    // no source to check; an empty version means any version is accepted.
    bv_cachefile(const char* cacheFileName, const char* version, const char* sourceFileName);
    ~bv_cachefile() override;
    bv_cachefile(const bv_cachefile&) = delete;
    bv_cachefile& operator=(const bv_cachefile&) = delete;

    // Names what the records hold when one source gives caches of several
    // kinds: a build records it, and open() counts a cache without it, or
    // with another, as an old version. Empty (the default): not checked.
    void setContents(const std::string& contents) { contents_ = contents; }
    // True when the cache is open for reading and valid.
    bool open(bool recreate);
    // The one hand-over between tasks that share a cache. Opens it
    // (re-creation allowed): valid, it is read. Being built by another task,
    // that build is waited for (bounded, CacheBuildWaits) and its cache
    // read; a build that ended without one is this task's. Missing, stale or
    // unfinished, it is created here, unless another task took the build
    // meanwhile (waited for in turn). The source is read when the cache may
    // not be used or rebuilt, cannot be created, or the waits ran out.
    // `reasons`, when given, receives the messages that made a build or the
    // source necessary (the open's verdict once, then what failed).
    CacheAccess openOrBuild(bv_errs* reasons = nullptr);
    // True when a new file was created and this task builds it. When
    // another task took the file or its lock first, false with message 49
    // and nothing will be written.
    bool create();
    // Waits until no task holds the cache's build lock (or the file is
    // gone), at most `milliseconds`; true when it is free, so that opening
    // the cache again finds the finished build, or no finished cache when
    // that build ended without one. Looks without the object's own
    // descriptor, and without taking the lock, so that a builder never
    // finds it held by a waiter.
    bool waitForBuild(int milliseconds);
    // The same until giveUpMs on the clock of systemCalls(), moved on to
    // kCacheBuildWaitMs past each look that finds the file grown, never
    // past longestMs.
    bool waitForBuildWhileItGrows(int64_t& giveUpMs, int64_t longestMs);
    // Gives up a build begun with create(): the unfinished file is removed
    // while it is still ours, and the lock released.
    void abandon();
    // Expects about this many records in the cache being created (a hint
    // that spares the writer's tables repeated copies).
    void expectRecords(uint64_t records) { makeReserve(writer_, records); }
    // Lengths 0 mean the texts' lengths.
    bool add(const char* key, const char* value, size_t keyLength = 0, size_t valueLength = 0);
    bool addInt32(const std::string& key, uint32_t value);
    bool addInt64(const std::string& key, uint64_t value);
    // Writes the header keys, completes the file, releases the lock and
    // re-opens it for reading. False when a write failed: the file then has
    // no version key and counts as incomplete. With HoldOnFailure a failed
    // build keeps its lock and stays this task's until abandon(), so that
    // what was built with it can be undone first.
    enum FinishFailure { ReleaseOnFailure, HoldOnFailure };
    bool finish(FinishFailure onFailure = ReleaseOnFailure);

    // Every record of an open cache in the order it was written (header
    // keys included): fn(key, keyLength, value, valueLength). False when
    // the cache is not open, a record lies outside the file, or the file
    // was cut short (fn may then have seen zeros).
    template <typename Fn>
    bool forEachRecord(Fn fn) {
        std::lock_guard<std::recursive_mutex> guard(cacheReadMutex());
        if (!openForReading_) return false;
        const CdbLayout& layout = reader_.layout();
        const uint64_t end = reader_.dataEnd();
        const uint64_t start = layout.headerSize;
        // The records' bytes, taken from the map once (bounds checked, and
        // null for a map that is not guarded or lost bytes).
        const unsigned char* data = end > start ? reader_.mappedData(static_cast<size_t>(end - start), start) : nullptr;
        if (end > start && data == nullptr) return false;
        for (uint64_t at = start; at < end;) {
            if (end - at < kCdbRecordHeaderSize) return false;
            const unsigned char* header = data + (at - start);
            const uint64_t keyLength = cdbUnpack(header, layout.keyLengthSize);
            const uint64_t valueLength = cdbUnpack(header + layout.keyLengthSize, layout.valueLengthSize);
            at += kCdbRecordHeaderSize;
            if (keyLength > end - at || valueLength > end - at - keyLength) return false;
            // Checked above: both lie inside the data, so an empty one may
            // point at its end.
            const unsigned char* key = data + (at - start);
            const unsigned char* value = key + keyLength;
            fn(key, static_cast<size_t>(keyLength), value, static_cast<size_t>(valueLength));
            at += keyLength + valueLength;
        }
        // Records of a file cut short meanwhile read as zeros.
        return !reader_.mappingLost() && !reader_.cutShort();
    }

    // Look-ups by pread rather than through the map (see bv_cdbfile): for
    // caches that a request reads a few records of, here and there.
    void setPositionalReads(bool on) { reader_.setPositionalReads(on); }

    uint32_t getInt(const std::string& key, bool& found);
    std::string getValue(const std::string& key, int n);
    // getValue(key, 0) for a cache whose keys were added in ascending order
    // (see bv_cdbfile::findInOrder).
    std::string getFirstValueInOrder(const std::string& key, bv_cdbfile::KeyNumber number);
    std::vector<std::string> getAllValues(const std::string& key);
    // Whether a look-up or value read of the getters above failed since the
    // cache was opened (the file cut short or damaged under the reader):
    // what they answered then ("", 0, fewer values) is not the file's.
    bool readFailed() const { return readFailed_; }

    // Whether the cache open for reading is still the file its name leads
    // to: not removed or replaced (by another task's build) since.
    bool stillNamed() const;
    bool isUsable() const { return usable_ != 0; }
    bool isOpenForReading() const { return openForReading_; }
    bool isCreating() const { return creating_; }
    const std::string& fileName() const { return cacheFileName_; }
    void close();
    // True when byte 0 could be locked without waiting (a write lock on a
    // writable descriptor, a read lock on a read-only one).
    bool lockFile(int fd);

    static constexpr uint64_t kSizeLimit = 0xFFFFFEFFFFFFULL;

private:
    void sourceTexts(std::string& timeText, std::string& sizeText) const;
    bool addRaw(const char* key, size_t keyLength, const char* value, size_t valueLength);
    bool unlockFile(int fd);
    // Removes an old cache file unless another task is building it.
    bool removeOld();

    std::string cacheFileName_;
    std::string version_;
    std::string sourceFileName_;
    std::string contents_;
    int32_t usable_ = 1;
    int fd_ = -1;
    bv_cdbfile reader_;
    bv_cdbmake writer_;
    bool creating_ = false;
    uint64_t runningSize_ = 2048;
    bool writeErrorReported_ = false;
    bool sizeLimitReported_ = false;
    bool openForReading_ = false;
    bool readFailed_ = false;
    // The last open found a finished cache whose lock another holds.
    bool heldElsewhere_ = false;
    // What the last open judged (no file, or the file it read), so that a
    // create removes only that: a cache another task has put in its place
    // since is that task's. Nothing judged: a create removes what is there.
    // A file judged unfit stays open (judgedFd_) until then, so that a new
    // file cannot take its inode number and pass for it.
    enum class Judged { Nothing, NoFile, File };
    Judged judged_ = Judged::Nothing;
    dev_t judgedDevice_ = 0;
    ino_t judgedInode_ = 0;
    int judgedFd_ = -1;
    void forgetJudged();
    // The source's texts as they were when the build started.
    std::string buildTimeText_;
    std::string buildSizeText_;
    // The source's change time then: a source changed during the build
    // leaves a cache that must not pass for its new content.
    struct timespec buildSourceChange_ = {0, 0};
};

}  // namespace brenvik
