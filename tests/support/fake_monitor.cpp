/*
 * Registers files with the mapping layer in one of two ways. A live registration keeps an
 * owner-side CMmapFile open in owned_. A pid-0 registration writes a marker file and records its
 * name in pidZeroMarkers_. stop(), which the destructor also calls, drops the mappings and deletes
 * the recorded markers.
 */
#include "support/fake_monitor.h"

#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace tarvex_test {

FakeMonitor::~FakeMonitor() { stop(); }

bool FakeMonitor::registerControlFile(const std::string& path, Owner owner) {
    return registerFile(path, true, owner);
}

bool FakeMonitor::registerDatabaseFile(const std::string& path, Owner owner) {
    return registerFile(path, false, owner);
}

bool FakeMonitor::registerFile(const std::string& path, bool readWrite, Owner owner) {
    if (owner == Owner::Live) {
        auto mapping = std::make_unique<CMmapFile>();
        int error = 0;
        // The owner needs no view of its own: the data stays in the file.
        if (!mapping->open(path, !readWrite, error, MMAP_OWNER | MMAP_NO_LOCK, 0, true)) return false;
        owned_.push_back(std::move(mapping));
        return true;
    }
    struct stat st;
    // realpath allocates; the copy goes into the marker and the buffer is freed. An unresolvable
    // path returns false with no marker written.
    char* canonical = ::realpath(path.c_str(), nullptr);
    if (canonical == nullptr) return false;
    MmapMarker marker;
    marker.pid = 0;
    marker.readWrite = readWrite ? 1 : 0;
    marker.path = canonical;
    std::free(canonical);
    // A file that cannot be stat'ed is recorded with size 0, and its marker gets mode 0666.
    marker.size = ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    std::string name = markerOf(path);
    if (!mmap_marker::writeMarker(name, marker, ::stat(path.c_str(), &st) == 0 ? st.st_mode : 0666)) return false;
    pidZeroMarkers_.push_back(name);
    return true;
}

bool FakeMonitor::refreshPidZero(const std::string& path, bool readWrite) {
    const std::string name = markerOf(path);
    const auto it = std::find(pidZeroMarkers_.begin(), pidZeroMarkers_.end(), name);
    if (it == pidZeroMarkers_.end()) return false;
    // Erased first, so a successful re-registration lists the name once rather than twice.
    pidZeroMarkers_.erase(it);
    return registerFile(path, readWrite, Owner::PidZero);
}

void FakeMonitor::stop() {
    // Destroying the CMmapFile objects ends the live registrations.
    owned_.clear();
    for (const std::string& name : pidZeroMarkers_) mmap_marker::removeMarker(name);
    pidZeroMarkers_.clear();
}

}  // namespace tarvex_test
