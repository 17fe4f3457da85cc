/*
 * Checks without a GPU how the parameter blocks turn into shader uniforms: which names go out, in
 * what order, with what type and value. `uploads` collects what `for_each_uniform` hands out, and
 * `field_names` lists a block's fields through `for_each_field` as the reference to compare with.
 * Other tests cover the per-pass overrides and the small formulas for derived values. The last
 * part sends blocks through the `do_update_uniforms` functions into recording setters, which shows
 * the setter each type reaches. Many totals are fixed numbers, so a new uniform in a block means
 * changing them too.
 */
#include "pyrelith_simulator/gpu/types_structs.hpp"
#include "pyrelith_simulator/gpu/uniform_types.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <algorithm>
#include <set>
#include <tuple>
#include <string>
#include <variant>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace uniforms_test {

using Value = std::variant<float, int32_t, uint32_t, bool, f32x3, f32x4, i32x3>;

// The variant remembers its type, so comparing two values compares the shader type as well: an int
// 1 differs from a float 1 and from `true`.
struct Upload {
    std::string name;
    Value value;
};

// Records what a pass would hand to the uniform setters.
template <class Block>
std::vector<Upload> uploads(const Block& block) {
    std::vector<Upload> out;
    // The name is copied into a string, so an `Upload` stays usable whatever the lifetime of the
    // view passed in.
    for_each_uniform(block, [&](std::string_view name, auto value) { out.push_back({std::string(name), Value(value)}); });
    return out;
}

// Lists the fields in the order `for_each_field` visits them, including those that are never
// uploaded.
template <class Block>
std::vector<std::string> field_names(const Block& block) {
    std::vector<std::string> out;
    for_each_field(block, [&](std::string_view name, const auto&, bool) { out.emplace_back(name); });
    return out;
}

std::vector<std::string> names_of(const std::vector<Upload>& u) {
    std::vector<std::string> out;
    for (const Upload& x : u) out.push_back(x.name);
    return out;
}

// The render blocks upload one uniform per field, in declaration order, under
// the field's name; the ray-march block keeps `unlit_mode` to itself.
TEST(RenderUniforms, BlocksUploadEveryFieldInOrderByName) {
    const Uniforms_Postprocess post{};
    EXPECT_EQ(names_of(uploads(post)), field_names(post));
    // The comparison above would still hold if a field vanished from both lists; the fixed total
    // catches that.
    EXPECT_EQ(uploads(post).size(), 12u);

    const Uniforms_Raymarch ray{};
    std::vector<std::string> expected = field_names(ray);
    // Taken out of the expected names only, so the test fails if the upload ever starts to include
    // it.
    std::erase(expected, "unlit_mode");
    EXPECT_EQ(names_of(uploads(ray)), expected);
    EXPECT_EQ(uploads(ray).size(), 100u);
}

