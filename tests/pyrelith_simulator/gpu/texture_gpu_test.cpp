/*
 * Runs the texture chains on a real GL context and reads the results back through GL: creation,
 * resizing, rotation, handle swaps, clears, copies, uploads and binding, then the fitting of the
 * grid to memory, the force vector buffer and two compute programs. Functions that take a
 * `Texture_Name` work on the chain in that slot of `ctx->textures`, so a test stores a chain there
 * before calling them and deletes it at the end. Offsets count from a chain's current index and
 * wrap at its length, which is why many checks rotate first: at index 1 of 2, offset 0 is texture
 * 1 and offset 1 is texture 0.
 */
#include "gpu_fixture.hpp"

#include "pyrelith_simulator/frame/simulation_driver.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace texture_gpu_test {

class Chains : public pyr_test::Simulator_Test {};
using F = Internal_Texture_Format;
using A = Texture_Addressing_Mode;

using pyr_test::level_param;
using pyr_test::tex_param;
// `texels` must cover the whole of level 0, because GL refuses a buffer that is too small and
// writes nothing. The -1 filled in beforehand then remains, so a failed read is not mistaken for a
// texture of zeros.
std::vector<float> read_r32f(Handle h, size_t texels) {
    std::vector<float> out(texels, -1.0f);
    glGetTextureImage(static_cast<GLuint>(h), 0, GL_RED, GL_FLOAT, static_cast<GLsizei>(texels * 4), out.data());
    return out;
}
// Overwrites the whole of level 0. The call is the 3-D one, so the texture must be a volume or a
// 2-D array, and `w`, `hgt` and `d` must be its full size.
void fill_r32f(Handle h, int32_t w, int32_t hgt, int32_t d, float v) {
    std::vector<float> data(static_cast<size_t>(w * hgt * d), v);
    glTextureSubImage3D(static_cast<GLuint>(h), 0, 0, 0, 0, w, hgt, d, GL_RED, GL_FLOAT, data.data());
}

// A size of 0 means that the dimension is absent, and the array flag turns the last present one
// into layers: 16 x 4 x 0 is a 2-D texture without the flag and a 1-D array of 4 layers with it.
TEST_F(Chains, ChainTargetFollowsSizeAndArrayFlag) {
    struct Case {
        int32_t w, h, d;
        bool array;
        Texture_Target target;
        GLenum gl;
    };
    const Case cases[] = {
        {16, 0, 0, false, Texture_Target::Texture_1D, GL_TEXTURE_1D},
        {16, 4, 0, false, Texture_Target::Texture_2D, GL_TEXTURE_2D},
        {16, 4, 0, true, Texture_Target::Texture_1D_Array, GL_TEXTURE_1D_ARRAY},
        {4, 4, 4, false, Texture_Target::Texture_3D, GL_TEXTURE_3D},
        {4, 4, 4, true, Texture_Target::Texture_2D_Array, GL_TEXTURE_2D_ARRAY},
    };
    for (const auto& c : cases) {
        auto chain = make_texture_chain(Texture_Name::Debug, F::RGBA16F, c.w, c.h, c.d, true, A::Border, c.array,
                                        Swap_Chain_Size::Double);
        EXPECT_EQ(chain.target, c.target);
        EXPECT_EQ(tex_param(chain.current_handle, GL_TEXTURE_TARGET), static_cast<GLint>(c.gl));
        // 8 bytes per RGBA16F texel times 2 textures, with an absent side counted as 1: the 16 x 0
        // x 0 case gives 8 * 2 * 16 = 256.
        EXPECT_EQ(chain.data_size, 8 * 2 * std::max(c.w, 1) * std::max(c.h, 1) * std::max(c.d, 1));
        EXPECT_EQ(chain_handles(chain).size(), 2u);
        EXPECT_EQ(chain.format, Texture_Format::RGBA);
        EXPECT_EQ(chain.type, Texture_Type::Half_Float);
        delete_texture_chain(&chain);
    }
    // Two 8 x 8 x 0 RGBA16F textures: 1024 bytes.
    auto flat = make_texture_chain(Texture_Name::Debug, F::RGBA16F, 8, 8, 0, true, A::Clamp, false, Swap_Chain_Size::Double);
    EXPECT_EQ(flat.data_size, 1024);
    delete_texture_chain(&flat);
}

// GL calls this with the pointer given to `glDebugMessageCallback`, here the test's error counter;
// it arrives as const, hence the cast. Messages of other types, such as performance hints, are not
// counted.
void GLAPIENTRY count_message(GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar*, const void* counter) {
    if (type == GL_DEBUG_TYPE_ERROR) ++*static_cast<int*>(const_cast<void*>(counter));
}

