// GL programs: the prelude every stage starts with (extensions, subgroup
// macros, the generated uniform and storage declarations), the stage texts,
// compilation and linking spread over frames, and the program-binary cache
// ("gl://<key>" in the archive mounted as "gl").

#include "qri/gl/gl_state.hpp"

#include "qio/qio.hpp"
#include "qri/shaders/program.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace qri {

// ---------------------------------------------------------------- prelude

namespace {

// Indexed by the numeric value of Texture_Format when an image register is declared, so the
// entries must stay in the order of that enum. Adding or moving a format there means editing this
// table at the same position.
constexpr std::string_view FORMAT_LUT[] = {"rgba8",   "rgba16",  "rgba8ui", "rgba16ui", "rgba32ui", "rgba16f",
                                           "rgba32f", "rg8",     "rg16",    "rg8ui",    "rg16ui",   "rg32ui",
                                           "rg16f",   "rg32f",   "r8",      "r16",      "r8ui",     "r16ui",
                                           "r32ui",   "r16f",    "r32f",    "",         ""};

// GLSL wants unsigned integer formats such as rgba8ui on the u-prefixed image types, so these
// formats yield "u", which is written directly in front of the register's type name. The remaining
// formats get no prefix.
std::string_view texture_prefix(Texture_Format f) {
    switch (f) {
        case Texture_Format::RGBA_U8:
        case Texture_Format::RGBA_U16:
        case Texture_Format::RGBA_U32:
        case Texture_Format::RG_U8:
        case Texture_Format::RG_U16:
        case Texture_Format::RG_U32:
        case Texture_Format::R_U8:
        case Texture_Format::R_U16:
        case Texture_Format::R_U32: return "u";
        default: return "";
    }
}

// Gives the conversion placed around a register read when a uniform's define is written. Float
// data packed into integer registers has to be reinterpreted bit for bit, hence uintBitsToFloat,
// while signed integers convert with a constructor. Kinds that reach the default get no
// conversion, and the define is then just a parenthesised read.
std::string_view cast_of(Value_Kind k) {
    switch (k) {
        case Value_Kind::INT: return "int";
        case Value_Kind::UINT: return "uint";
        case Value_Kind::FLOAT:
        case Value_Kind::VEC2:
        case Value_Kind::VEC3: return "uintBitsToFloat";
        case Value_Kind::IVEC2: return "ivec2";
        case Value_Kind::IVEC3: return "ivec3";
        case Value_Kind::IVEC4: return "ivec4";
        default: return "";
    }
}

// Relies on the declaration order of Value_Kind: everything from IVEC2 up to MAT4X3 counts as a
// vector register. A scalar kind inserted between the two would wrongly be read through a
// component such as .x.
bool is_vector_register(Value_Kind k) { return k >= Value_Kind::IVEC2 && k <= Value_Kind::MAT4X3; }

bool has(const Program& p, Shader_Feature f) { return (p.features & feature_bit(f)) != 0; }

// Uses the same order of preference as write_ballot (KHR, then NV, AMD, ARB). The two must stay in
// step, otherwise the prelude would enable one extension and use the built-ins of another. Returns
// null when no ballot support was found.
const char* ballot_extension(const Subgroup_Flags& f) {
    if (f.khr_ballot) return "KHR_shader_subgroup_ballot";
    if (f.nv_thread_group) return "NV_shader_thread_group";
    if (f.amd_ballot) return "AMD_shader_ballot";
    if (f.arb_ballot) return "ARB_shader_ballot";
    return nullptr;
}

// Maps the ballot macros onto whichever extension is present, widening results to uvec4 so that
// shader source sees one type. The NV masks are a single uint and fill one component; the ARB
// masks are 64 bits and fill two. Returns false, with nothing appended, when no extension can back
// them.
bool write_ballot(const Subgroup_Flags& f, std::string& out) {
    static constexpr std::string_view MASKS[] = {"Eq", "Ge", "Gt", "Le", "Lt"};
    // Works on the two-letter names in MASKS: "Eq" becomes "EQ", giving SUBGROUP_EQ_MASK beside
    // gl_SubgroupEqMask. A longer name would be cut to its first two letters.
    auto upper = [](std::string_view m) { return fmt::format("{}{}", char(m[0] - 'a' + 'A'), char(m[1] - 'a' + 'A')); };
    if (f.khr_ballot) {
        for (auto m : MASKS) out += fmt::format("#define SUBGROUP_{}_MASK gl_Subgroup{}Mask\n", upper(m), m);
        out += "#define SUBGROUP_BALLOT  subgroupBallot\n";
    } else if (f.nv_thread_group) {
        for (auto m : MASKS)
            out += fmt::format("#define SUBGROUP_{}_MASK   uvec4(gl_Thread{}MaskNV, 0u, 0u, 0u)\n", upper(m), m);
        out += "#define SUBGROUP_BALLOT(v) uvec4(ballotThreadNV(v), 0u, 0u, 0u)\n";
    } else if (f.amd_ballot || f.arb_ballot) {
        for (auto m : MASKS)
            out += fmt::format("#define SUBGROUP_{}_MASK   uvec4(unpackUint2x32(gl_SubGroup{}MaskARB), 0u, 0u)\n",
                               upper(m), m);
        out += "#define SUBGROUP_BALLOT(v) uvec4(unpackUint2x32(ballotARB(v)),         0u, 0u)\n";
    } else {
        return false;
    }
    return true;
}

// Drives both the native defines and the polyfills. When function is true, op is called as result
// = op(result, x); otherwise it is a compound assignment. The integer and floating flags select
// the type families that get overloads, which keeps the bitwise operations away from floats.
struct Arithmetic_Op {
    std::string_view name, op;
    bool function, integer, floating;
};
constexpr Arithmetic_Op OPS[] = {{"add", "+=", false, true, true}, {"mul", "*=", false, true, true},
                                 {"min", "min", true, true, true}, {"max", "max", true, true, true},
                                 {"and", "&=", false, true, false}, {"or", "|=", false, true, false},
                                 {"xor", "^=", false, true, false}};
struct Variant_Row {
    std::string_view part, condition;
};
// The position matters: index 0 is the reduction over the whole subgroup and is emitted without a
// mask, while indices 1 and 2 are the prefix scans whose condition limits which invocations count.
// The part string also completes the macro name, as in SUBGROUP_INCLUSIVE_ADD.
constexpr Variant_Row VARIANTS[] = {{"_", "i < SUBGROUP_SIZE"},
                                    {"_INCLUSIVE_", "i <= SUBGROUP_INVOCATION_ID"},
                                    {"_EXCLUSIVE_", "i < SUBGROUP_INVOCATION_ID"}};

std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return r;
}

