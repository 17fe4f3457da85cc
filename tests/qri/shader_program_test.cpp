// Techniques as the context registers, compiles and evaluates them: the
// built-in techniques, permutations and their keys, source assembly,
// register packing, technique programs on "qri-null", registration over
// directory and archive mounts, and hot reload.

#include "fixture.hpp"
#include "qio/mount.hpp"
#include "qio/zip.hpp"
#include "qri/promise.hpp"
#include "qri/shaders/module.hpp"
#include "qri/shaders/registry.hpp"
#include "qri/shaders/technique.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {
namespace shader_program_test {

using qri_test::file_of;
using qri_test::Qri;
namespace fs = std::filesystem;

// Reads a technique without registering it in a context. The caller owns the result, which is null
// when the reader rejects the text, and messages name the file "t.glsl".
std::unique_ptr<qri::Technique> read_technique(std::string_view text) {
    return qri::technique_read(file_of("t.glsl", text));
}

// Modules read from texts, owned by the test.
struct Modules {
    // Holds plain pointers into owned, so an entry may be used only as long as this object lives.
    qri::Module_Map map;
    // Holding the modules by pointer keeps their addresses fixed while the vector grows, which the
    // entries of map depend on.
    std::vector<std::unique_ptr<qri::Module>> owned;
    void add(std::string_view text) {
        owned.push_back(qri::module_read(file_of("m.glsl", text)));
        // This returns from add only, not from the calling test, and it keeps a rejected module
        // out of the map.
        ASSERT_TRUE(owned.back());
        // Keyed by the name the module declares. Adding a second module of that name redirects the
        // entry while the first stays owned.
        map[owned.back()->name] = owned.back().get();
    }
};

// A scratch directory removed with the test.
struct Scratch {
    // The process id keeps test processes that run side by side apart, and the object's address
    // does the same for two Scratch objects alive in one process.
    fs::path root = fs::temp_directory_path() / ("qri-shader-test-" + std::to_string(getpid()) + "-" +
                                                 std::to_string(reinterpret_cast<uintptr_t>(this)));
    Scratch() { fs::create_directories(root); }
    ~Scratch() { fs::remove_all(root); }
    void write(const fs::path& relative, std::string_view text) const {
        // Creates the folders on the way, so a test can write a nested path straight away.
        fs::create_directories((root / relative).parent_path());
        // Binary mode writes the bytes unchanged, so a digest of the text equals that of the file.
        // An existing file is replaced, and the temporary stream closes at the end of the
        // statement, before the next load or reload looks at it.
        std::ofstream(root / relative, std::ios::binary) << text;
    }
};

// Looks a technique up by its declared name and returns the registry's own object, not a copy. The
// reload tests compare its address to show that an update happens in place.
qri::Technique& technique(qri::Context& ctx, std::string_view name) {
    const auto it = ctx.techniques->find(name);
    EXPECT_NE(it, ctx.techniques->end()) << name;
    return *it->second;
}

// Two variant configurations with three switches each give 2 * 3 = 6 programs. The test follows
// one built-in technique from its parsed declarations to the sources of those programs.
TEST_F(Qri, BuiltInScanTechniqueReadsAndCompilesToSixPrograms) {
    start();
    EXPECT_EQ(ctx.modules->size(), 4u);  // debug_texture_scan, qui_shapes, qui_vertex, qui_fragment
    EXPECT_EQ(ctx.techniques->size(), 5u);
    for (std::string_view name : {"debug_texture_1d", "debug_texture_2d", "debug_texture_3d", "debug_texture_cm", "qui"})
        EXPECT_TRUE(logs.has("Loaded technique: '" + std::string(name) + "'"));
    qri::Technique& t = technique(ctx, "debug_texture_2d");
    EXPECT_EQ(t.file.name, "techniques/debug/debug_texture_2d.glsl");

    EXPECT_EQ(t.uniforms.count, 6);
    const auto* rg16 = t.uniforms.find("u_rg_f16");
    ASSERT_TRUE(rg16);
    EXPECT_EQ(rg16->predicate, "FOR_F16 && USE_RG");
    // The second declared uniform, so index 1. Its predicate needs a name from the configuration
    // and one from a switch.
    EXPECT_EQ(rg16->index, 1);
    EXPECT_EQ(rg16->properties.kind, qri::Value_Kind::IMAGE2D);
    EXPECT_EQ(rg16->properties.format, qri::Texture_Format::RG_F16);
    EXPECT_EQ(rg16->properties.access, (qri::Value_Access{qri::ACCESS_READ, qri::MEMORY_RESTRICT}));
    EXPECT_EQ(t.storage_buffers.count, 1);
    ASSERT_TRUE(t.storage_buffers.find("b_data"));
    EXPECT_EQ(t.storage_buffers.find("b_data")->definition,
              (qri::Storage_Buffer_Definition{qri::Storage_Buffer_Kind::UVEC4, 0}));
    ASSERT_TRUE(t.shaders[size_t(qri::Shader_Kind::COMPUTE)]);
    EXPECT_FALSE(t.shaders[size_t(qri::Shader_Kind::VERTEX)]);
    EXPECT_EQ(t.shaders[size_t(qri::Shader_Kind::COMPUTE)]->local_size, (qri::Local_Size{16, 16, 1}));

    EXPECT_EQ(t.configurations.count, 2);
    // images[w][k] is the one uniform whose predicate holds in program k of configuration w. For w
    // = 0 and k = 1 the defines are FOR_F16 and USE_RG, which selects u_rg_f16.
    const std::string images[2][3] = {{"u_r_f16", "u_rg_f16", "u_rgba_f16"}, {"u_r_f32", "u_rg_f32", "u_rgba_f32"}};
    const std::string_view widths[] = {"FOR_F16", "FOR_F32"};
    const std::string_view switches[] = {"USE_R", "USE_RG", "USE_RGBA"};
    for (int w = 0; w < 2; ++w) {
        const qri::Technique_Configuration* c = t.configurations.find(widths[w]);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->kind, qri::Technique_Configuration_Kind::VARIANT);
        EXPECT_EQ(c->specializations, (std::vector<std::string>{"USE_R", "USE_RG", "USE_RGBA"}));
        ASSERT_EQ(c->program_count, 3u);
        for (int k = 0; k < 3; ++k) {
            // For a variant the key is simply the position of the switch, so key k must give the
            // kth program.
            qri::Technique_Program* tp = qri::technique_configuration_select(*c, k);
            ASSERT_EQ(tp, &c->programs[k]);
            EXPECT_EQ(tp->label, fmt::format("debug_texture_2d [{}, {}]", widths[w], switches[k]));
            EXPECT_TRUE(tp->shaders[0].source.starts_with(fmt::format(
                "#define QVZ_SHADER_COMPUTE 1\n#define {}\n#define {}\n// SECTION \"debug_texture_scan\" lines [4, ",
                widths[w], switches[k])));
            EXPECT_NE(tp->shaders[0].source.find("// SECTION \"main\" lines ["), std::string::npos);
            // Compute stands alone in slot 0 and the next slot is marked NONE, which shows where
            // the list of shaders ends.
            EXPECT_EQ(tp->shaders[1].kind, qri::Shader_Kind::NONE);
            // Uniforms whose predicate fails are kept in the list and marked inactive, so their
            // positions are the same in each program.
            ASSERT_EQ(tp->uniforms.size(), 6u);
            for (const auto& u : tp->uniforms)
                EXPECT_EQ(u.inactive, u.definition.name != images[w][k]) << u.definition.name;
            ASSERT_EQ(tp->storage_buffers.size(), 1u);
        }
        EXPECT_EQ(qri::technique_configuration_select(*c, 3), nullptr);
        // The key 2^64 has only zeros in its low 64 bits. If it were cut to 64 bits it would
        // select program 0 instead of nothing.
        EXPECT_EQ(qri::technique_configuration_select(*c, qri::u128{1} << 64), nullptr);
    }
}

