// The OBJ reader and writer.

#include "qam/format_obj.hpp"

#include "qts/log.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>
#include <span>
#include <unordered_map>

namespace qam {
namespace {

// ---------------------------------------------------------------- reading

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

void skip_space(std::string_view& s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
}

// Case-insensitive prefix length of `s` matching `word`.
size_t match_word(std::string_view s, std::string_view word) {
    size_t n = 0;
    while (n < s.size() && n < word.size() && lower(s[n]) == word[n]) ++n;
    return n;
}

// The value of a cleaned number text, rounded to the nearest double and then
// to float; out-of-range exponents give infinity or zero.
float to_float(const std::string& clean) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    const double d = strtod_l(clean.c_str(), nullptr, c_locale);
    if (std::isfinite(d) && std::fabs(d) > double(FLT_MAX)) {
        // Past the largest float: it rounds to it up to half a unit beyond.
        const double limit = double(FLT_MAX) + std::ldexp(1.0, 103);
        const float magnitude = std::fabs(d) >= limit ? INFINITY : FLT_MAX;
        return d < 0 ? -magnitude : magnitude;
    }
    return static_cast<float>(d);
}

// Reads the longest number at the front of `s`; on success removes its
// characters. Without a number `s` is left as it is.
bool read_number(std::string_view& s, float& out) {
    size_t i = 0;
    std::string clean;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // Infinity, "inf" or the whole "infinity"; not-a-number only unsigned.
    if (const size_t n = match_word(s.substr(i), "infinity"); n >= 3) {
        out = negative ? -INFINITY : INFINITY;
        s.remove_prefix(i + (n == 8 ? 8 : 3));
        return true;
    }
    if (i == 0 && match_word(s, "nan") == 3) {
        out = NAN;
        s.remove_prefix(3);
        return true;
    }
    if (negative) clean += '-';
    const bool hex = i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
    if (hex) {
        clean += "0x";
        i += 2;
    }
    auto digit = [hex](char c) { return hex ? is_hex_digit(c) : is_digit(c); };
    int digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (digit(c)) {
            clean += c;
            ++digits;
        } else if (c == '_' && digits > 0) {
            // Digit separators are ignored.
        } else if (c == '.' && !point) {
            clean += c;
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    const char exponent = hex ? 'p' : 'e';
    if (i < s.size() && lower(s[i]) == exponent) {
        size_t j = i + 1;
        std::string e(1, exponent);
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) e += s[j++];
        int exponent_digits = 0;
        for (; j < s.size() && (is_digit(s[j]) || (s[j] == '_' && exponent_digits > 0)); ++j) {
            if (s[j] != '_') {
                e += s[j];
                ++exponent_digits;
            }
        }
        if (exponent_digits == 0) return false;  // "1e" is no number
        clean += e;
        i = j;
    } else if (hex) {
        return false;  // a hexadecimal float needs its binary exponent
    }
    out = to_float(clean);
    s.remove_prefix(i);
    return true;
}

using Record = std::array<float, 6>;

// One `v`, `vt` or `vn` line after its keyword: one to six numbers.
bool read_attribute(std::string_view rest, std::vector<Record>& list) {
    Record r{};
    skip_space(rest);
    if (rest.empty()) return false;
    for (int k = 0; k < 6; ++k) {
        read_number(rest, r[k]);  // no number: the slot stays 0
        skip_space(rest);
        if (rest.empty()) {
            list.push_back(r);
            return true;
        }
    }
    return false;
}

struct Corner_Key {
    int32_t index[3];
    bool operator==(const Corner_Key& o) const {
        return index[0] == o.index[0] && index[1] == o.index[1] && index[2] == o.index[2];
    }
};
struct Corner_Hash {
    size_t operator()(const Corner_Key& k) const {
        uint64_t h = uint32_t(k.index[0]);
        h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(k.index[1]);
        h = h * 0x9E3779B97F4A7C15ull ^ uint32_t(k.index[2]);
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

struct Obj_Group {
    std::string name = "Unnamed";
    std::string material = "Unnamed";
    std::unordered_map<Corner_Key, uint32_t, Corner_Hash> vertex_map;
    std::vector<FBX_Vector> positions;
    std::vector<FBX_Vector> normals;
    std::vector<FBX_Vector> colors;
    std::vector<FBX_Channel> uvs;
    std::vector<uint32_t> elements;
    bool has_normals = true;
};

FBX_Vector unit_or_zero(FBX_Vector v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero (or non-finite) sum stays as it is instead of becoming NaN.
    if (!(len > 0) || !std::isfinite(len)) return v;
    return {v.x / len, v.y / len, v.z / len, v.w};
}

// Moves the group's data into a new mesh and leaves the group empty (its
// map keeps its storage).
FBX_Mesh mesh_convert(Obj_Group& g) {
    FBX_Mesh mesh;
    mesh.global_transform.translation = {0, 0, 0, 0};
    mesh.global_transform.rotation = {0, 0, 0, 0};
    mesh.global_transform.scale = {1, 1, 1, 0};
    mesh.name = g.name;
    mesh.material = g.material;
    mesh.elements = std::move(g.elements);
    mesh.vertices = std::make_unique<FBX_Vertices>();
    FBX_Vertices& v = *mesh.vertices;
    v.positions = std::move(g.positions);
    v.normals = std::move(g.normals);
    v.colors = std::move(g.colors);
    v.uv_channels[0] = std::move(g.uvs);
    g.elements.clear();
    g.positions.clear();
    g.normals.clear();
    g.colors.clear();
    g.uvs.clear();
    g.vertex_map.clear();
    if (!g.has_normals) {
        // Smooth normals: each triangle's unit face normal added to its three
        // corners, starting from what the file gave.
        for (size_t t = 0; t + 2 < mesh.elements.size(); t += 3) {
            const uint32_t i0 = mesh.elements[t], i1 = mesh.elements[t + 1], i2 = mesh.elements[t + 2];
            const FBX_Vector& p0 = v.positions[i0];
            const FBX_Vector& p1 = v.positions[i1];
            const FBX_Vector& p2 = v.positions[i2];
            const float ax = p1.x - p0.x, ay = p1.y - p0.y, az = p1.z - p0.z;
            const float bx = p2.x - p0.x, by = p2.y - p0.y, bz = p2.z - p0.z;
            const FBX_Vector n =
                unit_or_zero({ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx, 0});
            if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) continue;
            for (uint32_t i : {i0, i1, i2}) {
                v.normals[i].x += n.x;
                v.normals[i].y += n.y;
                v.normals[i].z += n.z;
            }
        }
        for (FBX_Vector& n : v.normals) n = unit_or_zero(n);
    }
    g.has_normals = true;
    return mesh;
}

// The longest index text a message quotes whole.
constexpr size_t MAX_QUOTED_INDEX = 40;

// The character at the front of `s` (which is not empty) as a message quotes
// it: a whole UTF-8 sequence, a byte that does not print by its code.
std::string quoted_character(std::string_view s) {
    size_t end = 0;
    qts::decode_utf8(s, end);
    return qts::printable_text(s.substr(0, end));
}

// Statements of geometry the import does not take, as the words name them:
// kept per section, so each is said once with where it lies.
struct Left_Out_Kind {
    std::string_view keyword, one, many, why;
};
constexpr Left_Out_Kind LEFT_OUT_KINDS[] = {
    {"l", "line statement (\"l\")", "line statements (\"l\")", "lines are not imported"},
    {"p", "point statement (\"p\")", "point statements (\"p\")", "points are not imported"},
    {"f", "face of fewer than three corners", "faces of fewer than three corners",
     "a face needs three corners to make a triangle"},
    {"curv", "curve statement (\"curv\")", "curve statements (\"curv\")", "free-form curves are not imported"},
    {"surf", "surface statement (\"surf\")", "surface statements (\"surf\")",
     "free-form surfaces are not imported"},
};

struct Left_Out_Run {
    std::string section;
    size_t kind = 0;
    int64_t count = 0, first_line = 0, last_line = 0;
};

struct Parser {
    std::array<std::vector<Record>, 3> lists;  // positions, coordinates, normals
    Obj_Group group;
    std::vector<FBX_Mesh> meshes;
    std::string error;
    int64_t line_number = 0;
    int64_t faces = 0;  // `f` lines, whether or not they made a triangle
    std::vector<Left_Out_Run> left_out;  // in the order first met
    // The current section's run of each kind in `left_out`; a section
    // opened again under an earlier name starts runs of its own, so a
    // statement costs the same however many sections came before.
    std::array<size_t, std::size(LEFT_OUT_KINDS)> section_runs = filled_runs();

