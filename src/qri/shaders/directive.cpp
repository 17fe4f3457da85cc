#include "qri/shaders/directive.hpp"

#include "qts/log.hpp"

#include <charconv>

namespace qri {

namespace {

// Indexed by Shader_Kind, like SHADER_NAMES and SECTION_FLAGS: a new kind needs an entry in all
// three, at the same position.
constexpr std::string_view SHADER_DISPLAY_NAMES[] = {"(none)", "vertex", "fragment", "compute"};
constexpr std::string_view SHADER_NAMES[] = {"NONE", "VERTEX", "FRAGMENT", "COMPUTE"};

// The row number is the Value_Kind, both when uniform_kind_from_string searches and when
// value_kind_row indexes, so rows must not be reordered on their own. The two names of a row
// differ only for the CM kinds, as in samplerCM and samplerCube.
constexpr Value_Kind_Row VALUE_KINDS[] = {
    {"sampler1D", "sampler1D", 9},   {"sampler2D", "sampler2D", 9}, {"sampler3D", "sampler3D", 9},
    {"samplerCM", "samplerCube", 9}, {"image1D", "image1D", 9},     {"image2D", "image2D", 9},
    {"image3D", "image3D", 9},       {"imageCM", "imageCube", 9},   {"int", "int", 14},
    {"uint", "uint", 10},            {"float", "float", 14},        {"ivec2", "ivec2", 6},
    {"ivec3", "ivec3", 6},           {"ivec4", "ivec4", 4},         {"uvec2", "uvec2", 2},
    {"uvec3", "uvec3", 2},           {"uvec4", "uvec4", 0},         {"vec2", "vec2", 6},
    {"vec3", "vec3", 6},             {"vec4", "vec4", 4},           {"mat2x2", "mat2x2", 16},
    {"mat3x3", "mat3x3", 16},        {"mat4x4", "mat4x4", 16},      {"mat2x3", "mat2x3", 16},
    {"mat3x2", "mat3x2", 16},        {"mat2x4", "mat2x4", 16},      {"mat4x2", "mat4x2", 16},
    {"mat3x4", "mat3x4", 16},        {"mat4x3", "mat4x3", 16},      {"bool", "bool", 10},
};

constexpr std::string_view TEXTURE_FORMAT_NAMES[] = {
    "rgba_unorm8", "rgba_unorm16", "rgba_u8",   "rgba_u16", "rgba_u32", "rgba_f16",  "rgba_f32", "rg_unorm8",
    "rg_unorm16",  "rg_u8",        "rg_u16",    "rg_u32",   "rg_f16",   "rg_f32",    "r_unorm8", "r_unorm16",
    "r_u8",        "r_u16",        "r_u32",     "r_f16",    "r_f32",    "d24_s8",    "d32f",
};

struct Name_Pair {
    std::string_view directive;
    std::string_view glsl;
};
// Rows are in Storage_Buffer_Kind order. Three kinds are written differently in GLSL: mat4x4
// becomes mat4, compute_indirect becomes uvec4 and draw_indirect becomes uint[5].
constexpr Name_Pair STORAGE_BUFFER_KINDS[] = {
    {"ivec2", "ivec2"}, {"ivec3", "ivec3"}, {"ivec4", "ivec4"}, {"uvec2", "uvec2"},
    {"uvec3", "uvec3"}, {"uvec4", "uvec4"}, {"vec2", "vec2"},   {"vec3", "vec3"},
    {"vec4", "vec4"},   {"int", "int"},     {"uint", "uint"},   {"float", "float"},
    {"mat4x4", "mat4"}, {"compute_indirect", "uvec4"},          {"draw_indirect", "uint[5]"},
};

constexpr std::string_view INOUT_KINDS[] = {"int",   "uint",  "float", "ivec2", "ivec3", "ivec4",
                                            "uvec2", "uvec3", "uvec4", "vec2",  "vec3",  "vec4"};
constexpr std::string_view INTERPOLANTS[] = {"flat", "smooth", "noperspective"};

constexpr Directive_Row DIRECTIVES[] = {
    {Directive_Kind::NAME, "name", 1, 0x06},
    {Directive_Kind::SHADER, "shader", 1, 0x02},
    {Directive_Kind::IMPORT, "import", 1, 0x3D},
    {Directive_Kind::UNIFORM, "uniform", 2, 0x03},
    {Directive_Kind::INITIAL, "initial", 2, 0x02},
    {Directive_Kind::NOPACK, "nopack", 1, 0x02},
    {Directive_Kind::BUFFER, "buffer", 2, 0x03},
    {Directive_Kind::SPECIALIZE, "specialize", 2, 0x02},
    {Directive_Kind::CONFIGURATION, "configuration", 2, 0x02},
    {Directive_Kind::INPUT, "input", 2, 0x19},
    {Directive_Kind::OUTPUT, "output", 2, 0x19},
    {Directive_Kind::REPEAT, "repeat", 2, 0x38},
    {Directive_Kind::LOCAL_SIZE, "local_size", 3, 0x20},
    {Directive_Kind::FEATURE, "feature", 1, 0x38},
};

constexpr uint8_t SECTION_FLAGS[] = {0, DIRECTIVE_VERTEX, DIRECTIVE_FRAGMENT, DIRECTIVE_COMPUTE};

// A GLSL call that source lines may not contain, with the intrinsic that the error message
// suggests.
struct Banned {
    std::string_view text;
    std::string_view replacement;
};
// No entry contains another, since letter case and parentheses count: groupMemoryBarrier() is not
// also found as memoryBarrier() or barrier(). The row order therefore matters only for a line with
// several of these calls, where the first row found is reported.
constexpr Banned BANNED[] = {
    {"barrier()", "SYNC"},
    {"groupMemoryBarrier()", "SYNC_GROUP()"},
    {"memoryBarrier()", "SYNC_GLOBAL()"},
    {"memoryBarrierBuffer()", "SYNC_BUFFER()"},
    {"memoryBarrierImage()", "SYNC_IMAGE()"},
    {"memoryBarrierShared()", "SYNC_SHARED()"},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

template <class T, size_t N>
std::optional<T> index_of(const std::string_view (&names)[N], std::string_view text) {
    for (size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<T>(i);
    return std::nullopt;
}

// The position of the row whose `field` is `text`, as an enumeration value.
template <class T, class Row, size_t N>
std::optional<T> row_of(const Row (&rows)[N], std::string_view Row::*field, std::string_view text) {
    for (size_t i = 0; i < N; ++i)
        if (rows[i].*field == text) return static_cast<T>(i);
    return std::nullopt;
}

// A value past the table gives an empty view. A negative one becomes a huge size_t in the cast and
// is caught by the same comparison.
template <class T, size_t N>
std::string_view name_at(const std::string_view (&names)[N], T value) {
    const auto i = static_cast<size_t>(value);
    return i < N ? names[i] : std::string_view{};
}

constexpr uint64_t FNV32_BASIS = 2166136261u;
constexpr uint64_t FNV32_PRIME = 16777619u;

// Reads an unsigned number in base 2, 8, 10, 12 or 16, chosen by a lowercase prefix 0b, 0o, 0d, 0z
// or 0x. Digits may be of either case: 0z1A is 1 x 12 + 10 = 22. Without a prefix the base is 10,
// so 010 is ten. Signs are refused here; parse_unsigned and parse_integer strip theirs first.
std::optional<uint64_t> parse_digits(std::string_view text) {
    unsigned base = 10;
    // Three characters are the least that leave a digit after the prefix. A bare "0x" is therefore
    // read as decimal and fails on the x.
    if (text.size() >= 3 && text[0] == '0') {
        switch (text[1]) {
            case 'b': base = 2; break;
            case 'o': base = 8; break;
            case 'd': base = 10; break;
            case 'z': base = 12; break;
            case 'x': base = 16; break;
            default: break;
        }
        if (text[1] == 'b' || text[1] == 'o' || text[1] == 'd' || text[1] == 'z' || text[1] == 'x')
            text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'z')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        // Letters map to values up to 35 whatever the base, so this test is what rejects the 2 in
        // 0b12 or the g in 0xg.
        if (digit >= base) return std::nullopt;
        // Tests for overflow before it happens. In base 10 with value 1844674407370955161, digit 5
        // gives a limit equal to value and the result is UINT64_MAX, while digit 6 lowers the
        // limit by one and is refused.
        if (value > (UINT64_MAX - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

}  // namespace

std::string_view shader_kind_display_name(Shader_Kind kind) { return name_at(SHADER_DISPLAY_NAMES, kind); }
std::string_view shader_kind_name(Shader_Kind kind) { return name_at(SHADER_NAMES, kind); }

// A kind outside the table falls back to row 0, sampler1D, so the reference is always valid.
const Value_Kind_Row& value_kind_row(Value_Kind kind) {
    const auto i = static_cast<size_t>(kind);
    return VALUE_KINDS[i < std::size(VALUE_KINDS) ? i : 0];
}

std::optional<Value_Kind> uniform_kind_from_string(std::string_view text) {
    return row_of<Value_Kind>(VALUE_KINDS, &Value_Kind_Row::directive_name, text);
}

std::string_view texture_format_name(Texture_Format format) { return name_at(TEXTURE_FORMAT_NAMES, format); }
std::optional<Texture_Format> texture_format_from_string(std::string_view text) {
    return index_of<Texture_Format>(TEXTURE_FORMAT_NAMES, text);
}

std::string_view storage_buffer_glsl_name(Storage_Buffer_Kind kind) {
    const auto i = static_cast<size_t>(kind);
    return i < std::size(STORAGE_BUFFER_KINDS) ? STORAGE_BUFFER_KINDS[i].glsl : std::string_view{};
}
std::optional<Storage_Buffer_Kind> storage_buffer_kind_from_string(std::string_view text) {
    return row_of<Storage_Buffer_Kind>(STORAGE_BUFFER_KINDS, &Name_Pair::directive, text);
}

std::string_view shader_inout_kind_name(Shader_InOut_Kind kind) { return name_at(INOUT_KINDS, kind); }
std::optional<Shader_InOut_Kind> shader_inout_kind_from_string(std::string_view text) {
    return index_of<Shader_InOut_Kind>(INOUT_KINDS, text);
}
std::string_view interpolant_name(Shader_InOut_Interpolant_Kind kind) { return name_at(INTERPOLANTS, kind); }

void report_message(const Preprocessor& at, std::string_view message) {
    qts::log_error("{}:{}:{}: {}", at.file ? std::string_view(at.file->name) : std::string_view{}, at.line,
                   at.column, message);
}

uint64_t fnv1a64(std::string_view key) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    return h;
}

// 32-bit FNV-1a in a 64-bit variable. h stays below 2^32 and the prime is below 2^25, so the
// product fits in 64 bits and the mask reduces it modulo 2^32.
uint64_t fnv1a32(std::string_view key) {
    uint64_t h = FNV32_BASIS;
    for (unsigned char c : key) h = ((h ^ c) * FNV32_PRIME) & 0xffffffffu;
    return h;
}

// Belongs with key_equal_after_prefix: both ignore the first two characters, so keys that compare
// equal also hash equal. Keys of two characters or fewer all share one hash.
uint64_t fnv1a32_after_prefix(std::string_view key) { return fnv1a32(key.size() > 2 ? key.substr(2) : ""); }

bool key_equal(std::string_view a, std::string_view b) { return a == b; }

// Compares the lengths, then what follows the first two characters: u_color equals v_color. Two
// keys of the same length, when that is at most two, are equal whatever they contain.
bool key_equal_after_prefix(std::string_view a, std::string_view b) {
    return a.size() == b.size() && (a.size() <= 2 || a.substr(2) == b.substr(2));
}

const Directive_Row* find_directive(std::string_view name) {
    for (const Directive_Row& row : DIRECTIVES)
        if (row.name == name) return &row;
    return nullptr;
}

// The mask keeps the index inside the four entries, so a value of 5 would read entry 1.
uint8_t section_flag(Shader_Kind kind) { return SECTION_FLAGS[static_cast<size_t>(kind) & 3]; }

Line_Class classify_line(std::string_view line, Directive_Line& out) {
    constexpr std::string_view PRAGMA = "#pragma";
    const size_t at = line.find(PRAGMA);
    if (at == std::string_view::npos) return Line_Class::SOURCE;
    for (size_t i = 0; i < at; ++i)
        if (!is_space(line[i])) return Line_Class::SOURCE;
    out.indent = line.substr(0, at);
    out.from_pragma = line.substr(at);
    out.words.clear();
    // The character right after "#pragma" is skipped whatever it is.
    const size_t words_at = at + PRAGMA.size() + 1;
    std::string_view rest = words_at < line.size() ? line.substr(words_at) : std::string_view{};
    bool first = true;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_space(rest[i])) ++i;
        const size_t start = i;
        while (i < rest.size() && !is_space(rest[i])) ++i;
        if (i == start) break;
        const std::string_view word = rest.substr(start, i - start);
        if (first) {
            if (word != "QVZ") return Line_Class::DROPPED;
            first = false;
            continue;
        }
        if (word == "//") break;  // a comment on the directive line
        out.words.push_back(word);
    }
    // Fewer than two words, or nothing left but a comment.
    if (first || out.words.empty()) return Line_Class::DROPPED;
    return Line_Class::DIRECTIVE;
}

// Returns false only after an error. On true, a null `row` means the line is finished with, being
// empty, dropped or already copied to `text`; a non-null one means a directive for the caller to
// handle, of which nothing has been written to `text`.
bool read_line(const Preprocessor& at, std::string_view line, std::string& text, Directive_Line& directive,
               const Directive_Row*& row) {
    row = nullptr;
    if (line.empty()) return true;
    switch (classify_line(line, directive)) {
        case Line_Class::DROPPED: return true;
        case Line_Class::SOURCE:
            if (!check_banned(at, line)) return false;
            text += line;
            text += '\n';
            return true;
        case Line_Class::DIRECTIVE: break;
    }
    row = find_directive(directive.words[0]);
    if (!row) return report(at, "Unknown pragma: \"{}\"", directive.words[0]);
    return true;
}

// Checks the word count and splits off a trailing "when" expression. `expected` counts the entries
// of `words` that come before the predicate. With expected 3 and the words a b c when x > 1, args
// becomes a b c and the predicate "x > 1". Both outputs are emptied first and stay empty after a
// failure.
bool check_arguments(const Preprocessor& at, const Directive_Row& row, std::span<const std::string_view> words,
                     int64_t expected, Directive_Arguments& out) {
    out.args.clear();
    out.predicate.clear();
    int64_t when = -1;
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i] == "when") {
            when = static_cast<int64_t>(i);
            break;
        }
    int64_t count = static_cast<int64_t>(words.size());
    size_t plain = words.size();  // the arguments the directive reads
    if (when >= 0) {
        // This test and the next apply wherever the "when" stands, so a directive without the flag
        // cannot have that word even as an ordinary argument.
        if (!(row.flags & DIRECTIVE_PREDICATED)) return report(at, "Pragma \"{}\" cannot be predicated", row.name);
        if (when == count - 1) return report(at, "Expected expression after \"when\"");
        if (when == expected) {
            for (size_t i = static_cast<size_t>(when) + 1; i < words.size(); ++i) {
                if (!out.predicate.empty()) out.predicate += ' ';
                out.predicate += words[i];
            }
            plain = static_cast<size_t>(when);
            // The predicate counts as two words, "when" and one expression, however many words it
            // spans, so both numbers come out equal and the check below passes.
            count = expected + 2;
            expected += 2;
        }
    }
    if (count != expected)
        return report(at, "{} \"{}\" expected {} arguments(s), {} given",
                      when >= 0 ? "Conditional pragma" : "Pragma", row.name, expected, count);
    // A "when" anywhere else is an ordinary word of the arguments.
    out.args.assign(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(plain));
    return true;
}

void append_directive_comment(std::string& text, const Directive_Line& line) {
    text += line.indent;
    text += "// ";
    text += line.from_pragma;
    text += '\n';
}

// Looks for plain substrings, so a banned call inside a comment is refused as well.
bool check_banned(const Preprocessor& at, std::string_view line) {
    for (const Banned& b : BANNED)
        if (line.find(b.text) != std::string_view::npos)
            return report(at, "The use of {} is banned, please use {} intrinsic instead", b.text, b.replacement);
    return true;
}

std::optional<uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    return parse_digits(text);
}