// Follows a raster technique from selection through its first use to a ready program, and checks
// the registers and commands at each stage.
TEST_F(Qri, UiTechniqueYieldsOneProgramForKeyZeroWithSevenRegisters) {
    start("qri-debug");
    qri::Technique& t = technique(ctx, "qui");
    const qri::Technique_Configuration* main = t.configurations.find("FOR_MAIN");
    ASSERT_TRUE(main);
    // A general configuration has no switches, so key 0 is its only key.
    EXPECT_EQ(main->program_count, 1u);
    EXPECT_EQ(qri::technique_configuration_select(*main, 1), nullptr);
    qri::Technique_Program* tp = qri::technique_configuration_select(*main, 0);
    ASSERT_TRUE(tp);
    EXPECT_EQ(tp->shaders[0].kind, qri::Shader_Kind::VERTEX);
    EXPECT_EQ(tp->shaders[1].kind, qri::Shader_Kind::FRAGMENT);
    EXPECT_TRUE(tp->shaders[1].source.starts_with("#define QVZ_SHADER_FRAGMENT 1\n#define FOR_MAIN\n"));
    // Each vertex output is matched by a fragment input, twelve on both sides.
    EXPECT_EQ(tp->shaders[0].outputs.size(), 12u);
    EXPECT_EQ(tp->shaders[1].inputs.size(), 12u);
    ASSERT_EQ(tp->shaders[1].outputs.size(), 1u);
    EXPECT_EQ(tp->shaders[1].outputs[0].name, "fs_color");

    // First use builds the program: one INITIALIZE, not ready yet. Start-up
    // left the debug counters' heap INITIALIZE for the first frame.
    ASSERT_EQ(recorded(), (std::vector<qri::Command_Kind>{qri::Command_Kind::INITIALIZE}));
    // The first evaluation starts the build and returns no program at all, although one is now
    // pending.
    const qri::Evaluation first = qri::technique_program_evaluate(ctx, *tp);
    EXPECT_FALSE(first.ready);
    EXPECT_EQ(first.program, nullptr);
    EXPECT_EQ(recorded(), (std::vector<qri::Command_Kind>{qri::Command_Kind::INITIALIZE, qri::Command_Kind::INITIALIZE}));
    // The second evaluation finds the pending build. It hands the program out, so its registers
    // can already be filled, but reports it as not ready and records nothing more.
    const qri::Evaluation second = qri::technique_program_evaluate(ctx, *tp);
    EXPECT_FALSE(second.ready);
    ASSERT_NE(second.program, nullptr);
    EXPECT_EQ(recorded().size(), 2u);

    const qri::Program& p = *second.program;
    EXPECT_EQ(p.info.label->view(), "qui [FOR_MAIN]");
    // One register for the matrix and one for each of the six uniforms after it.
    ASSERT_EQ(p.registers.size(), 7u);
    EXPECT_EQ(p.registers[0].kind, qri::Value_Kind::MAT4X4);
    EXPECT_EQ(p.uniforms[0].name, "u_proj");
    EXPECT_EQ(p.uniforms[0].register_index, 0);
    // Uniform s + 1 has register s + 1 and starts with the value s: registers 1 to 6 hold 0 to 5.
    for (int s = 0; s < 6; ++s) {
        const qri::Uniform& u = p.uniforms[size_t(s + 1)];
        EXPECT_EQ(u.register_index, s + 1);
        int32_t value = -1;
        // A register holds raw bytes, so the integer is copied out instead of being read through a
        // cast pointer.
        std::memcpy(&value, p.registers[size_t(s + 1)].data.data(), 4);
        EXPECT_EQ(value, s) << u.name;
    }
    // 0x7e is binary 1111110: bits 1 to 6 are set for the registers with an initial value, and bit
    // 0, the matrix, is clear because it has none.
    EXPECT_EQ(p.dirty, qri::u128{0x7e});  // the six initial values await upload
    ASSERT_EQ(p.storage_buffers.size(), 1u);
    EXPECT_EQ(p.storage_buffers[0].name, "b_floats");
    // The extent -1 stands for an array declared without a size.
    EXPECT_EQ(p.storage_buffers[0].extent, -1);

    qri::execute(ctx);  // "qri-null" resolves the INITIALIZE
    const qri::Evaluation ready = qri::technique_program_evaluate(ctx, *tp);
    EXPECT_TRUE(ready.ready);
    // The program that was handed out early is the one that becomes ready; it is not built anew,
    // so values already written to it remain.
    EXPECT_EQ(ready.program, second.program);
    EXPECT_TRUE(qri::technique_program_evaluate(ctx, *tp).ready);
    // Evaluating a ready program records no command, so it can be done for each draw.
    EXPECT_EQ(ctx.commands.length, 0);
}