// Sets values other than the defaults, so that a lookup by name proves the value came from the
// block.
TEST(RenderUniforms, ValuesTravelWithTheirShaderTypes) {
    Uniforms_Raymarch ray{};
    ray.render_layer = Render_Layer::SixPoints2;
    ray.color_thin_smoke = {0.1f, 0.2f, 0.3f, 0.4f};
    ray.cam_pos = {1, 2, 3};
    ray.show_shapes = true;
    ray.frame_oddness = 1;
    // Switched on to show that it stays out of the upload even when set.
    ray.unlit_mode = true;
    std::map<std::string, Value> by_name;
    for (const Upload& u : uploads(ray)) by_name.emplace(u.name, u.value);
    // The shader gets an enum as its underlying number, here 24, through an int uniform.
    EXPECT_EQ(by_name.at("render_layer"), Value(int32_t{24}));
    EXPECT_EQ(by_name.at("color_thin_smoke"), Value(f32x4{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(by_name.at("cam_pos"), Value(f32x3{1, 2, 3}));
    EXPECT_EQ(by_name.at("show_shapes"), Value(true));
    EXPECT_EQ(by_name.at("frame_oddness"), Value(int32_t{1}));
    EXPECT_EQ(by_name.count("unlit_mode"), 0u);

    // Every vec3, vec4 and int uniform of the block, by the shader's types.
    std::set<std::string> vec3, vec4, ints;
    // Sorts the uniforms by the type they carry. The sets below are complete, so changing a
    // field's type fails the test even when its name and place stay the same.
    for (const Upload& u : uploads(ray)) {
        if (std::holds_alternative<f32x3>(u.value)) vec3.insert(u.name);
        if (std::holds_alternative<f32x4>(u.value)) vec4.insert(u.name);
        if (std::holds_alternative<int32_t>(u.value)) ints.insert(u.name);
    }
    EXPECT_EQ(vec4, (std::set<std::string>{"color_thin_smoke", "color_dense_smoke", "flames_Ramp_color"}));
    EXPECT_EQ(vec3, (std::set<std::string>{"cam_f", "cam_r", "cam_u", "cam_pos", "color_fuel", "precomputed_light_dir",
                                           "ao_intensity_em", "ao_intensity_dl"}));
    EXPECT_EQ(ints, (std::set<std::string>{"smoke_coloring_source", "rendering_style", "simulation_mode",
                                           "render_layer", "channels_swizzling", "frame_count",
                                           "flames_coloring_source", "frame_oddness"}));
}

TEST(SolverUniforms, SimulationConstantsGoAsSimPrefixedNamesLeavingOutCpuFields) {
    const Uniforms_Advect_Simulation sim{};
    // Fields that stay on the CPU. A field added to the struct is expected in the upload as `sim_`
    // plus its name until it is listed here.
    const std::set<std::string> kept = {"simulation_mode", "sim_frame",        "force_diffusion", "temperature_diffusion",
                                        "fuel_diffusion",  "smoke_diffusion",  "flames_diffusion", "blocking_ground",
                                        "color_diffusion", "reserved0",        "reserved1",        "reserved2",
                                        "reserved3",       "reserved4",        "reserved5",        "reserved6",
                                        "reserved7",       "reserved8",        "reserved9",        "reserved10"};
    std::vector<std::string> expected;
    for (const std::string& f : field_names(sim))
        if (!kept.contains(f)) expected.push_back("sim_" + f);
    const auto u = uploads(sim);
    EXPECT_EQ(names_of(u), expected);
    EXPECT_EQ(u.front().value, Value(i32x3{0, 0, 0}));  // sim_num_voxels is an ivec3
    // The flag word goes last and as an unsigned int, which a shader needs for bit tests without
    // conversion.
    EXPECT_EQ(u.back().name, "sim_flags");
    EXPECT_TRUE(std::holds_alternative<uint32_t>(u.back().value));
}

TEST(SolverUniforms, EmittersBelowTheCountThenTheCount) {
    Uniforms_Advect advect{};
    advect.sim.dt = 0.25f;
    // No emitters: only the count; stale emitter uniforms stay as they were.
    auto u = uploads(static_cast<const Uniforms_Advect_Limited&>(advect));
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].name, "emitterCount");
    EXPECT_EQ(u[0].value, Value(int32_t{0}));

    advect.emitterCount = 2;
    advect.emitter[1].smoke_primary_color = {1, 0.5f, 0};
    advect.emitter[1].flags = flag_word(Advect_Emitter_Flags::SHADOW_CASTER);
    u = uploads(advect);
    const auto sim_count = uploads(advect.sim).size();
    // The simulation constants come first, then 30 uniforms for each of the 2 emitters, then the
    // count: `sim_count` + 61 in all.
    ASSERT_EQ(u.size(), sim_count + 2 * 30 + 1);
    EXPECT_EQ(u[sim_count].name, "emitter[0].emit_pulse_cycle");
    EXPECT_EQ(u[sim_count + 30].name, "emitter[1].emit_pulse_cycle");
    // Positions are the start of the simulation constants' end, plus 30 for the first emitter,
    // plus the place within the second.
    EXPECT_EQ(u[sim_count + 30 + 10].name, "emitter[1].smoke_primary_color");
    EXPECT_EQ(u[sim_count + 30 + 10].value, Value(f32x3{1, 0.5f, 0}));
    EXPECT_EQ(u[sim_count + 30 + 14].name, "emitter[1].emission_smoothness");
    // 59 is 30 + 29, the last place of the second emitter.
    EXPECT_EQ(u[sim_count + 59].name, "emitter[1].flags");
    EXPECT_EQ(u[sim_count + 59].value, Value(uint32_t{2}));
    EXPECT_EQ(u.back().name, "emitterCount");
    EXPECT_EQ(u.back().value, Value(int32_t{2}));

    // Every field of an emitter exactly once.
    Uniforms_Advect_Emitter e{};
    std::vector<std::string> names, fields;
    // This overload takes one emitter and the index to write into its names; the index does not
    // have to match an array here.
    for_each_uniform(e, 3, [&](std::string_view n, auto) { names.emplace_back(n); });
    for (const std::string& f : field_names(e)) fields.push_back("emitter[3]." + f);
    // Sets ignore the order, because an emitter's upload order is fixed on its own terms below.
    // They also hide repeats, which the comparison of sizes then rules out.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), std::set<std::string>(fields.begin(), fields.end()));
    EXPECT_EQ(names.size(), fields.size());
    EXPECT_EQ(names[9], "emitter[3].temperature_rate");
    EXPECT_EQ(names[8], "emitter[3].smoke_rate");
}

// Counts outside the eight entries never read past the array and never tell a
// shader to read entries that were not uploaded.
TEST(SolverUniforms, CountsOutsideTheArrayAreClamped) {
    // `count` is what the block claims, `entries` how many array elements are uploaded, and
    // `uploaded` the count the shader is told.
    struct Case {
        int32_t count;
        size_t entries;
        int32_t uploaded;
    };
    // One past the end, far past it, and negative. With 9, eight emitters go out as 8 * 30 + 1 =
    // 241 uniforms and the shader is told 8; with -3 there is just the count, 0.
    for (const Case c : {Case{9, 8, 8}, Case{1000, 8, 8}, Case{-3, 0, 0}}) {
        Uniforms_Advect_Limited emitters{};
        emitters.emitterCount = c.count;
        auto u = uploads(emitters);
        EXPECT_EQ(u.size(), c.entries * 30 + 1) << c.count;
        EXPECT_EQ(u.back().value, Value(c.uploaded)) << c.count;

        // The same limit holds for colliders, at 8 uniforms each: 8 * 8 + 1 = 65 for a full array.
        Uniforms_Colliders colliders{};
        colliders.colliderCount = c.count;
        u = uploads(colliders);
        EXPECT_EQ(u.size(), c.entries * 8 + 1) << c.count;
        EXPECT_EQ(u.back().value, Value(c.uploaded)) << c.count;
    }
}

TEST(SolverUniforms, CollidersInTheirUploadOrder) {
    Uniforms_Colliders colliders{};
    colliders.colliderCount = 1;
    colliders.collider[0].num_shapes = 3;
    const auto u = uploads(colliders);
    EXPECT_EQ(names_of(u), (std::vector<std::string>{"collider[0].start_shapes", "collider[0].num_shapes",
                                                     "collider[0].collider_albedo", "collider[0].collider_emissive",
                                                     "collider[0].velocity_transfer_volume",
                                                     "collider[0].velocity_transfer_particle",
                                                     "collider[0].collider_active", "collider[0].flags",
                                                     "colliderCount"}));
    // Place 1 holds the 3 set above, which ties the value to its name and not only the names to
    // their order.
    EXPECT_EQ(u[1].value, Value(int32_t{3}));
}

TEST(EffectUniforms, SecondaryPostProcessAndGradients) {
    const auto u = uploads(Uniforms_Postprocess_Secondary{});
    EXPECT_EQ(u.size(), 26u);
    // Uniform names must reach the shader without this prefix.
    for (const Upload& x : u) EXPECT_FALSE(x.name.starts_with("post_proc_extra_")) << x.name;
    const auto names = names_of(u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 6, names.end()),
              (std::vector<std::string>{"remap_ramp", "remap_dither_intensity", "remap_style", "remap_dither_type",
                                        "remap_dither_size", "remap_weight_channels"}));

    // Both settings share one word, and the expected value is 2 | 256 = 258.
    Uniforms_Gradients g{static_cast<uint32_t>(Uniforms_Gradients_Flags::FIRE) | gradient_flag_particle_initial(1)};
    const auto gu = uploads(g);
    ASSERT_EQ(gu.size(), 1u);
    EXPECT_EQ(gu[0].name, "gradient_flags");
    EXPECT_EQ(gu[0].value, Value(uint32_t{2 | (1u << 8)}));
}