    static std::array<size_t, std::size(LEFT_OUT_KINDS)> filled_runs() {
        std::array<size_t, std::size(LEFT_OUT_KINDS)> runs;
        runs.fill(SIZE_MAX);
        return runs;
    }

    void leave_out(size_t kind) {
        if (section_runs[kind] != SIZE_MAX) {
            Left_Out_Run& r = left_out[section_runs[kind]];
            ++r.count;
            r.last_line = line_number;
            return;
        }
        section_runs[kind] = left_out.size();
        left_out.push_back({group.name, kind, 1, line_number, line_number});
    }

    bool fail(std::string_view what) {
        error = fmt::format("line {}: {}", line_number, what);
        return false;
    }

    // One index of a corner: -1 when the slot is empty; false when it is 0
    // (indices count from 1) or points outside the records of its kind read
    // so far.
    bool read_index(std::string_view& s, int kind, int32_t& out) {
        out = -1;
        size_t i = 0;
        bool negative = false;
        if (s.size() > 1 && (s[0] == '+' || s[0] == '-')) {
            negative = s[0] == '-';
            i = 1;
        }
        int64_t value = 0;
        bool any = false;
        bool huge = false;  // past any count of records: its value is not kept
        for (; i < s.size() && (is_digit(s[i]) || s[i] == '_'); ++i) {
            if (s[i] == '_') continue;
            any = true;
            value = value * 10 + (s[i] - '0');
            if (value > (int64_t(1) << 40)) {
                huge = true;
                value = int64_t(1) << 40;
            }
        }
        if (!any) {
            if (negative || (s.size() > 1 && s[0] == '+')) return fail("a sign without digits in a face");
            return true;  // an empty slot
        }
        const std::string_view written = s.substr(0, i);
        s.remove_prefix(i);
        static constexpr const char* kinds[] = {"position", "texture coordinate", "normal"};
        if (value == 0) return fail(fmt::format("{} index {} is out of range (indices start at 1)", kinds[kind], written));
        const int64_t count = static_cast<int64_t>(lists[kind].size());
        const int64_t index = negative ? count - value : value - 1;
        if (huge || index < 0 || index >= count) {
            // The index as the file writes it; a run of digits too long to
            // quote is said to be too large.
            if (written.size() > MAX_QUOTED_INDEX)
                return fail(fmt::format("a {} index of {} characters is too large ({} read so far)", kinds[kind],
                                        written.size(), count));
            return fail(fmt::format("{} index {} is out of range ({} read so far)", kinds[kind], written, count));
        }
        out = static_cast<int32_t>(index);
        return true;
    }

