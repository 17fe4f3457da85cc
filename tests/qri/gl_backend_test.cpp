// The GL backend without a GPU: its tables (options, debugger detection, the
// replacement library, compile-error listings, preludes, cache entries) and
// its state and binding caches watched through a recording entry-point
// table.

#include "fixture.hpp"
#include "gl_recording.hpp"
#include "qri/heap.hpp"
#include "qri/shaders/program.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {
namespace gl_backend_test {

using namespace qri;
using qri_test::count_calls;
using qri_test::gl_calls;

// ---------------------------------------------------------------- start-up tables

TEST(Gl_Options, NumbersAreReadWhole) {
    struct Case {
        const char* text;
        uint64_t expect;
    };
    // 7 is the fallback, so an expected 7 means the text was refused as a whole: "16abc" does not
    // yield 16. Prefixes choose the base (0b101 is 5, 0z10 is 12 in base twelve), and an
    // underscore counts only between digits.
    const Case cases[] = {{"0x10", 16}, {"16abc", 7}, {"16", 16},   {"+16", 16},  {"0b101", 5}, {"0z10", 12},
                          {"1_000", 1000}, {"_1", 7}, {"1_", 7},    {"", 7},      {"-1", 7},    {"0x", 7}};
    for (const Case& c : cases) {
        const std::map<std::string, std::string> options{{"K", c.text}};
        EXPECT_EQ(read_or("K", 7, options), c.expect) << c.text;
    }
    // A key that is absent gives the fallback, just like unreadable text.
    EXPECT_EQ(read_or("K", 7, {}), 7u);
}

TEST(Gl_Debugger, DetectionOrder) {
    const std::set<std::string> apitrace = {"GL_GREMEDY_string_marker", "GL_GREMEDY_frame_terminator",
                                            "GL_ARB_debug_output",      "GL_AMD_debug_output",
                                            "GL_KHR_debug",             "GL_EXT_debug_marker",
                                            "GL_EXT_debug_label",       "GL_VMWX_map_buffer_debug"};
    // One name short of the full set of eight must no longer count as apitrace, since other
    // drivers may offer some of these extensions.
    std::set<std::string> seven = apitrace;
    seven.erase("GL_VMWX_map_buffer_debug");
    // Builds a replacement for the environment lookup. The set is captured by value, so the
    // returned function keeps its own copy once the argument is gone.
    auto env = [](std::set<std::string> set) {
        return [set](const char* name) { return set.count(name) != 0; };
    };
    // Both signs are present here, and the environment variable wins over the extension that alone
    // means RenderDoc two checks below.
    EXPECT_EQ(detect_debugger(env({"NSIGHT_LAUNCHED"}), {"GL_EXT_debug_tool"}), GL_Debugger::NSIGHT);
    EXPECT_EQ(detect_debugger(env({"NVTX_INJECTION64_PATH"}), {}), GL_Debugger::NSIGHT);
    EXPECT_EQ(detect_debugger(env({}), {"GL_EXT_debug_tool"}), GL_Debugger::RENDERDOC);
    EXPECT_EQ(detect_debugger(env({}), apitrace), GL_Debugger::APITRACE);
    EXPECT_EQ(detect_debugger(env({}), seven), GL_Debugger::NONE);
}

TEST(Gl_Zink, OnlyTheFirstFileNamedLikeTheLibraryQualifies) {
    using E = Directory_Entry;
    EXPECT_EQ(zink_library("/opt/app/zink", {{"libGL.so", true}}), "/opt/app/zink/libGL.so");
    // Neither entry qualifies: the first name stops short of "libGL.so", and the second fits by
    // name but has its flag false.
    EXPECT_EQ(zink_library("/d", {{"libGL.s", true}, {"libGL.so.1", false}}), std::nullopt);
    // Two entries fit, and the earlier one in listing order is taken; the unrelated name before
    // them is passed over.
    EXPECT_EQ(zink_library("/d", {E{"readme", true}, E{"libGL.so.1", true}, E{"libGL.so.2", true}}), "/d/libGL.so.1");
    EXPECT_EQ(zink_library("/d", {}), std::nullopt);
}

// Start-up through the recording table: the knobs are clamped as logged,
// and without the debug output no debug entry point is called.
class Gl_Start : public qri_test::Qri {
protected:
    // The context is a dummy non-null pointer, enough for start-up to go on without a window or
    // driver. Entry points are looked up through the recording table, so GL calls end up in
    // gl_calls().
    static GL_Platform platform() {
        GL_Platform p;
        p.create_context = [](void*) -> void* { return reinterpret_cast<void*>(1); };
        p.delete_context = [](void*) {};
        p.get_proc_address = qri_test::recording_proc;
        return p;
    }
    bool start_gl(std::map<std::string, std::string> options, bool debug) {
        // Static because the descriptor takes the platform's address, which has to stay valid
        // after this function returns.
        static const GL_Platform p = platform();
        Descriptor d = descriptor();
        d.debug = debug;
        d.gl_platform = &p;
        d.options = std::move(options);
        // Cleared just before init, so the counts that the tests read cover this start-up alone.
        gl_calls().clear();
        return qri::init(ctx, "qri-gl", d);
    }
};

TEST_F(Gl_Start, KnobsAreClampedAndDebugOutputIsOptional) {
    struct Case {
        std::map<std::string, std::string> options;
        const char* line;
    };
    // The sampler cache size is held to 16 to 64 and the vertex array cache size to at least 1.
    // "16abc" is no number, so that knob takes its default of 16 instead of a clamped value.
    const Case cases[] = {
        {{{"SAMPLER_CACHE_SIZE", "0"}}, "Using SAMPLER_CACHE_SIZE = 16"},
        {{{"SAMPLER_CACHE_SIZE", "17"}}, "Using SAMPLER_CACHE_SIZE = 17"},
        {{{"SAMPLER_CACHE_SIZE", "1000"}}, "Using SAMPLER_CACHE_SIZE = 64"},
        {{{"SAMPLER_CACHE_SIZE", "0x10"}}, "Using SAMPLER_CACHE_SIZE = 16"},
        {{{"VERTEX_ARRAY_CACHE_SIZE", "0"}}, "Using VERTEX_ARRAY_CACHE_SIZE = 1"},
        {{{"VERTEX_ARRAY_CACHE_SIZE", "16abc"}}, "Using VERTEX_ARRAY_CACHE_SIZE = 16"},
    };
    for (const Case& c : cases) {
        logs.lines.clear();
        ASSERT_TRUE(start_gl(c.options, false));
        EXPECT_TRUE(logs.has(c.line)) << c.line;
        EXPECT_EQ(count_calls("glDebugMessageCallback"), 0u);
        // Each pass starts the same context again, so it must be shut down first. The start after
        // the loop is left to TearDown.
        qri::fini(ctx);
    }
    ASSERT_TRUE(start_gl({}, true));
    EXPECT_EQ(count_calls("glDebugMessageCallback"), 1u);
    EXPECT_EQ(count_calls("glDebugMessageControl"), 6u);
    // Only viewport 0 and the two alignments reach GL at start-up.
    EXPECT_EQ(count_calls("glPixelStorei"), 2u);
    EXPECT_EQ(count_calls("glViewportArrayv"), 0u);
}

// ---------------------------------------------------------------- compile errors

TEST(Gl_Compile_Errors, ListingsAroundTheErrorLine) {
    std::string source;
    for (int i = 1; i <= 20; ++i) source += "line" + std::to_string(i) + "\n";
    // Returns the source line numbers that appear in a report, found by the word "line" and the
    // digits after it. The program name and log texts must not contain "line" themselves: without
    // digits behind it std::stoi would throw.
    auto listed = [&](Device_Vendor vendor, std::string_view log, std::string_view text) {
        const std::string report = shader_error_report(vendor, "prog", log, text);
        std::vector<int> numbers;
        for (size_t at = report.find("line"); at != std::string::npos; at = report.find("line", at + 1)) {
            size_t end = at + 4;
            while (end < report.size() && std::isdigit(static_cast<unsigned char>(report[end]))) ++end;
            numbers.push_back(std::stoi(std::string(report.substr(at + 4, end - at - 4))));
        }
        return numbers;
    };
    // Both ends are included; a start above the end, as in range(1, 0), gives an empty list.
    auto range = [](int a, int b) {
        std::vector<int> r;
        for (int i = a; i <= b; ++i) r.push_back(i);
        return r;
    };
    EXPECT_EQ(listed(Device_Vendor::NVIDIA, "0(1) : error", source), range(1, 6));
    EXPECT_EQ(listed(Device_Vendor::NVIDIA, "0(22) : error", source), range(18, 20));
    EXPECT_EQ(listed(Device_Vendor::NVIDIA, "0(26) : error", source), range(1, 0));
    EXPECT_EQ(listed(Device_Vendor::AMD, "ERROR: 0:12: 'x' (undeclared)", source), range(1, 5));  // " 0" reads 0
    EXPECT_EQ(listed(Device_Vendor::AMD, "ERROR:12( undeclared", source), range(8, 17));
    EXPECT_EQ(listed(Device_Vendor::UNKNOWN, "0(3) : error", source), range(1, 20));  // no empty 21st line
    // When no line number can be located the whole source is listed. That differs from the next
    // case, where the delimiters are there but hold no digits.
    EXPECT_EQ(listed(Device_Vendor::NVIDIA, "no delimiters", source), range(1, 20));
    EXPECT_EQ(listed(Device_Vendor::NVIDIA, "0(x) : error", source), range(1, 5));  // no digits: line 0

    const std::string report = shader_error_report(Device_Vendor::NVIDIA, "prog", "0(2) : bad", "a\r\nb\r\nc\n");
    EXPECT_NE(report.find("\nShader validation failed for: prog\n0(2) : bad"), std::string::npos);
    EXPECT_NE(report.find("\n   1  │ a"), std::string::npos);
    EXPECT_NE(report.find("\n\x1b[31m   2 \x1b[0m │ \x1b[1mb\x1b[0m"), std::string::npos);
}

// ---------------------------------------------------------------- prelude

Program program_with(Shader_Features features) {
    Program p;
    p.features = features;
    return p;
}

TEST(Gl_Prelude, FeaturesChooseTheirPaths) {
    // A program without features still gets a prelude, an empty one. That is not the same as the
    // missing result for a feature that cannot be provided.
    EXPECT_EQ(generate_shader_prelude({}, Program{}), std::string{});

    // Two ways to the same feature are on offer. The KHR extension has to win, and the NV one must
    // not be mentioned at all.
    Subgroup_Flags both;
    both.khr_basic = both.nv_thread_group = true;
    const auto basic = generate_shader_prelude(both, program_with(feature_bit(Shader_Feature::SUBGROUP_BASIC)));
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->find("#extension GL_KHR_shader_subgroup_basic : require\n"), 0u);
    EXPECT_EQ(basic->find("NV_shader_thread_group"), std::string::npos);
    EXPECT_NE(basic->find("#define SUBGROUP_SIZE          gl_SubgroupSize\n"), std::string::npos);