// Covers two failures: that of a first build, which leaves no program, and that of a replacement,
// which must leave the current one untouched.
TEST_F(Qri, AFailedBuildIsNeverRetriedAndAFailedReplacementKeepsTheProgram) {
    start();
    qri::Technique& t = technique(ctx, "debug_texture_1d");
    qri::Technique_Program& failing = t.configurations.find("FOR_F16")->programs[0];
    EXPECT_FALSE(qri::technique_program_evaluate(ctx, failing).ready);
    ASSERT_NE(failing.promise, nullptr);
    // Completes the promise by hand in place of the backend, so that the next evaluation sees a
    // failed build.
    qri::promise_complete(*failing.promise, qri::Promise_State::FAILED);
    ctx.commands.length = 0;  // the backend never sees this one
    // The first round notices the failure and releases the program. The other two must neither
    // start a new build nor release it again.
    for (int i = 0; i < 3; ++i) {
        const qri::Evaluation e = qri::technique_program_evaluate(ctx, failing);
        EXPECT_FALSE(e.ready);
        EXPECT_EQ(e.program, nullptr);
    }
    // Exactly one DESTROY over three rounds, and no INITIALIZE, which would mean a retry.
    EXPECT_EQ(recorded(), (std::vector<qri::Command_Kind>{qri::Command_Kind::DESTROY}));
    // Runs the DESTROY, so the command list starts empty for the second half.
    qri::execute(ctx);

    // A current program with a pending replacement: the replacement's
    // failure leaves the current one in use.
    qri::Technique_Program& tp = t.configurations.find("FOR_F32")->programs[0];
    // Evaluate, execute, evaluate is the path to a ready program: the first call records the
    // build, the backend completes it and the last call picks it up.
    qri::technique_program_evaluate(ctx, tp);
    qri::execute(ctx);
    const qri::Evaluation current = qri::technique_program_evaluate(ctx, tp);
    ASSERT_TRUE(current.ready);
    qri::Technique_Program& other = t.configurations.find("FOR_F32")->programs[1];
    qri::technique_program_evaluate(ctx, other);  // a second program to stand in as the replacement
    // The pending program and its promise belong to one build and have to move together; a promise
    // paired with another program would report the wrong result.
    std::swap(tp.pending, other.pending);
    std::swap(tp.promise, other.promise);
    // While the replacement is still being built, the current program goes on being returned.
    EXPECT_EQ(qri::technique_program_evaluate(ctx, tp).program, current.program);
    qri::promise_complete(*tp.promise, qri::Promise_State::FAILED);
    const qri::Evaluation after = qri::technique_program_evaluate(ctx, tp);
    EXPECT_TRUE(after.ready);
    EXPECT_EQ(after.program, current.program);
    // The failed replacement is dropped from the slot, so the next evaluation does not look at it
    // again.
    EXPECT_EQ(tp.pending, nullptr);
}

// A full pool is a passing state and not a failed build: the technique program must stay buildable
// and succeed once a slot is free.
TEST_F(Qri, AFullProgramPoolLeavesTheTechniqueProgramUnbuilt) {
    start();
    qri::Technique_Program& tp = technique(ctx, "debug_texture_3d").configurations.find("FOR_F32")->programs[2];
    // Remembers the slots taken below, so that they can be handed back at the end of the test.
    std::vector<void*> taken;
    while (void* slot = qri::pool_take(ctx.pools[qri::POOL_PROGRAM])) taken.push_back(slot);
    for (int i = 0; i < 2; ++i) {
        const qri::Evaluation e = qri::technique_program_evaluate(ctx, tp);
        EXPECT_FALSE(e.ready);
        EXPECT_EQ(e.program, nullptr);
        EXPECT_EQ(tp.pending, nullptr);
        // If this flag were set here, the program would not be tried again after a slot becomes
        // free, and the build further down would not start.
        EXPECT_FALSE(tp.failed);
    }
    // Only the debug counters' heap INITIALIZE of start-up.
    EXPECT_EQ(recorded(), (std::vector<qri::Command_Kind>{qri::Command_Kind::INITIALIZE}));
    // Frees a single slot, just enough for the one program.
    qri::pool_free(ctx.pools[qri::POOL_PROGRAM], taken.back());
    qri::technique_program_evaluate(ctx, tp);
    EXPECT_EQ(recorded(), (std::vector<qri::Command_Kind>{qri::Command_Kind::INITIALIZE, qri::Command_Kind::INITIALIZE}));
    // The pending program lies in the slot just freed, so it was built in the pool's own storage.
    EXPECT_EQ(static_cast<void*>(tp.pending), taken.back());
    // That slot now belongs to the program. Freeing it with the others would release it while in
    // use.
    taken.pop_back();
    for (void* slot : taken) qri::pool_free(ctx.pools[qri::POOL_PROGRAM], slot);
}