    uint32_t vertex_of(const Corner_Key& key) {
        const auto [it, added] = group.vertex_map.try_emplace(key, static_cast<uint32_t>(group.positions.size()));
        if (!added) return it->second;
        if (key.index[0] >= 0) {
            const Record& r = lists[0][key.index[0]];
            group.positions.push_back({r[0], r[1], r[2], 1});
            group.colors.push_back({r[3], r[4], r[5], 1});
        } else {
            group.positions.push_back({0, 0, 0, 0});
            group.colors.push_back({0, 0, 0, 0});
        }
        if (key.index[1] >= 0) {
            const Record& r = lists[1][key.index[1]];
            group.uvs.push_back({r[0], r[1]});
        } else {
            group.uvs.push_back({0, 0});
        }
        if (key.index[2] >= 0) {
            const Record& r = lists[2][key.index[2]];
            group.normals.push_back({r[0], r[1], r[2], 1});
        } else {
            group.normals.push_back({0, 0, 0, 0});
            group.has_normals = false;
        }
        return it->second;
    }

    bool face(std::string_view s) {
        uint32_t c0 = 0, c1 = 0;
        int corners = 0;
        for (;;) {
            skip_space(s);
            // A comment ends the line.
            if (s.empty() || s.front() == '#') {
                if (corners < 3) leave_out(2);
                return true;
            }
            const size_t before = s.size();
            Corner_Key key{{-1, -1, -1}};
            for (int kind = 0; kind < 3; ++kind) {
                if (!read_index(s, kind, key.index[kind])) return false;
                if (kind < 2) {
                    if (s.empty() || s.front() != '/') break;
                    s.remove_prefix(1);
                } else if (!s.empty() && s.front() == '/') {
                    s.remove_prefix(1);
                }
            }
            if (s.size() == before || (!s.empty() && !is_space(s.front()) && s.front() != '#'))
                return fail(fmt::format("unexpected character '{}' in a face", quoted_character(s)));
            const uint32_t v = vertex_of(key);
            if (corners == 0) {
                c0 = v;
            } else if (corners == 1) {
                c1 = v;
            } else {
                group.elements.insert(group.elements.end(), {c0, c1, v});
                c1 = v;
            }
            ++corners;
        }
    }

