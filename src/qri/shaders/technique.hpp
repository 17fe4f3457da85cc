#pragma once
// Techniques: a shader program family from a mount's "techniques" folder. A
// header of directives (name, configurations with their switches, uniforms,
// storage buffers) is followed by one compute section or a vertex and a
// fragment section. Compiling a technique expands every configuration into
// its permutations, each a technique program found again by its key.

#include "qri/shaders/directive.hpp"
#include "qri/shaders/file.hpp"
#include "qri/shaders/maps.hpp"
#include "qri/shaders/predicate.hpp"
#include "qri/shaders/program.hpp"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qri {

struct Technique_Shader_InOut {
    Shader_InOut_Kind kind = Shader_InOut_Kind::INT;
    std::optional<Shader_InOut_Interpolant_Kind> interpolant;
    std::string predicate;
    int64_t index = 0;
};

struct Technique_Shader_Dependency {
    std::string name;
    std::string predicate;
};

// One section of a technique.
struct Technique_Shader_Definition {
    Shader_Kind kind = Shader_Kind::NONE;
    Source_Fragment source;
    int64_t line = 0;  // of its "shader" directive
    std::string filename;
    std::vector<Technique_Shader_Dependency> dependencies;
    std::vector<std::pair<std::string, Technique_Shader_InOut>> inputs;   // declaration order
    std::vector<std::pair<std::string, Technique_Shader_InOut>> outputs;  // declaration order
    int64_t input_index = 0;
    int64_t output_index = 0;
    std::optional<Local_Size> local_size;
    Shader_Features features = 0;
};

struct Technique_Configuration {
    Technique_Configuration_Kind kind = Technique_Configuration_Kind::GENERAL;
    std::string name;
    // Contiguous and made once at compilation: the records never move.
    std::unique_ptr<Technique_Program[]> programs;
    size_t program_count = 0;
    std::vector<std::string> specializations;
    std::vector<u128> keys;  // PERMUTE: the key of each program; SEQUENCE: the count

    std::span<Technique_Program> program_list() const { return {programs.get(), program_count}; }
};

struct Technique {
    File_Info file;
    std::string name;
    Fixed_Map<Technique_Configuration, 256> configurations;
    Fixed_Map<Technique_Uniform_Definition, 256> uniforms;
    Fixed_Map<Technique_Storage_Buffer_Definition, 32> storage_buffers;
    std::array<std::optional<Technique_Shader_Definition>, 4> shaders;  // by Shader_Kind; NONE stays empty
};

// The technique of one file, or null after the reason was logged.
std::unique_ptr<Technique> technique_read(const File& file);

// Expands every configuration, in slot order, into its programs; false at
// the first configuration that fails (its messages are logged).
bool technique_compile(Technique& technique, const Module_Map& modules);
bool technique_configuration_compile(Technique_Configuration& configuration, const Technique& technique,
                                     const Module_Map& modules, Define_Table& defines);

// The program of a key, or null.
Technique_Program* technique_configuration_select(const Technique_Configuration& configuration, u128 key);

// Releasing: the configurations destroy every program their technique
// programs built (a DESTROY each).
void technique_free_configurations(Technique& technique);
void technique_free_definitions(Technique& technique);  // uniforms, storage buffers and sections
void technique_fini(Technique& technique);

// The most switches of a PERMUTE configuration: 2^n programs are compiled.
inline constexpr size_t PERMUTE_MAX_SWITCHES = 8;
// The largest SEQUENCE count.
inline constexpr int64_t SEQUENCE_MAX_COUNT = 4096;

}  // namespace qri
