#pragma once
// A hostile FBX file made from data/animated_cube.fbx, a cube with one clip
// written by assimp's text writer: the last key of each curve and the
// clip's end move to 9.6e16 ticks (24 days). The reader samples every frame
// of a clip, so read in one process this 16 KB file takes 2.3 GB and 15 s,
// and more the larger the number.

#include "support/temp_dir.hpp"

#include <string>

namespace fbx_test {

inline std::string animated_cube() { return pyr_test::read_file(PYR_SOURCE_ROOT "/tests/qam/data/animated_cube.fbx"); }

// Empty when the file does not have what the mutation changes.
inline std::string hostile_animated_cube() {
    std::string text = animated_cube();
    const auto replace_all = [&](const std::string& from, const std::string& to) {
        size_t n = 0;
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()), ++n)
            text.replace(at, from.size(), to);
        return n;
    };
    const size_t keys = replace_all(",19244232500\n", ",96000000000000000\n");
    const size_t stops = replace_all("\"LocalStop\", \"KTime\", \"Time\", \"\", 46186158000",
                                     "\"LocalStop\", \"KTime\", \"Time\", \"\", 96000000000000000");
    return keys == 3 && stops == 1 ? text : std::string();
}

}  // namespace fbx_test