    // ARB ballot has no arithmetic of its own to map to, so the prelude must bring a written-out
    // function such as SUBGROUP_EXCLUSIVE_ADD.
    Subgroup_Flags arb;
    arb.arb_ballot = true;
    const auto arithmetic = generate_shader_prelude(
        arb, program_with(feature_bit(Shader_Feature::SUBGROUP_ARITHMETIC) | feature_bit(Shader_Feature::SUBGROUP_BALLOT)));
    ASSERT_TRUE(arithmetic);
    EXPECT_EQ(arithmetic->find("#extension GL_ARB_gpu_shader_int64 : require\n"
                               "#extension GL_ARB_shader_ballot : require\n#"),
              0u);
    // Arithmetic builds on ballot and ballot is also asked for directly, so its definition could
    // be emitted twice; the count checks that it comes once.
    size_t ballots = 0;
    for (size_t at = arithmetic->find("#define SUBGROUP_BALLOT"); at != std::string::npos;
         at = arithmetic->find("#define SUBGROUP_BALLOT", at + 1))
        ++ballots;
    EXPECT_EQ(ballots, 1u);
    EXPECT_NE(arithmetic->find("int SUBGROUP_EXCLUSIVE_ADD(int value) {"), std::string::npos);

    // A feature without any path: no prelude at all.
    EXPECT_FALSE(generate_shader_prelude({}, program_with(feature_bit(Shader_Feature::SUBGROUP_VOTE))));
}

