#include "common/module_loader.h"

#include <optional>

#include "common/error_reporter.h"

namespace brenvik {

namespace {

// Report positions of this module. Those marked "new" are this code's
// own (no earlier version reported there); the others are the established ones.
constexpr int kLineLoadFailed = 61;  // M12, new

int& reportJob() {
    static int job = -1;
    return job;
}

}  // namespace

void setModuleReportJob(int job) { reportJob() = job; }

const void* moduleFunctions(const char* fileName, const char* kind, uint32_t version) {
    std::optional<ModuleFault> fault;
    const void* functions = openModuleFunctions(fileName, kind, version, fault);
    if (fault)
        errorReporter.report(12, reportJob(), kLineLoadFailed, "module_loader", fault->path, "loading",
                             fault->reason);
    return functions;
}

}  // namespace brenvik
