/*
 * Pairs a CPU-side texel array with functions that create a half-float chain in a context slot,
 * upload into one of its textures and read it back. The chain must be made first, because both
 * transfers look it up by name, and the read-back takes its dimensions from it.
 */
#pragma once
// RGBA float volumes for the vorticity and looping GPU tests: chains made in
// the test context, filled and read back as 32-bit floats.

#include "gpu_fixture.hpp"

#include "pyrelith_simulator/gpu/texture.hpp"

#include <array>
#include <functional>
#include <vector>

namespace pyr_test {

using Vec4 = std::array<float, 4>;

// x-fastest texel array of one volume.
struct Volume {
    std::array<int, 3> n{};
    std::vector<Vec4> texels;

    // The texels start as zeros, and the default size gives an empty volume.
    explicit Volume(std::array<int, 3> size = {0, 0, 0})
        : n(size), texels(static_cast<size_t>(size[0]) * size[1] * size[2]) {}
    // In a 4x3x2 volume, (1, 2, 1) maps to 1 + 4 * (2 + 3 * 1) = 21. Coordinates are not
    // range-checked.
    size_t index(int x, int y, int z) const { return static_cast<size_t>(x + n[0] * (y + n[1] * z)); }
    Vec4& at(int x, int y, int z) { return texels[index(x, y, z)]; }
    const Vec4& at(int x, int y, int z) const { return texels[index(x, y, z)]; }
    void fill(const std::function<Vec4(int, int, int)>& f) {
        for (int z = 0; z < n[2]; ++z)
            for (int y = 0; y < n[1]; ++y)
                for (int x = 0; x < n[0]; ++x) at(x, y, z) = f(x, y, z);
    }
};

// Keeps no record of the chain for later deletion, unlike Volume_Chains.
inline pyrelith_simulator::Texture_Swap_Chain& make_volume_chain(pyrelith_simulator::Context& ctx,
                                                                  pyrelith_simulator::Texture_Name name,
                                                                  std::array<int, 3> n,
                                                                  pyrelith_simulator::Swap_Chain_Size count,
                                                                  pyrelith_simulator::Texture_Addressing_Mode mode =
                                                                      pyrelith_simulator::Texture_Addressing_Mode::Clamp) {
    using namespace pyrelith_simulator;
    auto& chain = ctx.textures[static_cast<size_t>(name)];
    chain = make_texture_chain(name, Internal_Texture_Format::RGBA16F, n[0], n[1], n[2], true, mode, false, count);
    return chain;
}

inline void upload(pyrelith_simulator::Context& ctx, pyrelith_simulator::Texture_Name name, int64_t offset,
                   const Volume& v) {
    const auto& chain = ctx.textures[static_cast<size_t>(name)];
    // The extent comes from the volume, not the chain, so the two should match: a smaller volume
    // would overwrite only the corner at the origin, and GL rejects a larger one.
    glTextureSubImage3D(static_cast<GLuint>(pyrelith_simulator::chain_handle_at(chain, offset)), 0, 0, 0, 0, v.n[0],
                        v.n[1], v.n[2], GL_RGBA, GL_FLOAT, v.texels.data());
}

inline Volume download(pyrelith_simulator::Context& ctx, pyrelith_simulator::Texture_Name name, int64_t offset) {
    const auto& chain = ctx.textures[static_cast<size_t>(name)];
    Volume v({chain.size[0], chain.size[1], chain.size[2]});
    // Makes earlier shader writes visible to the read-back, however they were made.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    glGetTextureImage(static_cast<GLuint>(pyrelith_simulator::chain_handle_at(chain, offset)), 0, GL_RGBA, GL_FLOAT,
                      static_cast<GLsizei>(v.texels.size() * sizeof(Vec4)), v.texels.data());
    return v;
}

// Uploads and reads back, so the caller holds the values as stored (half floats).
inline Volume store(pyrelith_simulator::Context& ctx, pyrelith_simulator::Texture_Name name, int64_t offset,
                    const Volume& v) {
    // Comparing against the returned volume keeps storage rounding out of a test's tolerance: 0.1
    // comes back as about 0.09998.
    upload(ctx, name, offset, v);
    return download(ctx, name, offset);
}

}  // namespace pyr_test