TEST(RenderUniforms, PassOverrides) {
    Uniforms_Raymarch ray{};
    ray.render_layer = Render_Layer::Depth;
    ray.show_bbox = true;
    ray.raymarch_accelerator = true;
    ray.show_shapes = true;
    // Works on the block in place: the Depth layer and the bounding box asked for above give way
    // to what a combined frame needs.
    raymarch_overrides_for_frame(ray, true, false);
    EXPECT_EQ(ray.render_layer, Render_Layer::Render_Combined);
    EXPECT_FALSE(ray.show_bbox);
    EXPECT_TRUE(ray.checkerboard_rendering);
    // Runs on the block the first call left, where checkerboard rendering is on, so it has to be
    // switched off actively and not just left alone.
    raymarch_overrides_for_frame(ray, true, true);
    EXPECT_FALSE(ray.checkerboard_rendering);  // never with backplates

    // The layer comes from the argument, and settings that were on at the start, the accelerator
    // and the shapes, are cleared for this pass.
    raymarch_overrides_for_sixpoint(ray, Render_Layer::SixPoints1, true);
    EXPECT_EQ(ray.render_layer, Render_Layer::SixPoints1);
    EXPECT_FALSE(ray.checkerboard_rendering);
    EXPECT_FALSE(ray.raymarch_accelerator);
    EXPECT_FALSE(ray.show_shapes);
    EXPECT_TRUE(ray.raymarch_accelerator_mip);
}

