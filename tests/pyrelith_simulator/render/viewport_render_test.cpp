// The decisions of one viewport frame, on the CPU: target sizes, what stands
// behind the volume, the particle-occlusion refresh and the shape tier.

#include "pyrelith_simulator/models/models_gpu.hpp"
#include "pyrelith_simulator/render/raymarch.hpp"
#include "pyrelith_simulator/render/viewport_render.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace viewport_render_test {

TEST(Viewport, TargetSizesHaveTheirMinimumsAndTheOpaqueTargetIsExact) {
    struct Case {
        int32_t w, h;
        Viewport_Target_Sizes expected;
    };
    const Case cases[] = {
        {3, 2, {{4, 4}, {4, 4}, {3, 2}}},
        {256, 128, {{256, 128}, {64, 32}, {256, 128}}},
        {18, 5, {{18, 5}, {4, 4}, {18, 5}}},
        {0, 0, {{4, 4}, {4, 4}, {1, 1}}},  // a collapsed viewport
    };
    for (const Case& c : cases) EXPECT_EQ(viewport_target_sizes(c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST(Viewport, BackgroundDecisions) {
    struct Case {
        const char* name;
        bool backplate_shown;
        bool checkerboard, sky, ground, masking, soit;
        Viewport_Background expected;
    };
    // Fields: backplate_shown, checkerboard, no_backplate, clear_render,
    // sky_now, sky_deferred, ground_now, ground_done.
    const Case cases[] = {
        {"backplate with checkerboard requested", true, true, true, true, false, false,
         {true, false, false, true, false, false, false, true}},
        {"backplate that cannot be shown (on, but missing or unreadable)", false, true, true, true, false, false,
         {false, true, true, false, true, false, true, true}},
        {"sky and ground", false, false, true, true, false, false,
         {false, false, true, false, true, false, true, true}},
        {"masking hides sky and ground", false, true, true, true, true, false,
         {false, true, true, true, false, false, false, true}},
        {"soit defers sky and ground", false, false, true, true, false, true,
         {false, false, true, true, false, true, false, false}},
        {"soit with masking", false, false, true, true, true, true,
         {false, false, true, true, false, false, false, true}},
        {"nothing behind", false, false, false, false, false, false,
         {false, false, true, true, false, false, false, true}},
        {"ground alone", false, false, false, true, false, false,
         {false, false, true, true, false, false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Viewport_Background b =
            viewport_background(c.backplate_shown, c.checkerboard, c.sky, c.ground, c.masking, c.soit);
        EXPECT_EQ(b, c.expected);
        // The sky is drawn at most once, and an undrawn background is cleared.
        EXPECT_FALSE(b.sky_now && b.sky_deferred);
        if (!b.sky_now) {
            EXPECT_TRUE(b.clear_render);
        }
    }
}

// At Low quality the pre-pass runs on the frame of the change and the 9
// rendered frames after it; from the 10th the last result is reused. At High
// quality it runs every frame.
TEST(Viewport, SoitCooldownAfterAViewChange) {
    for (SOIT_Quality quality : {SOIT_Quality::Low, SOIT_Quality::High}) {
        SCOPED_TRACE(quality == SOIT_Quality::Low ? "Low" : "High");
        int64_t cooldown = 0;
        std::vector<bool> prepass, refresh;
        for (int frame = 0; frame < 12; ++frame) {
            const Soit_Refresh r = soit_refresh(cooldown, frame == 1, quality);
            cooldown = r.cooldown;
            prepass.push_back(r.prepass);
            refresh.push_back(r.refresh);
        }
        // frame 0: still and settled; frame 1: the change; frames 2-10: the
        // cooldown; frame 11: reuse.
        const std::vector<bool> expected_refresh{false, true, true, true, true, true, true,
                                                 true,  true, true, true, false};
        EXPECT_EQ(refresh, expected_refresh);
        if (quality == SOIT_Quality::Low)
            EXPECT_EQ(prepass, expected_refresh);
        else
            EXPECT_EQ(prepass, std::vector<bool>(12, true));
        EXPECT_EQ(cooldown, 0);
    }
    // A change during the cooldown restarts it.
    EXPECT_EQ(soit_refresh(4, true, SOIT_Quality::Low).cooldown, soit_cooldown_frames);
}

TEST(Viewport, ViewChangeIsAnyMatrixByteOrTheTime) {
    f32x4x4 m{};
    for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<float>(i) * 0.25f;
    EXPECT_FALSE(soit_view_changed(m, 1.5, m, 1.5));
    EXPECT_TRUE(soit_view_changed(m, 1.5, m, 1.5 + 1e-12));
    for (size_t i : {size_t{0}, size_t{7}, size_t{15}}) {
        f32x4x4 moved = m;
        moved[i] = std::nextafter(moved[i], 100.0f);
        EXPECT_TRUE(soit_view_changed(m, 1.5, moved, 1.5)) << i;
    }
    f32x4x4 negative_zero = m;
    negative_zero[0] = -0.0f;  // equal as a number, another camera as bytes
    EXPECT_TRUE(soit_view_changed(m, 1.5, negative_zero, 1.5));
}

TEST(Viewport, ShapeTierFollowsTheDeeperStack) {
    struct Case {
        int64_t shapes, colliders;
        std::optional<Program_Type> expected;
    };
    const Case cases[] = {
        {0, 2, Program_Type::Raytrace_Raymarch_SDF_L0_2},
        {3, 0, Program_Type::Raytrace_Raymarch_SDF_L0_4},
        {1, 8, Program_Type::Raytrace_Raymarch_SDF_L0_8},
        {21, 9, Program_Type::Raytrace_Raymarch_SDF_L0_16},
        {0, 22, std::nullopt},
        {40, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        Simulation_Context sim{};
        sim.uniforms_distance_ops_max_depth = c.shapes;
        sim.uniforms_distance_ops_colliders_max_depth = c.colliders;
        EXPECT_EQ(viewport_sdf_program(sim), c.expected) << c.shapes << " " << c.colliders;
    }
}

// Hybrid particles with nothing compacted take the plain path.
TEST(Viewport, HybridWithoutCompactedParticlesIsNotSoit) {
    Simulation_Context sim{};
    sim.particles_data.has_particles = true;
    sim.particles_data.main_rendering_mode = Main_Rendering_Mode::Hybrid_Experimental;
    EXPECT_FALSE(raymarch_soit_active(sim, 0));
    EXPECT_TRUE(raymarch_soit_active(sim, 12));
    EXPECT_EQ(viewport_raymarch_program(sim, raymarch_soit_active(sim, 0)), Program_Type::Raytrace_Raymarch_LW_Combustion);
}

// The shapes' anti-aliasing gives way to a copy only where it cannot find an
// edge and the result is opaque.
TEST(Viewport, FinalImageIsCopiedPastTheShapeAntiAliasingOnlyWithoutEdges) {
    Model model{};
    model.uploaded = true;
    struct Case {
        const char* what;
        bool soit, opaque;
        void (*change)(Simulation_Context&, Model&);
        bool copied;
    };
    const Case cases[] = {
        {"nothing drawn but the volume", false, true, [](Simulation_Context&, Model&) {}, true},
        {"SOIT", true, true, [](Simulation_Context&, Model&) {}, false},
        {"a backplate under a transparent image", false, false, [](Simulation_Context&, Model&) {}, false},
        {"a shown collider",
         false,
         true,
         [](Simulation_Context& sim, Model&) {
             sim.uniforms_raymarch.show_shapes = true;
             sim.collision_uniforms.colliderCount = 1;
             sim.collision_uniforms.collider[0].flags = flag_word(Advect_Collider_Flags::SHOW_COLLIDER);
         },
         false},
        {"an uploaded model", false, true, [](Simulation_Context& sim, Model& m) { sim.models[0] = &m; }, false},
        {"vortex particles", false, true, [](Simulation_Context& sim, Model&) { sim.debug_data.show_vorticles = true; },
         false},
    };
    for (const Case& c : cases) {
        Simulation_Context sim{};
        c.change(sim, model);
        EXPECT_EQ(viewport_copies_past_shape_antialiasing(sim, c.soit, c.opaque), c.copied) << c.what;
    }
}

}  // namespace viewport_render_test
}  // namespace
}  // namespace pyrelith_simulator
