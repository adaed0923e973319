#pragma once
// A module's side of the program's error objects (common/module_abi.h): the
// numbered messages a module's code records, handed to the program's
// recorder as C arguments. Header only, so that a module carries it without
// binding anything of the program's. What the recorder answers is not
// reported back: a message that could not be recorded is lost, as it would
// be in the program.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/module_abi.h"

namespace brenvik {

class ModuleMessages {
public:
    // No recorder (null): nothing is recorded and the owner counts as valid.
    ModuleMessages() = default;
    explicit ModuleMessages(const tarvex_messages* sink) {
        if (sink != nullptr && sink->record != nullptr) sink_ = *sink;
    }

    bool present() const { return sink_.record != nullptr; }
    // Whether another recorder is this one (the same context and functions).
    bool sameAs(const ModuleMessages& other) const {
        return sink_.context == other.sink_.context && sink_.record == other.sink_.record;
    }

    // Numbers (int, unsigned) and texts (const char*, std::string).
    template <typename... A>
    void setError(int number, const A&... args) const {
        send(TARVEX_MESSAGE_FORMAT, number, 0, args...);
    }
    // setError with ". " and the text of the system's code appended.
    template <typename... A>
    void setSystemError(int number, uint32_t code, const A&... args) const {
        send(TARVEX_MESSAGE_SYSTEM, number, code, args...);
    }
    // A log message with its positional arguments.
    template <typename... A>
    void logFormatted(int number, const A&... args) const {
        send(TARVEX_MESSAGE_LOG, number, 0, args...);
    }
    void clearAllErrors() const {
        if (sink_.clear != nullptr) (void)sink_.clear(sink_.context);
    }
    bool isValid() const { return sink_.is_valid == nullptr || sink_.is_valid(sink_.context) != 0; }

private:
    static tarvex_message_arg arg(const std::string& text) {
        return tarvex_message_arg{TARVEX_ARG_TEXT, 0, tarvex_text{text.data(), text.size()}};
    }
    static tarvex_message_arg arg(const char* text) {
        const std::string_view view = text != nullptr ? text : "(null)";
        return tarvex_message_arg{TARVEX_ARG_TEXT, 0, tarvex_text{view.data(), view.size()}};
    }
    template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
    static tarvex_message_arg arg(T number) {
        static_assert(sizeof(T) <= 4, "message numbers are int or unsigned");
        return tarvex_message_arg{std::is_signed_v<T> ? TARVEX_ARG_INT : TARVEX_ARG_UNSIGNED,
                                  static_cast<int64_t>(number), tarvex_text{nullptr, 0}};
    }

    template <typename... A>
    void send(int form, int number, uint32_t code, const A&... args) const {
        if (!present()) return;
        if constexpr (sizeof...(A) == 0) {
            (void)sink_.record(sink_.context, form, number, code, nullptr, 0);
        } else {
            const tarvex_message_arg list[] = {arg(args)...};
            (void)sink_.record(sink_.context, form, number, code, list, sizeof...(A));
        }
    }

    tarvex_messages sink_{nullptr, nullptr, nullptr, nullptr};
};

}  // namespace brenvik