    void section(std::string_view rest) {
        skip_space(rest);
        while (!rest.empty() && is_space(rest.back())) rest.remove_suffix(1);
        meshes.push_back(mesh_convert(group));
        group.name = rest.empty() ? fmt::format("Unnamed.{}", meshes.size()) : std::string(rest);
        section_runs = filled_runs();
    }

    bool line(std::string_view s) {
        skip_space(s);
        if (s.empty() || s.front() == '#') return true;
        // A statement starts with its keyword. Anything else there (a second
        // byte order mark, as where two marked files were joined, a NUL, an
        // escape) is damage: skipping it would drop the statement behind it
        // and build the faces after it from the wrong vertices.
        if (!is_letter(s.front())) {
            const bool mark = s.starts_with(qts::utf8_byte_order_mark);
            return fail(fmt::format("unexpected character '{}'{} at the start of a statement",
                                    quoted_character(s), mark ? " (a byte order mark)" : ""));
        }
        size_t k = 0;
        while (k < s.size() && is_letter(s[k])) ++k;
        const std::string_view keyword = s.substr(0, k);
        std::string_view rest = s.substr(k);
        // A keyword ends at whitespace (any kind) or at the end of the line.
        // Longer ones this reader does not take ("curv2", "c_interp") go
        // with their line; a byte no keyword holds is damage.
        if (!rest.empty() && !is_space(rest.front())) {
            size_t end = k;
            while (end < s.size() && (is_letter(s[end]) || is_digit(s[end]) || s[end] == '_')) ++end;
            if (end < s.size() && !is_space(s[end]) && s[end] != '#')
                return fail(fmt::format("unexpected character '{}' in the keyword of a statement",
                                        quoted_character(s.substr(end))));
            return true;
        }
        if (keyword == "v" || keyword == "vt" || keyword == "vn") {
            const int kind = keyword == "v" ? 0 : keyword == "vt" ? 1 : 2;
            if (!read_attribute(rest, lists[kind])) return fail(fmt::format("malformed '{}' line", keyword));
            if (lists[kind].size() > size_t(INT32_MAX)) return fail("too many records");
            return true;
        }
        if (keyword == "f") {
            ++faces;
            return face(rest);
        }
        if (keyword == "o" || keyword == "g") section(rest);
        for (size_t k = 0; k < std::size(LEFT_OUT_KINDS); ++k)
            if (k != 2 && keyword == LEFT_OUT_KINDS[k].keyword) leave_out(k);
        return true;
    }
};

// Why a text without a mesh has none: what it holds, its statements of
// geometry the import does not take (lines, points, curves, surfaces)
// counted by kind over every section.
std::string nothing_to_import(std::string_view text, size_t vertices, int64_t faces,
                              std::span<const Left_Out_Run> left_out) {
    if (text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return "the file is empty";
    std::vector<std::string> held{vertices == 0 ? std::string("no vertices")
                                                : fmt::format("{} vert{}", vertices, vertices == 1 ? "ex" : "ices")};
    for (size_t k = 0; k < std::size(LEFT_OUT_KINDS); ++k) {
        int64_t count = 0;
        for (const Left_Out_Run& r : left_out) count += r.kind == k ? r.count : 0;
        // Faces of fewer than three corners are said with the faces.
        if (count > 0 && LEFT_OUT_KINDS[k].keyword != "f")
            held.push_back(fmt::format("{} {}", count, count == 1 ? LEFT_OUT_KINDS[k].one : LEFT_OUT_KINDS[k].many));
    }
    held.push_back(faces == 0 ? std::string("no faces")
                              : fmt::format("{} face{}, none with three corners", faces, faces == 1 ? "" : "s"));
    std::string words = "it holds ";
    for (size_t i = 0; i < held.size(); ++i) {
        if (i > 0) words += i + 1 == held.size() ? " and " : ", ";
        words += held[i];
    }
    return words + ": there is no mesh to import";
}

}  // namespace

Obj_Read_Result obj_parse(std::string_view text) {
    text = qts::without_byte_order_mark(text);
    Obj_Read_Result result;
    Parser p;
    try {
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(pos, end - pos);
            pos = end + 1;
            ++p.line_number;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!p.line(line)) {
                result.error = std::move(p.error);
                return result;
            }
        }
        if (!p.group.elements.empty()) p.meshes.push_back(mesh_convert(p.group));
        // An `o` or `g` line closes the section before it even when that
        // section made no triangle, so the meshes keep the places that saved
        // projects name them by. Such empty meshes are no mesh to import: a
        // text whose sections are all empty is refused like one without any.
        const bool any_triangle = std::ranges::any_of(p.meshes, [](const FBX_Mesh& m) { return !m.elements.empty(); });
        if (!any_triangle) {
            // Nothing in the text is wrong: it says what it holds, so nobody
            // looks for damage that is not there.
            result.status = Status::UNSUPPORTED;
            result.error = nothing_to_import(text, p.lists[0].size(), p.faces, p.left_out);
            return result;
        }
        auto scene = std::make_unique<FBX_Scene>();
        scene->models.emplace_back().meshes = std::move(p.meshes);
        // What the text holds beside its faces and the import leaves out,
        // named by section and where it lies.
        constexpr size_t LEFT_OUT_WORDS = 16;
        for (const Left_Out_Run& r : p.left_out) {
            if (scene->left_out.size() < LEFT_OUT_WORDS) {
                const Left_Out_Kind& k = LEFT_OUT_KINDS[r.kind];
                const std::string lines = r.first_line == r.last_line
                                              ? fmt::format("line {}", r.first_line)
                                              : fmt::format("lines {} to {}", r.first_line, r.last_line);
                scene->left_out.push_back(fmt::format("{} {} of {}, on {}, {} left out: {}", r.count,
                                                      r.count == 1 ? k.one : k.many, qts::quoted(r.section), lines,
                                                      r.count == 1 ? "is" : "are", k.why));
            }
            ++scene->left_out_count;
        }
        scene->left_out_unit = "part";
        result.scene = std::move(scene);
    } catch (const std::bad_alloc&) {
        result.status = Status::OUT_OF_MEMORY;
        result.error = "out of memory";
        result.scene.reset();
    }
    return result;
}

