#pragma once
// The bridge's logger adapter: formats a message with the C
// formatter and hands it, with its level and source location, to the
// application's FBX_Logger_Interface. The bridge has no log of its own.

#include "qam/fbx/containers.hpp"

#include <cstdio>
#include <tuple>

namespace fbx {

// Where a message comes from: the bridge's "src/context.cpp", the name of
// the procedure that logs, the line of the logging statement.
#define FBX_HERE(procedure) (::FBX_Location{"src/context.cpp", procedure, __LINE__})

// What `Logger::error` returns: converts to 0, false and null alike, so a
// failing procedure logs and returns in one statement.
struct Failure {
    constexpr operator bool() const { return false; }
    template <class T>
    constexpr operator T*() const {
        return nullptr;
    }
};

namespace detail {

// A text argument copied into a NUL-terminated buffer; `ok` false when the
// copy could not be made.
struct Text_Arg {
    Vector<char> bytes;
    bool ok() const { return bytes.size() > 0; }
    const char* pass() const { return bytes.data(); }
};

template <class T>
auto convert(const T& value) {
    if constexpr (std::is_same_v<T, String>) {
        return Text_Arg{value.null_terminated()};
    } else if constexpr (std::is_same_v<T, Short_String>) {
        String s;
        s.assign(value.data(), value.size());
        return Text_Arg{s.null_terminated()};
    } else if constexpr (requires { value.C_Str(); }) {
        return static_cast<const char*>(value.C_Str());  // an assimp string: its own buffer
    } else if constexpr (std::is_same_v<T, float>) {
        return double(value);
    } else if constexpr (std::is_array_v<T> || std::is_pointer_v<T>) {
        return static_cast<const char*>(value);
    } else {
        static_assert(std::is_integral_v<T> || std::is_same_v<T, double>, "a C formatter argument");
        return value;
    }
}
template <class T>
bool ok_of(const T& c) {
    if constexpr (std::is_same_v<T, Text_Arg>) return c.ok();
    return true;
}
template <class T>
auto pass_of(const T& c) {
    if constexpr (std::is_same_v<T, Text_Arg>) {
        return c.pass();
    } else {
        return c;
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <class... P>
Optional<String> format_c(const char* format, P... p) {
    Optional<String> result;
    const int n = std::snprintf(nullptr, 0, format, p...);
    if (n < 0) return result;
    String s;
    // The capacity of the growth rule that holds the text and its NUL.
    if (!s.m_data.reserve(uint64_t(n) + 1)) return result;
    std::memset(s.m_data.m_data, 0, size_t(n) + 1);
    std::snprintf(s.m_data.m_data, size_t(n) + 1, format, p...);
    s.m_data.m_size = uint64_t(n);
    result.set(std::move(s));
    return result;
}
#pragma GCC diagnostic pop

}  // namespace detail

class Logger {
public:
    const FBX_Logger_Interface* m_interface = nullptr;
    void* m_context = nullptr;

    Logger() = default;
    Logger(const FBX_Logger_Interface* interface, void* context) : m_interface(interface), m_context(context) {}

    // The formatted bytes (no NUL counted); empty when formatting failed or
    // memory ran out. Arguments: bridge strings, assimp strings, C strings,
    // i32, u32, u64 and floats (widened).
    template <class... A>
    static Optional<String> format(const char* format, const A&... args) {
        auto converted = std::make_tuple(detail::convert(args)...);
        const bool ok = std::apply([](const auto&... c) { return (detail::ok_of(c) && ...); }, converted);
        if (!ok) return {};
        return std::apply([&](const auto&... c) { return detail::format_c(format, detail::pass_of(c)...); },
                          converted);
    }

    template <class... A>
    void info(const FBX_Location& where, const char* format, const A&... args) {
        log(FBX_LOG_INFO, where, format, args...);
    }
    template <class... A>
    void warning(const FBX_Location& where, const char* format, const A&... args) {
        log(FBX_LOG_WARNING, where, format, args...);
    }
    // Content a read that succeeds leaves out (FBX_LOG_LEFT_OUT).
    template <class... A>
    void left_out(const FBX_Location& where, const char* format, const A&... args) {
        log(FBX_LOG_LEFT_OUT, where, format, args...);
    }
    template <class... A>
    Failure error(const FBX_Location& where, const char* format, const A&... args) {
        log(FBX_LOG_ERROR, where, format, args...);
        return {};
    }

    // A message without arguments is not formatted: the literal goes
    // straight to the interface ("Out of memory" needs no allocation).
    void write(int32_t level, const FBX_Location& where, const char* text, uint64_t length) const {
        if (m_interface && m_interface->write)
            m_interface->write(m_context, level, &where, FBX_String{const_cast<char*>(text), int64_t(length)});
    }

private:
    template <class... A>
    void log(int32_t level, const FBX_Location& where, const char* format, const A&... args) {
        if constexpr (sizeof...(A) == 0) {
            write(level, where, format, std::strlen(format));
        } else {
            Optional<String> text = Logger::format(format, args...);
            // A failed or empty formatting drops the message.
            if (text.has_value() && text->size() > 0) write(level, where, text->data(), text->size());
        }
    }
};

}  // namespace fbx