TEST(Gl_Prelude, RegistersUniformsAndBuffers) {
    Program p;
    Register packed;
    packed.kind = Value_Kind::UVEC2;
    p.registers.push_back(packed);
    Register sampler;
    sampler.kind = Value_Kind::SAMPLER2D;
    // The integer format decides the sampler type: with R_U32 the declaration becomes usampler2D
    // although the kind is SAMPLER2D.
    sampler.properties.kind = Value_Kind::SAMPLER2D;
    sampler.properties.format = Texture_Format::R_U32;
    p.registers.push_back(sampler);
    Uniform flag;
    flag.name = "u_flag";
    flag.register_index = 0;
    // Offsets count bits within the register. Bit 37 is 32 + 5, so the flag is bit 5 of the second
    // component, which the expected text reads as u_reg0.y & (1u << 5u).
    flag.offset = 37;
    flag.properties.kind = Value_Kind::BOOL;
    Uniform scale;
    scale.name = "u_scale";
    scale.register_index = 0;
    scale.offset = 0;
    scale.properties.kind = Value_Kind::FLOAT;
    // No register is assigned to this uniform, and the expected text has no line for it.
    Uniform gone;
    gone.name = "u_gone";
    p.uniforms = {flag, scale, gone};
    p.storage_buffers.push_back({"b_data", Storage_Buffer_Kind::UINT, -1, 0});
    const auto text = generate_shader_prelude({}, p);
    ASSERT_TRUE(text);
    // The whole text is compared, so the order counts too: registers, then uniforms, then storage
    // buffers.
    EXPECT_EQ(*text,
              "layout(location = 0) uniform uvec2 u_reg0;\n"
              "layout(location = 1) uniform usampler2D u_reg1;\n"
              "#define u_flag bool((u_reg0.y & (1u << 5u)) != 0)\n"
              "#define u_scale uintBitsToFloat(u_reg0.x)\n"
              "layout(std430, binding = 0) buffer buffer_0 { uint[] b_reg0; };\n"
              "#define b_data(index) b_reg0[(index)]\n");
}

