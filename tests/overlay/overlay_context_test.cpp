// The overlay render-target size from the displays' mode sizes.

#include "overlay/overlay_context.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Size = std::array<int32_t, 2>;

TEST(Overlay_Context, TargetSizeCoversEveryDisplay) {
    struct Case {
        const char* what;
        std::vector<Size> displays;
        Size expected;
    };
    // Each axis takes the largest display size, raised to a floor of 1920x1080, or 1080x1920 when
    // the result is taller than wide. For 800x2000 the width rises to 1080 and the height stays,
    // being above 1920. No display gives the landscape floor.
    const Case cases[] = {
        {"no display", {}, {1920, 1080}},
        {"a small square display stays landscape", {{1000, 1000}}, {1920, 1080}},
        {"a larger landscape display", {{2560, 1440}}, {2560, 1440}},
        {"two displays, component-wise", {{2560, 1080}, {1280, 1600}}, {2560, 1600}},
        {"a tall display: portrait floor", {{1440, 2560}}, {1440, 2560}},
        {"a narrow tall display", {{800, 2000}}, {1080, 2000}},
    };
    for (const Case& c : cases) EXPECT_EQ(overlay::overlay_target_size(c.displays), c.expected) << c.what;
}

}  // namespace
