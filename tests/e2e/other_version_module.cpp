// A module of this build whose XML table is of a version the programs do
// not take (the module loader's end-to-end tests): only the version tells it
// from the real one.
#include "common/module_loader.h"

namespace {

const int kNoTable = 0;
constexpr brenvik::ModuleDeclaration kDeclaration{"xml", 99, &kNoTable};

}  // namespace

extern "C" __attribute__((visibility("default"))) const brenvik::ModuleDeclaration* tarvex_module_declaration() {
    return &kDeclaration;
}