TEST(RenderUniforms, DerivedValues) {
    // Maps the range onto 0 to 1 as offset + scale * x. The width is 0.4, so the scale is 1 / 0.4
    // = 2.5 and the offset -0.2 * 2.5 = -0.5; at 0.6 this gives -0.5 + 1.5 = 1.
    const Remap smoke = remap_from_range(0.2f, 0.6f);
    EXPECT_NEAR(smoke.offset, -0.5f, 1e-6f);
    EXPECT_NEAR(smoke.scale, 2.5f, 1e-5f);
    EXPECT_NEAR(smoke.offset + smoke.scale * 0.6f, 1.0f, 1e-6f);

    // A range of zero width gives a finite hard step, also reversed.
    for (float width_sign : {1.0f, -1.0f}) {
        const Remap step = remap_from_range(0.3f, 0.3f + width_sign * 0.0f);
        // Dividing by the zero width would give infinities, and a shader can turn those into NaN.
        EXPECT_TRUE(std::isfinite(step.offset) && std::isfinite(step.scale));
    }
    // A falling range keeps its direction: offset 1 and scale -1 take 1 to 0 and 0 to 1.
    const Remap reversed = remap_from_range(1.0f, 0.0f);
    EXPECT_NEAR(reversed.offset + reversed.scale * 1.0f, 0.0f, 1e-6f);

    // When switched off, the ramp ignores the two numbers passed in and returns a fixed pair.
    const Remap off = translucency_ramp(false, 0.5f, 0.2f);
    EXPECT_EQ(off.offset, 10000.0f);
    EXPECT_EQ(off.scale, 1.0f);
    // The offset is not the added term of `remap_from_range`, which would be negative for a rising
    // range above zero. The scale is 1 / 0.2 = 5, and the check with a width of 0 shows that the
    // reciprocal is kept finite.
    const Remap on = translucency_ramp(true, 0.5f, 0.2f);
    EXPECT_NEAR(on.offset, 0.4f, 1e-6f);
    EXPECT_NEAR(on.scale, 5.0f, 1e-5f);
    EXPECT_TRUE(std::isfinite(translucency_ramp(true, 0.5f, 0.0f).scale));

    // The result is not a plain fraction: 100 percent gives 9, while 0 percent gives exactly 0.
    EXPECT_NEAR(scattering_intensity_from_percent(100.0f), 9.0f, 1e-5f);
    EXPECT_EQ(scattering_intensity_from_percent(0.0f), 0.0f);

    // The colour channels are raised to the power 2.2, so 0.5 becomes about 0.218, while 0 and 1
    // stay exactly what they are.
    const f32x4 linear = linear_color({0.5f, 1.0f, 0.0f, 0.5f});
    EXPECT_NEAR(linear[0], std::pow(0.5f, 2.2f), 1e-6f);
    EXPECT_EQ(linear[1], 1.0f);
    EXPECT_EQ(linear[2], 0.0f);
    EXPECT_EQ(linear[3], 0.5f);  // alpha unchanged
}

}  // namespace uniforms_test
}  // namespace
}  // namespace pyrelith_simulator