// A program takes 16 storage buffers; with more, a kept buffer's binding
// may lie beyond the list, which must neither overrun nor leave a gap.
TEST_F(Qri, SeventeenStorageBuffersKeepSixteenInBindingOrder) {
    start();
    std::string text = "#pragma QVZ name many\n#pragma QVZ configuration general FOR_MAIN\n";
    // Declares b_0 to b_16, one more than a program takes.
    for (int i = 0; i < 17; ++i) text += fmt::format("#pragma QVZ buffer uint b_{}\n", i);
    text += "#pragma QVZ shader compute\n";
    const auto t = read_technique(text);
    ASSERT_TRUE(t);
    // The technique is not registered in the context, so the test compiles it itself and also has
    // to release it.
    ASSERT_TRUE(qri::technique_compile(*t, *ctx.modules));
    qri::Technique_Program& tp = t->configurations.find("FOR_MAIN")->programs[0];
    ASSERT_EQ(tp.storage_buffers.size(), 16u);
    qri::technique_program_evaluate(ctx, tp);
    ASSERT_TRUE(tp.pending);
    const auto& buffers = tp.pending->storage_buffers;
    ASSERT_EQ(buffers.size(), 16u);
    // Strictly ascending bindings rule out both a wrong order and two buffers on one binding.
    for (size_t i = 1; i < buffers.size(); ++i) EXPECT_LT(buffers[i - 1].binding, buffers[i].binding);
    // A binding is the buffer's position in the declarations, so b_5 has binding 5. The names show
    // that a buffer kept its own binding when the list was cut, whichever one was dropped.
    for (const qri::Storage_Buffer& b : buffers) EXPECT_EQ(b.name, fmt::format("b_{}", b.binding));
    // Releasing the technique destroys the one program it built.
    qri::technique_fini(*t);
    // After the debug counters' heap INITIALIZE of start-up.
    EXPECT_EQ(recorded(), (std::vector<qri::Command_Kind>{qri::Command_Kind::INITIALIZE, qri::Command_Kind::INITIALIZE,
                                                          qri::Command_Kind::DESTROY}));
}

// When a replacement takes over, values set on the old program must appear in the new one and be
// marked for upload again.
TEST_F(Qri, AReplacementCarriesRegisterValuesOver) {
    start();
    qri::Technique& t = technique(ctx, "qui");
    qri::Technique_Program& tp = t.configurations.find("FOR_MAIN")->programs[0];
    qri::technique_program_evaluate(ctx, tp);
    qri::execute(ctx);
    qri::Program* old = qri::technique_program_evaluate(ctx, tp).program;
    ASSERT_TRUE(old);
    // 0.25 is exact in binary, so the comparison at the end needs no tolerance.
    const float projection_00 = 0.25f;
    std::memcpy(old->registers[0].data.data(), &projection_00, 4);
    // Clears the old program's marks as if its values had been uploaded, so a mark on the new one
    // cannot simply be copied from here.
    old->dirty = 0;

    // A second build of the same permutation stands in for a recompiled one.
    qri::Technique_Program fresh;
    // Copies the fields a build starts from: the names, shaders, uniforms and storage buffers. The
    // copy belongs to no configuration.
    fresh.technique_name = tp.technique_name;
    fresh.shaders = tp.shaders;
    fresh.uniforms = tp.uniforms;
    fresh.storage_buffers = tp.storage_buffers;
    fresh.label = tp.label;
    qri::technique_program_evaluate(ctx, fresh);
    // Moves the build and its promise into tp, where the next evaluation finds them as a
    // replacement for the current program.
    tp.pending = fresh.pending;
    tp.promise = fresh.promise;
    // Clearing both leaves tp as the only holder, so one program is not tracked from two places.
    fresh.pending = nullptr;
    fresh.promise = nullptr;

    EXPECT_EQ(qri::technique_program_evaluate(ctx, tp).program, old);  // until the backend built it
    qri::execute(ctx);
    const qri::Evaluation swapped = qri::technique_program_evaluate(ctx, tp);
    ASSERT_TRUE(swapped.ready);
    ASSERT_NE(swapped.program, old);
    // Starts at zero, which differs from the 0.25 expected.
    float value = 0;
    std::memcpy(&value, swapped.program->registers[0].data.data(), 4);
    EXPECT_EQ(value, projection_00);
    // Bit 0 is the matrix register. It has no initial value, so a newly built program leaves it
    // clear; here it is set because the value was carried over and the new program has not
    // received it yet.
    EXPECT_TRUE(swapped.program->dirty & 1);
    EXPECT_EQ(recorded(), (std::vector<qri::Command_Kind>{qri::Command_Kind::DESTROY}));  // the old program
}

