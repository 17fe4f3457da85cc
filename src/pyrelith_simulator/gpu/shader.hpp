#pragma once
// Shader sources, the preprocessor, program building, compute dispatch and
// the uniform setters.

#include "pyrelith_simulator/gpu/shader_programs.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace pyrelith_simulator {

struct Context;

// One embedded shader file: its path ("shaders/Utils/cs_copy.glsl") and bytes.
struct Shader_Source_File {
    std::string_view name;
    std::string_view text;
};

// Every shader file under src/pyrelith_simulator/shaders, embedded at build
// time, in path order.
extern const std::span<const Shader_Source_File> shader_sources;

// The first line of every source that stands in for a pass not written yet.
inline constexpr std::string_view placeholder_marker = "// PLACEHOLDER:";

struct Preprocess_Options {
    std::span<const Shader_Source_File> sources = shader_sources;
    // A file of the same path under the working directory whose bytes differ
    // replaces the embedded text (a developer option, off by default).
    bool files_from_working_directory = false;
};

// Paths already expanded during one top-level run and its nested runs.
using Include_Set = std::unordered_set<std::string>;

struct Preprocess_Result {
    std::string text;
    bool ok = false;
};

// The final text of one source: constants substituted, includes expanded
// once, the work-group size taken from a "layout(local_size_...)" line.
Preprocess_Result shader_preprocess(std::string_view filename, std::span<const int64_t> consts,
                                    Include_Set& includes, std::array<uint32_t, 3>& local_size,
                                    const Preprocess_Options& options = {});

struct Compiled_Shader {
    uint32_t handle = 0;
    std::array<uint32_t, 3> local_size{};
    std::string filename;
    std::string source;  // the preprocessed text, kept for the error report
    bool ok = false;
};

// Preprocesses the file and starts its compilation (it does not wait).
Compiled_Shader shader_compile_file(uint32_t gl_kind, std::string_view filename, std::span<const int64_t> consts,
                                    const Preprocess_Options& options = {});

// Builds the given programs of ctx.programs (all of them when the list is
// empty), polling the driver when it compiles in parallel. False after the
// error report of the first failing program; no program of the set is then
// left half-built. Only the whole table reports progress (events pumped, the
// splash updated) and logs its time: a list is built quietly, as on first use.
bool compile_programs(Context& ctx, bool parallel, std::span<const Program_Type> only = {});

// Builds one program now if it was not built yet (compile on first use,
// safe inside a frame: no binding, current program or event queue changes);
// stops the process with "Shader compilation error" when it fails.
void ensure_program(Context& ctx, Program_Type type);

// The failing line that an NVIDIA info log names in "(line)", if any.
std::optional<int64_t> nvidia_failing_line(std::string_view info_log);

// The numbered source listing of the error report: with a failing line the
// lines around it (that line highlighted), else every line.
std::string shader_excerpt(std::string_view source, std::optional<int64_t> failing_line);

// Makes the slot of compute program `type` hold its source built with
// `consts` instead of the table's: a pass that builds a program for the state
// it draws with picks that build before it sets uniforms and dispatches. The
// build is made now if it is new (as on first use); the builds of other
// constants are kept aside, so switching back costs nothing.
void select_program_consts(Context& ctx, Program_Type type, std::span<const int64_t> consts);

// Work groups per axis for the invocation counts: ceil(count / size); 0 for a
// count of 0 (nothing to run on that axis).
std::array<uint64_t, 3> dispatch_group_counts(std::array<uint32_t, 3> invocations, std::array<uint32_t, 3> local_size);

// The stride that spreads `count` work groups over their grid, as
// shaders/Common/spread_groups.glinc searches for it: coprime to the count
// and near count / golden ratio, 1 below 3 groups or above 65,535. A pass
// hands it in rather than have every invocation search for it.
uint32_t work_group_spread_stride(uint64_t count);

// Barriers issued after a dispatch with the barrier flag: whatever a later
// pass reads the results through (textures, images, storage and atomic
// counters, indirect commands, buffer and texture transfers, mapped buffers).
extern const uint32_t dispatch_barrier_bits;

// Dispatches a compute program over x * y * z invocations. A count of 0 on
// any axis dispatches nothing; more groups than the device allows on an axis
// are issued in parts, the program's "group_offset" uniform telling each part
// where it starts.
void execute_compute(Context& ctx, Program_Type program, uint32_t x, uint32_t y, uint32_t z, bool barrier);

// Makes the program current through the context's one-entry cache and
// returns its handle (0 for a type without a program).
Handle use_program(Context& ctx, Program_Type program);