// A stand-in for the GPU context: records which typed setter each uniform
// reaches (the real setters are found the same way, with the context's type).
namespace fake_gpu {
using pyrelith_simulator::f32x3;
using pyrelith_simulator::f32x4;
using pyrelith_simulator::i32x3;
// The upload functions only pass the program through, so two values are enough to tell whether it
// arrives unchanged.
enum class Program { Raymarch_Volume, Injection };
// Keeps one entry per call, in call order: the program, the uniform's name and the GLSL type of
// the setter. Values are not kept, since the tests above cover them.
struct Context {
    std::vector<std::tuple<Program, std::string, std::string>> calls;
};
// The setters must stay in the namespace of `Context`, because the upload templates find them
// through their argument's type. Each one notes its own type name, so a value sent to the wrong
// setter shows up as a wrong word.
void set_uniform_f32(Context& c, Program p, std::string_view n, float) { c.calls.emplace_back(p, n, "float"); }
void set_uniform_i32(Context& c, Program p, std::string_view n, int32_t) { c.calls.emplace_back(p, n, "int"); }
void set_uniform_u32(Context& c, Program p, std::string_view n, uint32_t) { c.calls.emplace_back(p, n, "uint"); }
void set_uniform_bool(Context& c, Program p, std::string_view n, bool) { c.calls.emplace_back(p, n, "bool"); }
void set_uniform_f32x3(Context& c, Program p, std::string_view n, f32x3) { c.calls.emplace_back(p, n, "vec3"); }
void set_uniform_f32x4(Context& c, Program p, std::string_view n, f32x4) { c.calls.emplace_back(p, n, "vec4"); }
void set_uniform_i32x3(Context& c, Program p, std::string_view n, i32x3) { c.calls.emplace_back(p, n, "ivec3"); }
// Adds nothing to `calls`, so the totals below count uniforms alone.
int begin_uniform_block(Context&) { return 0; }  // the real one lets undeclared block fields through
}  // namespace fake_gpu

namespace pyrelith_simulator {
namespace {
namespace uniforms_test {

// Goes through the same functions a pass would use, with the fake context in place of the GPU one,
// and looks at the routes the values took.
TEST(UniformUpload, EachValueReachesTheSetterOfItsShaderType) {
    fake_gpu::Context ctx;
    const auto program = fake_gpu::Program::Raymarch_Volume;
    do_update_uniforms_raymarch(ctx, program, Uniforms_Raymarch{});
    ASSERT_EQ(ctx.calls.size(), 100u);
    std::map<std::string, std::string> type_of;
    for (const auto& [p, name, type] : ctx.calls) {
        EXPECT_EQ(p, program);
        type_of[name] = type;
    }
    EXPECT_EQ(type_of["render_layer"], "int");
    EXPECT_EQ(type_of["flames_Ramp_color"], "vec4");
    EXPECT_EQ(type_of["ao_intensity_dl"], "vec3");
    EXPECT_EQ(type_of["use_orthographic"], "bool");
    EXPECT_EQ(type_of["orthographic_width"], "float");

    // The calls pile up across blocks, so the list is emptied before each one; otherwise the
    // totals and the first entry would belong to an earlier block.
    ctx.calls.clear();
    do_update_uniforms_postprocess(ctx, program, Uniforms_Postprocess{});
    EXPECT_EQ(ctx.calls.size(), 12u);

    ctx.calls.clear();
    Uniforms_Advect advect{};
    // With a count of 4 the last emitter uploaded is number 3, the one looked for below.
    advect.emitterCount = 4;
    do_update_uniforms_advect(ctx, fake_gpu::Program::Injection, advect);
    EXPECT_EQ(std::get<1>(ctx.calls.front()), "sim_num_voxels");
    EXPECT_EQ(std::get<2>(ctx.calls.front()), "ivec3");
    EXPECT_EQ(std::get<1>(ctx.calls.back()), "emitterCount");
    // Searched by name, because its position depends on how many simulation constants come before
    // it.
    const auto smoke_rate = std::find_if(ctx.calls.begin(), ctx.calls.end(),
                                         [](const auto& c) { return std::get<1>(c) == "emitter[3].smoke_rate"; });
    // Has to stop the test here: the next line reads through the iterator.
    ASSERT_NE(smoke_rate, ctx.calls.end());
    EXPECT_EQ(std::get<2>(*smoke_rate), "float");

    ctx.calls.clear();
    // Uploads one emitter under a given index: 30 calls with no count after them, so the flags
    // come last.
    do_update_uniforms_advect_emitter(ctx, program, Uniforms_Advect_Emitter{}, 5);
    EXPECT_EQ(ctx.calls.size(), 30u);
    EXPECT_EQ(std::get<1>(ctx.calls.back()), "emitter[5].flags");
    EXPECT_EQ(std::get<2>(ctx.calls.back()), "uint");

    ctx.calls.clear();
    Uniforms_Colliders colliders{};
    colliders.colliderCount = 1;
    do_update_uniforms_colliders(ctx, program, colliders);
    // Eight uniforms for the one collider, then the count; index 7 is therefore the collider's
    // last uniform.
    EXPECT_EQ(ctx.calls.size(), 9u);
    EXPECT_EQ(std::get<1>(ctx.calls[7]), "collider[0].flags");
}

}  // namespace uniforms_test
}  // namespace
}  // namespace pyrelith_simulator