// Declares one configuration of each kind in a single technique and checks how many programs each
// yields, which keys select them and which defines their sources begin with.
TEST(Permutations, EveryKindExpandsWithItsKeysAndDefines) {
    const auto t = read_technique(
        "#pragma QVZ name t\n"
        "#pragma QVZ configuration general FOR_MAIN\n"
        "#pragma QVZ configuration variant FOR_V\n"
        "#pragma QVZ configuration permute FOR_P\n"
        "#pragma QVZ configuration sequence FOR_STEPS\n"
        "#pragma QVZ specialize FOR_V USE_R\n"
        "#pragma QVZ specialize FOR_V USE_RG\n"
        "#pragma QVZ specialize FOR_V USE_RGBA\n"
        "#pragma QVZ specialize FOR_P HAS_A\n"
        "#pragma QVZ specialize FOR_P HAS_B\n"
        "#pragma QVZ specialize FOR_STEPS SEQ_STEP 3\n"
        "#pragma QVZ uniform float u_b when HAS_B\n"
        "#pragma QVZ uniform float u_open when (HAS_A\n"
        "#pragma QVZ shader vertex\n"
        "#pragma QVZ output vec2 vs_a when USE_RG\n"
        "#pragma QVZ shader fragment\n");
    ASSERT_TRUE(t);
    // The capture starts after reading: the reader accepts the open parenthesis, and the fault
    // shows only when compiling evaluates the predicate.
    pyr_test::Log_Capture logs;
    // An empty module map is enough because no shader here imports anything.
    ASSERT_TRUE(qri::technique_compile(*t, {}));

    const auto& general = *t->configurations.find("FOR_MAIN");
    ASSERT_EQ(general.program_count, 1u);
    EXPECT_TRUE(general.programs[0].shaders[0].source.starts_with("#define QVZ_SHADER_VERTEX 1\n#define FOR_MAIN\n"));
    EXPECT_EQ(qri::technique_configuration_select(general, 1), nullptr);

    const auto& variant = *t->configurations.find("FOR_V");
    ASSERT_EQ(variant.program_count, 3u);
    // Key 1 is the second switch. In a variant exactly one switch is on, so USE_R is not defined
    // here.
    const qri::Technique_Program& rg = *qri::technique_configuration_select(variant, 1);
    EXPECT_TRUE(rg.shaders[0].source.starts_with("#define QVZ_SHADER_VERTEX 1\n#define FOR_V\n#define USE_RG\n"));
    // The output depends on USE_RG and so appears only in the program of that switch. Unlike a
    // uniform it is left out, not kept as inactive.
    ASSERT_EQ(rg.shaders[0].outputs.size(), 1u);
    EXPECT_TRUE(variant.programs[0].shaders[0].outputs.empty());  // its predicate does not hold
    EXPECT_EQ(qri::technique_configuration_select(variant, 3), nullptr);

    const auto& permute = *t->configurations.find("FOR_P");
    // Two independent switches give 2 * 2 = 4 combinations.
    ASSERT_EQ(permute.program_count, 4u);
    EXPECT_EQ(permute.keys, (std::vector<qri::u128>{0, 1, 2, 3}));
    // For a permutation the key is a bit mask with the first switch in bit 0. Key 2 is binary 10,
    // so HAS_B is on and HAS_A off, and the section follows HAS_B directly.
    const qri::Technique_Program& b = *qri::technique_configuration_select(permute, 2);
    EXPECT_TRUE(b.shaders[1].source.starts_with("#define QVZ_SHADER_FRAGMENT 1\n#define FOR_P\n#define HAS_B\n// SECTION"));
    ASSERT_EQ(b.uniforms.size(), 2u);
    EXPECT_EQ(b.uniforms[0].definition.name, "u_b");  // at its declaration position
    EXPECT_FALSE(b.uniforms[0].inactive);
    // Key 1 turns on only HAS_A, so the predicate of u_b does not hold.
    EXPECT_TRUE(permute.programs[1].uniforms[0].inactive);
    EXPECT_EQ(qri::technique_configuration_select(permute, 4), nullptr);
    // The unmatched parenthesis is logged and counts as false.
    EXPECT_TRUE(permute.programs[3].uniforms[1].inactive);
    EXPECT_TRUE(logs.has("Failed to evaluate predicate: \"(HAS_A\" unmatched parenthesis\n"));

    // The sequence (compiled after the permutation: slot order) sees the
    // switches the permutation left on, in the define table's order, with
    // its own counter.
    const auto& sequence = *t->configurations.find("FOR_STEPS");
    // A count of 3 gives the steps 0, 1 and 2, which are also the keys.
    ASSERT_EQ(sequence.program_count, 3u);
    EXPECT_EQ(qri::technique_configuration_select(sequence, 3), nullptr);
    const std::string& s1 = sequence.programs[1].shaders[0].source;
    EXPECT_TRUE(s1.starts_with("#define QVZ_SHADER_VERTEX 1\n#define HAS_A\n#define HAS_B\n#define SEQ_STEP 1\n"
                               "#define SEQ_STEP_1\n// SECTION \"main\" lines [6, "))
        << s1;
    EXPECT_EQ(s1.find("FOR_STEPS"), std::string::npos);
    // The name for step 0 must be gone when step 1 is compiled; otherwise predicates on both steps
    // would hold.
    EXPECT_EQ(s1.find("SEQ_STEP_0"), std::string::npos);
}

// Calls resolve_source directly with hand-made modules, first for the order and numbering of the
// sections and then for the imports it must refuse.
TEST(Assembly, WritesModulesInDependencyOrderWithTheirSections) {
    // A and B stand alone, C imports D, and E imports both C and D. The last four are for the
    // failures: self imports itself, X and Y import each other, and lost names a module that does
    // not exist.
    Modules m;
    m.add("#pragma QVZ name B\nfloat b;\n");
    m.add("#pragma QVZ name A\nfloat a;\n");
    m.add("#pragma QVZ name D\nfloat d;\n");
    m.add("#pragma QVZ name C\n#pragma QVZ import D\nfloat c;\n");
    m.add("#pragma QVZ name E\n#pragma QVZ import D\n#pragma QVZ import C\n");
    m.add("#pragma QVZ name self\n#pragma QVZ import self\n");
    m.add("#pragma QVZ name X\n#pragma QVZ import Y\n");
    m.add("#pragma QVZ name Y\n#pragma QVZ import X\n");
    m.add("#pragma QVZ name lost\n#pragma QVZ import nowhere\n");

    qri::Technique_Shader_Definition d;
    d.kind = qri::Shader_Kind::VERTEX;
    d.filename = "t.glsl";
    d.line = 7;
    d.source = qri::source_fragment_init("void main() {}\n");
    const qri::Define_Table defines{{"FOR_MAIN", true}};
    auto assemble = [&](std::vector<std::pair<std::string, std::string>> deps) {
        // The definition is reused from call to call, so imports of the previous call have to go.
        d.dependencies.clear();
        for (auto& [name, predicate] : deps) d.dependencies.push_back({name, predicate});
        return qri::resolve_source(d, defines, m.map, 2);
    };

    pyr_test::Log_Capture logs;
    EXPECT_EQ(assemble({}), "// SECTION \"main\" lines [3, 4) derived from t.glsl [7, 7)\nvoid main() {}\n");
    // A range starts at the line of its SECTION comment and ends after as many lines as the
    // contents have. A starts at 3 and has two lines, giving [3, 5); B starts at 6 with [6, 8),
    // and main follows at 9.
    const std::string ab = "// SECTION \"A\" lines [3, 5)\n// #pragma QVZ name A\nfloat a;\n"
                           "// SECTION \"B\" lines [6, 8)\n// #pragma QVZ name B\nfloat b;\n"
                           "// SECTION \"main\" lines [9, 10) derived from t.glsl [7, 7)\nvoid main() {}\n";
    EXPECT_EQ(assemble({{"B", ""}, {"A", ""}}), ab);
    // Modules that do not depend on each other come in name order, so the order of the imports
    // does not change the source.
    EXPECT_EQ(assemble({{"A", ""}, {"B", ""}}), ab);
    EXPECT_EQ(assemble({{"A", ""}, {"B", "USE_NOTHING"}}),
              "// SECTION \"A\" lines [3, 5)\n// #pragma QVZ name A\nfloat a;\n"
              "// SECTION \"main\" lines [6, 7) derived from t.glsl [7, 7)\nvoid main() {}\n");
    // D is shared by C and E and written once, first.
    const std::optional<std::string> shared = assemble({{"E", ""}, {"C", "FOR_MAIN"}});
    ASSERT_TRUE(shared);
    // Counting each section comment, D takes 3 lines, C and E take 4 each and main takes 2, which
    // makes 13. Writing D twice would give 16.
    EXPECT_EQ(std::count(shared->begin(), shared->end(), '\n'), 13);
    const size_t at_d = shared->find("// SECTION \"D\""), at_c = shared->find("// SECTION \"C\""),
                 at_e = shared->find("// SECTION \"E\"");
    // An import comes before the module that uses it, since GLSL needs a declaration ahead of its
    // use. Name order alone would put C before D.
    EXPECT_LT(at_d, at_c);
    EXPECT_LT(at_c, at_e);
    EXPECT_EQ(shared->find("// SECTION \"D\"", at_d + 1), std::string::npos);
    EXPECT_TRUE(logs.lines.empty());

    struct Failure {
        std::vector<std::pair<std::string, std::string>> deps;
        std::vector<std::string> messages;
    };
    // Each of these makes the whole result empty instead of leaving out a section. That includes
    // the malformed predicate, which is not treated like one that is merely false. A module
    // importing itself gets a message of its own, and a longer cycle names the modules on it.
    const Failure failures[] = {
        {{{"self", ""}}, {"Could not satisfy dependency \"self\"\n"}},
        {{{"X", ""}}, {"Dependency \"X\" forms a cycle\n", "Dependency \"Y\" forms a cycle\n"}},
        {{{"missing", ""}}, {"Dependency \"missing\" not found\n"}},
        {{{"lost", ""}}, {"Dependency \"nowhere\" not found\n"}},
        {{{"A", "(FOR_MAIN"}}, {"Failed to evaluate predicate: \"(FOR_MAIN\" unmatched parenthesis\n"}},
    };
    for (const Failure& f : failures) {
        // The capture is shared by the rows, so it is cleared for the full comparison below.
        logs.lines.clear();
        EXPECT_EQ(assemble(f.deps), std::nullopt) << f.deps[0].first;
        EXPECT_EQ(logs.lines, f.messages);
    }
}