// Returns the GLSL start value that leaves the first operand unchanged: 1 for mul, all bits set
// for and, the largest value or +infinity (bits 0x7F800000) for min, the smallest value or
// -infinity for max, and 0 for add, or and xor. An exclusive scan returns this value for the first
// active invocation.
std::string identity(const Arithmetic_Op& op, std::string_view type, std::string_view scalar) {
    const std::string_view name = op.name;
    if (name == "mul") return fmt::format("{}(1)", type);
    if (name == "and") return fmt::format("{}({})", type, scalar == "uint" ? "0xFFFFFFFFu" : "-1");
    if (name == "min") {
        if (scalar == "int") return fmt::format("{}(0x7FFFFFFF)", type);
        if (scalar == "uint") return fmt::format("{}(0xFFFFFFFFu)", type);
        return fmt::format("{}(uintBitsToFloat(0x7F800000u))", type);
    }
    if (name == "max") {
        if (scalar == "int") return fmt::format("{}(int(0x80000000u))", type);
        if (scalar == "uint") return fmt::format("{}(0u)", type);
        return fmt::format("{}(-uintBitsToFloat(0x7F800000u))", type);
    }
    return fmt::format("{}(0)", type);
}

// Emits one GLSL function that loops over the subgroup, fetches the value of active invocation i
// with the shuffle expression and folds it into result. With four active invocations holding 3, 5,
// 7 and 9, invocation 2 gets 24 from the plain add, 15 from the inclusive one and 8 from the
// exclusive one. The emitted body uses SUBGROUP_SIZE and, for scans, SUBGROUP_INVOCATION_ID, which
// the prelude defines under SUBGROUP_BASIC, so it relies on that feature being requested too.
void polyfill(std::string_view type, std::string_view scalar, std::string_view shuffle, const Arithmetic_Op& op,
              size_t variant, std::string& out) {
    const bool ranged = variant != 0;
    out += fmt::format("{} SUBGROUP{}{}({} value) {{\n", type, VARIANTS[variant].part, upper(op.name), type);
    out += fmt::format("\t{} result = {};\n", type, identity(op, type, scalar));
    out += "\tuvec4 active_invocations = SUBGROUP_BALLOT(true);\n";
    out += "\tfor (uint i = 0; i < SUBGROUP_SIZE; i++) {\n";
    out += "\t\tbool is_active = subgroupBallotBitExtract(active_invocations, i);\n";
    if (ranged) out += fmt::format("\t\t{} mask = {} ? 1 : 0;\n", scalar, VARIANTS[variant].condition);
    out += "\t\tif (is_active) {\n";
    // Invocations outside the scan range must not affect the result. For add, or and xor,
    // multiplying the operand by a 0 mask is enough, since 0 is their identity. For mul, and, min
    // and max a 0 operand would change the result, so the statement is skipped by a condition
    // instead.
    const std::string guard = ranged ? fmt::format("if (mask == {}(1)) ", scalar) : std::string{};
    if (op.function)
        out += fmt::format("\t\t\t{}result = {}(result, {});\n", guard, op.op, shuffle);
    else if (op.name == "mul" || op.name == "and")
        out += fmt::format("\t\t\t{}result {} {};\n", guard, op.op, shuffle);
    else
        out += fmt::format("\t\t\tresult {} {}{};\n", op.op, shuffle, ranged ? " * mask" : "");
    out += "\t\t}\n\t}\n\treturn result;\n}\n\n";
}

// Supplies the SUBGROUP_ arithmetic names, by defines over the KHR built-ins when they exist and
// by generated loops otherwise. Returns false when there is neither native arithmetic nor a way to
// read another invocation's value. The caller then gives up on the whole prelude, so text already
// appended to out does not matter.
bool write_arithmetic(const Subgroup_Flags& f, bool ballot_written, std::string& out) {
    // The polyfills call SUBGROUP_BALLOT, so the ballot macros are written here unless the caller
    // has already done so for SUBGROUP_BALLOT; this keeps them from being emitted twice.
    if (!ballot_written && !write_ballot(f, out)) return false;
    // KHR ballot has this function built in, and defining it again would clash. The replacement
    // picks the word with index >> 5 and the bit with the low five bits: index 37 reads value[1]
    // at bit 5.
    if (!f.khr_ballot)
        out += "bool subgroupBallotBitExtract(uvec4 value, uint index) {\n"
               "  uint shifted = value[index >> 5u] >> (index & 0x1fu);\n"
               "  return (shifted & 1u) != 0u;\n"
               "}\n\n";
    if (f.khr_arithmetic) {
        for (const Arithmetic_Op& op : OPS) {
            const std::string u = upper(op.name);
            // Capitalises the first letter to match the built-in names, so "add" gives subgroupAdd
            // and subgroupInclusiveAdd.
            const std::string p = fmt::format("{}{}", char(op.name[0] - 'a' + 'A'), op.name.substr(1));
            out += fmt::format("#define SUBGROUP_{}(value)           subgroup{}(value)\n", u, p);
            out += fmt::format("#define SUBGROUP_INCLUSIVE_{}(value) subgroupInclusive{}(value)\n", u, p);
            out += fmt::format("#define SUBGROUP_EXCLUSIVE_{}(value) subgroupExclusive{}(value)\n", u, p);
        }
        return true;
    }
    // The expression text is pasted into the generated loop, so it has to use that loop's own
    // names, value and i.
    std::string_view shuffle;
    if (f.nv_thread_shuffle)
        shuffle = "shuffleNV(value, i, SUBGROUP_SIZE)";
    else if (f.amd_ballot || f.arb_ballot)
        shuffle = "readInvocationARB(value, i)";
    else
        return false;
    static constexpr std::string_view INTS[] = {"int", "ivec2", "ivec3", "ivec4", "uint", "uvec2", "uvec3", "uvec4"};
    static constexpr std::string_view FLOATS[] = {"float", "vec2", "vec3", "vec4"};
    // GLSL overloads functions by parameter type, so one macro-like name covers the whole type
    // family. Seven operations over 8 integer types and four over 4 float types, in 3 variants,
    // come to 168 + 48 = 216 functions in the prelude.
    for (const Arithmetic_Op& op : OPS)
        for (size_t v = 0; v < 3; ++v) {
            if (op.integer)
                for (size_t t = 0; t < 8; ++t) polyfill(INTS[t], t < 4 ? "int" : "uint", shuffle, op, v, out);
            if (op.floating)
                for (std::string_view t : FLOATS) polyfill(t, "float", shuffle, op, v, out);
        }
    return true;
}

}  // namespace

