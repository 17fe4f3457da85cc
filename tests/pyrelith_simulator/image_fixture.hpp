/*
 * Gives tests a set of RGBA32F texture chains in the simulator context and moves whole images
 * between them and float vectors. Chains created through make are recorded in made, and TearDown
 * deletes exactly those. make_targets must run before image or at, because both take their row
 * length from width and height, which it sets. put and get go by the size of the named chain
 * instead, so they also work on chains of other sizes.
 */
#pragma once
// GPU tests of the image passes: the render targets they read and write made
// as small 2-D chains, and whole-image uploads and read-backs as RGBA floats
// (x fastest, then y).

#include "gpu_fixture.hpp"

#include "pyrelith_simulator/gpu/texture.hpp"

#include <array>
#include <vector>

namespace pyr_test {

struct Image_Test : Simulator_Test {
    std::vector<pyrelith_simulator::Texture_Name> made;
    // Both stay 0 until make_targets runs; before that image returns an empty vector.
    int32_t width = 0, height = 0;

    pyrelith_simulator::Texture_Swap_Chain& chain(pyrelith_simulator::Texture_Name name) {
        return ctx->textures[static_cast<size_t>(name)];
    }

    pyrelith_simulator::Texture_Swap_Chain& make(pyrelith_simulator::Texture_Name name, int32_t w, int32_t h,
                                                 int count, bool linear = true, int32_t depth = 0,
                                                 bool array = false) {
        using namespace pyrelith_simulator;
        auto& c = chain(name);
        c = make_texture_chain(name, Internal_Texture_Format::RGBA32F, w, h, depth, linear,
                               Texture_Addressing_Mode::Clamp, array, static_cast<Swap_Chain_Size>(count));
        made.push_back(name);
        return c;
    }

    // The render targets of the post-process passes at w x h.
    void make_targets(int32_t w, int32_t h) {
        using N = pyrelith_simulator::Texture_Name;
        width = w, height = h;
        ctx->sim_ctx.render_size = {w, h};
        make(N::Render_Final, w, h, 2);
        make(N::Render, w, h, 2, false);
        make(N::Render_Opaque, w, h, 1, false);
        make(N::Render_Extra, w, h, 3);
        // The bloom chains are 4 x 4 whatever w and h are, so a vector from image fits them only
        // when the targets are 4 x 4 too.
        for (auto n : {N::Render_Bloom0, N::Render_Bloom1, N::Render_Bloom2, N::Render_Bloom3, N::Render_Bloom4,
                       N::Render_Bloom5})
            make(n, 4, 4, 2);
        make(N::Gradient_Array_Texture, 256, 64, 1, true, 0, true);
        make(N::K0_Texture, 32, 32, 3);
    }

    void TearDown() override {
        for (auto n : made) pyrelith_simulator::delete_texture_chain(&chain(n));
        Simulator_Test::TearDown();
    }

    GLuint handle(pyrelith_simulator::Texture_Name name, int64_t offset) {
        return static_cast<GLuint>(pyrelith_simulator::chain_handle_at(chain(name), offset));
    }
    // rgba must hold width * height * 4 floats of that chain, since GL reads that many from the
    // pointer without knowing the vector's length.
    void put(pyrelith_simulator::Texture_Name name, int64_t offset, const std::vector<float>& rgba) {
        const auto& s = chain(name).size;
        glTextureSubImage2D(handle(name, offset), 0, 0, 0, s[0], s[1], GL_RGBA, GL_FLOAT, rgba.data());
    }
    std::vector<float> get(pyrelith_simulator::Texture_Name name, int64_t offset) {
        // Shader image writes are not ordered against a texture read-back by themselves; without
        // this barrier the read could return texels from before the pass.
        glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
        const auto& s = chain(name).size;
        std::vector<float> v(static_cast<size_t>(s[0]) * s[1] * 4);
        glGetTextureImage(handle(name, offset), 0, GL_RGBA, GL_FLOAT, static_cast<GLsizei>(v.size() * sizeof(float)),
                          v.data());
        return v;
    }
    // An image of the target size filled by f(x, y) -> RGBA.
    template <class F>
    std::vector<float> image(F&& f) const {
        std::vector<float> v(static_cast<size_t>(width) * height * 4);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                std::array<float, 4> c = f(x, y);
                for (int k = 0; k < 4; ++k) v[(static_cast<size_t>(y) * width + x) * 4 + k] = c[static_cast<size_t>(k)];
            }
        return v;
    }
    // Index of channel k of texel (x, y) in a target-sized image: with width 8, at(3, 2, 1) is (2
    // * 8 + 3) * 4 + 1 = 77.
    size_t at(int32_t x, int32_t y, int k = 0) const { return (static_cast<size_t>(y) * width + x) * 4 + k; }
};

}  // namespace pyr_test