std::optional<int64_t> parse_integer(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const std::optional<uint64_t> magnitude = parse_digits(text);
    if (!magnitude) return std::nullopt;
    if (negative) {
        // A negative number may reach a magnitude of 2^63, one more than a positive one. The
        // subtraction is done unsigned because int64_t cannot hold that magnitude: 0 - 2^63 wraps
        // to 2^63, which converts to INT64_MIN.
        if (*magnitude > uint64_t{1} << 63) return std::nullopt;
        return static_cast<int64_t>(0 - *magnitude);
    }
    if (*magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(*magnitude);
}

std::optional<float> parse_float(std::string_view text) {
    // from_chars does not accept a leading plus, so it is removed here.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used, so 1.5f fails with the f left over; a value outside the range
    // of float fails through ec.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<bool> parse_bool(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

std::optional<uint8_t> parse_uniform_access(const Preprocessor& at, std::string_view text) {
    if (text == "r") return ACCESS_READ;
    if (text == "w") return ACCESS_WRITE;
    if (text == "rw" || text == "wr") return ACCESS_READ | ACCESS_WRITE;
    report(at, "Unknown access mode \"{}\"", text);
    return std::nullopt;
}

namespace {

// The order of the first "(" and the first ")" of a kind word; false after
// a report.
bool check_parentheses(const Preprocessor& at, size_t open, size_t close) {
    constexpr size_t npos = std::string_view::npos;
    if (close != npos && (open == npos || close < open)) return report(at, "Unexpected closing ')'");
    if (open != npos && close == npos) return report(at, "Expected closing ')'");
    return true;
}

// "mode" or "mode(qualifier+...)" of an image uniform.
std::optional<Value_Access> parse_access_descriptor(const Preprocessor& at, std::string_view text) {
    const size_t open = text.find('(');
    const size_t close = text.find(')');
    if (!check_parentheses(at, open, close)) return std::nullopt;
    // `mode` is not tested until the end, so a bad mode and a bad qualifier are both reported.
    // Without a parenthesis `open` is npos and substr takes the whole text.
    const std::optional<uint8_t> mode = parse_uniform_access(at, text.substr(0, open));
    // Restrict applies unless mayalias removes it, and volatile adds its own bit: plain rw gives
    // restrict alone, rw(volatile+mayalias) volatile alone.
    uint8_t memory = MEMORY_RESTRICT;
    bool memory_ok = true;
    if (open != std::string_view::npos) {
        const std::string_view inner = text.substr(open + 1, close - open - 1);
        if (inner.empty()) {
            report(at, "Expected one or more memory qualifiers");
            return std::nullopt;
        }
        bool seen_volatile = false, seen_mayalias = false;
        size_t start = 0;
        while (memory_ok) {
            const size_t plus = inner.find('+', start);
            const std::string_view piece = inner.substr(start, plus == std::string_view::npos ? inner.npos : plus - start);
            // An empty piece is what a leading, trailing or doubled + leaves behind.
            if (piece.empty()) {
                memory_ok = report(at, "Expected memory qualifier proceeding '+'");
            } else if (piece == "volatile" || piece == "mayalias") {
                bool& seen = piece == "volatile" ? seen_volatile : seen_mayalias;
                if (seen) {
                    memory_ok = report(at, "Duplicate qualifier \"{}\"", piece);
                } else {
                    seen = true;
                    if (piece == "volatile")
                        memory |= MEMORY_VOLATILE;
                    else
                        memory &= static_cast<uint8_t>(~MEMORY_RESTRICT);
                }
            } else {
                memory_ok = report(at, "Unknown memory qualifier \"{}\"", piece);
            }
            if (plus == std::string_view::npos) break;
            start = plus + 1;
        }
    }
    if (!mode || !memory_ok) return std::nullopt;
    return Value_Access{*mode, memory};
}

}  // namespace

// Accepts three shapes, as in vec4, sampler2D(rgba_unorm8) and image2D(rgba_f32:rw(volatile)).
// Samplers must give a format, images a format and an access descriptor, and the other kinds take
// no parentheses; a mismatch is reported and gives nothing.
std::optional<Value_Properties> parse_uniform_kind(const Preprocessor& at, std::string_view text) {
    constexpr size_t npos = std::string_view::npos;
    const size_t open = text.find('(');
    const size_t colon = text.find(':');
    // The last parenthesis is wanted, because an access descriptor can have a pair of its own: in
    // image2D(rgba_f32:rw(volatile)) the descriptor is rw(volatile), the text between the colon
    // and the final parenthesis.
    const size_t close = text.rfind(')');
    if (close == npos) {
        if (open != npos) {
            report(at, "Missing closing ')'");
            return std::nullopt;
        }
        const std::optional<Value_Kind> kind = uniform_kind_from_string(text);
        if (!kind)
            report(at, "Unknown uniform kind \"{}\"", text);
        else if (value_kind_is_sampler(*kind))
            report(at, "Uniform kind \"{}\" requires texture format", text);
        else if (value_kind_is_image(*kind))
            report(at, "Uniform kind \"{}\" requires texture format and access descriptor", text);
        else
            return Value_Properties{*kind, std::nullopt, std::nullopt, false};
        return std::nullopt;
    }
    if (open == npos || close < open) {
        report(at, "Unexpected closing ')'");
        return std::nullopt;
    }
    const std::string_view kind_text = text.substr(0, open);
    const std::optional<Value_Kind> kind = uniform_kind_from_string(kind_text);
    if (!kind) {
        report(at, "Unknown uniform kind \"{}\"", kind_text);
        return std::nullopt;
    }
    if (value_kind_is_sampler(*kind)) {
        if (colon != npos) {
            report(at, "Uniform kind \"{}\" cannot have an access qualifier", kind_text);
            return std::nullopt;
        }
        const std::string_view format_text = text.substr(open + 1, close - open - 1);
        const std::optional<Texture_Format> format = texture_format_from_string(format_text);
        if (!format) {
            report(at, "Unknown texture format \"{}\"", format_text);
            return std::nullopt;
        }
        return Value_Properties{*kind, format, std::nullopt, false};
    }
    if (value_kind_is_image(*kind)) {
        if (colon == npos || colon < open || colon > close) {
            report(at, "Expected ':' proceeding image format");
            return std::nullopt;
        }
        const std::string_view format_text = text.substr(open + 1, colon - open - 1);
        const std::optional<Texture_Format> format = texture_format_from_string(format_text);
        if (!format) {
            report(at, "Unknown texture format \"{}\"", format_text);
            return std::nullopt;
        }
        const std::optional<Value_Access> access = parse_access_descriptor(at, text.substr(colon + 1, close - colon - 1));
        if (!access) return std::nullopt;
        return Value_Properties{*kind, format, access, false};
    }
    report(at, "Uniform kind \"{}\" isn't parameterizable", kind_text);
    return std::nullopt;
}

// The second value of the result is the array size: 0 for vec4, 16 for vec4[0x10] and -1 for
// vec4[]. A size that is written out must be positive, so it cannot be mistaken for either special
// value.
std::optional<Storage_Buffer_Definition> parse_storage_buffer(const Preprocessor& at, std::string_view text) {
    constexpr size_t npos = std::string_view::npos;
    const size_t open = text.find('[');
    const size_t close = text.find(']');
    if (close != npos && (open == npos || close < open)) {
        report(at, "Unexpected ']'");
        return std::nullopt;
    }
    const std::string_view kind_text = open == npos ? text : text.substr(0, open);
    const std::optional<Storage_Buffer_Kind> kind = storage_buffer_kind_from_string(kind_text);
    if (!kind) {
        report(at, "Unknown storage buffer kind \"{}\"", kind_text);
        return std::nullopt;
    }
    if (open == npos) return Storage_Buffer_Definition{*kind, 0};
    if (close == npos) {
        report(at, "Expected closing ']'");
        return std::nullopt;
    }
    const std::string_view size_text = text.substr(open + 1, close - open - 1);
    if (size_text.empty()) return Storage_Buffer_Definition{*kind, -1};
    const std::optional<int64_t> size = parse_integer(size_text);
    if (!size || *size <= 0) {
        report(at, "Malformed array size \"{}\"", size_text);
        return std::nullopt;
    }
    return Storage_Buffer_Definition{*kind, *size};
}

// Reads a kind with an optional interpolant, such as vec2 or vec2(flat). Empty parentheses are an
// error, as they match no interpolant; `what` only completes the error messages.
std::optional<InOut> parse_inout(const Preprocessor& at, std::string_view text, std::string_view what) {
    constexpr size_t npos = std::string_view::npos;
    const size_t open = text.find('(');
    const size_t close = text.find(')');
    if (!check_parentheses(at, open, close)) return std::nullopt;
    const std::string_view kind_text = open == npos ? text : text.substr(0, open);
    const std::optional<Shader_InOut_Kind> kind = shader_inout_kind_from_string(kind_text);
    if (!kind) {
        report(at, "Unknown inout kind \"{}\" in {}", kind_text, what);
        return std::nullopt;
    }
    if (open == npos) return InOut{*kind, std::nullopt};
    const std::string_view interpolant_text = text.substr(open + 1, close - open - 1);
    const auto interpolant = index_of<Shader_InOut_Interpolant_Kind>(INTERPOLANTS, interpolant_text);
    if (!interpolant) {
        report(at, "Unknown interpolant \"{}\" in {}", interpolant_text, what);
        return std::nullopt;
    }
    return InOut{*kind, interpolant};
}

}  // namespace qri