// Builds the text shared by the stages of a program: extension lines first, then subgroup macros,
// register uniforms, uniform defines and storage buffers. The extension choices in the first half
// and the macro choices in the second test the flags in the same order and must be changed
// together. Returns nullopt when a requested subgroup feature has nothing to back it.
std::optional<std::string> generate_shader_prelude(const Subgroup_Flags& f, const Program& p) {
    // Several features can ask for the same extension, and the set writes it once. Its sorted
    // order also makes the text repeatable for the same flags and program, which matters because
    // the prelude is hashed into the cache key.
    std::set<std::string> extensions;
    const char* ballot = ballot_extension(f);
    if (has(p, Shader_Feature::SUBGROUP_BASIC)) {
        if (f.khr_basic)
            extensions.insert("KHR_shader_subgroup_basic");
        else if (f.nv_thread_group)
            extensions.insert("NV_shader_thread_group");
        else if (f.amd_ballot || f.arb_ballot)
            extensions.insert(f.khr_ballot ? "KHR_shader_subgroup_ballot"
                              : f.amd_ballot ? "AMD_shader_ballot"
                                             : "ARB_shader_ballot");
    }
    if (has(p, Shader_Feature::SUBGROUP_VOTE)) {
        if (f.khr_vote)
            extensions.insert("KHR_shader_subgroup_vote");
        else if (f.nv_gpu_shader5)
            extensions.insert("NV_gpu_shader5");
        else if (f.arb_group_vote)
            extensions.insert("ARB_shader_group_vote");
    }
    if (has(p, Shader_Feature::SUBGROUP_BALLOT) && ballot) extensions.insert(ballot);
    if (has(p, Shader_Feature::SUBGROUP_ARITHMETIC)) {
        if (f.khr_arithmetic) {
            extensions.insert("KHR_shader_subgroup_arithmetic");
        } else if (f.nv_thread_shuffle) {
            extensions.insert("NV_shader_thread_shuffle");
            // The polyfilled arithmetic asks for the active invocations through SUBGROUP_BALLOT,
            // so the ballot extension is needed even if the program did not request ballots
            // itself.
            if (ballot) extensions.insert(ballot);
        } else if (f.amd_ballot || f.arb_ballot) {
            // The ARB ballot results are 64-bit values, and unpackUint2x32, which splits them into
            // two uints, comes from this extension.
            extensions.insert("ARB_gpu_shader_int64");
            if (ballot) extensions.insert(ballot);
        }
    }
    if (has(p, Shader_Feature::SUBGROUP_SHUFFLE)) {
        if (f.khr_shuffle)
            extensions.insert("KHR_shader_subgroup_shuffle");
        else if (f.arb_ballot)
            extensions.insert("ARB_shader_ballot");
    }

    std::string out;
    // GLSL requires #extension lines to come before any non-preprocessor text, so they go out
    // ahead of the functions and declarations below.
    for (const std::string& e : extensions) out += fmt::format("#extension GL_{} : require\n", e);
    if (has(p, Shader_Feature::MULTIPLE_VIEWPORTS)) out += "#extension GL_ARB_shader_viewport_layer_array : require\n";
    if (has(p, Shader_Feature::SUBGROUP_BASIC)) {
        if (f.khr_basic)
            out += "#define SUBGROUP_COUNT         gl_NumSubgroups\n"
                   "#define SUBGROUP_ID            gl_SubgroupID\n"
                   "#define SUBGROUP_SIZE          gl_SubgroupSize\n"
                   "#define SUBGROUP_INVOCATION_ID gl_SubgroupInvocationID\n";
        else if (f.nv_thread_group)
            out += "#define SUBGROUP_COUNT         ((gl_WorkGroupSize.x * gl_WorkGroupSize.y * gl_WorkGroupSize.z) / "
                   "gl_WarpSizeNV)\n"
                   "#define SUBGROUP_ID            gl_WarpIDNV\n"
                   "#define SUBGROUP_SIZE          gl_WarpSizeNV\n"
                   "#define SUBGROUP_INVOCATION_ID gl_ThreadInWarpNV\n";
        else if (f.amd_ballot || f.arb_ballot)
            out += "#define SUBGROUP_COUNT         ((gl_WorkGroupSize.x * gl_WorkGroupSize.y * gl_WorkGroupSize.z) / "
                   "gl_SubGroupSizeARB)\n"
                   "#define SUBGROUP_ID            (gl_LocalInvocationIndex / gl_SubGroupSizeARB)\n"
                   "#define SUBGROUP_SIZE          gl_SubGroupSizeARB\n"
                   "#define SUBGROUP_INVOCATION_ID gl_SubGroupInvocationARB\n";
        else
            return std::nullopt;
    }
    if (has(p, Shader_Feature::SUBGROUP_VOTE)) {
        if (f.khr_vote)
            out += "#define SUBGROUP_ANY(value) subgroupAny(value)\n#define SUBGROUP_ALL(value) subgroupAll(value)\n";
        else if (f.nv_gpu_shader5)
            out += "#define SUBGROUP_ANY(value) anyThreadsNV(value)\n#define SUBGROUP_ALL(value) allThreadsNV(value)\n";
        else if (f.arb_group_vote)
            out += "#define SUBGROUP_ANY(value) anyInvocationARB(value)\n"
                   "#define SUBGROUP_ALL(value) allInvocationsARB(value)\n";
        else
            return std::nullopt;
    }
    const bool ballot_lines = has(p, Shader_Feature::SUBGROUP_BALLOT);
    if (ballot_lines && !write_ballot(f, out)) return std::nullopt;
    if (has(p, Shader_Feature::SUBGROUP_ARITHMETIC) && !write_arithmetic(f, ballot_lines, out)) return std::nullopt;
    if (has(p, Shader_Feature::SUBGROUP_SHUFFLE)) {
        if (f.khr_shuffle)
            out += "#define SUBGROUP_SHUFFLE subgroupShuffle\n";
        else if (f.arb_ballot)
            out += "#define SUBGROUP_SHUFFLE readInvocationARB\n";
        else
            return std::nullopt;
    }

    // The register's position in the list serves as both its uniform location and the number in
    // its name u_reg{i}. The uniform defines below and the check for inactive registers after
    // linking depend on that name.
    for (size_t i = 0; i < p.registers.size(); ++i) {
        const Register& r = p.registers[i];
        const auto& props = r.properties;
        if (value_kind_is_image(r.kind) && props.format) {
            out += fmt::format("layout(location = {}, {}) ", i, FORMAT_LUT[static_cast<size_t>(*props.format)]);
            if (props.access && (props.access->memory & MEMORY_RESTRICT)) out += "restrict ";
            if (props.access && (props.access->memory & MEMORY_VOLATILE)) out += "volatile ";
        } else {
            out += fmt::format("layout(location = {}) ", i);
        }
        if (props.access) {
            // A qualifier is written for exactly one kind of access. With both bits set, or
            // neither, nothing is written, because an unqualified image already permits reads and
            // writes.
            const uint8_t a = props.access->access & (ACCESS_READ | ACCESS_WRITE);
            if (a == ACCESS_READ) out += "readonly ";
            if (a == ACCESS_WRITE) out += "writeonly ";
        }
        out += "uniform ";
        if (props.format) out += texture_prefix(*props.format);
        out += fmt::format("{} u_reg{};\n", value_kind_row(r.kind).glsl_name, i);
    }
    // Each uniform becomes a define that unpacks its value from the register holding it, so shader
    // source can use the name like a variable. A uniform with a negative or out-of-range register
    // index gets no define.
    for (const Uniform& u : p.uniforms) {
        if (u.register_index < 0 || static_cast<size_t>(u.register_index) >= p.registers.size()) continue;
        const Value_Kind k = u.properties.kind;
        const Value_Kind rk = p.registers[static_cast<size_t>(u.register_index)].kind;
        const int64_t r = u.register_index;
        // The value fills the whole register, so no component selection is needed. With nopack the
        // register is read as it stands, without a conversion.
        if (value_kind_bits(k) == value_kind_bits(rk)) {
            if (u.properties.nopack)
                out += fmt::format("#define {} (u_reg{})\n", u.name, r);
            else
                out += fmt::format("#define {} {}(u_reg{})\n", u.name, cast_of(k), r);
        } else if (k != Value_Kind::BOOL) {
            // The bit offset picks the first component and the value's size picks how many follow.
            // A VEC2 at offset 64 gives first = 2 and n = 2, so it reads .zw of the register.
            // Values must start on a 32-bit boundary, since a remainder would be dropped by the
            // division, and the offset must stay within four components.
            const auto first = static_cast<size_t>(u.offset / 32);
            const size_t n = value_kind_bits(k) / 32;
            out += fmt::format("#define {} {}(u_reg{}.{})\n", u.name, cast_of(k), r,
                               std::string_view("xyzw").substr(first, n));
        } else if (!is_vector_register(rk)) {
            // A bool takes a single bit. In a scalar register offset 5 tests 1u << 5u; in the
            // vector case below, offset 37 selects component y (37 / 32 = 1) and then bit 5 (37 %
            // 32).
            out += fmt::format("#define {} bool((u_reg{} & (1u << {}u)) != 0)\n", u.name, r, u.offset % 32);
        } else {
            out += fmt::format("#define {} bool((u_reg{}.{} & (1u << {}u)) != 0)\n", u.name, r,
                               "xyzw"[static_cast<size_t>(u.offset / 32) & 3], u.offset % 32);
        }
    }
    // An extent of 0 declares a single element, a positive one a fixed array and -1 an unsized
    // array. The binding number names both the block and its member, so bindings must be unique
    // within a program.
    for (const Storage_Buffer& b : p.storage_buffers) {
        out += fmt::format("layout(std430, binding = {}) buffer buffer_{} {{ {}", b.binding, b.binding,
                           storage_buffer_glsl_name(b.kind));
        if (b.extent > 0) out += fmt::format("[{}]", b.extent);
        if (b.extent == -1) out += "[]";
        out += fmt::format(" b_reg{}; }};\n", b.binding);
    }
    // Arrays get a function-like define, so source writes name(index) rather than name[index]; a
    // single element is used by its bare name. Indirect dispatch buffers expose just .xyz, the
    // three group counts.
    for (const Storage_Buffer& b : p.storage_buffers) {
        const bool array = b.extent != 0;
        if (b.kind == Storage_Buffer_Kind::COMPUTE_INDIRECT)
            out += array ? fmt::format("#define {}(index) b_reg{}[(index)].xyz\n", b.name, b.binding)
                         : fmt::format("#define {} b_reg{}.xyz\n", b.name, b.binding);
        else
            out += array ? fmt::format("#define {}(index) b_reg{}[(index)]\n", b.name, b.binding)
                         : fmt::format("#define {} b_reg{}\n", b.name, b.binding);
    }
    return out;
}

