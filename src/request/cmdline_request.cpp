#include "request/cmdline_request.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "common/client_paths.h"
#include "common/file_utils.h"
#include "common/error_reporter.h"
#include "common/io_utils.h"
#include "common/module_loader.h"
#include "common/run_identity.h"
#include "common/safe_folders.h"
#include "common/process_startup.h"
#include "common/text_utils.h"
#include "database/bv_controlfile.h"
#include "security/bv_security_options.h"

cmdline_request::cmdline_request(int toolId) : jobNumber_(toolId), jobManager_(toolId) {
    // Read for one run: what no run reads is passed over in a usable file.
    config_.setReadForRun(true);
}

cmdline_request::~cmdline_request() {
    if (geneticCodes_) clearGeneticCodeTables(*geneticCodes_);
    geneticCodes_.reset();
    rules_.clear();
}

GeneticCodeTables* cmdline_request::getGeneticCodeTables() {
    // make() hands out a zeroed buffer: ready and loaded flags are clear.
    if (!geneticCodes_) geneticCodes_ = makeGeneticCodeTables();
    return geneticCodes_.get();
}

namespace {

int hexValue(unsigned char c) {
    // Not checked to be a hex digit: the system's own arithmetic.
    if (c >= 0x41 && c < 0x80) return (c & ~0x20) - 55;
    return c - 48;
}

}  // namespace

RunMode chooseRunMode(int argc, const char* programName) {
    const char* query = getEnv("QUERY_STRING");
    const char* script = getEnv("SCRIPT_NAME");
    if (query != nullptr && script != nullptr) {
        const std::string_view name(script);
        const std::string_view own(programName);
        const std::string_view plain = own.ends_with(".exe") ? own.substr(0, own.size() - 4) : own;
        if (name.ends_with(own) || name.ends_with(plain)) return isBlankLine(query) ? RunMode::Post : RunMode::Get;
    }
    return argc >= 2 ? RunMode::CommandLine : RunMode::Post;
}

namespace {

// The folder holding the file, as configured ("." for a bare name).
std::string folderOf(const std::string& file) {
    const std::string path = osPath(file);
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
}

void addFolderOf(const std::string& file, std::vector<std::string>& folders) {
    if (file.empty()) return;
    const std::string folder = folderOf(file);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
}

// What tarvex.dat itself says of NTIUserGroup (the last such line).
brenvik::IdentitySetting identitySetting(brenvik::bv_configfile& config) {
    const brenvik::bv_options& options = *config.getOptions();
    brenvik::IdentitySetting setting;
    setting.group = options.getNTIUserGroup();
    setting.file = config.getFileName().empty() ? "tarvex.dat" : config.getFileName();
    for (int i = 0; i < options.getNumberOfProperties(); ++i) {
        if (options.getPropertyName(i) != "NTIUserGroup") continue;
        setting.stated = true;
        const std::string value = options.getPropertyValue(i);
        const bool empty = value.find_first_not_of(" \t") == std::string::npos;
        setting.group = empty ? std::string() : options.getNTIUserGroup();
    }
    return setting;
}

// The folders of every database the control file names (its FASTA and
// reference files and its compressed folder), read through one descriptor
// by whole entries; none when the file cannot be read. Root reads it before
// it knows it may stay root: only through folders no one else may change
// (its own folder is one of those the run checks, and refuses it for), so
// that a link another user put in place of the file leads root to open
// nothing, no device, of that user's choosing.
void addControlFileFolders(const std::string& controlFile, std::vector<std::string>& folders) {
    const int fd = brenvik::openDataAsRootWithoutIdentity(osPath(controlFile));
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        fileClose(fd);
        return;
    }
    const int64_t entries = st.st_size / brenvik::kControlFileEntrySize;
    // More databases than any installation has are a damaged file, whose
    // paths mean nothing.
    // Of each record only its three paths, which lie side by side.
    using Record = brenvik::ControlFileRecord;
    struct Paths {
        char fasta[sizeof Record::fastaPath];
        char reference[sizeof Record::referencePath];
        char compressed[sizeof Record::compressedFolder];
    };
    static_assert(offsetof(Record, referencePath) == offsetof(Record, fastaPath) + sizeof Record::fastaPath &&
                  offsetof(Record, compressedFolder) == offsetof(Record, referencePath) + sizeof Record::referencePath &&
                  sizeof(Paths) == 3 * sizeof Record::fastaPath);
    for (int64_t i = 0; i < std::min<int64_t>(entries, 4096); ++i) {
        Paths record;
        const uint64_t at = static_cast<uint64_t>(i * brenvik::kControlFileEntrySize) + offsetof(Record, fastaPath);
        if (fileReadAt(fd, &record, sizeof record, at) != static_cast<long>(sizeof record)) break;
        const auto text = [](const char* field, size_t size) { return std::string(field, ::strnlen(field, size)); };
        addFolderOf(text(record.fasta, sizeof record.fasta), folders);
        addFolderOf(text(record.reference, sizeof record.reference), folders);
        const std::string compressed = text(record.compressed, sizeof record.compressed);
        if (!compressed.empty() && std::find(folders.begin(), folders.end(), compressed) == folders.end())
            folders.push_back(compressed);
    }
    fileClose(fd);
}

