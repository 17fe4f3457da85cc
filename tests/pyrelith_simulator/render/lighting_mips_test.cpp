// Program tiers of the two shape-evaluating mip passes and the bound on the
// scattering blur radius.

#include "pyrelith_simulator/render/lighting_mips.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pyrelith_simulator {
namespace {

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
        EXPECT_EQ(mip_reduction_convert_program(c.depth), c.convert) << c.depth;
        EXPECT_EQ(mip_inject_colliders_program(c.depth), c.inject) << c.depth;
    }
}

TEST(LMipRadius, BlurRadiusIsHeldWithinItsBound) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float radius, want;
    };
    const Case cases[] = {{3.0f, 3.0f},          {0.0f, 0.0f},    {-2.0f, 0.0f},
                          {1e30f, max_scattering_blur_radius}, {inf, max_scattering_blur_radius},
                          {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const Case& c : cases) EXPECT_EQ(scattering_blur_radius(c.radius), c.want) << c.radius;
}

}  // namespace
}  // namespace pyrelith_simulator
