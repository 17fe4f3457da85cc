/*
 * Places chains in a simulator context's texture slots and moves their level 0 texels to and from
 * CPU vectors. The context's texture array is the shared state: making a chain fills a slot and
 * records its name, the accessors find the slot again by that name, and the destructor deletes
 * what was recorded. A chain must therefore be made before its handle, size or contents are asked
 * for. The read-backs issue a barrier first so that they see what shaders wrote.
 */
#pragma once
// Texture chains made for one GPU test, and whole-volume uploads and
// read-backs (floats for the floating-point formats, bytes or words for the
// integer ones).

#include "gpu_fixture.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace pyr_test {

struct Volume_Chains {
    pyrelith_simulator::Context& ctx;
    std::vector<pyrelith_simulator::Texture_Name> made;

    explicit Volume_Chains(pyrelith_simulator::Context& c) : ctx(c) {}
    // Runs GL deletes through the referenced context, so this object must be destroyed while both
    // that context and GL are still alive.
    ~Volume_Chains() {
        for (auto n : made) pyrelith_simulator::delete_texture_chain(&ctx.textures[static_cast<size_t>(n)]);
    }
    // A copy would hold the same names and delete the same chains a second time.
    Volume_Chains(const Volume_Chains&) = delete;
    Volume_Chains& operator=(const Volume_Chains&) = delete;

    // Leaves the texels unset; a test that reads before writing needs make_zeroed or an upload.
    // The returned reference is the context's own slot, not a copy.
    pyrelith_simulator::Texture_Swap_Chain& make(pyrelith_simulator::Texture_Name name,
                                                 pyrelith_simulator::Internal_Texture_Format format,
                                                 std::array<int32_t, 3> size, int count, bool linear = false) {
        using namespace pyrelith_simulator;
        auto& c = ctx.textures[static_cast<size_t>(name)];
        c = make_texture_chain(name, format, size[0], size[1], size[2], linear, Texture_Addressing_Mode::Clamp, false,
                               static_cast<Swap_Chain_Size>(count));
        made.push_back(name);
        return c;
    }

    // A chain with every texture cleared to zero.
    pyrelith_simulator::Texture_Swap_Chain& make_zeroed(pyrelith_simulator::Texture_Name name,
                                                        pyrelith_simulator::Internal_Texture_Format format,
                                                        std::array<int32_t, 3> size, int count, bool linear) {
        using F = pyrelith_simulator::Internal_Texture_Format;
        auto& c = make(name, format, size, count, linear);
        // GL rejects a clear that pairs an integer texture with a non-integer client format, or
        // the reverse. Another integer format passed here would have to join this test.
        const bool integer = format == F::R8UI || format == F::R32UI;
        const float zero[4] = {0, 0, 0, 0};
        const uint32_t zero_u[4] = {0, 0, 0, 0};
        for (pyrelith_simulator::Handle h : pyrelith_simulator::chain_handles(c))
            glClearTexImage(static_cast<GLuint>(h), 0, integer ? GL_RED_INTEGER : GL_RGBA,
                            integer ? GL_UNSIGNED_INT : GL_FLOAT, integer ? static_cast<const void*>(zero_u) : zero);
        return c;
    }

    // What a pressure projection on an n³ grid reads and writes, zeroed:
    // velocity, divergences, pressures, the collision levels, the multigrid
    // levels and the workgroup masks.
    void make_projection_volumes(int32_t n) {
        using F = pyrelith_simulator::Internal_Texture_Format;
        using T = pyrelith_simulator::Texture_Name;
        // With n = 64 the collision levels are 64, 32, 16, 8 and 4 wide and the masks 8 and 4.
        // Below n = 16 the last level and the coarser mask would shrink to size 0.
        auto cube = [](int32_t s) { return std::array<int32_t, 3>{s, s, s}; };
        make_zeroed(T::Velocity, F::RGBA16F, cube(n), 2, true);
        make_zeroed(T::Divergence, F::R16F, cube(n), 1, true);
        make_zeroed(T::Extra_Divergence, F::R16F, cube(n), 1, true);
        make_zeroed(T::Pressure, F::R16F, cube(n), 2, true);
        make_zeroed(T::Pressure_Accumulate, F::R16F, cube(n), 1, true);
        const std::array<T, 5> collision{T::Collision0, T::Collision1, T::Collision2, T::Collision3, T::Collision4};
        const std::array<T, 4> xs{T::X1, T::X2, T::X3, T::X4}, bs{T::B1, T::B2, T::B3, T::B4};
        for (int level = 0; level < 5; ++level) make_zeroed(collision[level], F::R8UI, cube(n >> level), 1, false);
        // These arrays have no entry for level 0, hence the index level - 1: level 1 is n / 2 wide
        // and sits at index 0.
        for (int level = 1; level < 5; ++level) {
            make_zeroed(xs[level - 1], F::R16F, cube(n >> level), 2, true);
            make_zeroed(bs[level - 1], F::R16F, cube(n >> level), 1, true);
        }
        make_zeroed(T::Workgroup_Mask_8, F::R32UI, cube(n / 8), 1, false);
        make_zeroed(T::Workgroup_Mask_16, F::R32UI, cube(n / 16), 1, false);
    }