// A run as root writes no log and sends no mail until it knows who it works
// as: before that, a log's folder may be anyone's. Its reports reach the
// page, and what it cannot say there (an answer that could not be written)
// standard error.
struct FileChannels {
    bool errorLog, mail, monitorLog, ipcLog, deferredFile;
};
std::optional<FileChannels> heldChannels;

void holdFileChannels() {
    if (heldChannels) return;
    heldChannels = FileChannels{errorReporter.toErrorLog, errorReporter.toMail, errorReporter.toMonitorLog,
                                errorReporter.toIpcLog, errorReporter.deferredFileOn};
    errorReporter.toErrorLog = false;
    errorReporter.toMail = false;
    errorReporter.toMonitorLog = false;
    errorReporter.toIpcLog = false;
    errorReporter.deferredFileOn = false;
}

void releaseFileChannels() {
    if (!heldChannels) return;
    errorReporter.toErrorLog = heldChannels->errorLog;
    errorReporter.toMail = heldChannels->mail;
    errorReporter.toMonitorLog = heldChannels->monitorLog;
    errorReporter.toIpcLog = heldChannels->ipcLog;
    errorReporter.deferredFileOn = heldChannels->deferredFile;
    heldChannels.reset();
}

// The folder of the security log that the security options name, for a
// run that stays root: they are read only when they are root's alone, in
// folders of root's alone. Options anyone else may change could name any
// file for root to write its security log in: the run is refused then, with
// the reason (empty when it may go on).
std::string addSecurityLogFolder(std::vector<std::string>& folders) {
    const OpenedFile file = fileOpen(brenvik::bv_security_options::kDefaultFile, FileUse::ReadAdministrators);
    if (!file) {
        // No options file: the security log is the default one.
        if (file.fault.error == ENOENT)
            addFolderOf(brenvik::bv_security_options(std::string()).getLogFileName(), folders);
        if (file.fault.refusal.empty()) return "";
        return std::string(brenvik::bv_security_options::kDefaultFile) +
               " names the file root would write its security log in. " + file.fault.refusal;
    }
    fileClose(file.fd);
    const brenvik::bv_security_options options;
    addFolderOf(options.getLogFileName(), folders);
    return "";
}

}  // namespace

bool settleRunIdentityOrEnd(brenvik::bv_configfile& config) {
    if (brenvik::effectiveUser() == 0 && !config.isValid()) {
        // Nothing the run would use is known, and nothing in the
        // installation can be trusted to be root's alone: the reason goes to
        // standard error and the page, and nothing is opened, logged or
        // mailed.
        holdFileChannels();
        std::fflush(stdout);
        std::fprintf(stderr, "%s: There is an error in a configuration file: %s\n", program_invocation_short_name,
                     config.getLastErrorString().c_str());
        return false;
    }
    const brenvik::bv_options& options = *config.getOptions();
    // The folders the run writes in, as configured.
    std::vector<std::string> written;
    for (const std::string& file : {options.getErrorLogFile(), options.getMonitorLogFile(),
                                    options.getTarvexControlFile(), options.getTarvexJobIdFile(),
                                    options.seqFetchJobIdFile()})
        addFolderOf(file, written);
    // And those it reads from: sessions, every section's taxonomy files,
    // every database's files.
    std::vector<std::string> read = {"../sessions"};
    for (int n = 0; n < brenvik::bv_configfile::kTaxonomySlots; ++n) {
        const brenvik::bv_taxonomyoptions* section = config.taxonomySection(n);
        if (section == nullptr) continue;
        // A section's files are named within ../taxonomy.
        const auto add = [&read](const std::string& name) {
            addFolderOf(!name.empty() && name[0] == '/' ? name : "../taxonomy/" + name, read);
        };
        for (int i = 0; i < section->getNumberOfNodesFiles(); ++i) add(section->getNodesFile(i).name);
        for (int i = 0; i < section->getNumberOfGencodeFiles(); ++i) add(section->getGencodeFile(i).name);
        for (int i = 0; i < section->getNumberOfSpeciesFiles(); ++i) add(section->getSpeciesFile(i).name);
        for (int i = 0; i < section->getNumberOfStrStrFiles(); ++i) add(section->getStrStrFile(i).name);
    }
    const brenvik::bv_databaseoptions& databases = *config.getDatabases();
    for (int i = 0; i < databases.getNumberOfDatabases(); ++i) {
        const brenvik::bv_databaseentry* entry = databases.getDatabase(i);
        if (entry != nullptr && entry->isActive()) addFolderOf(entry->path, read);
    }
    const brenvik::IdentitySetting setting = identitySetting(config);
    // Only where a run as root has no identity to work as do the folders it
    // reads decide: those the control file names too (whose own folder is
    // then root's alone, or the run is refused anyway).
    std::string refusal;
    const std::optional<brenvik::WebIdentity> web = brenvik::installationIdentity(setting.group);
    if (brenvik::effectiveUser() == 0 && !web) {
        addControlFileFolders(options.getTarvexControlFile(), read);
        refusal = addSecurityLogFolder(written);
        if (!refusal.empty())
            refusal = "refused to run as root: " + refusal + "; or set NTIUserGroup to the web server's group";
    }
    if (refusal.empty()) refusal = brenvik::settleRunIdentity(setting, web, written, read);
    if (refusal.empty()) {
        releaseFileChannels();
        return true;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, refusal.c_str());
    std::exit(77);
}

