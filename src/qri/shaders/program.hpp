#pragma once
// Programs: what one permutation of a technique becomes on the GPU. A
// technique program keeps everything needed to build its program and builds
// it on first use (one INITIALIZE); the `Program` in the context's "Program"
// pool holds both stages' assembled text, the uniforms packed into value
// registers and the storage buffers with their bindings.
//
// Lock order: a technique program's `lock`, then the context's recording
// lock.

#include "qri/location.hpp"
#include "qri/resource.hpp"
#include "qri/shaders/directive.hpp"
#include "qri/shaders/maps.hpp"
#include "qri/shaders/predicate.hpp"
#include "qts/sync.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qri {

struct Context;
struct Promise;
struct Technique;
struct Technique_Configuration;
struct Technique_Shader_Definition;

using Local_Size = std::array<uint32_t, 3>;

struct Shader_InOut_Entry {
    std::string name;
    InOut inout;
    int64_t location = 0;  // declaration order in the section
};
inline constexpr size_t SHADER_INOUT_CAPACITY = 16;

// One stage of a program.
struct Shader {
    Shader_Kind kind = Shader_Kind::NONE;
    std::string source;
    std::vector<Shader_InOut_Entry> inputs;   // at most 16; further ones are dropped
    std::vector<Shader_InOut_Entry> outputs;  // at most 16
    std::optional<Local_Size> local_size;
    Shader_Features features = 0;
};

struct Program;

struct Uniform {
    Program* program = nullptr;
    std::string name;
    int64_t register_index = -1;  // -1: inactive in this permutation; writes are dropped
    int64_t offset = 0;           // in bits
    Value_Properties properties;
};

struct Storage_Buffer {
    std::string name;
    Storage_Buffer_Kind kind = Storage_Buffer_Kind::INT;
    int64_t extent = 0;
    int64_t binding = 0;  // its position in `storage_buffers`
};

// One GLSL uniform "u_reg%d", uploaded as a whole.
struct Register {
    Value_Kind kind = Value_Kind::UVEC4;
    Value_Properties properties;  // of the owning uniform; empty for a shared packing register
    alignas(16) std::array<uint8_t, 64> data{};
};

struct Program {
    Resource_Info info;
    std::vector<Uniform> uniforms;  // in the technique's declaration order
    std::vector<Storage_Buffer> storage_buffers;
    Shader_Features features = 0;
    std::array<Shader, 2> shaders;  // vertex and fragment, or compute and an empty one
    u128 dirty = 0;                 // bit i: register i awaits upload (i < 128)
    std::vector<Register> registers;
    bool is_compute = false;
    std::optional<Local_Size> local_size;
};

// The text of one stage: the imports whose predicates hold, in dependency
// order, each behind a "// SECTION" line, then the stage's own text.
// `lines_before` is the number of lines the caller wrote in front. Failure
// (logged) gives nothing.
std::optional<std::string> resolve_source(const Technique_Shader_Definition& definition, const Define_Table& defines,
                                          const Module_Map& modules, int64_t lines_before);

// Assigns registers and offsets to the active uniforms: samplers, images,
// four-component vectors, matrices and `nopack` uniforms get their own;
// the rest are packed, largest first, into shared registers that are then
// shrunk to the smallest kind that holds them.
void program_finalize(Program& program);
// Releases what the program owns and leaves the record empty.
void program_fini(Program& program);
// Records the program's DESTROY; it is released after the frame's submit.
bool destroy_program(Program& program, const Location& location = Location::here());

using Technique_Uniform_Variant = std::variant<int32_t, uint32_t, float, bool>;

struct Technique_Uniform_Definition {
    std::string name;
    std::string predicate;
    Value_Properties properties;
    int64_t index = 0;  // declaration order
    std::optional<Technique_Uniform_Variant> initial;
};

struct Technique_Storage_Buffer_Definition {
    std::string name;
    std::string predicate;
    Storage_Buffer_Definition definition;
    int64_t index = 0;  // declaration order; the buffer's binding
};

struct Technique_Program_Uniform {
    Technique_Uniform_Definition definition;
    bool inactive = false;
};
struct Technique_Program_Storage_Buffer {
    Technique_Storage_Buffer_Definition definition;
    bool inactive = false;
};
inline constexpr size_t TECHNIQUE_PROGRAM_UNIFORMS = 128;
inline constexpr size_t TECHNIQUE_PROGRAM_STORAGE_BUFFERS = 16;

// One compiled permutation. Never moved while its technique lives: callers
// keep pointers to it.
struct Technique_Program {
    std::string_view technique_name;  // the technique's own name
    std::array<Shader, 2> shaders;
    std::vector<Technique_Program_Uniform> uniforms;  // at each definition's index
    std::vector<Technique_Program_Storage_Buffer> storage_buffers;
    // Guarded by `lock`:
    Program* program = nullptr;  // current
    Program* pending = nullptr;  // INITIALIZE recorded, outcome not yet taken
    Promise* promise = nullptr;  // of `pending`
    bool failed = false;         // the last pending program failed to build
    std::string label;
    qts::Mutex lock;
};

// Sets the technique name and the label: the technique's name and the names
// of the configuration and its switches that are on, "name [A, B]".
void technique_program_init(Technique_Program& tp, const Technique_Configuration& configuration,
                            const Define_Table& defines, const Technique& technique);
// Destroys the current and the pending program and empties the record.
void technique_program_fini(Technique_Program& tp);

struct Evaluation {
    Program* program = nullptr;  // the current program when `ready`; else null or the pending one (not usable)
    bool ready = false;
};
// The program to record with now. The first call builds the program and
// records its INITIALIZE; later calls report not ready until the backend
// has built it, then return it. A replacement installed by the hot-reload
// job becomes current once built, with the register values carried over.
Evaluation technique_program_evaluate(Context& ctx, Technique_Program& tp, const Location& location = Location::here());

}  // namespace qri
