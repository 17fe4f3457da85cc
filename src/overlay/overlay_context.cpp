/*
 * A lone 1440 x 2560 display first gives 1920 x 2560, which is not wider than high, so 1440 x 2560
 * is returned.
 */
#include "overlay/overlay_context.hpp"

#include <algorithm>

namespace overlay {

std::array<int32_t, 2> overlay_target_size(std::span<const std::array<int32_t, 2>> display_sizes) {
    auto at_least = [&](std::array<int32_t, 2> size) {
        for (const auto& d : display_sizes) size = {std::max(size[0], d[0]), std::max(size[1], d[1])};
        return size;
    };
    const std::array<int32_t, 2> landscape = at_least({1920, 1080});
    if (landscape[0] > landscape[1]) return landscape;
    return at_least({1080, 1920});
}

}  // namespace overlay