// ---------------------------------------------------------------- cache entries and keys

TEST(Gl_Program_Cache, EntryBytesAndReading) {
    const std::vector<uint8_t> binary = {9, 8, 7};
    const std::vector<uint8_t> entry = program_cache_entry(0x8740, binary);
    // The framing takes 38 bytes whatever the binary holds, so three bytes of binary make an entry
    // of 41. The closing byte comes after the binary.
    ASSERT_EQ(entry.size(), 38u + binary.size());
    EXPECT_EQ(std::vector<uint8_t>(entry.begin(), entry.begin() + 6), (std::vector<uint8_t>{17, 14, 6, 0, 0, 0}));
    EXPECT_EQ(entry.back(), 18);
    const auto read = parse_program_cache_entry(entry);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->format, 0x8740);
    EXPECT_EQ(std::vector<uint8_t>(read->binary.begin(), read->binary.end()), binary);
    // Damaged entries are misses: cut short, a wrong tag, an unknown field.
    for (size_t cut : {size_t{0}, size_t{5}, size_t{20}, entry.size() - 1})
        EXPECT_FALSE(parse_program_cache_entry(std::span(entry).first(cut))) << cut;
    std::vector<uint8_t> wrong = entry;
    wrong[12] = 13;
    EXPECT_FALSE(parse_program_cache_entry(wrong));
    wrong = entry;
    wrong[26] = 'B';
    EXPECT_FALSE(parse_program_cache_entry(wrong));

    // Swapping the two sources leaves the key the same, while the program name does change it.
    EXPECT_EQ(program_cache_key("p", "vertex", "fragment"), program_cache_key("p", "fragment", "vertex"));
    EXPECT_NE(program_cache_key("p", "vertex", "fragment"), program_cache_key("q", "vertex", "fragment"));
}