// Puts one stage together in the order GLSL needs: the version line must come first, then the
// prelude with its extensions, then the declarations that the stage's source uses. Line numbers in
// driver logs refer to this assembled text, not to shader.source.
std::string assemble_stage(std::string_view prelude, const Shader& shader) {
    std::string text = "#version 450 core\n";
    text += prelude;
    text +=
        "#define SYNC()        barrier()\n"
        "#define SYNC_SHARED() memoryBarrierShared(); barrier()\n"
        "#define SYNC_GLOBAL() memoryBarrier();       barrier()\n"
        "#define SYNC_GROUP()  groupMemoryBarrier();  barrier()\n"
        "#define SYNC_IMAGE()  memoryBarrierImage();  barrier()\n"
        "#define SYNC_BUFFER() memoryBarrierBuffer(); barrier()\n";
    if (shader.kind == Shader_Kind::COMPUTE) {
        const Local_Size size = shader.local_size.value_or(Local_Size{0, 0, 0});
        text += fmt::format("layout(local_size_x = {}, local_size_y = {}, local_size_z = {}) in;\n", size[0], size[1],
                            size[2]);
    }
    // Entries beyond SHADER_INOUT_CAPACITY are dropped by their place in the list, before sorting
    // by location. The sort is stable, so entries sharing a location keep their given order.
    // Sorting pointers avoids copying the entries.
    auto write_inouts = [&](const std::vector<Shader_InOut_Entry>& entries, std::string_view keyword) {
        std::vector<const Shader_InOut_Entry*> sorted;
        for (const auto& e : entries)
            if (sorted.size() < SHADER_INOUT_CAPACITY) sorted.push_back(&e);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto* a, const auto* b) { return a->location < b->location; });
        for (const Shader_InOut_Entry* e : sorted) {
            text += fmt::format("layout(location = {}) {} ", e->location, keyword);
            if (e->inout.interpolant) text += fmt::format("{} ", interpolant_name(*e->inout.interpolant));
            text += fmt::format("{} {};\n", shader_inout_kind_name(e->inout.kind), e->name);
        }
    };
    write_inouts(shader.inputs, "in");
    write_inouts(shader.outputs, "out");
    text += shader.source;
    return text;
}