// A size the driver cannot hold (128 GiB here) is the simulation's error:
// the debug output (which the application stops on) sees nothing, the chain
// keeps one texel per side, and a later size works again.
TEST_F(Chains, ResizeTheDriverRefusesBecomesTheSimulationsError) {
    auto& c = ctx->textures[static_cast<size_t>(Texture_Name::Advection)];
    c = make_texture_chain(Texture_Name::Advection, F::RGBA32F, 4, 4, 4, false, A::Border, false, Swap_Chain_Size::Double);
    int errors = 0;
    glEnable(GL_DEBUG_OUTPUT);
    glDebugMessageCallback(count_message, &errors);
    // 2048 * 2048 * 2048 texels of 16 bytes are 2^37 bytes, for one texture of the two. The result
    // is true although the driver refuses, because the chain's size did change, from 4 to 1 per
    // side.
    EXPECT_TRUE(texture_change_size(*ctx, Texture_Name::Advection, 2048, 2048, 2048));
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(glIsEnabled(GL_DEBUG_OUTPUT)) << "put back";
    EXPECT_NE(ctx->allocation_error.find("Advection at 2048 x 2048 x 2048"), std::string::npos) << ctx->allocation_error;
    EXPECT_EQ(c.size, (std::array<int32_t, 3>{1, 1, 1}));
    EXPECT_EQ(level_param(c.current_handle, GL_TEXTURE_DEPTH), 1);
    // Two textures of one 16-byte texel each.
    EXPECT_EQ(c.data_size, 2 * 16);
    // Cleared by hand, so that the check after the next resize speaks for that resize alone.
    ctx->allocation_error.clear();
    EXPECT_TRUE(texture_change_size(*ctx, Texture_Name::Advection, 8, 8, 8));
    EXPECT_TRUE(ctx->allocation_error.empty());
    EXPECT_EQ(level_param(c.current_handle, GL_TEXTURE_WIDTH), 8);
    // The callback holds a pointer to the local `errors`, so it is taken out before the test
    // returns.
    glDebugMessageCallback(nullptr, nullptr);
    glDisable(GL_DEBUG_OUTPUT);
    // The refused allocation must not leave its error in the GL state, where the next unrelated
    // `glGetError` would report it.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    delete_texture_chain(&c);
}

// The grid is reduced until its volume chains fit the memory: their bytes
// at a grid are the chains' texel sizes and lengths times the volumes.
TEST_F(Chains, GridIsReducedToTheMemoryInStepsOf32) {
    // The chains are made at 8 per side, but the byte counts below are for the grid passed in, not
    // for the size the chains have now.
    for (Texture_Name n : {Texture_Name::Advection, Texture_Name::Velocity, Texture_Name::Collision1})
        ctx->textures[static_cast<size_t>(n)] =
            make_texture_chain(n, F::RGBA16F, 8, 8, 8, false, A::Border, false, Swap_Chain_Size::Double);
    // Two full-size and one half-size RGBA16F chain of two textures each.
    const auto bytes = [](int64_t n) { return 2 * 8 * (2 * n * n * n + (n / 2) * (n / 2) * (n / 2)); };
    // At 64 per side this is 16 * (2 * 262144 + 32768) = 8912896 bytes, or 8.5 MiB.
    EXPECT_EQ(volume_texture_bytes(*ctx, {64, 64, 64}, Upscaler_Setting::None), bytes(64));
    // The budget equals the need exactly, so the limit is inclusive and no reason is given.
    const Grid_Fit fits = fit_simulation_grid(*ctx, {256, 256, 256}, Upscaler_Setting::None, bytes(256));
    EXPECT_TRUE(fits.reason.empty()) << fits.reason;
    // By the same formula this request needs 425 MiB, while `bytes(128)` allows 68 MiB, so it has
    // to shrink. Its last side, 100, is not a multiple of 32 and could not stay in any case.
    const Grid_Fit reduced = fit_simulation_grid(*ctx, {512, 256, 100}, Upscaler_Setting::None, bytes(128));
    EXPECT_LE(volume_texture_bytes(*ctx, reduced.voxels, Upscaler_Setting::None), bytes(128));
    for (int64_t n : reduced.voxels) EXPECT_TRUE(n % 32 == 0 && n >= 32) << n;
    // Halving until everything is tiny would also satisfy the budget and the step of 32; this
    // lower bound on the longest requested side rules that out.
    EXPECT_GE(reduced.voxels[0], 128) << "not reduced further than needed";
    EXPECT_NE(reduced.reason.find("GiB free"), std::string::npos) << reduced.reason;
    for (Texture_Name n : {Texture_Name::Advection, Texture_Name::Velocity, Texture_Name::Collision1})
        delete_texture_chain(&ctx->textures[static_cast<size_t>(n)]);
}

