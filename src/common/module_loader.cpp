#include "common/module_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/file_utils.h"
#include "common/safe_folders.h"
#include "common/system_calls.h"
#include "pal/system_text.h"

namespace brenvik {

namespace {

struct LoadedModule {
    const void* functions = nullptr;
    bool failed = true;
};

// Never destroyed: a report from inside exit() may still ask for a module.
std::map<std::string, LoadedModule>& loadedModules() {
    static auto* modules = new std::map<std::string, LoadedModule>;
    return *modules;
}

std::string errnoText() { return getSystemErrorText(static_cast<uint32_t>(errno)); }

bool readAt(int fd, void* buffer, std::size_t size, uint64_t offset) {
    return fileReadAt(fd, buffer, size, offset) == static_cast<long>(size);
}

// The loader maps every extent that the ELF headers name; an extent past the
// end of a file cut short (a copy over the module while requests start)
// would be a SIGBUS at the first touch. Every extent is checked in a form
// that cannot overflow.
std::optional<std::string> elfFault(int fd, uint64_t fileSize) {
    Elf64_Ehdr header;
    if (fileSize < sizeof header || !readAt(fd, &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return std::string("not an ELF shared object");
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_type != ET_DYN ||
        header.e_phentsize != sizeof(Elf64_Phdr))
        return std::string("not a 64-bit ELF shared object");
    auto fits = [fileSize](uint64_t offset, uint64_t length) {
        return offset <= fileSize && length <= fileSize - offset;
    };
    const std::string cut = "cut short (" + std::to_string(fileSize) + " bytes, less than its ELF headers describe)";
    if (!fits(header.e_phoff, uint64_t{header.e_phnum} * sizeof(Elf64_Phdr))) return cut;
    if (header.e_shnum != 0 && !fits(header.e_shoff, uint64_t{header.e_shnum} * header.e_shentsize)) return cut;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        if (!readAt(fd, &segment, sizeof segment, header.e_phoff + uint64_t{i} * sizeof segment)) return cut;
        if (!fits(segment.p_offset, segment.p_filesz)) return cut;
    }
    return std::nullopt;
}

// The build identity that the module's file carries in its note
// (common/build_identity.h), read through the descriptor before the loader
// maps it: a module of another build (another interface, a sanitizer
// runtime that must come first) would otherwise run its constructors, and
// those of the libraries it needs, before it could be refused. The headers
// were checked to lie within the file (elfFault).
std::optional<std::string> identityFault(int fd) {
    Elf64_Ehdr header;
    if (!readAt(fd, &header, sizeof header, 0)) return std::string("not an ELF shared object");
    std::string found;
    for (unsigned i = 0; i < header.e_phnum && found.empty(); ++i) {
        Elf64_Phdr segment;
        if (!readAt(fd, &segment, sizeof segment, header.e_phoff + uint64_t{i} * sizeof segment)) break;
        // Ours is a few dozen bytes; notes of other kinds are not read.
        if (segment.p_type != PT_NOTE || segment.p_filesz > 4096) continue;
        std::vector<char> notes(segment.p_filesz);
        if (!readAt(fd, notes.data(), notes.size(), segment.p_offset)) break;
        const uint64_t align = segment.p_align == 8 ? 8 : 4;
        auto padded = [align](uint64_t n) { return (n + align - 1) / align * align; };
        for (uint64_t at = 0; at <= notes.size() && notes.size() - at >= sizeof(Elf64_Nhdr);) {
            Elf64_Nhdr note;
            std::memcpy(&note, notes.data() + at, sizeof note);
            const uint64_t name = at + sizeof note;
            const uint64_t desc = name + padded(note.n_namesz);
            if (note.n_namesz > notes.size() || note.n_descsz > notes.size() || desc > notes.size() ||
                note.n_descsz > notes.size() - desc)
                break;
            if (note.n_type == TARVEX_IDENTITY_NOTE_TYPE && note.n_namesz == sizeof TARVEX_IDENTITY_NOTE_NAME &&
                std::memcmp(notes.data() + name, TARVEX_IDENTITY_NOTE_NAME, sizeof TARVEX_IDENTITY_NOTE_NAME) == 0) {
                found.assign(notes.data() + desc, note.n_descsz);
                found.resize(std::strlen(found.c_str()));
                if (found.empty()) found = "empty";
                break;
            }
            at = desc + padded(note.n_descsz);
        }
    }
    if (found == kBuildIdentity) return std::nullopt;
    return "a module of another build (" + (found.empty() ? std::string("none") : found) +
           "), the program is of build " + kBuildIdentity;
}

// The running program's folder with its trailing "/" and the owner of the
// program file; false when the kernel does not tell.
bool programFolder(std::string& folder, uid_t& owner) {
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    struct stat st;
    if (length <= 0 || systemCalls().stat("/proc/self/exe", &st) != 0) return false;
    const std::string text(path, static_cast<std::size_t>(length));
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos) return false;
    folder = text.substr(0, slash + 1);
    owner = st.st_uid;
    return true;
}

// Opens and checks the module; the reason it cannot be used otherwise.
// restorable tells a fault that a copy of the installed modules mends.
std::optional<std::string> openModule(const std::string& folderPath, const char* fileName, uid_t programOwner,
                                      const char* kind, uint32_t version, LoadedModule& module, bool& restorable) {
    restorable = false;
    Descriptor folder(-1);
    std::string resolved;
    if (auto fault = openSafeFolder(folderPath, programOwner, folder, resolved)) {
        // A folder that is not there is put back with the modules; one that
        // others may change names its own command.
        if (*fault == getSystemErrorText(ENOENT)) restorable = true;
        return fault;
    }
    struct stat st;
    // No link as the module itself; the checks below and dlopen() all go
    // through this one descriptor, so nothing can be swapped in between.
    Descriptor file(systemCalls().openat(folder.fd, fileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
    if (file.fd < 0 || systemCalls().fstat(file.fd, &st) != 0) {
        restorable = errno == ENOENT;
        return errnoText();
    }
    if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
    if (auto fault = ownershipFault(st, programOwner, "the file", resolved + "/" + fileName)) return fault;
    // From here on the module itself is wrong: another copy mends it.
    restorable = true;
    if (auto fault = elfFault(file.fd, static_cast<uint64_t>(st.st_size))) return fault;
    if (auto fault = identityFault(file.fd)) return fault;

    // By this process's ID rather than "self": the name stays valid for a
    // debugger or symbolizer that reads the loaded object's file.
    const std::string byDescriptor = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(file.fd);
    ::dlerror();
    void* handle = ::dlopen(byDescriptor.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = ::dlerror();
        std::string reason = text != nullptr ? text : "cannot be loaded";
        // dlerror() starts with the descriptor's name, which says nothing.
        if (reason.compare(0, byDescriptor.size() + 2, byDescriptor + ": ") == 0)
            reason.erase(0, byDescriptor.size() + 2);
        return reason;
    }
    // The loaded object keeps its descriptor's name; the descriptor stays
    // open for as long as the module is loaded (for good).
    file.fd = -1;
    auto entry = reinterpret_cast<ModuleEntryPoint>(::dlsym(handle, kModuleEntryPoint));
    const ModuleDeclaration* declaration = entry ? entry() : nullptr;
    if (declaration == nullptr) return std::string("no module declaration (") + kModuleEntryPoint + ")";
    if (declaration->kind == nullptr || std::strcmp(declaration->kind, kind) != 0)
        return std::string("a module of kind ") + (declaration->kind ? declaration->kind : "") +
               ", the program needs kind " + kind;
    // The identity covers the tables' headers; the version says it again in
    // the module's own words.
    if (declaration->version != version)
        return "a module of " + std::string(kind) + " table version " + std::to_string(declaration->version) +
               ", the program needs version " + std::to_string(version);
    if (declaration->functions == nullptr) return std::string("no function table");
    module.functions = declaration->functions;
    module.failed = false;
    return std::nullopt;
}

}  // namespace

const void* openModuleFunctions(const char* fileName, const char* kind, uint32_t version,
                                std::optional<ModuleFault>& fault) {
    fault.reset();
    auto& modules = loadedModules();
    auto it = modules.find(fileName);
    if (it != modules.end()) return it->second.failed ? nullptr : it->second.functions;
    // Recorded as failed before the caller reports the fault, which may end
    // the process or come back here through a report of its own.
    it = modules.emplace(fileName, LoadedModule{}).first;
    std::string folder;
    uid_t owner = 0;
    std::string path = fileName;
    std::optional<std::string> reason = "the program's own folder is unknown";
    bool restorable = false;
    if (programFolder(folder, owner)) {
        path = folder + "../lib/tarvex/" + fileName;
        reason = openModule(folder + "../lib/tarvex", fileName, owner, kind, version, it->second, restorable);
    }
    if (reason) {
        // Plain requests need no module, so this shows late: say how to
        // put the modules back.
        if (restorable)
            *reason += "; the modules come with the programs: reinstall the package "
                       "(apt-get install --reinstall tarvex-lookup) or put back the lib/tarvex of the build that made them";
        fault = ModuleFault{path, *reason};
        return nullptr;
    }
    return it->second.functions;
}

}  // namespace brenvik