// Uniform setters: each makes the program current and sets the named uniform
// if the program has it. A uniform the compiler optimised out is skipped; a
// name the program's source does not declare at all is a mistake: with
// uniform name checks on (debug builds, and every test run, which sets
// PYRELITH_CHECK_UNIFORMS=1) it stops the process naming the program and the
// uniform, otherwise it is skipped too.
void set_uniform_f32(Context& ctx, Program_Type program, std::string_view name, float v);
void set_uniform_f32x2(Context& ctx, Program_Type program, std::string_view name, std::array<float, 2> v);
void set_uniform_f32x3(Context& ctx, Program_Type program, std::string_view name, std::array<float, 3> v);
void set_uniform_f32x4(Context& ctx, Program_Type program, std::string_view name, std::array<float, 4> v);
void set_uniform_f32x4x4(Context& ctx, Program_Type program, std::string_view name, const std::array<float, 16>& m);
void set_uniform_i32(Context& ctx, Program_Type program, std::string_view name, int32_t v);
void set_uniform_i32x2(Context& ctx, Program_Type program, std::string_view name, std::array<int32_t, 2> v);
void set_uniform_i32x3(Context& ctx, Program_Type program, std::string_view name, std::array<int32_t, 3> v);
void set_uniform_i32x4(Context& ctx, Program_Type program, std::string_view name, std::array<int32_t, 4> v);
void set_uniform_u32(Context& ctx, Program_Type program, std::string_view name, uint32_t v);
void set_uniform_u32x3(Context& ctx, Program_Type program, std::string_view name, std::array<uint32_t, 3> v);
void set_uniform_bool(Context& ctx, Program_Type program, std::string_view name, bool v);
// Always the uniform "init_value".
void set_uniform_u32x4(Context& ctx, Program_Type program, std::array<uint32_t, 4> v);
// Always the uniform "size", set as a signed vector.
void set_uniform_i32x3_from_u32x3(Context& ctx, Program_Type program, std::array<uint32_t, 3> v);

// The setter of a value's type, for uploads made from tables of settings.
inline void set_uniform(Context& ctx, Program_Type p, std::string_view name, float v) { set_uniform_f32(ctx, p, name, v); }
inline void set_uniform(Context& ctx, Program_Type p, std::string_view name, std::array<float, 2> v) {
    set_uniform_f32x2(ctx, p, name, v);
}
inline void set_uniform(Context& ctx, Program_Type p, std::string_view name, std::array<float, 3> v) {
    set_uniform_f32x3(ctx, p, name, v);
}
inline void set_uniform(Context& ctx, Program_Type p, std::string_view name, std::array<float, 4> v) {
    set_uniform_f32x4(ctx, p, name, v);
}
inline void set_uniform(Context& ctx, Program_Type p, std::string_view name, int32_t v) { set_uniform_i32(ctx, p, name, v); }
inline void set_uniform(Context& ctx, Program_Type p, std::string_view name, uint32_t v) { set_uniform_u32(ctx, p, name, v); }
inline void set_uniform(Context& ctx, Program_Type p, std::string_view name, bool v) { set_uniform_bool(ctx, p, name, v); }

// Whether a name the program's source does not declare stops the process
// (see the setters above). On by default in debug builds and when the
// environment has PYRELITH_CHECK_UNIFORMS=1; tests may switch it.
bool uniform_name_checks();
void set_uniform_name_checks(bool on);

// While one lives, the name checks accept a name that any source of the
// context's table declares: the helpers that hand one set of uniforms to a
// family of programs (each declaring the ones it reads) open one, so only a
// name no program knows stops them. The uploads of the uniform blocks
// (uniform_types.hpp, which find `begin_uniform_block` through the context's
// type) open one for record fields, which are not checked at all: their names
// come from the records' field lists, and some fields no program reads.
class Shared_Uniforms {
public:
    explicit Shared_Uniforms(bool record_fields = false);
    ~Shared_Uniforms();
    Shared_Uniforms(const Shared_Uniforms&) = delete;
    Shared_Uniforms& operator=(const Shared_Uniforms&) = delete;

private:
    bool record_fields_;
};
inline Shared_Uniforms begin_uniform_block(Context&) { return Shared_Uniforms{true}; }

// The names a GLSL text declares with `uniform`, sorted and each once: for
// each declarator of "uniform <type> a, b[8] = ...;" the identifier before
// its array size and initialiser. Comments are skipped; declarations a
// preprocessor branch would leave out are not.
std::vector<std::string> declared_uniform_names(std::string_view source);

// Whether `name` (a plain name, "name[3]" or "name[3].field") is declared by
// a `uniform` line of the program's preprocessed sources, active or not.
bool program_declares_uniform(Context& ctx, Program_Type program, std::string_view name);
// Whether any source file of the context's table declares `name` so.
bool any_source_declares_uniform(const Context& ctx, std::string_view name);

}  // namespace pyrelith_simulator