// A diamond: A imports B and C, and both import D. The sorter must hold one entry for D although
// it is reached twice.
TEST(Assembly, TheSorterCountsDistinctImports) {
    Modules m;
    m.add("#pragma QVZ name D\n");
    m.add("#pragma QVZ name B\n#pragma QVZ import D\n");
    m.add("#pragma QVZ name C\n#pragma QVZ import D\n");
    m.add("#pragma QVZ name A\n#pragma QVZ import B\n#pragma QVZ import C\n");
    qri::Dependency_Sorter sorter;
    ASSERT_TRUE(qri::resolve_module_dependencies(m.map, *m.map["A"], sorter));
    ASSERT_EQ(sorter.entries.size(), 4u);
    // The count is of direct imports only: A has B and C, and D, reached through them, is not
    // added.
    EXPECT_EQ(sorter.entries["A"].dependencies, 2);
    EXPECT_EQ(sorter.entries["B"].dependencies, 1);
    EXPECT_EQ(sorter.entries["C"].dependencies, 1);
    EXPECT_EQ(sorter.entries["D"].dependencies, 0);
    // The links back tell the sorter which entries to count down once D has been written.
    EXPECT_EQ(sorter.entries["D"].dependents, (std::set<std::string, std::less<>>{"B", "C"}));
}

TEST(Registers, PackSmallUniformsAndGiveTheRestTheirOwn) {
    using K = qri::Value_Kind;
    struct U {
        K kind;
        bool nopack = false;
        bool inactive = false;
    };
    // Builds a program from nothing but uniforms and finalizes it, with no context or backend
    // involved.
    auto finalize = [](std::vector<U> uniforms) {
        qri::Program p;
        for (const U& u : uniforms) {
            qri::Value_Properties props{u.kind, std::nullopt, std::nullopt, u.nopack};
            // An inactive uniform goes in with -1 where the others have 0, and program_finalize
            // gives it no register.
            p.uniforms.push_back({nullptr, "u_x", u.inactive ? -1 : 0, 0, props});
        }
        qri::program_finalize(p);
        return p;
    };
    // The matrix is too large to share and gets a register of its own. The three floats and the
    // bool are packed together, and the inactive vector takes no space.
    const qri::Program mixed = finalize({{K::FLOAT}, {K::BOOL}, {K::MAT4X4}, {K::FLOAT}, {K::FLOAT}, {K::VEC4, false, true}});
    ASSERT_EQ(mixed.registers.size(), 2u);
    EXPECT_EQ(mixed.registers[0].kind, K::MAT4X4);
    EXPECT_EQ(mixed.uniforms[2].register_index, 0);
    EXPECT_EQ(mixed.registers[1].kind, K::UVEC4);
    // Offsets are in bits, 32 for each packed value. The floats are placed first at 0, 32 and 64
    // and the bool after them at 96, although it was declared second; the 0 in the middle is the
    // matrix in its own register.
    const int64_t expected_offsets[] = {0, 96, 0, 32, 64};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(mixed.uniforms[i].offset, expected_offsets[i]) << i;
    EXPECT_EQ(mixed.uniforms[0].register_index, 1);
    EXPECT_EQ(mixed.uniforms[1].register_index, 1);
    EXPECT_EQ(mixed.uniforms[5].register_index, -1);  // inactive: no register
    // Uniforms point back to their program, and the pointer has to be right for the object
    // finalize returned, not just for its local variable.
    EXPECT_EQ(mixed.uniforms[0].program, &mixed);

    // The packed register is only as wide as needed: two values take two components.
    EXPECT_EQ(finalize({{K::FLOAT}, {K::BOOL}}).registers[0].kind, K::UVEC2);
    // A single bool keeps its own kind, whereas a single float is still packed and becomes a UINT.
    EXPECT_EQ(finalize({{K::BOOL}}).registers[0].kind, K::BOOL);
    EXPECT_EQ(finalize({{K::FLOAT}}).registers[0].kind, K::UINT);
    // The first float opts out of packing and keeps both its own register and its kind; the other
    // is packed as usual.
    const qri::Program own = finalize({{K::FLOAT, true}, {K::FLOAT}});
    ASSERT_EQ(own.registers.size(), 2u);
    EXPECT_EQ(own.registers[0].kind, K::FLOAT);
    EXPECT_TRUE(own.registers[0].properties.nopack);
    EXPECT_EQ(own.registers[1].kind, K::UINT);
}