// ---------------------------------------------------------------- cache key and entries

namespace {

// Deals the characters out to four independent 32-bit lanes, so "abcdef" puts a and e in lane 0
// and b and f in lane 1. Each step multiplies by 33 and adds the byte, wrapping on overflow. The
// cast to uint8_t keeps the result the same whether char is signed or not. Changing this makes
// existing cache entries unreachable.
u128 lanes_hash(std::string_view text) {
    std::array<uint32_t, 4> lanes{5381, 5381, 5381, 5381};
    for (size_t i = 0; i < text.size(); ++i) lanes[i % 4] = lanes[i % 4] * 33 + static_cast<uint8_t>(text[i]);
    return u128{lanes[0]} | (u128{lanes[1]} << 32) | (u128{lanes[2]} << 64) | (u128{lanes[3]} << 96);
}

// Writes lower-case digits without leading zeros, lowest first, then reverses them: 0x1f is
// collected as "f1" and returned as "1f". Zero is handled apart because the loop would give an
// empty string.
std::string hex(u128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v) {
        s.push_back("0123456789abcdef"[static_cast<unsigned>(v & 15)]);
        v >>= 4;
    }
    std::reverse(s.begin(), s.end());
    return s;
}

// Appends the value's raw bytes in the machine's own byte order. The parser copies them back with
// memcpy, so entries can be read on machines with the same byte order.
template <class T>
void put(std::vector<uint8_t>& out, T v) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), b, b + sizeof v);
}

