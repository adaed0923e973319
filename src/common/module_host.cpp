/*
 * Exposes a bv_errs as the C message table a module calls. record picks the form. Printf messages
 * go through recordFormat, which unpacks the module's tagged arguments into typed ones. For system
 * messages the thread's last error is set first. Log messages go through recordLog, which takes
 * three fixed shapes. Every callback turns anything thrown into a result code, and a null context
 * records nothing and reads as valid.
 */
#include "common/module_host.h"

#include <cstdint>
#include <string>

#include "common/bv_errs.h"
#include "pal/last_error.h"

namespace brenvik {

namespace {

// A null data gives an empty string whatever size says, so a null pointer is never read.
std::string textOfArg(const tarvex_message_arg& arg) {
    return arg.text.data != nullptr ? std::string(arg.text.data, arg.text.size) : std::string();
}

// A printf message with the arguments as the module gave them, each passed
// as the type it had there (int, unsigned, text), so that the message's
// check of its arguments sees what the module's code would have passed.
template <class... Done>
int recordFormat(bv_errs& errs, bool withSystemText, int number, const tarvex_message_arg* args, std::size_t count,
                 const Done&... done) {
    // Stops the recursion at three collected arguments, which bounds how many instantiations the
    // template makes. For example, four arguments leave count at 1 once three are collected, and
    // the call ends in TARVEX_BAD_SHAPE.
    if constexpr (sizeof...(Done) < 3) {
        if (count > 0) {
            switch (args->kind) {
            case TARVEX_ARG_INT:
                return recordFormat(errs, withSystemText, number, args + 1, count - 1, done...,
                                    static_cast<int>(args->number));
            case TARVEX_ARG_UNSIGNED:
                return recordFormat(errs, withSystemText, number, args + 1, count - 1, done...,
                                    static_cast<unsigned>(args->number));
            case TARVEX_ARG_TEXT:
                return recordFormat(errs, withSystemText, number, args + 1, count - 1, done..., textOfArg(*args));
            default:
                return TARVEX_BAD_SHAPE;
            }
        }
    }
    // Arguments the recursion could not take make the whole message fail, and nothing is recorded
    // for it.
    if (count > 0) return TARVEX_BAD_SHAPE;
    if (withSystemText)
        errs.setSystemError(number, done...);
    else
        errs.setError(number, done...);
    return TARVEX_OK;
}

bool isText(const tarvex_message_arg& arg) { return arg.kind == TARVEX_ARG_TEXT; }

// The log messages' three shapes.
int recordLog(bv_errs& errs, int number, const tarvex_message_arg* args, std::size_t count) {
    // Any other count or order of kinds, such as a single unsigned argument, is TARVEX_BAD_SHAPE.
    if (count == 1 && isText(args[0])) {
        errs.logFormatted(number, std::string(), -1, textOfArg(args[0]));
    } else if (count == 2 && args[0].kind == TARVEX_ARG_UNSIGNED && isText(args[1])) {
        errs.logFormatted(number, std::string(), -1, static_cast<unsigned>(args[0].number), textOfArg(args[1]));
    } else if (count == 3 && isText(args[0]) && isText(args[1]) && isText(args[2])) {
        errs.logFormatted(number, std::string(), -1, textOfArg(args[0]), textOfArg(args[1]), textOfArg(args[2]));
    } else {
        return TARVEX_BAD_SHAPE;
    }
    return TARVEX_OK;
}

int record(void* context, int form, int number, uint32_t systemError, const tarvex_message_arg* args,
           std::size_t count) noexcept {
    auto* errs = static_cast<bv_errs*>(context);
    if (errs == nullptr) return TARVEX_OK;
    // Checked before any argument is read, so a bad pointer from a module is never dereferenced.
    if (count > 0 && args == nullptr) return TARVEX_BAD_SHAPE;
    try {
        switch (form) {
        case TARVEX_MESSAGE_FORMAT:
            return recordFormat(*errs, false, number, args, count);
        case TARVEX_MESSAGE_SYSTEM:
            // The thread's last error is the code, as after the failed call.
            NARROW_CHAR_PAL::setLastError(systemError);
            // setLastError comes first because setSystemError takes its text from the thread's
            // last error.
            return recordFormat(*errs, true, number, args, count);
        case TARVEX_MESSAGE_LOG:
            return recordLog(*errs, number, args, count);
        default:
            return TARVEX_BAD_SHAPE;
        }
    } catch (const std::bad_alloc&) {
        return TARVEX_NO_MEMORY;
    } catch (...) {
        return TARVEX_FAILED;
    }
}

int clear(void* context) noexcept {
    try {
        // A null context is a success, in line with record and isValid.
        if (context != nullptr) static_cast<bv_errs*>(context)->clearAllErrors();
        return TARVEX_OK;
    } catch (...) {
        return TARVEX_FAILED;
    }
}

int isValid(void* context) noexcept {
    try {
        // A throw reads as "not valid" (0), because no failure code can be returned here.
        return context == nullptr || static_cast<bv_errs*>(context)->isValid() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

// Only the errs pointer goes into the table, so the table stays usable while errs lives.
tarvex_messages messagesFor(bv_errs* errs) { return tarvex_messages{errs, &record, &clear, &isValid}; }

}  // namespace brenvik
