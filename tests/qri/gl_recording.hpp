#pragma once
// A GL entry-point table that records the name of every call and does
// nothing else (results are zero), so the GL backend's caches can be watched
// without a GPU. Individual entries are replaced where a test needs a
// result or the arguments.

#include "qri/gl/gl_state.hpp"

#include <string>
#include <vector>

namespace qri_test {

struct Gl_Call {
    std::string name;
    std::vector<uint64_t> args;  // integral arguments, as far as recorded
};

inline std::vector<Gl_Call>& gl_calls() {
    static std::vector<Gl_Call> calls;
    return calls;
}

namespace detail {

template <class T>
uint64_t as_word(T v) {
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return static_cast<uint64_t>(v);
    else
        return 0;
}

template <size_t I, class F>
struct Stub;
template <size_t I, class R, class... A>
struct Stub<I, R (*)(A...)> {
    static inline const char* name = nullptr;
    static R call(A... args) {
        gl_calls().push_back({name, {as_word(args)...}});
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

}  // namespace detail

// The table with every entry recording.
inline qri::GL_Functions recording_gl() {
    qri::GL_Functions gl;
    size_t index = 0;
    (void)index;
#define QRI_TEST_STUB(fn, stem)                                                     \
    {                                                                               \
        using Stub = detail::Stub<__COUNTER__, PFN##stem##PROC>;                    \
        Stub::name = #fn;                                                           \
        gl.fn = &Stub::call;                                                        \
    }
    QRI_GL_REQUIRED(QRI_TEST_STUB)
    QRI_GL_DEBUG(QRI_TEST_STUB)
    QRI_GL_OPTIONAL(QRI_TEST_STUB)
#undef QRI_TEST_STUB
    return gl;
}

// Entry points by name from the recording table (for start-up through a
// platform of our own).
inline void* recording_proc(const char* name) {
    static const qri::GL_Functions gl = recording_gl();
#define QRI_TEST_FIND(fn, stem) \
    if (std::string_view(name) == #fn) return reinterpret_cast<void*>(gl.fn);
    QRI_GL_REQUIRED(QRI_TEST_FIND)
    QRI_GL_DEBUG(QRI_TEST_FIND)
    QRI_GL_OPTIONAL(QRI_TEST_FIND)
#undef QRI_TEST_FIND
    return nullptr;
}

// The calls named `name` since the last clear.
inline size_t count_calls(std::string_view name) {
    size_t n = 0;
    for (const Gl_Call& c : gl_calls()) n += c.name == name;
    return n;
}

}  // namespace qri_test
