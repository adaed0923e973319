#include "config/global_options.h"

#include "common/process_startup.h"
#include "common/reporter_platform.h"
#include "pal/mutex.h"

namespace brenvik {

namespace {

bv_options& optionsObject() {
    static bv_options* object = new bv_options();  // never destroyed: see header
    return *object;
}

bv_clusteroptions& clusterObject() {
    static bv_clusteroptions* object = new bv_clusteroptions();
    return *object;
}

// Whether the two objects hold their defaults (as built and after a reset):
// only switchStandaloneCluster changes them. The start of every run resets
// them, which then needs no second pass over some 200 fields.
bool& heldDefaults() {
    static bool held = true;
    return held;
}

// The core services read what they need of the two sections from their own
// settings, which follow every change made here.
void publishCoreSettings() {
    const bv_options& o = optionsObject();
    reporter_platform::Settings s;
    s.errorLogFile = o.getErrorLogFile();
    s.monitorLogFile = o.getMonitorLogFile();
    s.ipcLogFile = clusterObject().getIPCLogfile();
    s.userGroup = o.getNTIUserGroup();
    s.mail.errMessageEmailTo = o.getErrMessageEmailTo();
    s.mail.emailErrorsEnabled = o.isEmailErrorsEnabled();
    s.mail.mailTransport = o.getMailTransport();
    s.mail.sendmailPath = o.getSendmailPath();
    s.mail.mailTempFile = o.getMailTempFile();
    s.mail.emailFromUser = o.getEmailFromUser();
    s.mail.emailFromTextName = o.getEmailFromTextName();
    s.mail.emailProfile = o.getEmailProfile();
    s.mail.emailPassword = o.getEmailPassword();
    reporter_platform::publishSettings(std::move(s));
}

// Built before main as well, so that the first report never builds them.
[[maybe_unused]] const bool builtAtStart = (optionsObject(), clusterObject(), publishCoreSettings(), true);

}  // namespace

const bv_options& globalOptions() { return optionsObject(); }
const bv_clusteroptions& globalCluster() { return clusterObject(); }

void initProcess() {
    enableLowFragmentationHeap(nullptr, false);  // the result is of no use here
    resetGlobalOptions();
}

namespace {
std::string& fallbackFile() {
    static auto* file = new std::string;  // never destroyed, as the options
    return *file;
}
}  // namespace

void setFallbackSettingsFile(const std::string& shownPath) { fallbackFile() = shownPath; }
const std::string& fallbackSettingsFile() { return fallbackFile(); }

void resetGlobalOptions() {
    if (!heldDefaults()) {
        optionsObject().setDefaults();
        clusterObject().setDefaults();
        heldDefaults() = true;
    }
    publishCoreSettings();
}

std::pair<std::string, std::string> switchStandaloneCluster(const bv_options& options,
                                                            const bv_clusteroptions& cluster) {
    NARROW_CHAR_PAL::MutexLock lock(getGlobalCriticalSection());  // unlocked on every way out
    std::pair<std::string, std::string> modes;
    bool wasEnabled = clusterObject().isEnabled();
    heldDefaults() = false;
    optionsObject().copyFrom(options);
    clusterObject().copyFrom(cluster);
    publishCoreSettings();
    bool nowEnabled = clusterObject().isEnabled();
    if (nowEnabled != wasEnabled) {
        modes = nowEnabled ? std::make_pair(std::string("standalone"), std::string("cluster"))
                           : std::make_pair(std::string("cluster"), std::string("standalone"));
    }
    return modes;
}

}  // namespace brenvik