// ---------------------------------------------------------------- caches through the recording table

class Gl_Caches : public qri_test::Qri {
protected:
    void SetUp() override {
        qri_test::Qri::SetUp();
        // The context runs on the null backend and serves to record commands. The GL state below
        // is separate, and the tests feed it the recorded payloads by hand.
        start();
        s.gl = qri_test::recording_gl();
        // The caches hold 16 entries each. Their eviction callbacks get the address of s, so s has
        // to stay in place while the caches are in use.
        s.samplers.init(16, sampler_evict, &s);
        s.vertex_arrays.init(16, vertex_array_evict, &s);
        s.gl.glCreateSamplers = [](GLsizei n, GLuint* out) {
            // The counter is static and keeps rising across tests in one process. The eviction
            // test expects its first sampler to be 100, so no test that runs earlier may create
            // samplers through this function.
            static GLuint next = 100;
            for (GLsizei i = 0; i < n; ++i) out[i] = next++;
        };
        s.gl.glCreateVertexArrays = [](GLsizei n, GLuint* out) {
            static GLuint next = 500;
            for (GLsizei i = 0; i < n; ++i) out[i] = next++;
        };
        s.gl.glMemoryBarrier = [](GLbitfield bits) { gl_calls().push_back({"glMemoryBarrier", {bits}}); };
        // Only the first name is kept, which is enough as long as samplers are deleted one at a
        // time.
        s.gl.glDeleteSamplers = [](GLsizei, const GLuint* names) {
            gl_calls().push_back({"glDeleteSamplers", {names[0]}});
        };
        // The backend part is built directly behind the space of a Heap in one block, the place
        // where the backend looks for it given a Heap pointer. The Heap itself is not constructed;
        // its bytes stay zero.
        heap_part = new (heap_storage + sizeof(Heap)) GL_Heap();
        heap_part->buffer = 7;
        // The barrier lists have to be put into their empty form before ranges are added or looked
        // up.
        for (int k = 0; k < HEAP_BARRIER_COUNT; ++k) heap_barrier_clear(*heap_part, static_cast<Heap_Barrier>(k));
        s.heaps.push_back(heap_part);
        gl_calls().clear();
    }
    void TearDown() override {
        // Placement new has no matching delete, so the destructor is called by hand to release
        // what the lists own. The storage itself belongs to the fixture.
        heap_part->~GL_Heap();
        qri_test::Qri::TearDown();
    }
    Heap* heap() { return reinterpret_cast<Heap*>(heap_storage); }

    // The payload of the last recorded record.
    const uint8_t* last_payload() {
        // Records can only be walked forwards, so the walk goes to the end and keeps the last one.
        // At least one record must exist, or command_payload would be handed a null pointer.
        const uint8_t* last = nullptr;
        for (const uint8_t* r = command_buffer_next(ctx.commands, nullptr); r; r = command_buffer_next(ctx.commands, r))
            last = r;
        return command_payload(last);
    }
    const uint8_t* draw_payload(const Draw& d) {
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and this
        // function has to return one.
        EXPECT_TRUE(record_draw(ctx, d, {}));
        return last_payload();
    }

    GL_State s;
    alignas(16) uint8_t heap_storage[sizeof(Heap) + sizeof(GL_Heap)] = {};
    GL_Heap* heap_part = nullptr;
};

