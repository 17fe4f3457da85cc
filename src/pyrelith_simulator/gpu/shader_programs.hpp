#pragma once
// The simulator's GPU programs: the names (`Program_Type`), the built-in table
// of what each is built from (`default_program_mapping`), and the live program
// record (`Program`) that the context fills when it links them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace pyrelith_simulator {

// An OpenGL object name (texture, program, sampler) widened to 64 bits.
using Handle = uint64_t;

enum class Program_Type : uint16_t {
#define X(name) name,
#include "pyrelith_simulator/gpu/program_type.inc"
#undef X
};

inline constexpr std::size_t program_type_count = 391;
static_assert(static_cast<std::size_t>(Program_Type::Mip_Accelerator_Corners) + 1 == program_type_count);

// The enumerator's name ("Divergence"); "" for a value outside the enumeration.
std::string_view program_type_name(Program_Type type);

// The built-in description of one program. Constants are substituted
// textually into the sources ("COOL_COMPILE_TIME_CONSTANT<n>" -> consts[n]).
enum class Program_Kind : uint8_t { None, Compute, Raster };

struct Program_Template {
    Program_Kind kind = Program_Kind::None;
    std::string_view filename_compute_or_vertex;  // compute source, or vertex source of a raster program
    std::string_view filename_fragment;           // raster programs only
    std::array<int64_t, 8> consts{};
    int64_t consts_cnt = 0;
};

namespace program_table_detail {
constexpr Program_Template empty() { return {}; }
constexpr Program_Template compute(std::string_view file) { return {Program_Kind::Compute, file, {}, {}, 0}; }
template <std::size_t N>
constexpr Program_Template compute(std::string_view file, const int64_t (&consts)[N]) {
    Program_Template t{Program_Kind::Compute, file, {}, {}, static_cast<int64_t>(N)};
    for (std::size_t i = 0; i < N; ++i) t.consts[i] = consts[i];
    return t;
}
constexpr Program_Template raster(std::string_view vertex, std::string_view fragment) {
    return {Program_Kind::Raster, vertex, fragment, {}, 0};
}
}  // namespace program_table_detail

// Indexed by Program_Type: 366 compute programs, 6 raster programs and the
// empty `Invalid` entry.
inline constexpr std::array<Program_Template, program_type_count> default_program_mapping = [] {
    using namespace program_table_detail;
    return std::array<Program_Template, program_type_count>{
#include "pyrelith_simulator/gpu/default_program_mapping.inc"
    };
}();

struct Uniform_Info {
    int32_t location = -1;
    int32_t size = 0;   // array length reported by the driver, 1 for a plain uniform
    uint32_t kind = 0;  // the GL type enumerant (GL_FLOAT_VEC3, GL_SAMPLER_3D, ...)
    std::string name;
};

// Looked up by string_view without building a string.
struct Uniform_Name_Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using Uniform_Map = std::unordered_map<std::string, Uniform_Info, Uniform_Name_Hash, std::equal_to<>>;

struct Program_Compute {
    Handle handle = 0;
    Uniform_Map uniforms;
    std::string_view filename_compute;
    std::array<uint32_t, 3> local_size{};  // 0 until the shader was compiled
    std::array<int64_t, 8> consts{};
    int64_t consts_cnt = 0;
    bool used = false;  // made current once (`use_program`)
};

struct Program_Raster {
    Handle handle = 0;
    Uniform_Map uniforms;
    std::string_view filename_vertex;
    std::string_view filename_fragment;
    std::array<int64_t, 8> consts{};
    int64_t consts_cnt = 0;
    bool used = false;  // made current once (`use_program`)
};

// No variant (monostate) only for `Invalid`.
using Program = std::variant<std::monostate, Program_Compute, Program_Raster>;

// The live record of a table entry: no handle, no uniforms, local size 0.
Program make_program(const Program_Template& t);

// The handle and uniforms of either variant; 0 and an empty map for none.
Handle program_handle(const Program& p);
const Uniform_Map& program_uniforms(const Program& p);

}  // namespace pyrelith_simulator