// A technique is identified by the name it declares: the file is called ui.txt and still replaces
// the built-in "qui".
TEST_F(Qri, ADirectoryTechniqueReplacesTheBuiltInOne) {
    Scratch dir;
    dir.write("programs/techniques/ui.txt",
              "#pragma QVZ name qui\n#pragma QVZ configuration general FOR_MAIN\n#pragma QVZ shader compute\n");
    qri::Descriptor d = descriptor();
    d.source_directory = dir.root.string();
    ASSERT_TRUE(qri::init(ctx, "qri-null", d));
    EXPECT_TRUE(logs.has("Replacing duplicate technique: 'qui' with one from 'qri'"));
    EXPECT_TRUE(mounted("qri-product"));
    // The replacement has a compute shader while the built-in technique is a vertex and fragment
    // pair, so this tells which one is registered.
    EXPECT_TRUE(technique(ctx, "qui").shaders[size_t(qri::Shader_Kind::COMPUTE)]);
    EXPECT_TRUE(ctx.reload_mounts);

    // A file its reader rejects stops start-up.
    qri::fini(ctx);
    // Files in the techniques folder are read whatever their extension, so plain notes count as a
    // broken technique.
    dir.write("programs/techniques/notes.md", "just notes\n");
    EXPECT_FALSE(qri::init(ctx, "qri-null", d));
    EXPECT_TRUE(logs.has("techniques/notes.md:1:0: Expected shader"));
}

TEST_F(Qri, TwoArchivesDeclaringOneModuleFailToLoad) {
    start();
    Scratch dir;
    std::vector<qio::Mount*> archives;
    // Taken before the archives load, so the check at the end is independent of how many modules
    // are built in.
    const size_t built_in = ctx.modules->size();
    for (std::string_view name : {"a", "b"}) {
        // Each archive is made by the zip tool from a folder of its own.
        const std::string folder = std::string(name) + "-src";
        dir.write(folder + "/modules/common.glsl", "#pragma QVZ name common\nfloat common_value;\n");
        // Zips from inside the folder so that the paths in the archive start with "modules/". This
        // needs the zip command on the machine that runs the tests.
        const std::string command = "cd '" + (dir.root / folder).string() + "' && zip -q -r ../" + std::string(name) +
                                    ".zip modules";
        ASSERT_EQ(std::system(command.c_str()), 0);
        qio::Mount* m = qio::mount_zip_from_path(files, (dir.root / (std::string(name) + ".zip")).string(),
                                                 "test-" + std::string(name), {});
        ASSERT_TRUE(m);
        archives.push_back(m);
    }
    EXPECT_TRUE(qri::load_modules(ctx, *archives[0]));
    EXPECT_TRUE(logs.has("Loaded module: 'common'"));
    // Unlike a technique from a directory, a second module of the same name does not replace the
    // first; loading the archive fails.
    EXPECT_FALSE(qri::load_modules(ctx, *archives[1]));
    EXPECT_TRUE(logs.has("Duplicate module: 'common'"));
    // Only the first "common" was added.
    EXPECT_EQ(ctx.modules->size(), built_in + 1);
    for (qio::Mount* m : archives) {
        // unmount_unlocked leaves the locking to its caller, so the mount mutex is held around it.
        qts::Recursive_Guard lock(files.mount_mutex);
        qio::unmount_unlocked(files, *m);
    }
}

// Starts a context on a directory of sources that a test can edit, and runs the reload job
// directly so that its effects can be checked step by step.
class Reload : public Qri {
protected:
    Scratch dir;
    // Imports common, which in turn imports base, so an edit to base has to travel through two
    // steps to reach this technique.
    static constexpr std::string_view TECHNIQUE =
        "#pragma QVZ name t\n"
        "#pragma QVZ configuration general FOR_MAIN\n"
        "#pragma QVZ shader compute\n"
        "#pragma QVZ import common\n"
        "void main() { f(); }\n";

    // Writes the sources before init, because the directory is mounted and loaded there. A test
    // may add files of its own first.
    void start_with_sources() {
        dir.write("programs/modules/common.glsl", "#pragma QVZ name common\n#pragma QVZ import base\nvoid f() {}\n");
        dir.write("programs/modules/base.glsl", "#pragma QVZ name base\nfloat base;\n");
        dir.write("programs/techniques/t.glsl", TECHNIQUE);
        qri::Descriptor d = descriptor();
        d.source_directory = dir.root.string();
        ASSERT_TRUE(qri::init(ctx, "qri-null", d));
    }
    // Runs the job on this thread; `execute` queues no job of its own
    // meanwhile.
    void reload() {
        // Drops earlier messages, so reload_lines reports on this run alone.
        logs.lines.clear();
        // The flags are shared with the job thread and are changed under the event's mutex.
        // Marking the job as running puts the context in the state hot_reload has when it is
        // started from the queue, and the job clears the mark itself at the end.
        qts::mutex_lock(ctx.reload_event.mutex);
        ctx.reload_enabled = false;
        ctx.reload_running = true;
        qts::mutex_unlock(ctx.reload_event.mutex);
        qri::hot_reload(ctx);
        EXPECT_FALSE(ctx.reload_running);
    }
    // Keeps only the lines that name a changed or removed module or technique, and leaves out
    // errors and load messages.
    std::vector<std::string> reload_lines() const {
        std::vector<std::string> out;
        for (const std::string& l : logs.lines)
            if (l.starts_with("Module ") || l.starts_with("Technique ")) out.push_back(l);
        return out;
    }
};