// Text is stored as the tag 14, a 32-bit length and then the characters, with no terminator.
void put_text(std::vector<uint8_t>& out, std::string_view text) {
    out.push_back(14);
    put(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

u128 program_cache_key(std::string_view prelude, std::string_view stage0, std::string_view stage1) {
    return lanes_hash(prelude) | lanes_hash(stage0) | lanes_hash(stage1);
}

// Serialises the driver's binary and its format number as a small tagged record, which
// parse_program_cache_entry reads back. The tags and field widths must be changed in both places
// together.
std::vector<uint8_t> program_cache_entry(int64_t format, std::span<const uint8_t> binary) {
    std::vector<uint8_t> out;
    // The fixed part is 38 bytes: 1 for the opening tag, 11 for each of the two keys, 9 for the
    // tagged format, 5 for the tag and length of the binary and 1 for the closing tag.
    out.reserve(38 + binary.size());
    out.push_back(17);
    put_text(out, "format");
    out.push_back(5);
    put(out, format);
    put_text(out, "binary");
    out.push_back(13);
    put(out, static_cast<uint32_t>(binary.size()));
    out.insert(out.end(), binary.begin(), binary.end());
    out.push_back(18);
    return out;
}

// Reads the record written by program_cache_entry and returns nullopt for truncated data, an
// unexpected key or tag, or a missing field. The returned binary points into b, so the caller must
// keep those bytes alive while using it. The two keys may come in either order, and bytes after
// the closing tag are ignored.
std::optional<Cache_Entry_View> parse_program_cache_entry(std::span<const uint8_t> b) {
    size_t at = 0;
    auto read_u32 = [&](uint32_t& v) {
        // Comparing against the bytes left, rather than computing at + 4 or at + n, cannot
        // overflow even with a huge stored length. It depends on at never passing b.size(), which
        // each step keeps true.
        if (b.size() - at < 4) return false;
        std::memcpy(&v, b.data() + at, 4);
        at += 4;
        return true;
    };
    if (b.empty() || b[at++] != 17) return std::nullopt;
    std::optional<int64_t> format;
    std::optional<std::span<const uint8_t>> binary;
    while (at < b.size() && b[at] != 18) {
        uint32_t n = 0;
        if (b[at++] != 14 || !read_u32(n) || b.size() - at < n) return std::nullopt;
        const std::string_view key(reinterpret_cast<const char*>(b.data() + at), n);
        at += n;
        if (at >= b.size()) return std::nullopt;
        const uint8_t tag = b[at++];
        if (key == "format" && tag == 5) {
            if (b.size() - at < 8) return std::nullopt;
            int64_t v = 0;
            std::memcpy(&v, b.data() + at, 8);
            at += 8;
            format = v;
        } else if (key == "binary" && tag == 13) {
            if (!read_u32(n) || b.size() - at < n) return std::nullopt;
            binary = b.subspan(at, n);
            at += n;
        } else {
            return std::nullopt;
        }
    }
    // Reaching the end of the data here means the closing tag was not found, so the record was cut
    // short.
    if (at >= b.size() || !format || !binary) return std::nullopt;
    return Cache_Entry_View{*format, *binary};
}

// ---------------------------------------------------------------- error report

std::string shader_error_report(Device_Vendor vendor, std::string_view label, std::string_view log,
                                std::string_view source) {
    // Splits the source into views without copying, dropping a trailing carriage return. An empty
    // source still gives one line, so count - 1 below is never negative.
    std::vector<std::string_view> lines;
    for (size_t start = 0;;) {
        const size_t end = source.find('\n', start);
        std::string_view line = source.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // A value of -1 means no line number was found, and the report then prints the whole source.
    // Log layouts differ by driver: one of the form "0(12) : error" has its number between the
    // parentheses, giving 12. For vendors other than these two no number is looked for.
    int64_t line = -1;
    auto between = [&](char open, char close) {
        const size_t a = log.find(open);
        if (a == std::string_view::npos) return;
        const size_t b = log.find(close, a + 1);
        if (b == std::string_view::npos) return;
        line = parse_leading_signed(log.substr(a + 1, b - a - 1));
    };
    if (vendor == Device_Vendor::NVIDIA) between('(', ')');
    if (vendor == Device_Vendor::AMD) between(':', '(');

    std::string out = fmt::format("\nShader validation failed for: {}\n{}", label, log);
    const auto count = static_cast<int64_t>(lines.size());
    const int64_t from = line == -1 ? 0 : std::max<int64_t>(line - 5, 0);
    const int64_t to = line == -1 ? count : std::min<int64_t>(line + 5, count);
    for (int64_t i = from; i < to; ++i) {
        // Source ending in a newline produces an empty last entry when split; it is left out of
        // the listing.
        if (i == count - 1 && lines[static_cast<size_t>(i)].empty()) continue;
        const std::string_view text = lines[static_cast<size_t>(i)];
        if (i + 1 == line)
            out += fmt::format("\n\x1b[31m{: 4d} \x1b[0m │ \x1b[1m{}\x1b[0m", i + 1, text);
        else
            out += fmt::format("\n{: 4d}  │ {}", i + 1, text);
    }
    return out;
}

// ---------------------------------------------------------------- probes

bool has_glsl_extension(GL_State& s, const char* name) {
    const std::string text = fmt::format(
        "#version 450 core\n#extension {} : require\nlayout (local_size_x = 1) in;\nvoid main() {{}}\n", name);
    const GLchar* source = text.c_str();
    const GLuint shader = s.gl.glCreateShader(GL_COMPUTE_SHADER);
    s.gl.glShaderSource(shader, 1, &source, nullptr);
    s.gl.glCompileShader(shader);
    GLint ok = 0;
    s.gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        s.gl.glDeleteShader(shader);
        return false;
    }
    const GLuint program = s.gl.glCreateProgram();
    s.gl.glAttachShader(program, shader);
    s.gl.glLinkProgram(program);
    s.gl.glGetProgramiv(program, GL_LINK_STATUS, &ok);
    s.gl.glDetachShader(program, shader);
    s.gl.glDeleteProgram(program);
    s.gl.glDeleteShader(shader);
    return ok == GL_TRUE;
}

// Fills the flags that generate_shader_prelude reads, so it has to run before programs are
// initialised. Outside the special case below, a flag is set when the driver lists the extension
// and a test shader using it also builds.
void probe_subgroups(GL_State& s, const std::set<std::string>& extensions) {
    Subgroup_Flags& f = s.subgroups;
    auto listed = [&](const char* e) { return extensions.count(e) != 0; };
    auto probe_listed = [&](const char* e) { return listed(e) && has_glsl_extension(s, e); };
    // Under RenderDoc on NVIDIA these flags are set from the model name without consulting the
    // driver's list or compiling probes. The AMD ballot flag is still probed in both branches.
    if (s.debugger == GL_Debugger::RENDERDOC && s.device.vendor == Device_Vendor::NVIDIA) {
        if (s.device.model.find("RTX") != std::string::npos || s.device.model.find("1080") != std::string::npos)
            f.khr_listed = f.khr_basic = f.khr_vote = f.khr_arithmetic = f.khr_ballot = f.khr_shuffle = true;
        f.nv_gpu_shader5 = f.nv_thread_group = f.nv_thread_shuffle = f.arb_ballot = f.arb_group_vote = true;
    } else {
        // The KHR subgroup features are listed under one extension name but enabled one by one in
        // GLSL, so each needs its own probe.
        if (listed("GL_KHR_shader_subgroup")) {
            f.khr_listed = true;
            f.khr_basic = has_glsl_extension(s, "GL_KHR_shader_subgroup_basic");
            f.khr_vote = has_glsl_extension(s, "GL_KHR_shader_subgroup_vote");
            f.khr_arithmetic = has_glsl_extension(s, "GL_KHR_shader_subgroup_arithmetic");
            f.khr_ballot = has_glsl_extension(s, "GL_KHR_shader_subgroup_ballot");
            f.khr_shuffle = has_glsl_extension(s, "GL_KHR_shader_subgroup_shuffle");
        }
        f.nv_gpu_shader5 = probe_listed("GL_NV_gpu_shader5");
        f.nv_thread_group = probe_listed("GL_NV_shader_thread_group");
        f.nv_thread_shuffle = probe_listed("GL_NV_shader_thread_shuffle");
        f.arb_ballot = probe_listed("GL_ARB_shader_ballot");
        f.arb_group_vote = probe_listed("GL_ARB_shader_group_vote");
    }
    f.amd_ballot = probe_listed("GL_AMD_shader_ballot");
}

// ---------------------------------------------------------------- programs

namespace {

constexpr std::string_view GL_CACHE_MOUNT = "gl";

std::string cache_path(const GL_State&, u128 key) {
    return fmt::format("{}://{}", GL_CACHE_MOUNT, hex(key));
}

// Caching needs at least one binary format offered by the driver as well as the mounted archive;
// without either, programs are built from source.
bool cache_enabled(const GL_State& s) { return !s.binary_formats.empty() && s.cache_mount; }

// Starts the compilation without asking for its status, since that query could block until the
// driver is done. advance collects the result later.
void compile_stage(GL_State& s, Pending_Stage& stage) {
    stage.shader = s.gl.glCreateShader(stage.kind);
    const GLchar* text = stage.source.data();
    const auto length = static_cast<GLint>(stage.source.size());
    s.gl.glShaderSource(stage.shader, 1, &text, &length);
    s.gl.glCompileShader(stage.shader);
}

// GL keeps a deleted shader alive while it is attached to a program, so an attached one is
// detached first. Resetting the stage clears the handle and the source, so a second call does
// nothing, but messages that quote the source must be written before this.
void shader_destroy(GL_State& s, uint32_t program, Pending_Stage& stage, bool attached) {
    if (stage.shader) {
        if (attached) s.gl.glDetachShader(program, stage.shader);
        s.gl.glDeleteShader(stage.shader);
    }
    stage = {};
}

std::string_view program_label(const Program& p) { return p.info.label ? p.info.label->view() : std::string_view{}; }

// Stores the linked program for later runs. It must be called after a successful link, and a
// driver that reports no binary length leaves the cache untouched. A failed write is ignored,
// because the program itself is usable and can be built from source next time.
void cache_program(GL_State& s, const Pending_Program& pp) {
    if (!cache_enabled(s)) return;
    const uint32_t program = gl_program(pp.program).program;
    GLint n = 0;
    s.gl.glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &n);
    if (n <= 0) return;
    std::vector<uint8_t> binary(static_cast<size_t>(n));
    GLsizei written = 0;
    GLenum format = 0;
    s.gl.glGetProgramBinary(program, n, &written, &format, binary.data());
    // The driver reports how many bytes it really wrote; the buffer is cut to that so no padding
    // is stored.
    binary.resize(static_cast<size_t>(std::clamp<GLsizei>(written, 0, n)));
    const std::vector<uint8_t> entry = program_cache_entry(static_cast<int64_t>(format), binary);
    (void)qio::write_entire_file(*s.file_system, cache_path(s, pp.key), entry);
}

// True when the record is finished (its promise set).
bool advance(GL_State& s, Pending_Program& pp) {
    const uint32_t program = gl_program(pp.program).program;
    const bool graphics = !pp.program->is_compute;
    if (pp.state == 0) {
        if (s.parallel_compile)
            for (const Pending_Stage& st : pp.stages) {
                // Compute programs leave their second stage without a shader, so empty handles are
                // skipped here and in the loops below.
                if (!st.shader) continue;
                GLint done = 0;
                s.gl.glGetShaderiv(st.shader, GL_COMPLETION_STATUS_ARB, &done);
                if (!done) return false;
            }
        for (Pending_Stage& st : pp.stages) {
            if (!st.shader) continue;
            GLint ok = 0;
            s.gl.glGetShaderiv(st.shader, GL_COMPILE_STATUS, &ok);
            if (ok == GL_TRUE) continue;
            GLint length = 0;
            s.gl.glGetShaderiv(st.shader, GL_INFO_LOG_LENGTH, &length);
            if (length > 0) {
                std::string log(static_cast<size_t>(length), '\0');
                s.gl.glGetShaderInfoLog(st.shader, length, nullptr, log.data());
                // The length from the driver counts the terminating null, so the string is cut at
                // the first one before it is printed.
                log.resize(std::strlen(log.c_str()));
                qts::log_error("{}", shader_error_report(s.device.vendor, program_label(*pp.program), log, st.source));
            }
            // The shaders have not been attached yet at this point, hence false. The loop also
            // clears st, which is why the log and source were reported first.
            for (Pending_Stage& other : pp.stages) shader_destroy(s, program, other, false);
            if (pp.promise) promise_complete(*pp.promise, Promise_State::FAILED);
            return true;
        }
        for (const Pending_Stage& st : pp.stages)
            if (st.shader) s.gl.glAttachShader(program, st.shader);
        s.gl.glLinkProgram(program);
        pp.state = 1;
    }
    if (s.parallel_compile) {
        GLint done = 0;
        s.gl.glGetProgramiv(program, GL_COMPLETION_STATUS_ARB, &done);
        if (!done) return false;
    }
    GLint linked = 0;
    s.gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    Promise_State result = Promise_State::RESOLVED;
    if (linked == GL_TRUE) {
        Program& p = *pp.program;
        for (size_t k = 0; k < p.registers.size(); ++k) {
            const std::string name = fmt::format("u_reg{}", k);
            // A register missing from the linked program was optimised away because the shader
            // does not read it. Since several uniforms can be packed into one register, every
            // uniform that maps to it is marked with -1, and this happens before the promise
            // resolves.
            if (s.gl.glGetUniformLocation(program, name.c_str()) != -1) continue;
            for (Uniform& u : p.uniforms)
                if (u.register_index == static_cast<int64_t>(k)) {
                    u.register_index = -1;
                    qts::log_warn("Inactive uniform found in {}: {} ({})", program_label(p), u.name, k);
                }
        }
        // A program loaded from the cache is not written back; one built from source is stored,
        // including one rebuilt after its binary was refused.
        if (pp.cached)
            qts::log_info("Loaded cached program: {}", hex(pp.key));
        else
            cache_program(s, pp);
        const std::string_view label = program_label(p);
        if (s.debug && !label.empty() && s.gl.glObjectLabel)
            s.gl.glObjectLabel(GL_PROGRAM, program, static_cast<GLsizei>(label.size()), label.data());
    } else {
        qts::log_error("\nProgram validation failed for: {}", program_label(*pp.program));
        GLint length = 0;
        s.gl.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        if (length > 0) {
            std::string log(static_cast<size_t>(length), '\0');
            s.gl.glGetProgramInfoLog(program, length, nullptr, log.data());
            log.resize(std::strlen(log.c_str()));
            qts::log_error("\n{}", log);
        }
        if (pp.cached) {
            // The driver refused the stored binary: build from the kept
            // sources; the rebuilt binary then replaces the entry.
            pp.cached = false;
            // Going back to state 0 makes the next call wait for the new shaders and link them.
            // The promise stays pending meanwhile. As cached is now false, a second link failure
            // ends in FAILED instead of another retry.
            pp.state = 0;
            compile_stage(s, pp.stages[0]);
            if (graphics) compile_stage(s, pp.stages[1]);
            return false;
        }
        result = Promise_State::FAILED;
    }
    if (pp.promise) promise_complete(*pp.promise, result);
    // The link is done, so the shaders are no longer needed whether it succeeded or not. For a
    // program loaded from the cache the handles are 0 and there is nothing to detach.
    for (Pending_Stage& st : pp.stages) shader_destroy(s, program, st, true);
    return true;
}

}  // namespace

// Gives each pending program one step per call, so it has to be called repeatedly for programs to
// become ready. After an erase the next record moves into position i, which is why the index then
// stays put.
void update_pending_programs(GL_State& s) {
    for (size_t i = 0; i < s.pending_programs.size();) {
        if (advance(s, s.pending_programs[i]))
            s.pending_programs.erase(s.pending_programs.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

// Drops the pending work for one program and fails its promise so that whoever waits on it is
// released. Call it while the GL program name is still valid, because detaching the shaders uses
// it, and before the Program is freed, because the record holds a pointer to it.
void cancel_pending_programs(GL_State& s, Program* program) {
    const uint32_t name = gl_program(program).program;
    for (size_t i = 0; i < s.pending_programs.size();) {
        Pending_Program& pp = s.pending_programs[i];
        if (pp.program != program) {
            ++i;
            continue;
        }
        // Shaders are attached from the moment state becomes 1; before that, a detach would be a
        // GL error.
        for (Pending_Stage& st : pp.stages) shader_destroy(s, name, st, pp.state == 1);
        if (pp.promise) promise_complete(*pp.promise, Promise_State::FAILED);
        s.pending_programs.erase(s.pending_programs.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Starts building a program and queues it; the outcome arrives through update_pending_programs.
// Both p and promise are kept as plain pointers, so they must outlive the record or be withdrawn
// with cancel_pending_programs. A null promise is allowed.
void initialize_program(GL_State& s, Program* p, Promise* promise) {
    GL_Program& part = gl_program(p);
    part = {};
    part.program = s.gl.glCreateProgram();
    const std::string prelude = generate_shader_prelude(s.subgroups, *p).value_or(std::string{});

    Pending_Program pp;
    pp.program = p;
    pp.promise = promise;
    // The stage sources are assembled even when a cached binary will be used, because advance
    // falls back to them if the driver refuses it.
    pp.stages[0] = {p->is_compute ? GLenum{GL_COMPUTE_SHADER} : GLenum{GL_VERTEX_SHADER},
                    assemble_stage(prelude, p->shaders[0]), 0};
    if (!p->is_compute) pp.stages[1] = {GL_FRAGMENT_SHADER, assemble_stage(prelude, p->shaders[1]), 0};
    pp.key = program_cache_key(prelude, p->shaders[0].source, p->is_compute ? std::string_view{} : p->shaders[1].source);

    if (cache_enabled(s)) {
        if (auto bytes = qio::read_entire_file(*s.file_system, cache_path(s, pp.key))) {
            if (auto entry = parse_program_cache_entry(*bytes)) {
                // A stored format may come from another driver. Handing GL a format it does not
                // list is an error, so such an entry is treated as a miss.
                const bool known = std::find(s.binary_formats.begin(), s.binary_formats.end(),
                                             static_cast<int32_t>(entry->format)) != s.binary_formats.end();
                if (known) {
                    s.gl.glProgramBinary(part.program, static_cast<GLenum>(entry->format), entry->binary.data(),
                                         static_cast<GLsizei>(entry->binary.size()));
                    // Loading a binary takes the place of compiling and linking, so the record
                    // starts in state 1. Whether the driver accepted it is read from the link
                    // status in advance.
                    pp.state = 1;
                    pp.cached = true;
                }
            }
        }
        // The hint asks the driver to keep a retrievable binary and takes effect at the next link,
        // so it must be set before advance links the program. It also covers a rebuild after a
        // refused binary.
        s.gl.glProgramParameteri(part.program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    }
    if (!pp.cached) {
        compile_stage(s, pp.stages[0]);
        if (!p->is_compute) compile_stage(s, pp.stages[1]);
    }
    s.pending_programs.push_back(std::move(pp));
}

}  // namespace qri
