#pragma once
// The program's side of the module boundary (common/module_abi.h): its error
// objects and its strings as the C callbacks a module calls. Each callback
// catches everything on the program's side and answers with a code, so that
// nothing thrown by the program's runtime reaches a module's.
#include <new>
#include <string>

#include "common/module_abi.h"

namespace brenvik {

class bv_errs;

// errs (may be null: then nothing is recorded and it stays valid) as a
// module's recorder of numbered messages; the messages go where and as they
// would if the program recorded them itself. The table refers to errs, not
// to this object, so a module may keep a copy while errs lives.
tarvex_messages messagesFor(bv_errs* errs);

// A text as handed to a module: valid while text is unchanged.
inline tarvex_text textOf(const std::string& text) { return tarvex_text{text.data(), text.size()}; }

// Appends a module's text to target (anything with append(data, size)):
// memory that runs out is TARVEX_NO_MEMORY, any other failure
// TARVEX_FAILED.
template <class Target>
int appendTo(void* context, const char* data, std::size_t size) noexcept {
    try {
        static_cast<Target*>(context)->append(data, size);
        return TARVEX_OK;
    } catch (const std::bad_alloc&) {
        return TARVEX_NO_MEMORY;
    } catch (...) {
        return TARVEX_FAILED;
    }
}

template <class Target>
tarvex_output outputTo(Target& target) {
    return tarvex_output{&appendTo<Target>, &target};
}

}  // namespace brenvik
