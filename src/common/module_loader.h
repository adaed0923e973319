#pragma once
// The programs' own optional modules: shared objects built with the programs
// that carry a heavy dependency (the XML parser, the HTTP client), opened on
// the first request that needs one, so that every other request starts
// without loading or binding those libraries.
//
// A module runs with the rights of whoever runs the program (root, on the
// command line), so it is taken only from "<program folder>/../lib/tarvex/"
// (never through the library search path, the working folder or the
// program's own folder), only when the module file is a regular file that is
// not a link, when it and every folder from it up to "/" belong to root or to
// the program file's owner and no one else may write them (a sticky folder
// above the module's own, such as /tmp, may be writable by others when the
// entry looked up in it is root's or the owner's), when its ELF
// headers fit the file (a module cut short would kill the process with
// SIGBUS instead of a report), and only when the file carries this build's
// identity, which is read from it before any of its code runs (the identity
// is derived from every header, so a module that passes it shares the
// programs' declaration and tables); then it must declare the kind and the
// table version asked for. One thread per process.
//
// The programs carry their own copy of the C++ runtime; a module uses the
// shared one its libraries need. So what crosses is plain C
// (common/module_abi.h): no C++ type, exception or virtual call.
#include <cstdint>
#include <optional>
#include <string>

#include "common/build_identity.h"
#include "common/module_abi.h"

namespace brenvik {

// File names of the modules.
inline constexpr const char* kXmlModuleFile = "libtarvex-xml.so";
inline constexpr const char* kHttpModuleFile = "libtarvex-http.so";

// What a module hands over through its one entry point.
using ModuleDeclaration = tarvex_declaration;
using ModuleEntryPoint = tarvex_entry_point;
inline constexpr const char* kModuleEntryPoint = "tarvex_module_declaration";

// The file, kind and version of a module's table (a C struct): specialised
// beside each table.
template <class Table>
struct ModuleTraits;

// The declaration a module of this build makes for its table.
template <class Table>
constexpr ModuleDeclaration declareModule(const Table& functions) {
    return ModuleDeclaration{ModuleTraits<Table>::kKind, ModuleTraits<Table>::kVersion, &functions};
}

// Why a module cannot be used: where it was looked for, and the reason
// (with how to put the modules back where that mends it).
struct ModuleFault {
    std::string path;
    std::string reason;
};

// The function table of module fileName, which must be of kind and of
// version, opening and checking the module on first use and keeping it for
// the process. On failure null, now and on every later call; fault says why
// the first time (and is empty on the later calls). Reports nothing.
const void* openModuleFunctions(const char* fileName, const char* kind, uint32_t version,
                                std::optional<ModuleFault>& fault);

// openModuleFunctions, the failure reported once per module (M00012, fatal:
// it ends a command-line or GET run). It and setModuleReportJob are made in
// module_reports.cpp, above the reporter; the rest of this file is below
// it, above the file layer (the folder rule is common/safe_folders.h).
const void* moduleFunctions(const char* fileName, const char* kind, uint32_t version);

// The same, typed by the table.
template <class Table>
const Table* moduleTable() {
    using Traits = ModuleTraits<Table>;
    return static_cast<const Table*>(moduleFunctions(Traits::kFile, Traits::kKind, Traits::kVersion));
}

// The job number that a module failure is reported with (the tool's ID);
// -1 until a program sets it.
void setModuleReportJob(int job);

}  // namespace brenvik