// Counts calls that set pipeline state, by name prefix: "glDepth" takes in glDepthFunc, and
// "glEnable" takes in glEnablei. Binding calls do not match, so buffers and samplers stay out of
// the count.
size_t state_calls() {
    size_t n = 0;
    for (const auto& c : gl_calls())
        n += c.name.starts_with("glEnable") || c.name.starts_with("glDisable") || c.name.starts_with("glBlend") ||
             c.name.starts_with("glColorMask") || c.name.starts_with("glDepth") || c.name.starts_with("glViewport") ||
             c.name.starts_with("glScissor") || c.name.starts_with("glStencil") || c.name.starts_with("glCull") ||
             c.name.starts_with("glFrontFace");
    return n;
}

TEST_F(Gl_Caches, StateDeltasSendOnlyWhatDiffers) {
    Pipeline_State a = PIPELINE_STATE_DEFAULT;
    a.colors[0].blend = 1;
    a.colors[0].src_color = BLEND_SRC_ALPHA;
    a.viewports[0] = {0, 0, 64, 32};
    apply_state_delta(s, a, 1);
    EXPECT_GT(state_calls(), 0u);
    gl_calls().clear();
    // The first call left its values in s.pipeline, so this comparison finds no difference and
    // must send nothing.
    apply_state_delta(s, a, 1);  // the same draw again
    EXPECT_EQ(state_calls(), 0u);

    // Factors of a target whose blending is off wait until it is on.
    Pipeline_State b = PIPELINE_STATE_DEFAULT;
    // The viewports are kept equal, so that what changes from here on is the blending. Applying b
    // first turns the blending of a off again and gives a known start.
    b.viewports = a.viewports;
    apply_state_delta(s, b, 1);
    gl_calls().clear();
    b.colors[0].dst_color = BLEND_ONE_MINUS_SRC_ALPHA;
    apply_state_delta(s, b, 1);
    EXPECT_EQ(count_calls("glBlendFuncSeparatei"), 0u);
    b.colors[0].blend = 1;
    // Switching the target on also sends the factor that was held back: one enable and one factor
    // call since the last clear. Had the cache taken the factor while blending was off, GL would
    // miss it now.
    apply_state_delta(s, b, 1);
    EXPECT_EQ(count_calls("glEnablei"), 1u);
    EXPECT_EQ(count_calls("glBlendFuncSeparatei"), 1u);

    // A new depth function with the test off waits as well.
    gl_calls().clear();
    b.depth_function = 3;
    apply_state_delta(s, b, 1);
    EXPECT_EQ(count_calls("glDepthFunc"), 0u);
    b.depth_test = 1;
    apply_state_delta(s, b, 1);
    EXPECT_EQ(count_calls("glDepthFunc"), 1u);

    // A zero-width viewport is not sent and leaves the cache alone.
    gl_calls().clear();
    b.viewports[0] = {0, 0, 0, 32};
    apply_state_delta(s, b, 1);
    EXPECT_EQ(count_calls("glViewportIndexedf") + count_calls("glViewportArrayv"), 0u);
    // The cached width is still 64, the value GL really has. Storing the skipped 0 would make
    // later comparisons start from a state GL never received.
    EXPECT_EQ(s.pipeline.viewports[0][2], 64.0f);

    // Colour targets beyond the count are not looked at.
    b.colors[3].write_mask = 0;
    // The count is 1, so just target 0 is compared and the changed mask of target 3 goes
    // unnoticed.
    apply_state_delta(s, b, 1);
    EXPECT_EQ(count_calls("glColorMaski"), 0u);
}

