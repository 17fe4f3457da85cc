// Program choice and uniform values of the advection pass (no GPU needed).

#include "pyrelith_simulator/gpu/types_structs.hpp"
#include "pyrelith_simulator/setup/setup_shapes.hpp"
#include "pyrelith_simulator/solver/advection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace pyrelith_simulator {
namespace {
namespace advection_test {

// Every mode and order combination names its program, and the program is
// built with the constants that select the same variant in the shader.
TEST(AdvectProgramChoice, NamesAndConstantsFollowTheModes) {
    // Both arrays are indexed by the loop counters, and the same counters are cast to the
    // enumerations below. The order of the strings must therefore match the enumerator values: 0
    // is Linear and First, 1 is Cubic and Second, 2 is Fourth.
    const char* modes[] = {"Linear", "Cubic"};
    const char* orders[] = {"First", "Second", "Fourth"};
    int seen = 0;
    for (int velocity = 0; velocity < 2; ++velocity)
        for (int voxel = 0; voxel < 2; ++voxel)
            for (int order = 0; order < 3; ++order) {
                // The voxel mode is the first argument and the first part of the name, although
                // velocity is the outer loop. With voxel 1, velocity 0 and order 2 the expected
                // name is Advect_Cubic_Linear_Fourth_NoUpscale, with constants 1, 0, 2, 0.
                auto vm = static_cast<Advection_Mode>(voxel);
                auto wm = static_cast<Advection_Mode>(velocity);
                auto acc = static_cast<Advection_Accuracy>(order);
                Program_Type p = advection_program(vm, wm, acc);
                Program_Type up = advection_program_upscaled(vm, wm, acc);
                std::string stem = fmt::format("Advect_{}_{}_{}_", modes[voxel], modes[velocity], orders[order]);
                EXPECT_EQ(program_type_name(p), stem + "NoUpscale");
                EXPECT_EQ(program_type_name(up), stem + "Upscale");
                for (int upscale = 0; upscale < 2; ++upscale) {
                    const Program_Template& t = default_program_mapping[static_cast<size_t>(upscale ? up : p)];
                    // A fatal check, because the next lines read four constants by index. It
                    // leaves the whole test, so the count at the end is then not reached.
                    ASSERT_EQ(t.consts_cnt, 4);
                    EXPECT_EQ(t.consts[0], voxel);
                    EXPECT_EQ(t.consts[1], velocity);
                    EXPECT_EQ(t.consts[2], order);
                    EXPECT_EQ(t.consts[3], upscale);
                    EXPECT_EQ(t.filename_compute_or_vertex, "shaders/Simulation/cs_advect_only.glsl");
                }
                ++seen;
            }
    // 2 velocity modes times 2 voxel modes times 3 orders. The plain and upscaled programs of one
    // combination count once together.
    EXPECT_EQ(seen, 12);
    // Values outside the enumerations select nothing.
    EXPECT_EQ(advection_program(static_cast<Advection_Mode>(2), Advection_Mode::Linear, Advection_Accuracy::First_Order),
              Program_Type::Invalid);
    // Each argument is pushed out of range in turn while the others stay valid, so a bounds check
    // dropped for one of them shows up here.
    EXPECT_EQ(advection_program(Advection_Mode::Linear, static_cast<Advection_Mode>(5), Advection_Accuracy::First_Order),
              Program_Type::Invalid);
    EXPECT_EQ(advection_program_upscaled(Advection_Mode::Cubic, Advection_Mode::Cubic,
                                         static_cast<Advection_Accuracy>(3)),
              Program_Type::Invalid);
}

// In the combustion layout every program with cubic voxel resampling has a
// variant named after it, built from the combustion source with the same
// constants; coloured smoke and trilinear voxel data keep the program.
TEST(AdvectProgramChoice, CombustionVariantsFollowTheCubicVoxelPrograms) {
    int variants = 0;
    // Walking the whole program list instead of building names means that a newly added cubic
    // program is checked too, and it changes the count expected at the end.
    for (int value = 0; value < static_cast<int>(program_type_count); ++value) {
        const auto p = static_cast<Program_Type>(value);
        const std::string name(program_type_name(p));
        // The trace-bounds programs share the Advect_ prefix but resample nothing. The _Combustion
        // programs are the results of the mapping: taken as inputs, they would be expected to gain
        // a second _Combustion suffix.
        if (!name.starts_with("Advect_") || name.starts_with("Advect_Trace_Bounds") || name.ends_with("_Combustion"))
            continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(advection_program_for_mode(p, Simulation_Mode::Colored_Smoke), p);
        const Program_Type c = advection_program_for_mode(p, Simulation_Mode::Combustion);
        // Only the part right after Advect_ decides, and that is the voxel mode.
        // Advect_Linear_Cubic_First_NoUpscale has cubic velocity but linear voxel data, so it maps
        // to itself.
        if (!name.starts_with("Advect_Cubic_")) {
            EXPECT_EQ(c, p);
            continue;
        }
        ++variants;
        EXPECT_EQ(program_type_name(c), name + "_Combustion");
        const Program_Template& base = default_program_mapping[static_cast<size_t>(p)];
        const Program_Template& t = default_program_mapping[static_cast<size_t>(c)];
        EXPECT_EQ(t.filename_compute_or_vertex, "shaders/Simulation/cs_advect_combustion.glsl");
        // The loop below reads both constant lists up to this count, so the counts must agree
        // first.
        ASSERT_EQ(t.consts_cnt, base.consts_cnt);
        for (size_t k = 0; k < static_cast<size_t>(t.consts_cnt); ++k) EXPECT_EQ(t.consts[k], base.consts[k]);
    }
    // Cubic voxel data with 2 velocity modes, 3 orders and 2 targets gives 12. Unlike the test
    // above, the plain and upscaled programs are met separately here.
    EXPECT_EQ(variants, 12);
    // An Invalid choice passes through unchanged, so the result of the program choice can be
    // handed on without a check in between.
    EXPECT_EQ(advection_program_for_mode(Program_Type::Invalid, Simulation_Mode::Combustion), Program_Type::Invalid);
}

// The cubic variants gather their work groups' trace bounds first, with the
// program of their trace order and target; the upscaled pass resamples only
// the voxel data, so cubic velocity alone needs none there.
TEST(AdvectProgramChoice, TraceBoundsFollowTheCubicModes) {
    const char* orders[] = {"First", "Second", "Fourth"};
    for (int velocity = 0; velocity < 2; ++velocity)
        for (int voxel = 0; voxel < 2; ++voxel)
            for (int order = 0; order < 3; ++order)
                for (bool upscaled : {false, true}) {
                    auto vm = static_cast<Advection_Mode>(voxel);
                    auto wm = static_cast<Advection_Mode>(velocity);
                    auto acc = static_cast<Advection_Accuracy>(order);
                    const Program_Type p = advection_trace_bounds_program(vm, wm, acc, upscaled);
                    SCOPED_TRACE(fmt::format("voxel {} velocity {} order {} upscaled {}", voxel, velocity, order,
                                             upscaled));
                    // Voxel 0 is linear. Linear voxel data with cubic velocity still needs bounds
                    // in the plain pass, but not in the upscaled one. Of the 24 combinations 9 end
                    // here: 6 with both modes linear and 3 upscaled with cubic velocity.
                    if (voxel == 0 && (velocity == 0 || upscaled)) {
                        EXPECT_EQ(p, Program_Type::Invalid);
                        continue;
                    }
                    // The name carries no resampling modes, so the 15 remaining combinations share
                    // six programs. Order 1 with the upscaled target gives
                    // Advect_Trace_Bounds_Second_Upscale and the constants 1 and 1.
                    EXPECT_EQ(program_type_name(p), fmt::format("Advect_Trace_Bounds_{}_{}", orders[order],
                                                                upscaled ? "Upscale" : "NoUpscale"));
                    const Program_Template& t = default_program_mapping[static_cast<size_t>(p)];
                    ASSERT_EQ(t.consts_cnt, 2);
                    EXPECT_EQ(t.consts[0], order);
                    EXPECT_EQ(t.consts[1], upscaled ? 1 : 0);
                }
    // Both modes are cubic, which would otherwise need bounds, so the order of 3 alone makes the
    // result Invalid.
    EXPECT_EQ(advection_trace_bounds_program(Advection_Mode::Cubic, Advection_Mode::Cubic,
                                             static_cast<Advection_Accuracy>(3), false),
              Program_Type::Invalid);
}

// The stack depth is rounded up to the next tier and names the program within the family of the
// simulation mode. A depth beyond the last tier gives Invalid, not the largest program.
TEST(AdvectProgramChoice, InjectionTierFollowsTheDeepestStack) {
    struct Case {
        int64_t depth;
        const char* suffix;  // nullptr: skipped
    };
    // The depths sit on both sides of each limit: 2 and 3, 4 and 5, 8 and 9, 21 and 22. Depth 0
    // still takes the smallest tier.
    const Case cases[] = {{0, "2"},   {2, "2"},   {3, "4"},   {4, "4"},        {5, "8"},
                          {8, "8"},   {9, "16"},  {21, "16"}, {22, nullptr},   {1000, nullptr}};
    for (const Case& c : cases) {
        // The pair deduction turns both literals into const char*, so the two elements have one
        // type and the braced list can be iterated despite the different string lengths.
        for (auto [mode, family] : {std::pair{Simulation_Mode::Combustion, "Inject_Combustion_"},
                                    std::pair{Simulation_Mode::Colored_Smoke, "Inject_Colored_Smoke_"}}) {
            Program_Type p = injection_program(mode, c.depth);
            // The null test has to come first, since appending a null pointer to a std::string is
            // undefined.
            if (c.suffix == nullptr)
                EXPECT_EQ(p, Program_Type::Invalid) << c.depth;
            else
                EXPECT_EQ(program_type_name(p), std::string(family) + c.suffix) << c.depth;
        }
    }
    // Depth 0 has a program in both real modes, so only the mode value can make this Invalid.
    EXPECT_EQ(injection_program(static_cast<Simulation_Mode>(2), 0), Program_Type::Invalid);
    // The deepest tier holds 21 entries, not 16.
    EXPECT_EQ(default_program_mapping[static_cast<size_t>(Program_Type::Inject_Combustion_16)].consts[0], 21);
}

// Each injection program has a variant without the forces and one without
// the forces and the field effects, and each tier's program the same three
// without the voxelised meshes: the same source and tier, the feature bits as
// its second constant. The forces come with the field effects; the program
// without emitters walks no shape, so it has no variants without the meshes.
TEST(AdvectProgramChoice, InjectionVariantsFollowTheFeatures) {
    using P = Program_Type;
    const P programs[] = {P::Inject_Combustion_2,    P::Inject_Combustion_4,    P::Inject_Combustion_8,
                          P::Inject_Combustion_16,   P::Inject_Combustion_Without_Emitters,
                          P::Inject_Colored_Smoke_2, P::Inject_Colored_Smoke_4, P::Inject_Colored_Smoke_8,
                          P::Inject_Colored_Smoke_16, P::Inject_Colored_Smoke_Without_Emitters};
    struct Case {
        // The initialisers below follow the order forces, field effects, models.
        Injection_Features features;
        const char* suffix;
        int64_t bits;
    };
    // Bit 1 stands for the forces, 2 for the field effects and 4 for the models. Forces alone
    // still expect the effects bit: true, false, true gives 7 and the full program, the same as
    // with all three on.
    const Case cases[] = {{{true, true, true}, "", 7},
                          {{true, false, true}, "", 7},
                          {{false, true, true}, "_No_Forces", 6},
                          {{false, false, true}, "_No_Forces_No_Effects", 4},
                          {{true, true, false}, "_No_Models", 3},
                          {{true, false, false}, "_No_Models", 3},
                          {{false, true, false}, "_No_Forces_No_Models", 2},
                          {{false, false, false}, "_No_Forces_No_Effects_No_Models", 0}};
    for (P full : programs)
        for (const Case& c : cases) {
            const bool without_emitters = std::string_view(program_type_name(full)).ends_with("_Without_Emitters");
            std::string suffix = c.suffix;
            int64_t bits = c.bits;
            // A program without emitters ignores the models flag. With everything off it expects
            // _No_Forces_No_Effects and bits 0; with everything on, the full program and bits 3
            // instead of 7.
            if (without_emitters) {
                // The suffix test guards the subtraction, which would wrap around for the shorter
                // suffixes such as the empty one.
                if (suffix.ends_with("_No_Models")) suffix.resize(suffix.size() - std::string_view("_No_Models").size());
                bits &= 3;
            }
            const P v = injection_program_variant(full, c.features);
            SCOPED_TRACE(std::string(program_type_name(full)) + c.suffix);
            EXPECT_EQ(program_type_name(v), std::string(program_type_name(full)) + suffix);
            const Program_Template& t = default_program_mapping[static_cast<size_t>(v)];
            const Program_Template& f = default_program_mapping[static_cast<size_t>(full)];
            ASSERT_EQ(t.consts_cnt, 2);
            EXPECT_EQ(t.filename_compute_or_vertex, f.filename_compute_or_vertex);
            EXPECT_EQ(t.consts[0], f.consts[0]);
            EXPECT_EQ(t.consts[1], bits);
        }
    // The lookup starts from a full program. Another kind of program gives Invalid, and so does
    // one that is already a variant, so variants cannot be chained.
    EXPECT_EQ(injection_program_variant(P::Divergence, {false, false}), P::Invalid);
    EXPECT_EQ(injection_program_variant(P::Inject_Combustion_2_No_Forces, {false, false}), P::Invalid);
    EXPECT_EQ(injection_program_variant(P::Inject_Combustion_2_No_Models, {false, false}), P::Invalid);
}

// The meshes count when a used emitter's range holds a voxelised-mesh record,
// or reaches past the uploaded list (the walker would read whatever the
// buffer holds there), in every pass.
TEST(AdvectProgramChoice, InjectionModelsFromTheEmittersShapes) {
    Distance_Op sphere{}, mesh{}, blend{};
    mesh.type = distance_op_code::voxelized_mesh;
    blend.type = distance_op_code::union_;
    struct Case {
        const char* what;
        // The range covers the records from start up to, but not including, start + num, in the
        // six-record list built below.
        int32_t start, num;
        bool models;
    };
    // Records 0 to 5 are sphere, box, blend, mesh, sphere, blend. Start 0 with 3 records stops
    // just before the mesh. Start 4 with 3 records covers 4 to 6, one past the end, and holds no
    // mesh, so the overrun alone turns the feature on.
    const Case cases[] = {
        {"no shape", 0, 0, false},       {"sphere", 0, 1, false},
        {"sphere and box", 0, 3, false}, {"a mesh joined to a sphere", 3, 3, true},
        {"past the list", 4, 3, true},   {"before the list", -1, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Simulation_Context sim{};
        sim.simulation_mode = Simulation_Mode::Combustion;
        Distance_Op box = sphere;
        box.type = 1;
        sim.uniforms_distance_ops = {sphere, box, blend, mesh, sphere, blend};
        sim.advection_uniforms = {};
        // With a count of 2, emitters 0 and 1 are in use. The case goes into the last used one,
        // and the mesh below into the first unused one, so a scan that is off by one fails either
        // way.
        sim.advection_uniforms.emitterCount = 2;
        sim.advection_uniforms.emitter[1].start_shapes = c.start;
        sim.advection_uniforms.emitter[1].num_shapes = c.num;
        // An unused emitter's mesh does not count.
        sim.advection_uniforms.emitter[2].start_shapes = 3;
        sim.advection_uniforms.emitter[2].num_shapes = 1;
        for (Injection_Pass pass : {Injection_Pass::Emitters, Injection_Pass::Without_Emitters, Injection_Pass::Upscaled})
            EXPECT_EQ(injection_features(sim, pass).models, c.models) << static_cast<int>(pass);
    }
}

// A feature is on where the settings make it change some voxel of the pass,
// by the program's own tests: the pass without emitters has no code for the
// emitters' forces and divergence noise, and the upscaled pass stores voxel
// data alone, which only the bounds mask changes.
TEST(AdvectProgramChoice, InjectionFeaturesFromTheSettings) {
    struct Case {
        const char* what;
        // Lambdas without captures convert to a plain function pointer, which keeps the cases
        // simple brace-initialised constants.
        void (*set)(Simulation_Context&);
        // Expected results for the three passes, as forces then field effects. The models flag is
        // left out of the braces and is not compared in this test.
        Injection_Features grid, without_emitters, upscaled;
    };
    const Case cases[] = {
        {"defaults", [](Simulation_Context&) {}, {false, false}, {false, false}, {false, false}},
        {"global force", [](Simulation_Context& s) { s.advection_uniforms.sim.num_forces = 1; }, {true, false},
         {true, false}, {false, false}},
        {"emitter force", [](Simulation_Context& s) { s.advection_uniforms.emitter[1].num_forces = 2; }, {true, false},
         {false, false}, {false, false}},
        {"force of an unused emitter", [](Simulation_Context& s) { s.advection_uniforms.emitter[2].num_forces = 1; },
         {false, false}, {false, false}, {false, false}},
        {"wind", [](Simulation_Context& s) { s.advection_uniforms.sim.wind_speed = 0.5f; }, {false, true},
         {false, true}, {false, false}},
        {"wind chaos", [](Simulation_Context& s) { s.advection_uniforms.sim.wind_chaos = 0.1f; }, {false, true},
         {false, true}, {false, false}},
        {"divergence noise",
         [](Simulation_Context& s) { s.advection_uniforms.emitter[0].divergence_rnd_intensity = 0.5f; },
         {false, true}, {false, false}, {false, false}},
        {"shredding", [](Simulation_Context& s) { s.advection_uniforms.sim.shredding_intensity = -20.0f; },
         {false, true}, {false, true}, {false, false}},
        {"shredding of coloured smoke",
         [](Simulation_Context& s) {
             // This replaces the Combustion mode set before the call. The case above turns the
             // effect on with -20, so a nonzero intensity counts there whatever its sign, while
             // here the mode switches it off.
             s.simulation_mode = Simulation_Mode::Colored_Smoke;
             s.advection_uniforms.sim.shredding_intensity = 20.0f;
         },
         {false, false}, {false, false}, {false, false}},
        {"bounds mask", [](Simulation_Context& s) { s.advection_uniforms.sim.mask_intensity = 0.3f; }, {false, true},
         {false, true}, {false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Simulation_Context sim{};
        sim.simulation_mode = Simulation_Mode::Combustion;
        sim.advection_uniforms = {};
        sim.advection_uniforms.emitterCount = 2;
        // The change has to follow the defaults above, which would otherwise overwrite it. The
        // emitter count of 2 is what makes emitter 1 used and emitter 2 unused in the cases.
        c.set(sim);
        const std::pair<Injection_Pass, const Injection_Features*> passes[] = {
            {Injection_Pass::Emitters, &c.grid},
            {Injection_Pass::Without_Emitters, &c.without_emitters},
            {Injection_Pass::Upscaled, &c.upscaled}};
        for (const auto& [pass, want] : passes) {
            const Injection_Features f = injection_features(sim, pass);
            EXPECT_EQ(f.forces, want->forces) << static_cast<int>(pass);
            EXPECT_EQ(f.field_effects, want->field_effects) << static_cast<int>(pass);
        }
    }
}

TEST(AdvectUniforms, SimulationAndUpscaledPassValues) {
    Simulation_Context sim{};
    // A reference into the context, so the values written through it are the ones the pass
    // uniforms are computed from.
    Uniforms_Advect_Simulation& s = sim.advection_uniforms.sim;
    // Three different sizes, so that swapped axes give wrong values.
    s.num_voxels = {32, 16, 64};
    s.dt = 0.02f;
    s.advection_offset = {1.0f, 0.0f, -2.0f};
    sim.voxel_size = 0.5f;
    // The factor is set for both passes. The plain pass must still report a scale of 1, so the
    // upscaled argument decides, not this setting alone.
    sim.upscaling = Upscaler_Setting::X3;
    sim.simulation_mode = Simulation_Mode::Colored_Smoke;
    sim.voxel_advection_mode = Advection_Mode::Cubic;
    sim.voxel_limiting = true;
    sim.velocity_advection_mode = Advection_Mode::Linear;
    sim.velocity_limiting = true;

    // Offset in voxels per step: advection_offset * dt / voxel_size.
    const float o[3] = {0.04f, 0.0f, -0.08f};
    for (bool upscaled : {false, true}) {
        SCOPED_TRACE(upscaled);
        Advect_Pass_Uniforms u = advect_pass_uniforms(sim, upscaled);
        const float f = upscaled ? 3.0f : 1.0f;
        EXPECT_EQ(u.num_velocity_voxels, (std::array<int32_t, 3>{32, 16, 64}));
        // The upscaled voxel grid is three times the velocity grid on each axis, such as 32 * 3 =
        // 96. In the plain pass the two grids are equal.
        EXPECT_EQ(u.num_voxel_voxels, upscaled ? (std::array<int32_t, 3>{96, 48, 192}) : u.num_velocity_voxels);
        for (size_t a = 0; a < 3; ++a) {
            const float n = static_cast<float>(s.num_voxels[a]);
            // Normalised by the velocity grid in both passes, never by the enlarged one: on the x
            // axis 2 / 32 = 0.0625.
            EXPECT_FLOAT_EQ(u.dt_scaled[a], 2.0f / n);
            EXPECT_FLOAT_EQ(u.uvw_scale[a], 1.0f / n);
            // The normalised offset is the same in both passes, 0.04 / 32 = 0.00125 on x, because
            // the factor cancels out. The offset in voxels below grows with the finer grid, from
            // 0.04 to 0.12.
            EXPECT_NEAR(u.advection_offset_scaled[a], o[a] / n, 1e-7f);
            EXPECT_NEAR(u.advection_offset[a], o[a] * f, 1e-6f);
        }
        EXPECT_FLOAT_EQ(u.dt, 2.0f);
        EXPECT_FLOAT_EQ(u.upscale_scale, f);
        EXPECT_FLOAT_EQ(u.inverse_upscale_scale, 1.0f / f);
        EXPECT_TRUE(u.colored_smoke_mode);
        // Voxel limiting is requested and the voxel mode is cubic, so it stays on. Velocity
        // limiting is requested as well, but that mode is linear.
        EXPECT_TRUE(u.limit_voxels);
        // Limiting only applies to cubic resampling.
        EXPECT_FALSE(u.limit_velocity);
    }
    // None maps to a factor of 1, so callers can multiply by it without a special case.
    EXPECT_EQ(upscale_factor_int(Upscaler_Setting::None), 1);
    EXPECT_EQ(upscale_factor_int(Upscaler_Setting::X4), 4);
    EXPECT_DOUBLE_EQ(upscale_factor(Upscaler_Setting::X2), 2.0);
}

}  // namespace advection_test
}  // namespace
}  // namespace pyrelith_simulator
