#pragma once
// The directive language of shader files: "#pragma QVZ" lines that name a
// file, open shader sections, import modules and declare uniforms, storage
// buffers, stage inputs and outputs, configurations and their switches.
// This header holds the value types the directives produce, the directive
// table, the recognition of a directive line, the checks shared by the
// module and technique readers and the parsers of the kind words. Every
// error is logged once as "file:line:column: message".

#include "qri/command.hpp"
#include "qri/shaders/file.hpp"
#include "qri/texture.hpp"

#include <fmt/format.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qri {

enum class Shader_Kind : uint8_t { NONE = 0, VERTEX = 1, FRAGMENT = 2, COMPUTE = 3 };
std::string_view shader_kind_display_name(Shader_Kind kind);  // "(none)", "vertex", ...
std::string_view shader_kind_name(Shader_Kind kind);          // "NONE", "VERTEX", ...

// Value_Kind lives with the command stream (uniform values need its sizes).
struct Value_Kind_Row {
    std::string_view directive_name;
    std::string_view glsl_name;
    uint8_t flags;  // carried as data; sizes come from value_kind_bits
};
const Value_Kind_Row& value_kind_row(Value_Kind kind);
inline bool value_kind_is_sampler(Value_Kind k) { return k <= Value_Kind::SAMPLERCM; }
inline bool value_kind_is_image(Value_Kind k) { return k >= Value_Kind::IMAGE1D && k <= Value_Kind::IMAGECM; }
inline bool value_kind_is_matrix(Value_Kind k) { return k >= Value_Kind::MAT2X2 && k <= Value_Kind::MAT4X3; }
std::optional<Value_Kind> uniform_kind_from_string(std::string_view text);

std::string_view texture_format_name(Texture_Format format);
std::optional<Texture_Format> texture_format_from_string(std::string_view text);

enum Value_Access_Flag : uint8_t { ACCESS_READ = 1, ACCESS_WRITE = 2 };
enum Value_Memory_Flag : uint8_t { MEMORY_VOLATILE = 1, MEMORY_RESTRICT = 2 };
struct Value_Access {
    uint8_t access = 0;  // Value_Access_Flag bits
    uint8_t memory = 0;  // Value_Memory_Flag bits
    bool operator==(const Value_Access&) const = default;
};

struct Value_Properties {
    Value_Kind kind = Value_Kind::INT;
    std::optional<Texture_Format> format;  // samplers and images
    std::optional<Value_Access> access;    // images
    bool nopack = false;
    bool operator==(const Value_Properties&) const = default;
};

enum class Storage_Buffer_Kind : uint8_t {
    IVEC2, IVEC3, IVEC4, UVEC2, UVEC3, UVEC4, VEC2, VEC3, VEC4, INT, UINT, FLOAT, MAT4,
    COMPUTE_INDIRECT, DRAW_INDIRECT,
};
std::string_view storage_buffer_glsl_name(Storage_Buffer_Kind kind);
std::optional<Storage_Buffer_Kind> storage_buffer_kind_from_string(std::string_view text);

struct Storage_Buffer_Definition {
    Storage_Buffer_Kind kind = Storage_Buffer_Kind::INT;
    int64_t extent = 0;  // 0 one element, -1 unsized, N > 0 an array of N
    bool operator==(const Storage_Buffer_Definition&) const = default;
};

enum class Shader_InOut_Kind : uint8_t { INT, UINT, FLOAT, IVEC2, IVEC3, IVEC4, UVEC2, UVEC3, UVEC4, VEC2, VEC3, VEC4 };
std::string_view shader_inout_kind_name(Shader_InOut_Kind kind);
std::optional<Shader_InOut_Kind> shader_inout_kind_from_string(std::string_view text);
enum class Shader_InOut_Interpolant_Kind : uint8_t { FLAT = 0, SMOOTH = 1, NOPERSPECTIVE = 2 };
std::string_view interpolant_name(Shader_InOut_Interpolant_Kind kind);

struct InOut {
    Shader_InOut_Kind kind = Shader_InOut_Kind::INT;
    std::optional<Shader_InOut_Interpolant_Kind> interpolant;
    bool operator==(const InOut&) const = default;
};