TEST_F(Gl_Caches, TheSeventeenthSamplerEvictsTheLeastRecentlyUsed) {
    // Records a draw with one texture and binds it from the payload. A different max_lod means a
    // different sampler, so each new value takes a cache entry. The offset 1896 is where the
    // texture bindings start and must follow the payload's layout.
    auto bind = [&](float max_lod) {
        Texture_Binding t;
        t.max_lod = max_lod;
        Draw d;
        d.textures = {&t, 1};
        const uint8_t* p = draw_payload(d);
        bind_textures(s, p + 1896, 1);
    };
    // Fills the cache exactly: max lod 0 to 15 become samplers 100 to 115, and nothing has to go
    // yet.
    for (int i = 0; i < 16; ++i) bind(float(i));
    EXPECT_EQ(count_calls("glDeleteSamplers"), 0u);
    EXPECT_EQ(count_calls("glBindSampler"), 16u);  // one unit changes each time
    // This is the sampler for max lod 15, the last one bound in the loop.
    const uint32_t on_unit = s.sampler_units[0];
    bind(1.0f);  // used again: now the most recent
    gl_calls().clear();
    // A seventeenth value needs room. Since lod 1 was just used again, lod 0 is the oldest either
    // way, and its sampler has to be deleted.
    bind(99.0f);
    ASSERT_EQ(count_calls("glDeleteSamplers"), 1u);
    for (const auto& c : gl_calls())
        if (c.name == "glDeleteSamplers") {
            EXPECT_EQ(c.args[0], 100u);  // the first one made, with max lod 0
        }
    EXPECT_NE(s.sampler_units[0], on_unit);
}

TEST_F(Gl_Caches, BarriersOnlyWhereShadersWrote) {
    const Storage_Binding written{{heap(), 0, 256}, 2, 0, 256};
    Dispatch dispatch;
    dispatch.storage = {&written, 1};
    dispatch.groups = {1, 1, 1};
    ASSERT_TRUE(record_dispatch(ctx, dispatch, {}));
    // Barriers are decided before this dispatch's own writes are noted. The lists are still empty,
    // so none is issued, but bytes 0 to 256 are now marked as written by a shader.
    do_command_dispatch_common(s, last_payload(), nullptr);
    EXPECT_EQ(count_calls("glMemoryBarrier"), 0u);  // nothing was written before

    Draw draw;
    // The vertices come from the same 256 bytes that the dispatch wrote, so this draw has to wait
    // for them.
    draw.vertex_inputs[0].buffer = {heap(), 0, 256};
    draw.vertex_inputs[0].attribute_count = 1;
    draw.vertex_inputs[0].stride = 4;
    draw.count = 3;
    const uint8_t* p = draw_payload(draw);
    gl_calls().clear();
    do_draw_common(s, p, nullptr);
    ASSERT_EQ(count_calls("glMemoryBarrier"), 1u);
    for (const auto& c : gl_calls())
        if (c.name == "glMemoryBarrier") {
            // The barrier names just the use at hand, vertex fetching. Other uses of the same
            // bytes remain pending, which the read-back at the end relies on.
            EXPECT_EQ(c.args[0], uint64_t{GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT});
        }
    EXPECT_EQ(s.vertex_arrays.entries.size(), 1u);
    EXPECT_EQ(count_calls("glBindVertexArray"), 1u);
    gl_calls().clear();
    do_draw_common(s, p, nullptr);  // read again: no barrier, the same vertex array, nothing to bind
    EXPECT_EQ(count_calls("glMemoryBarrier"), 0u);
    EXPECT_EQ(s.vertex_arrays.entries.size(), 1u);
    EXPECT_EQ(count_calls("glBindVertexArray"), 0u);

    // A read-back of bytes no shader wrote needs no barrier.
    const Transfer_Item unwritten{heap(), 1024, 64};
    EXPECT_EQ(apply_buffer_barriers(nullptr, 0, nullptr, 0, &unwritten, 1, nullptr, nullptr), 0u);
    // These bytes were written, and the earlier vertex barrier did not cover buffer transfers, so
    // this kind is still due and its bit is returned.
    const Transfer_Item read_back{heap(), 0, 16};
    EXPECT_EQ(apply_buffer_barriers(nullptr, 0, nullptr, 0, &read_back, 1, nullptr, nullptr),
              uint32_t{GL_BUFFER_UPDATE_BARRIER_BIT});
}