void* obj_read_untyped(Context&, qio::Stream& s, uint64_t) {
    std::vector<uint8_t> file;
    if (!read_whole(s, file)) return nullptr;
    Obj_Read_Result r = obj_parse({reinterpret_cast<const char*>(file.data()), file.size()});
    if (!r.scene) {
        // Running out of memory is said by its status alone.
        reader_failed(r.status, r.status == Status::OUT_OF_MEMORY ? std::string_view{} : std::string_view(r.error));
        return nullptr;
    }
    return r.scene.release();
}

void obj_free_untyped(Context&, void* data) { delete static_cast<FBX_Scene*>(data); }

// ---------------------------------------------------------------- writing

namespace {

// A float as a sign and the shortest digits that read back as the same
// value, without an exponent. Not-a-number is written as 0: no reader makes
// sense of it.
void append_number(std::string& out, float v) {
    if (std::isnan(v)) v = 0.0f;
    if (std::isinf(v)) {
        out += v > 0 ? "+Inf" : "-Inf";
        return;
    }
    out += std::signbit(v) ? '-' : '+';
    // The shortest digits that read back as the same float, from the
    // scientific form ("d.ddde+xx"), then placed around the decimal point.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    const std::string_view sci(buf, size_t(r.ptr - buf));
    const size_t e = sci.find('e');
    char digits[16];
    int n = 0;
    for (char c : sci.substr(0, e))
        if (c != '.') digits[n++] = c;
    int exponent = 0;
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0.";
        out.append(size_t(-point), '0');
        out.append(digits, size_t(n));
    } else if (point >= n) {
        out.append(digits, size_t(n));
        out.append(size_t(point - n), '0');
    } else {
        out.append(digits, size_t(point));
        out += '.';
        out.append(digits + point, size_t(n - point));
    }
}

