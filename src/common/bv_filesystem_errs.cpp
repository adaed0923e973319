// The path queries of bv_filesystem that record a failure on an error
// object: apart from the rest of the class, which the logs use to give a new
// log its group, because the error objects write logs themselves.
#include "common/bv_filesystem.h"

#include <sys/stat.h>

#include "common/bv_errs.h"
#include "common/io_utils.h"
#include "common/system_calls.h"
#include "pal/last_error.h"

namespace brenvik {

int64_t bv_filesystem::getSize(const std::string& path, bv_errs* errs) {
    struct stat st;
    if (systemCalls().stat(osPath(path).c_str(), &st) == 0) return static_cast<int64_t>(st.st_size);
    NARROW_CHAR_PAL::captureLastError();
    if (errs) errs->setError(258, path);
    return 0;
}

time_t bv_filesystem::getModificationTime(const std::string& path, bv_errs* errs) {
    struct stat st;
    if (systemCalls().stat(osPath(path).c_str(), &st) == 0) return st.st_mtime;
    NARROW_CHAR_PAL::captureLastError();
    if (errs) errs->setSystemError(258, path);
    return 0;
}

}  // namespace brenvik