TEST_F(Reload, AnEditedModuleReplacesTheProgramsOfItsImporters) {
    start_with_sources();
    qri::Technique& t = technique(ctx, "t");
    qri::Technique_Program& tp = t.configurations.find("FOR_MAIN")->programs[0];
    // This first run finds no edits; it switches off the queued reloads before execute is called,
    // so that none runs between the steps below.
    reload();
    qri::technique_program_evaluate(ctx, tp);
    qri::execute(ctx);
    qri::Program* before = qri::technique_program_evaluate(ctx, tp).program;
    ASSERT_TRUE(before);
    // The text of base arrives through common, which shows that indirect imports are part of the
    // source.
    EXPECT_NE(before->shaders[0].source.find("float base;"), std::string::npos);

    reload();  // nothing changed
    EXPECT_TRUE(reload_lines().empty());
    // Files with the same contents must not cause a rebuild.
    EXPECT_EQ(ctx.commands.length, 0);

    // base changes; common imports it and t imports common.
    dir.write("programs/modules/base.glsl", "#pragma QVZ name base\nfloat base_edited;\n");
    reload();
    // The importer is listed before the module it imports.
    EXPECT_EQ(reload_lines(), (std::vector<std::string>{"Module \"common\" changed", "Module \"base\" changed",
                                                        "Technique \"t\" changed"}));
    // The object keeps its address, so t and the references taken from it earlier stay valid.
    EXPECT_EQ(&technique(ctx, "t"), &t);  // updated in place
    // The reload itself starts the replacement for the program that was in use, without waiting
    // for the next evaluation.
    EXPECT_EQ(recorded(), (std::vector<qri::Command_Kind>{qri::Command_Kind::INITIALIZE}));
    // Until the backend has built the replacement, evaluation still returns the old program.
    EXPECT_EQ(qri::technique_program_evaluate(ctx, tp).program, before);
    qri::execute(ctx);
    qri::Program* after = qri::technique_program_evaluate(ctx, tp).program;
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_NE(after->shaders[0].source.find("float base_edited;"), std::string::npos);

    // A module that stops parsing is removed; the technique no longer
    // compiles and keeps its programs.
    dir.write("programs/modules/base.glsl", "#pragma QVZ nam base\n");
    reload();
    // The removal is reported, but neither common nor the technique is listed as changed.
    EXPECT_EQ(reload_lines(), (std::vector<std::string>{"Module \"base\" removed"}));
    // A trailing comment is enough to count as an edit, because changes are judged by the
    // contents; it makes the technique compile again, now without base.
    dir.write("programs/techniques/t.glsl", std::string(TECHNIQUE) + "// edited\n");
    reload();
    EXPECT_EQ(reload_lines(), (std::vector<std::string>{"Technique \"t\" changed"}));
    EXPECT_TRUE(logs.has("Dependency \"base\" not found\n"));
    // The failed compile must leave the working program in place, so rendering continues with the
    // last good source.
    EXPECT_EQ(qri::technique_program_evaluate(ctx, tp).program, after);
}

// A directory technique hides the built-in one of the same name. When its file no longer reads,
// the built-in one must come back.
TEST_F(Reload, ADirectoryTechniqueThatStopsParsingFallsBackToTheArchive) {
    dir.write("programs/techniques/qui.glsl",
              "#pragma QVZ name qui\n#pragma QVZ configuration general FOR_MAIN\n#pragma QVZ shader compute\n");
    start_with_sources();
    qri::Technique& qui = technique(ctx, "qui");
    EXPECT_TRUE(qui.shaders[size_t(qri::Shader_Kind::COMPUTE)]);
    // "comptue" is not a shader kind, so the reader rejects the file.
    dir.write("programs/techniques/qui.glsl", "#pragma QVZ name qui\n#pragma QVZ shader comptue\n");
    reload();
    // Reported as changed, not removed, because the name is still served, now from the archive.
    EXPECT_EQ(reload_lines(), (std::vector<std::string>{"Technique \"qui\" changed"}));
    EXPECT_EQ(&technique(ctx, "qui"), &qui);
    EXPECT_EQ(qui.file.name, "techniques/qui.glsl");
    // The compute shader came from the directory version, the vertex shader from the built-in one.
    EXPECT_FALSE(qui.shaders[size_t(qri::Shader_Kind::COMPUTE)]);
    EXPECT_TRUE(qui.shaders[size_t(qri::Shader_Kind::VERTEX)]);
}

// Lets execute queue the job as in normal use, instead of calling it directly as the other reload
// tests do.
TEST_F(Reload, ExecuteRunsTheJobOnlyWithDirectoryMountsAndFiniWaitsForIt) {
    start_with_sources();
    // Edited after init, so only a reload can bring the new text into the technique.
    dir.write("programs/techniques/t.glsl", std::string(TECHNIQUE) + "// edited\n");
    // The digest of the edited text is the sign to wait for: the technique carries it once the job
    // has updated it.
    const qri::u128 digest = qri::file_digest(std::string(TECHNIQUE) + "// edited\n");
    qri::Technique& t = technique(ctx, "t");
    bool reloaded = false;
    // The job is queued when the frame timer's one-second window ends.
    for (int i = 0; i < 300 && !reloaded; ++i) {
        qri::execute(ctx);
        // Up to 300 rounds of 10 ms give at least 3 seconds, enough for the one-second window to
        // end and the job to run.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The job writes the technique from another thread, so the digest is read under the same
        // mutex.
        qts::mutex_lock(ctx.reload_event.mutex);
        reloaded = t.file.digest == digest;
        qts::mutex_unlock(ctx.reload_event.mutex);
    }
    EXPECT_TRUE(reloaded);
    qri::execute(ctx);
    qri::fini(ctx);  // waits for a job still queued or running
    // After fini the context is back to all zero and can be started again, as the next step does.
    EXPECT_TRUE(qri_test::all_zero(ctx));

    start();
    // Without a source directory there are only archives, which cannot be edited in place, so
    // reloading stays off.
    EXPECT_FALSE(ctx.reload_mounts);
}

}  // namespace shader_program_test
}  // namespace