int runFrontEnd(int argc, char** argv, const ProgramRoads& roads) {
    ignoreBrokenPipe();
    bufferStandardOutput();
    brenvik::setModuleReportJob(roads.toolId);
    // One walk from "/" per folder for the run, however many files it opens
    // there, and one reading of the security options.
    brenvik::rememberWalkedFolders(true);
    brenvik::bv_security_options::rememberLoads(true);
    if (brenvik::effectiveUser() == 0) holdFileChannels();
    const RunMode mode = chooseRunMode(argc, roads.programName);
    if (mode == RunMode::CommandLine) return roads.commandLine(false, argc, argv);
    // A web client's reply names the server's files as their paths were
    // built; the logs keep them whole.
    struct AnsweringWebClient {
        AnsweringWebClient() { setAnsweringWebClient(true); }
        ~AnsweringWebClient() { setAnsweringWebClient(false); }
    } answering;
    return mode == RunMode::Get ? roads.commandLine(true, argc, argv) : roads.post();
}

size_t decodeQueryPiece(char* piece, size_t length) {
    size_t out = 0;
    for (size_t in = 0; in < length;) {
        if (piece[in] == '%' && length - in > 2) {
            int high = hexValue(static_cast<unsigned char>(piece[in + 1]));
            int low = hexValue(static_cast<unsigned char>(piece[in + 2]));
            piece[out++] = static_cast<char>(static_cast<unsigned char>((high * 16 + low) & 0xFF));
            in += 3;
        } else {
            piece[out++] = piece[in++];
        }
    }
    piece[out] = '\0';
    return out;
}

int cmdline_request::buildArguments(const char* ownName, bool cgi, int* count, const char** args, int argc,
                                    const char* const* argv) {
    decodedLengths_.clear();
    if (!cgi) {
        if (argc < 0 || argc > kMaxArguments) return 0;
        for (int i = 0; i < argc; ++i) args[i] = argv[i];
        *count = argc;
        return argc;
    }

    const char* query = getEnv("QUERY_STRING");
    if (!query) query = "";
    size_t total = std::strlen(query);
    queryCopy_ = std::make_unique<char[]>(total + 1);
    std::memcpy(queryCopy_.get(), query, total + 1);

    args[0] = ownName;
    *count = 1;
    decodedLengths_.assign(1, std::strlen(ownName));
    char* rest = queryCopy_.get();
    char* end = rest + total;
    // The separators are found before decoding, so %2B stays a '+' inside
    // an argument. A query string of more pieces than the vector holds stops
    // at its last entry; the front ends then answer with their usage text.
    while (*count < kMaxArguments) {
        char* space = std::strstr(rest, "%20");
        char* plus = std::strchr(rest, '+');
        char* separator = nullptr;
        size_t skip = 0;
        if (space && (!plus || space < plus)) {
            separator = space;
            skip = 3;
        } else if (plus) {
            separator = plus;
            skip = 1;
        }
        char* pieceEnd = separator ? separator : end;
        *pieceEnd = '\0';
        decodedLengths_.resize(static_cast<size_t>(*count) + 1);
        decodedLengths_[static_cast<size_t>(*count)] = decodeQueryPiece(rest, static_cast<size_t>(pieceEnd - rest));
        args[(*count)++] = rest;
        if (!separator) break;
        rest = pieceEnd + skip;
    }
    return *count;
}

std::string cmdline_request::wholeArgument(const char* const* args, int index) const {
    const char* text = args[index];
    if (index >= 0 && static_cast<size_t>(index) < decodedLengths_.size()) return std::string(text, decodedLengths_[static_cast<size_t>(index)]);
    return text ? text : "";
}