enum class Shader_Feature : int64_t {
    SUBGROUP_BASIC = 0, SUBGROUP_VOTE = 1, SUBGROUP_BALLOT = 2, SUBGROUP_ARITHMETIC = 3, SUBGROUP_SHUFFLE = 4,
    MULTIPLE_VIEWPORTS = 5,
};
using Shader_Features = uint64_t;  // bit per Shader_Feature
constexpr Shader_Features feature_bit(Shader_Feature f) { return uint64_t{1} << static_cast<int>(f); }

enum class Technique_Configuration_Kind : int64_t { GENERAL = 0, VARIANT = 1, PERMUTE = 2, SEQUENCE = 3 };

// The reader's position; `column` is never set, so reports carry 0.
struct Preprocessor {
    const File* file = nullptr;
    int64_t line = 0;
    int64_t column = 0;
};

void report_message(const Preprocessor& at, std::string_view message);
// Logs "file:line:column: message" at error level; the result is false, the
// failure value of every check.
template <class... Args>
bool report(const Preprocessor& at, fmt::format_string<Args...> format, Args&&... args) {
    report_message(at, fmt::format(format, std::forward<Args>(args)...));
    return false;
}

// ---- Fixed-capacity tables keyed by name -----------------------------------

using Key_Hash = uint64_t (*)(std::string_view key);
using Key_Equal = bool (*)(std::string_view a, std::string_view b);
uint64_t fnv1a64(std::string_view key);
uint64_t fnv1a32(std::string_view key);
// The keys of uniform and storage-buffer tables carry a two-letter prefix
// ("u_", "b_") that hashing and comparing skip.
uint64_t fnv1a32_after_prefix(std::string_view key);
bool key_equal(std::string_view a, std::string_view b);
bool key_equal_after_prefix(std::string_view a, std::string_view b);

struct Empty {};

// N slots probed linearly from the key's home slot. Insertion does not look
// for an equal key (callers check first); a full table drops the pair.
template <class V, size_t N>
struct Fixed_Map {
    static_assert((N & (N - 1)) == 0);
    std::array<std::string, N> keys{};
    std::array<V, N> values{};
    std::bitset<N> occupied;
    int64_t count = 0;
    Key_Hash hash = fnv1a64;
    Key_Equal equal = key_equal;

    V* insert(std::string key, V value) {
        const size_t home = static_cast<size_t>(hash(key)) & (N - 1);
        for (size_t i = 0; i < N; ++i) {
            const size_t s = (home + i) & (N - 1);
            if (occupied[s]) continue;
            keys[s] = std::move(key);
            values[s] = std::move(value);
            occupied[s] = true;
            ++count;
            return &values[s];
        }
        return nullptr;
    }
    int64_t slot_of(std::string_view key) const {
        const size_t home = static_cast<size_t>(hash(key)) & (N - 1);
        for (size_t i = 0; i < N; ++i) {
            const size_t s = (home + i) & (N - 1);
            if (occupied[s] && equal(keys[s], key)) return static_cast<int64_t>(s);
        }
        return -1;
    }
    V* find(std::string_view key) {
        const int64_t s = count ? slot_of(key) : -1;
        return s < 0 ? nullptr : &values[static_cast<size_t>(s)];
    }
    const V* find(std::string_view key) const { return const_cast<Fixed_Map*>(this)->find(key); }
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // f(key, value) for every pair in slot order.
    template <class F>
    void each(F&& f) {
        for (size_t s = 0; s < N; ++s)
            if (occupied[s]) f(std::string_view(keys[s]), values[s]);
    }
    template <class F>
    void each(F&& f) const {
        for (size_t s = 0; s < N; ++s)
            if (occupied[s]) f(std::string_view(keys[s]), values[s]);
    }
    void clear() {
        for (size_t s = 0; s < N; ++s)
            if (occupied[s]) keys[s] = {}, values[s] = {};
        occupied.reset();
        count = 0;
    }
};

// ---- Directive lines --------------------------------------------------------