TEST_F(Gl_Caches, TheFirstErrorListsTheFrameAndFailsTheBackend) {
    ASSERT_TRUE(record_initialize(ctx, {}, nullptr));
    Draw draw;
    ASSERT_TRUE(record_draw(ctx, draw, {}));
    for (const uint8_t* r = command_buffer_next(ctx.commands, nullptr); r; r = command_buffer_next(ctx.commands, r)) {
        std::array<uint8_t, 64> header;
        // The backend keeps the first 64 bytes of each command, so the copy does the same; a
        // record must be at least that long for this read.
        std::memcpy(header.data(), r, 64);
        s.recent_commands.push_back(header);
        if (command_kind(r) == Command_Kind::INITIALIZE) {
            header[0] = static_cast<uint8_t>(Command_Kind::DEBUG);  // debug groups are not listed
            s.recent_commands.push_back(header);
        }
    }
    logs.lines.clear();
    debug_message_callback(0, GL_DEBUG_TYPE_PERFORMANCE, 0, GL_DEBUG_SEVERITY_LOW, 0, "slow path", &s);
    // A performance message is logged on one line, without a command listing, and does not fail
    // the backend.
    EXPECT_EQ(logs.lines.size(), 1u);
    EXPECT_FALSE(s.failed.load());

    logs.lines.clear();
    debug_message_callback(0, GL_DEBUG_TYPE_ERROR, 0, GL_DEBUG_SEVERITY_HIGH, 0, "bad call", &s);
    // The frame began with the debug counters' heap INITIALIZE that start-up
    // left; it is listed last.
    ASSERT_EQ(logs.lines.size(), 5u);
    EXPECT_NE(logs.lines[0].find("bad call"), std::string::npos);
    EXPECT_NE(logs.lines[1].find("Most recent commands leading up to error:"), std::string::npos);
    EXPECT_NE(logs.lines[2].find("DRAW             "), std::string::npos);
    EXPECT_NE(logs.lines[3].find("INITIALIZE       "), std::string::npos);
    EXPECT_NE(logs.lines[4].find("INITIALIZE       "), std::string::npos);
    EXPECT_NE(logs.lines[4].find("debug.cpp"), std::string::npos);
    EXPECT_TRUE(s.failed.load());

    logs.lines.clear();
    debug_message_callback(0, GL_DEBUG_TYPE_ERROR, 0, GL_DEBUG_SEVERITY_HIGH, 0, "again", &s);
    // Once the backend has failed, further errors are dropped, so the log keeps the first error
    // and its listing.
    EXPECT_TRUE(logs.lines.empty());
    // Attached only when the frame debugger injected itself.
    EXPECT_EQ(frame_debugger_get_api(), nullptr);
}

TEST(Gl_Barrier_Lists, TouchingRangesMerge) {
    GL_Heap h;
    for (int k = 0; k < HEAP_BARRIER_COUNT; ++k) heap_barrier_clear(h, static_cast<Heap_Barrier>(k));
    // Ranges exclude their end, so 0 to 16 and 16 to 32 share no byte but touch, and they become
    // one range of 0 to 32. The third lies apart and stays separate.
    heap_barrier_add(h, {0, 16});
    heap_barrier_add(h, {16, 32});
    heap_barrier_add(h, {100, 200});
    // One add reaches the list of each barrier kind. The third entry begins at UINT64_MAX and
    // closes the list, so two ranges make a size of 3.
    for (const auto& list : h.barriers) {
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0].begin, 0u);
        EXPECT_EQ(list[0].end, 32u);
        EXPECT_EQ(list[1].begin, 100u);
        EXPECT_EQ(list[2].begin, UINT64_MAX);
    }
    EXPECT_TRUE(heap_barrier_overlaps(h.barriers[0], {31, 40}));
    // This range exactly fills the gap: 32 is past the end of the first range and 100 is not part
    // of the query. The query before it shares byte 31 and does overlap.
    EXPECT_FALSE(heap_barrier_overlaps(h.barriers[0], {32, 100}));
    EXPECT_TRUE(heap_barrier_overlaps(h.barriers[0], {150, 151}));
}

}  // namespace gl_backend_test
}  // namespace