void append_index(std::string& out, uint64_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

struct Vec3 {
    float x, y, z;
};

Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// v rotated by the quaternion q. Without a vector part the formula leaves v
// as it is; skipping it keeps a non-finite component from spreading.
Vec3 rotate(const FBX_Vector& q, Vec3 v) {
    if (q.x == 0 && q.y == 0 && q.z == 0) return v;
    const Vec3 u{q.x, q.y, q.z};
    const Vec3 c = cross(u, v);
    const Vec3 t{2 * c.x, 2 * c.y, 2 * c.z};
    const Vec3 d = cross(u, t);
    return {v.x + q.w * t.x + d.x, v.y + q.w * t.y + d.y, v.z + q.w * t.z + d.z};
}

void append_vec3(std::string& out, const char* head, Vec3 v) {
    out += head;
    append_number(out, v.x);
    out += ' ';
    append_number(out, v.z);
    out += ' ';
    append_number(out, -v.y);
}

// The next index of each kind of line: v, vt and vn are numbered apart.
struct Offsets {
    uint64_t position = 0;
    uint64_t coordinate = 0;
    uint64_t normal = 0;
};

void write_mesh(std::string& out, Offsets& offsets, const FBX_Mesh& mesh) {
    const FBX_Vertices& vx = *mesh.vertices;
    const size_t P = vx.positions.size(), N = vx.normals.size(), C = vx.colors.size();
    if (N > 0 && N != P) qts::log_warn("Mesh has {} positions but {} normals", P, N);
    if (C > 0 && C != P) qts::log_warn("Mesh has {} positions but {} colors", P, C);
    int channels = 0;
    const std::vector<FBX_Channel>* uv = nullptr;
    for (const auto& ch : vx.uv_channels) {
        if (ch.empty()) continue;
        ++channels;
        if (!uv) uv = &ch;
    }
    if (channels >= 2) qts::log_warn("Mesh has {} UV channels. Only the first channel will be exported.", channels);
    const size_t U = uv ? uv->size() : 0;
    if (uv && U != P) qts::log_warn("Mesh has {} positions but {} UVs", P, U);

    const FBX_Transform& t = mesh.global_transform;
    for (size_t i = 0; i < P; ++i) {
        const FBX_Vector& p = vx.positions[i];
        const Vec3 r = rotate(t.rotation, {p.x * t.scale.x, p.y * t.scale.y, p.z * t.scale.z});
        append_vec3(out, "v ", {r.x + t.translation.x, r.y + t.translation.y, r.z + t.translation.z});
        if (C > 0) {
            const FBX_Vector c = i < C ? vx.colors[i] : FBX_Vector{};
            for (float f : {c.x, c.y, c.z}) {
                out += ' ';
                append_number(out, f);
            }
        }
        out += '\n';
    }
    const bool coordinates = std::min(U, P) > 0;
    if (coordinates) {
        for (size_t i = 0; i < P; ++i) {
            const FBX_Channel c = i < U ? (*uv)[i] : FBX_Channel{};
            out += "vt ";
            append_number(out, c.u);
            out += ' ';
            append_number(out, c.v);
            out += '\n';
        }
    }
    const bool normals = std::min(N, P) > 0;
    if (normals) {
        for (size_t i = 0; i < P; ++i) {
            Vec3 n{0, 0, 0};
            const FBX_Vector f = i < N ? vx.normals[i] : FBX_Vector{};
            // A normal with a non-finite component has no direction: written as zero.
            if (std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.z)) {
                n = rotate(t.rotation, {f.x, f.y, f.z});
                const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
                // A zero normal stays zero rather than turning into NaN.
                if (len > 0 && std::isfinite(len)) n = {n.x / len, n.y / len, n.z / len};
            }
            append_vec3(out, "vn ", n);
            out += '\n';
        }
    }
    auto corner = [&](uint32_t e) {
        append_index(out, offsets.position + e + 1);
        if (coordinates) {
            out += '/';
            append_index(out, offsets.coordinate + e + 1);
        } else if (normals) {
            out += '/';
        }
        if (normals) {
            out += '/';
            append_index(out, offsets.normal + e + 1);
        }
    };
    for (size_t k = 0; k + 2 < mesh.elements.size(); k += 3) {
        out += "f ";
        corner(mesh.elements[k]);
        out += ' ';
        corner(mesh.elements[k + 1]);
        out += ' ';
        corner(mesh.elements[k + 2]);
        out += '\n';
    }
    offsets.position += P;
    if (coordinates) offsets.coordinate += P;
    if (normals) offsets.normal += P;
}

}  // namespace

bool obj_write_text(const FBX_Scene& scene, std::string& text) {
    text.clear();
    for (const FBX_Model& model : scene.models) {
        for (const FBX_Mesh& mesh : model.meshes) {
            // Faces must be whole triangles over the mesh's own positions.
            if (!mesh.vertices || mesh.elements.size() % 3 != 0) return false;
            for (uint32_t e : mesh.elements)
                if (e >= mesh.vertices->positions.size()) return false;
        }
    }
    Offsets offsets;
    try {
        for (const FBX_Model& model : scene.models)
            for (const FBX_Mesh& mesh : model.meshes) write_mesh(text, offsets, mesh);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool obj_write_untyped(Context&, qio::Stream& dst, void* data, uint64_t) {
    if (!data || !dst.ok) return false;
    // One buffer per worker serves every OBJ write it runs.
    thread_local std::string text;
    struct Trim {
        ~Trim() {
            if (text.capacity() > (size_t(64) << 20)) text = {};
        }
    } trim;
    if (!obj_write_text(*static_cast<const FBX_Scene*>(data), text)) return false;
    return text.empty() || qio::stream_write(dst, text.data(), text.size());
}

}  // namespace qam