enum Directive_Flag : uint8_t {
    DIRECTIVE_PREDICATED = 1 << 0,
    DIRECTIVE_HEADER = 1 << 1,
    DIRECTIVE_MODULE = 1 << 2,
    DIRECTIVE_VERTEX = 1 << 3,
    DIRECTIVE_FRAGMENT = 1 << 4,
    DIRECTIVE_COMPUTE = 1 << 5,
};

enum class Directive_Kind : uint8_t {
    NAME = 0, SHADER = 1, IMPORT = 2, UNIFORM = 3, INITIAL = 4, NOPACK = 5, BUFFER = 6, SPECIALIZE = 7,
    CONFIGURATION = 8, INPUT = 9, OUTPUT = 10, REPEAT = 11, LOCAL_SIZE = 12, FEATURE = 14,
};

struct Directive_Row {
    Directive_Kind kind;
    std::string_view name;
    int64_t arguments;
    uint8_t flags;
};
const Directive_Row* find_directive(std::string_view name);
// The directive flag bit of a section (NONE has none).
uint8_t section_flag(Shader_Kind kind);

enum class Line_Class { SOURCE, DROPPED, DIRECTIVE };

struct Directive_Line {
    std::string_view indent;       // white space before "#pragma"
    std::string_view from_pragma;  // the rest of the line from "#pragma" on
    std::vector<std::string_view> words;  // after "QVZ", up to a "//" word
};

// Sorts one line (carriage return already removed): a source line, a
// foreign "#pragma" that is dropped, or a directive with its words.
Line_Class classify_line(std::string_view line, Directive_Line& out);

// What both readers do with one line: an empty line or a foreign "#pragma"
// is passed over, a source line is checked for banned intrinsics and
// appended to `text` with its newline, and a directive line gets its table
// row (an unknown name is reported). `row` stays null unless the line is a
// directive to carry out; false after a report.
bool read_line(const Preprocessor& at, std::string_view line, std::string& text, Directive_Line& directive,
               const Directive_Row*& row);

// The directive's arguments after the "when" and count checks; `predicate`
// is the words after "when" joined by single spaces.
struct Directive_Arguments {
    std::vector<std::string_view> args;  // without "when" and the predicate
    std::string predicate;
};

// The name check, then the "when" and argument-count checks with `expected`
// arguments (the table's count, or three for a sequence's "specialize").
bool check_arguments(const Preprocessor& at, const Directive_Row& row, std::span<const std::string_view> words,
                     int64_t expected, Directive_Arguments& out);

// The one line the module and technique readers keep for a directive: a
// GLSL comment behind the line's indentation.
void append_directive_comment(std::string& text, const Directive_Line& line);

// Banned GLSL intrinsics; a source line holding one fails the file.
bool check_banned(const Preprocessor& at, std::string_view line);

// Calls f(line) for every line of `text` (carriage return removed) with the
// position's line counter advanced; stops at the first false.
template <class F>
bool for_each_line(std::string_view text, Preprocessor& at, F&& f) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++at.line;
        if (!f(line)) return false;
        start = last ? text.size() : end + 1;
    }
    return true;
}

// ---- Literals and kind words ------------------------------------------------

std::optional<int64_t> parse_integer(std::string_view text);
std::optional<uint64_t> parse_unsigned(std::string_view text);
std::optional<float> parse_float(std::string_view text);
std::optional<bool> parse_bool(std::string_view text);

std::optional<uint8_t> parse_uniform_access(const Preprocessor& at, std::string_view text);
std::optional<Value_Properties> parse_uniform_kind(const Preprocessor& at, std::string_view text);
std::optional<Storage_Buffer_Definition> parse_storage_buffer(const Preprocessor& at, std::string_view text);
std::optional<InOut> parse_inout(const Preprocessor& at, std::string_view text, std::string_view what);

// The most lines one "repeat" directive may write, and the most bytes a
// section's text may reach through repeats.
inline constexpr int64_t REPEAT_MAX = 65536;
inline constexpr int64_t REPEAT_MAX_BYTES = int64_t{16} << 20;

}  // namespace qri