    // The imported-model volumes the shape stacks may sample, 1x1x1 each.
    void make_model_placeholders() {
        using F = pyrelith_simulator::Internal_Texture_Format;
        for (size_t i = 0; i < 4; ++i) {
            make(pyrelith_simulator::animation_sdf_velocity_textures[i], F::RGBA16F, {1, 1, 1}, 1, true);
            make(pyrelith_simulator::animation_mask_textures[i], F::RGBA8, {1, 1, 1}, 1, true);
        }
    }

    GLuint handle(pyrelith_simulator::Texture_Name name, int64_t offset = 0) const {
        return static_cast<GLuint>(pyrelith_simulator::chain_handle_at(ctx.textures[static_cast<size_t>(name)], offset));
    }
    std::array<int32_t, 3> size(pyrelith_simulator::Texture_Name name) const {
        return ctx.textures[static_cast<size_t>(name)].size;
    }
    // Each factor is widened before multiplying, since a product such as 2048 x 2048 x 2048 does
    // not fit in 32 bits.
    size_t texels(pyrelith_simulator::Texture_Name name) const {
        auto s = size(name);
        return static_cast<size_t>(s[0]) * static_cast<size_t>(s[1]) * static_cast<size_t>(s[2]);
    }

    // RGBA floats, x fastest.
    void put_rgba(pyrelith_simulator::Texture_Name name, int64_t offset, const std::vector<float>& v) {
        auto s = size(name);
        glTextureSubImage3D(handle(name, offset), 0, 0, 0, 0, s[0], s[1], s[2], GL_RGBA, GL_FLOAT, v.data());
    }
    // A one-channel texture still yields four floats per texel: GL fills green and blue with 0 and
    // alpha with 1.
    std::vector<float> get_rgba(pyrelith_simulator::Texture_Name name, int64_t offset = 0) const {
        glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
        std::vector<float> v(4 * texels(name));
        glGetTextureImage(handle(name, offset), 0, GL_RGBA, GL_FLOAT, static_cast<GLsizei>(v.size() * sizeof(float)),
                          v.data());
        return v;
    }
    void put_bytes(pyrelith_simulator::Texture_Name name, const std::vector<uint8_t>& v) {
        auto s = size(name);
        // The default alignment of 4 would make GL expect padded rows: a volume 2 texels wide has
        // 2-byte rows, but GL would step 4 bytes per row. The setting stays in force after the
        // call.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTextureSubImage3D(handle(name), 0, 0, 0, 0, s[0], s[1], s[2], GL_RED_INTEGER, GL_UNSIGNED_BYTE, v.data());
    }
    std::vector<uint8_t> get_bytes(pyrelith_simulator::Texture_Name name) const {
        glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
        // The same padding would arise when packing, and rows would then overrun a vector sized at
        // one byte per texel.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        std::vector<uint8_t> v(texels(name));
        glGetTextureImage(handle(name), 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, static_cast<GLsizei>(v.size()), v.data());
        return v;
    }
    // Needs no alignment call: rows of 32-bit words are multiples of four bytes, so neither the
    // default of 4 nor the 1 set by get_bytes adds padding.
    std::vector<uint32_t> get_words(pyrelith_simulator::Texture_Name name) const {
        glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
        std::vector<uint32_t> v(texels(name));
        glGetTextureImage(handle(name), 0, GL_RED_INTEGER, GL_UNSIGNED_INT,
                          static_cast<GLsizei>(v.size() * sizeof(uint32_t)), v.data());
        return v;
    }
};

}  // namespace pyr_test
