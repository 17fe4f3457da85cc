// Program tiers of the two shape-evaluating mip passes and the bound on the
// scattering blur radius.

#include "pyrelith_simulator/render/lighting_mips.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace pyrelith_simulator {
namespace {
namespace lighting_mips_test {

// The depths sit on both sides of every switch: 2 and 3, 4 and 5, 8 and 9, 21 and 22. The largest
// variant is still chosen at depth 21, so its limit cannot be read off the 16 in its name. Beyond
// that the answer is an empty optional, not the largest variant.
TEST(LMipTiers, DeeperStackTakesLargerVariantUntilNoneFits) {
    using P = Program_Type;
    struct Case {
        int64_t depth;
        std::optional<P> convert, inject;
    };
    const Case cases[] = {
        {0, P::Mip_Reduction_Convert_2, P::Mip_Inject_Colliders_2},
        {2, P::Mip_Reduction_Convert_2, P::Mip_Inject_Colliders_2},
        {3, P::Mip_Reduction_Convert_4, P::Mip_Inject_Colliders_4},
        {4, P::Mip_Reduction_Convert_4, P::Mip_Inject_Colliders_4},
        {5, P::Mip_Reduction_Convert_8, P::Mip_Inject_Colliders_8},
        {8, P::Mip_Reduction_Convert_8, P::Mip_Inject_Colliders_8},
        {9, P::Mip_Reduction_Convert_16, P::Mip_Inject_Colliders_16},
        {21, P::Mip_Reduction_Convert_16, P::Mip_Inject_Colliders_16},
        {22, std::nullopt, std::nullopt},
        {1000, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Both passes must change variant at the same depths, so one depth drives both lookups.
        // The streamed depth names the failing row.
        EXPECT_EQ(mip_reduction_convert_program(c.depth), c.convert) << c.depth;
        EXPECT_EQ(mip_inject_colliders_program(c.depth), c.inject) << c.depth;
    }
}

// In-range radii come back unchanged, negative ones become 0 and huge or infinite ones become the
// maximum. NaN must be caught separately, because it fails every ordered comparison and would slip
// through a plain clamp; it becomes 0.
TEST(LMipRadius, BlurRadiusIsHeldWithinItsBound) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float radius, want;
    };
    const Case cases[] = {{3.0f, 3.0f},          {0.0f, 0.0f},    {-2.0f, 0.0f},
                          {1e30f, max_scattering_blur_radius}, {inf, max_scattering_blur_radius},
                          {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    // Exact comparison works even for the NaN row, since its expected value is 0 and not NaN,
    // which would never equal itself.
    for (const Case& c : cases) EXPECT_EQ(scattering_blur_radius(c.radius), c.want) << c.radius;
}

}  // namespace lighting_mips_test
}  // namespace
}  // namespace pyrelith_simulator

namespace pyrelith_simulator {
namespace {
namespace lighting_mips_test {

// The collider injection runs only when something it adds is in the scene:
// each case is the bare scene of a new project plus one thing.
TEST(LMipInjection, RunsOnlyForWhatChangesTheLight) {
    struct Case {
        const char* name;
        std::function<void(Simulation_Context&)> add;
        // Passed beside the scene as separate arguments. At 1.0 and 0.0 they add no reason to run,
        // so in those rows the scene alone decides; the last two rows move one of them each and
        // leave the scene bare.
        float shadowing, particle_light;
        bool runs;
    };
    using CF = Advect_Collider_Flags;
    const Case cases[] = {
        {"nothing", [](Simulation_Context&) {}, 1.0f, 0.0f, false},
        {"a plain emitter", [](Simulation_Context& s) { s.advection_uniforms_limited.emitterCount = 1; }, 1.0f, 0.0f,
         false},
        {"an emissive emitter",
         [](Simulation_Context& s) {
             s.advection_uniforms_limited.emitterCount = 1;
             // One non-zero channel is enough to count as emissive.
             s.advection_uniforms_limited.emitter[0].emitter_emissive = {0.0f, 0.2f, 0.0f};
         },
         1.0f, 0.0f, true},
        {"a shadow-casting emitter",
         [](Simulation_Context& s) {
             s.advection_uniforms_limited.emitterCount = 1;
             s.advection_uniforms_limited.emitter[0].flags = flag_word(Advect_Emitter_Flags::SHADOW_CASTER);
         },
         1.0f, 0.0f, true},
        {"a shown collider",
         [](Simulation_Context& s) {
             s.collision_uniforms.colliderCount = 1;
             // Being visible and solid does not affect the light, so neither flag may trigger the
             // pass.
             s.collision_uniforms.collider[0].flags = flag_word(CF::SHOW_COLLIDER, CF::DO_COLLISIONS);
         },
         1.0f, 0.0f, false},
        {"a light-emitting collider",
         [](Simulation_Context& s) {
             s.collision_uniforms.colliderCount = 1;
             // The row sets both the flag and a colour, so it does not show that either would be
             // enough alone.
             s.collision_uniforms.collider[0].flags = flag_word(CF::COLLIDER_EMIT_LIGHT);
             s.collision_uniforms.collider[0].collider_emissive = {1.0f, 1.0f, 1.0f};
         },
         1.0f, 0.0f, true},
        {"a shadow-casting collider",
         [](Simulation_Context& s) {
             s.collision_uniforms.colliderCount = 1;
             s.collision_uniforms.collider[0].flags = flag_word(CF::SHADOW_CASTER);
         },
         1.0f, 0.0f, true},
        {"a shadow-casting collider past the count",
         [](Simulation_Context& s) { s.collision_uniforms.collider[0].flags = flag_word(CF::SHADOW_CASTER); }, 1.0f,
         0.0f, false},
        {"smoke shadowing at 70 %", [](Simulation_Context&) {}, 0.7f, 0.0f, true},
        {"particle light", [](Simulation_Context&) {}, 1.0f, 0.5f, true},
    };
    for (const Case& c : cases) {
        // A fresh context per row keeps counts and flags set by one row from leaking into the
        // next.
        Simulation_Context sim{};
        c.add(sim);
        EXPECT_EQ(mip_injection_changes_light(sim, c.shadowing, c.particle_light), c.runs) << c.name;
    }
}

}  // namespace lighting_mips_test
}  // namespace
}  // namespace pyrelith_simulator