TEST_F(Chains, ChainResizeRotateSwapDelete) {
    auto& c = ctx->textures[static_cast<size_t>(Texture_Name::Pressure)];
    c = make_texture_chain(Texture_Name::Pressure, F::R32F, 4, 4, 4, false, A::Border, false, Swap_Chain_Size::Triple);
    // Copied out of the chain, since the resize and the swap below are checked against the handles
    // as they were at creation.
    const std::vector<Handle> names(chain_handles(c).begin(), chain_handles(c).end());

    // False means that the size was already the requested one; a real change returns true.
    EXPECT_FALSE(texture_change_size(*ctx, Texture_Name::Pressure, 4, 4, 4));
    EXPECT_TRUE(texture_change_size(*ctx, Texture_Name::Pressure, 16, 8, 2));
    EXPECT_EQ(std::vector<Handle>(chain_handles(c).begin(), chain_handles(c).end()), names) << "names stay";
    for (Handle h : names) {
        EXPECT_EQ(level_param(h, GL_TEXTURE_WIDTH), 16);
        EXPECT_EQ(level_param(h, GL_TEXTURE_DEPTH), 2);
        // A fresh GL texture starts with a mipmapped minifying filter, so GL_NEAREST shows that
        // the chain's own setting is in force after the resize.
        EXPECT_EQ(tex_param(h, GL_TEXTURE_MIN_FILTER), GL_NEAREST) << "parameters survive";
    }
    // 4 bytes times 16 * 8 * 2 texels times 3 textures, 3072 in all: the size counts the whole
    // chain, not one texture.
    EXPECT_EQ(c.data_size, 4 * 16 * 8 * 2 * 3);

    // The index runs 1, 2, 0, and `current_handle` has to move with it because it is stored
    // separately from the list of handles.
    for (int i = 1; i <= 3; ++i) {
        rotate_texture_chain(*ctx, Texture_Name::Pressure);
        EXPECT_EQ(c.current_index, i % 3);
        EXPECT_EQ(c.current_handle, names[static_cast<size_t>(i % 3)]);
    }
    // Same format and size as the resized pressure chain, so their textures can change places. The
    // local copy keeps the original handle for the check after the swap. With one texture,
    // rotating leaves the index at 0.
    auto single = make_texture_chain(Texture_Name::B1, F::R32F, 16, 8, 2, false, A::Border, false, Swap_Chain_Size::Single);
    ctx->textures[static_cast<size_t>(Texture_Name::B1)] = single;
    rotate_texture_chain(*ctx, Texture_Name::B1);
    EXPECT_EQ(ctx->textures[static_cast<size_t>(Texture_Name::B1)].current_index, 0);

    // Handing texture 2 of the pressure chain to B1 without copying.
    rotate_texture_chain(*ctx, Texture_Name::Pressure);  // index 1
    auto& b1 = ctx->textures[static_cast<size_t>(Texture_Name::B1)];
    // The 2 is a position in the chain's storage, not an offset: counted from the current index 1
    // it would wrap to texture 0. The pressure chain's current texture is therefore untouched,
    // while its third place takes the handle `b1` had.
    swap_texture_chain_handles(&b1, &c, 2);
    EXPECT_EQ(b1.current_handle, names[2]);
    EXPECT_EQ(chain_handles(c)[2], single.current_handle);
    EXPECT_EQ(c.current_handle, names[1]);

    // Ownership moved with the handles: this deletes textures 0 and 1 and the one that came from
    // the single chain. Texture 2 lives on until `b1` is deleted below.
    delete_texture_chain(&c);
    EXPECT_EQ(c.current_handle, 0u);
    EXPECT_EQ(c.size, (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_FALSE(glIsTexture(static_cast<GLuint>(names[0])));
    delete_texture_chain(&c);  // nothing left to delete
    delete_texture_chain(&b1);
}

TEST_F(Chains, ChainClearCopyAndUpload) {
    auto& v = ctx->textures[static_cast<size_t>(Texture_Name::X1)];
    v = make_texture_chain(Texture_Name::X1, F::R32F, 4, 4, 4, false, A::Border, false, Swap_Chain_Size::Double);
    auto& w = ctx->textures[static_cast<size_t>(Texture_Name::X2)];
    w = make_texture_chain(Texture_Name::X2, F::R32F, 4, 4, 4, false, A::Border, false, Swap_Chain_Size::Double);
    rotate_texture_chain(*ctx, Texture_Name::X1);  // current index 1: offset 1 is texture 0
    // Offset 0 receives 3 and offset 1 receives 5; the different values show which texture a later
    // call touched.
    fill_r32f(chain_handle_at(v, 0), 4, 4, 4, 3.0f);
    fill_r32f(chain_handle_at(v, 1), 4, 4, 4, 5.0f);

    texture_chain_clear(&v, 1);
    EXPECT_EQ(read_r32f(chain_handle_at(v, 1), 64), std::vector<float>(64, 0.0f));
    EXPECT_EQ(read_r32f(chain_handle_at(v, 0), 64), std::vector<float>(64, 3.0f));

    // Source first, then destination. The source at offset 0 still holds 3 because the clear above
    // acted on offset 1 alone.
    texture_copy3D(*ctx, Texture_Name::X1, 0, Texture_Name::X2, 1);
    EXPECT_EQ(read_r32f(chain_handle_at(w, 1), 64), std::vector<float>(64, 3.0f));

    // A 3-D upload's offset is its first slice: two slices of 7 from slice 2.
    std::vector<float> band(32, 7.0f);
    texture_chain_update_data(*ctx, &w, 2, 4, 4, 2, band.data());
    auto got = read_r32f(chain_handle_at(w, 0), 64);
    // A slice has 4 * 4 = 16 texels, so slices 2 and 3 are texels 32 to 63. Nothing has written
    // the first 32, and the expected 0 there means that a new chain starts out zeroed.
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(got[i], i >= 32 ? 7.0f : 0.0f) << i;
    delete_texture_chain(&v);
    delete_texture_chain(&w);
}

TEST_F(Chains, BindingByNameAndOffset) {
    auto& vel = ctx->textures[static_cast<size_t>(Texture_Name::Velocity)];
    vel = make_texture_chain(Texture_Name::Velocity, F::RGBA16F, 4, 4, 4, true, A::Clamp, false, Swap_Chain_Size::Double);
    rotate_texture_chain(*ctx, Texture_Name::Velocity);  // index 1
    const Handle h0 = chain_handles(vel)[0], h1 = chain_handles(vel)[1];

    // The position in the list is the unit. Twelve entries ask for the current texture, and the
    // last one differs so that a mix-up of units or offsets shows.
    std::vector<Texture_Binding> textures(13, Texture_Binding{Texture_Name::Velocity, 0});
    textures[12].offset = 1;
    const Texture_Binding images[] = {{Texture_Name::Velocity, 1}, {Texture_Name::Velocity, 0}};
    bind_textures(*ctx, textures, images);
    // The binding query answers for the active unit only, so each call selects its unit first and
    // leaves it active.
    auto bound_3d = [](GLuint unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        GLint v = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_3D, &v);
        return static_cast<Handle>(v);
    };
    for (GLuint u = 0; u < 12; ++u) EXPECT_EQ(bound_3d(u), h1) << u;
    EXPECT_EQ(bound_3d(12), h0) << "offset 1 at index 1 of 2 is texture 0";
    GLint name = 0, access = 0, format = 0, layered = 0;
    glGetIntegeri_v(GL_IMAGE_BINDING_NAME, 0, &name);
    glGetIntegeri_v(GL_IMAGE_BINDING_ACCESS, 0, &access);
    glGetIntegeri_v(GL_IMAGE_BINDING_FORMAT, 0, &format);
    glGetIntegeri_v(GL_IMAGE_BINDING_LAYERED, 0, &layered);
    EXPECT_EQ(static_cast<Handle>(name), h0);
    EXPECT_EQ(access, GL_WRITE_ONLY);
    EXPECT_EQ(format, GL_RGBA16F);
    // Layered means that the whole volume is bound; otherwise a shader could write one slice only.
    EXPECT_EQ(layered, GL_TRUE);
    glGetIntegeri_v(GL_IMAGE_BINDING_NAME, 1, &name);
    EXPECT_EQ(static_cast<Handle>(name), h1);

    // Invalid binds nothing; a chain with no texture leaves the unit as it was.
    texture_bind_texture(*ctx, Texture_Name::Invalid, 3, 0);
    // Unit 3 still has the texture from `bind_textures`: binding Invalid does not clear a unit.
    EXPECT_EQ(bound_3d(3), h1);
    // A copy of the description with a zero handle in its storage. The real textures still belong
    // to `vel`, which is the one deleted below.
    Texture_Swap_Chain empty = vel;
    empty.handle_storage_variant = std::array<Handle, 1>{0};
    texture_chain_bind_texture(*ctx, &empty, 4, 0);
    EXPECT_EQ(bound_3d(4), h1);
    delete_texture_chain(&vel);
}

TEST_F(Chains, ChainWithoutStorageStops) {
    // In this style each death check starts the test binary anew instead of continuing from a
    // fork, which matters in a process where a GL driver may run threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No chain was stored under Shadow in this test, so there is no storage to rotate through.
    EXPECT_DEATH(rotate_texture_chain(*ctx, Texture_Name::Shadow), "Incorrect type! Texture_Swap_Chain.handle_storage_variant");
    EXPECT_DEATH(make_texture_chain(Texture_Name::Debug, F::Invalid, 4, 4, 4, true, A::Clamp, false, Swap_Chain_Size::Single),
                 "Unknown texture format.");
}

TEST_F(Chains, ForceVectorBufferResizesOnlyOnChange) {
    Simulation_Context& sim = ctx->sim_ctx;
    glGenBuffers(1, &sim.ssbo_vector_grid);
    // A count of 10 becomes 20 elements of 16 bytes, the 320 bytes checked below.
    resize_force_vector_ssbo(&sim, 10);
    EXPECT_EQ(sim.ssbo_vector_grid_size, 20);
    GLint64 size = 0;
    glGetNamedBufferParameteri64v(sim.ssbo_vector_grid, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 320);
    // Filled with ones, so the zeros compared below must come from the buffer; 320 bytes are 80
    // words.
    std::vector<uint32_t> got(80, 1);
    glGetNamedBufferSubData(sim.ssbo_vector_grid, 0, 320, got.data());
    EXPECT_EQ(got, std::vector<uint32_t>(80, 0));
    // The same count again keeps the buffer and its contents.
    const uint32_t mark = 0xABCD;
    // A mark in the first word would be lost if the buffer were made or cleared again.
    glNamedBufferSubData(sim.ssbo_vector_grid, 0, 4, &mark);
    resize_force_vector_ssbo(&sim, 10);
    glGetNamedBufferSubData(sim.ssbo_vector_grid, 0, 4, got.data());
    EXPECT_EQ(got[0], mark);
    glDeleteBuffers(1, &sim.ssbo_vector_grid);
}

// The fill and copy programs, end to end: Init writes a value into one
// texture of a chain, Copy moves it to the other.
TEST_F(Chains, InitAndCopyPrograms) {
    auto& v = ctx->textures[static_cast<size_t>(Texture_Name::Velocity)];
    v = make_texture_chain(Texture_Name::Velocity, F::RGBA16F, 16, 16, 16, true, A::Clamp, false, Swap_Chain_Size::Double);
    const uint32_t n = 16;

    texture_bind_image(*ctx, Texture_Name::Velocity, 0, 0);
    // All four values are exact in half precision, so the read-back can be compared without a
    // tolerance.
    set_uniform_f32x4(*ctx, Program_Type::Init, "init_value", {0.5f, -2.0f, 4.0f, 1.0f});
    execute_compute(*ctx, Program_Type::Init, n, n, n, true);

    texture_bind_texture(*ctx, Texture_Name::Velocity, 0, 0);
    // The image unit moves on to offset 1, since otherwise Copy would read and write the same
    // texture. The chain is never rotated, so the offsets are the texture numbers.
    texture_bind_image(*ctx, Texture_Name::Velocity, 0, 1);
    execute_compute(*ctx, Program_Type::Copy, n, n, n, true);

    std::vector<float> got(n * n * n * 4, 0.0f);
    glGetTextureImage(static_cast<GLuint>(chain_handle_at(v, 1)), 0, GL_RGBA, GL_FLOAT,
                      static_cast<GLsizei>(got.size() * 4), got.data());
    // Four floats per texel; the assert stops at the first wrong texel instead of reporting up to
    // 4096 of them.
    for (size_t i = 0; i < got.size(); i += 4) {
        ASSERT_EQ((std::array<float, 4>{got[i], got[i + 1], got[i + 2], got[i + 3]}),
                  (std::array<float, 4>{0.5f, -2.0f, 4.0f, 1.0f}))
            << "texel " << i / 4;
    }
    delete_texture_chain(&v);
}

}  // namespace texture_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
