/*
 * Starts the simulator's Context on a live OpenGL driver and compares what the driver reports with
 * the tables and numbers written here. In the main test init_context fills a Context, and the test
 * then walks its programs, texture chains, samplers, framebuffers and buffers, querying each by
 * its handle. Start-up progress is observed through watch_progress, which shares namespace-level
 * variables with the tests, so watched_splash has to point at the test's splash before
 * init_context runs. Other tests feed in a broken or absent shader source, or an impossible buffer
 * size, and expect the process to end with a given message. The driver requirements are checked on
 * made-up capability sets and then on the running driver.
 */
#include "gpu_fixture.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace context_gpu_test {

using N = Texture_Name;
using Gpu_Driver = pyr_test::Gl_Test;

using pyr_test::level_param;
using pyr_test::tex_param;
// Returns the size in bytes as the driver has it. A failed query leaves v untouched, so a name
// that is not a buffer gives -1 and cannot pass for an existing buffer of size 0, which one of the
// checks below expects.
GLint64 buffer_size(uint32_t b) {
    GLint64 v = -1;
    glGetNamedBufferParameteri64v(b, GL_BUFFER_SIZE, &v);
    return v;
}

// One row per chain as the GPU should report it.
struct Expected_Chain {
    N name;
    // Number of textures in the chain, compared with the length of chain_handles.
    int count;
    GLenum target, internal;
    // A dimension the target does not have is written as 0. For the 1D arrays h is the number of
    // layers, so 256, 64, 0 means 64 layers of 256 texels.
    int w, h, d;
    // One filter stands for both minification and magnification, and one wrap mode for every axis
    // the target has.
    GLenum filter, wrap;
};

// Short names that keep a table row on half a line. They are plain constants of this namespace: B4
// is the format GL_RGBA8, while N::B4 is a texture name, and one row uses the second with the
// format H1.
constexpr GLenum T3 = GL_TEXTURE_3D, T2 = GL_TEXTURE_2D, T1 = GL_TEXTURE_1D, T1A = GL_TEXTURE_1D_ARRAY;
constexpr GLenum Lin = GL_LINEAR, Nea = GL_NEAREST, Cl = GL_CLAMP_TO_EDGE, Bo = GL_CLAMP_TO_BORDER;
constexpr GLenum H4 = GL_RGBA16F, F4 = GL_RGBA32F, H1 = GL_R16F, U32 = GL_R32UI, U8 = GL_R8UI, B4 = GL_RGBA8, B1 = GL_R8;

// Rows are looked up by name, so their order does not matter. Reading one: Render_Flipbook is a
// chain of 3 two-dimensional RGBA16F textures of 4 by 4 texels, filtered linearly and clamped to
// the edge. Invalid and External have no row because they own no texture; the test checks them on
// their own.
const Expected_Chain expected_chains[] = {
    {N::Shadow, 1, T3, H4, 8, 8, 8, Lin, Cl}, {N::Debug, 1, T3, H4, 8, 8, 8, Lin, Bo},
    {N::Workgroup_Mask_8, 1, T3, U32, 8, 8, 8, Nea, Cl}, {N::Workgroup_Mask_16, 1, T3, U32, 8, 8, 8, Nea, Cl},
    {N::Collision0, 1, T3, U8, 8, 8, 8, Nea, Cl}, {N::Collision1, 1, T3, U8, 8, 8, 8, Nea, Cl},
    {N::Collision2, 1, T3, U8, 8, 8, 8, Nea, Cl}, {N::Collision3, 1, T3, U8, 8, 8, 8, Nea, Cl},
    {N::Collision4, 1, T3, U8, 8, 8, 8, Nea, Cl}, {N::Velocity, 2, T3, H4, 8, 8, 8, Lin, Cl},
    {N::Velocity_Coarse, 2, T3, H4, 8, 8, 8, Lin, Bo}, {N::Advection, 2, T3, H4, 8, 8, 8, Lin, Bo},
    {N::Divergence, 1, T3, H1, 8, 8, 8, Lin, Bo}, {N::Pressure_Accumulate, 1, T3, H1, 8, 8, 8, Lin, Bo},
    {N::Pressure, 2, T3, H1, 8, 8, 8, Lin, Bo}, {N::B1, 1, T3, H1, 8, 8, 8, Lin, Bo},
    {N::X1, 2, T3, H1, 8, 8, 8, Lin, Bo}, {N::B2, 1, T3, H1, 8, 8, 8, Lin, Bo},
    {N::X2, 2, T3, H1, 8, 8, 8, Lin, Bo}, {N::B3, 1, T3, H1, 8, 8, 8, Lin, Bo},
    {N::X3, 2, T3, H1, 8, 8, 8, Lin, Bo}, {N::B4, 1, T3, H1, 8, 8, 8, Lin, Bo},
    {N::X4, 2, T3, H1, 8, 8, 8, Lin, Bo},
    {N::Animation_SDF_Velocity0, 1, T3, H4, 8, 8, 8, Lin, Cl}, {N::Animation_SDF_Velocity1, 1, T3, H4, 8, 8, 8, Lin, Cl},
    {N::Animation_SDF_Velocity2, 1, T3, H4, 8, 8, 8, Lin, Cl}, {N::Animation_SDF_Velocity3, 1, T3, H4, 8, 8, 8, Lin, Cl},
    {N::Animation_Mask, 1, T3, B4, 8, 8, 8, Lin, Bo}, {N::Animation_Mask0, 1, T3, B4, 8, 8, 8, Lin, Bo},
    {N::Animation_Mask1, 1, T3, B4, 8, 8, 8, Lin, Bo}, {N::Animation_Mask2, 1, T3, B4, 8, 8, 8, Lin, Bo},
    {N::Animation_Mask3, 1, T3, B4, 8, 8, 8, Lin, Bo}, {N::Advection_Upscaled, 2, T3, H4, 8, 8, 8, Lin, Bo},
    {N::SDF_Activity, 2, T3, B1, 8, 8, 8, Lin, Bo}, {N::Velocity_Sync, 2, T3, H4, 8, 8, 8, Lin, Cl},
    {N::Advection_Sync, 2, T3, H4, 8, 8, 8, Lin, Bo}, {N::Velocity_Blend, 1, T3, H4, 8, 8, 8, Lin, Cl},
    {N::Advection_Blend, 1, T3, H4, 8, 8, 8, Lin, Bo}, {N::Velocity_Cache, 1, T3, H4, 8, 8, 8, Lin, Cl},
    {N::Advection_Cache, 1, T3, H4, 8, 8, 8, Lin, Bo}, {N::Mip0, 2, T3, H4, 8, 8, 8, Lin, Bo},
    {N::Mip1, 2, T3, H4, 8, 8, 8, Lin, Bo}, {N::Mip2, 2, T3, H4, 8, 8, 8, Lin, Bo},
    {N::Mip3, 2, T3, H4, 8, 8, 8, Lin, Bo}, {N::Mip2_Shadow, 1, T3, H4, 8, 8, 8, Lin, Cl},
    {N::Mip0_Adv, 2, T3, B1, 8, 8, 8, Lin, Bo}, {N::Mip_Adv_Upscale, 2, T3, B1, 8, 8, 8, Lin, Bo},
    {N::Mip0_Ext, 1, T3, H1, 8, 8, 8, Lin, Bo},
    {N::Render_Flipbook, 3, T2, H4, 4, 4, 0, Lin, Cl}, {N::Render_Flipbook_Lightdir, 7, T2, H4, 4, 4, 0, Lin, Cl},
    {N::Render, 2, T2, F4, 4, 4, 0, Nea, Cl}, {N::Render_Final, 2, T2, F4, 4, 4, 0, Lin, Cl},
    {N::Render_Accelerator, 2, T2, GL_RG32F, 4, 4, 0, Nea, Cl}, {N::Render_Final_Capture, 1, T2, B4, 4, 4, 0, Nea, Cl},
    {N::Render_Sky_Palette, 1, T2, F4, 16, 16, 0, Nea, Cl}, {N::Render_Extra, 3, T2, F4, 4, 4, 0, Lin, Cl},
    {N::Render_Bloom0, 2, T2, F4, 4, 4, 0, Lin, Cl}, {N::Render_Bloom1, 2, T2, F4, 4, 4, 0, Lin, Cl},
    {N::Render_Bloom2, 2, T2, F4, 4, 4, 0, Lin, Cl}, {N::Render_Bloom3, 2, T2, F4, 4, 4, 0, Lin, Cl},
    {N::Render_Bloom4, 2, T2, F4, 4, 4, 0, Lin, Cl}, {N::Render_Bloom5, 2, T2, F4, 4, 4, 0, Lin, Cl},
    {N::Render_Opaque, 1, T2, F4, 4, 4, 0, Nea, Cl}, {N::Render_Particles, 2, T2, F4, 4, 4, 0, Nea, Cl},
    {N::Render_Particles_Occl, 4, T2, H4, 4, 4, 0, Nea, Cl}, {N::Vector_Field, 1, T3, F4, 1, 1, 1, Lin, Bo},
    {N::Particle_System, 1, T2, F4, 4, 4, 0, Lin, Bo}, {N::Gradient_Texture, 1, T2, F4, 256, 1, 0, Lin, Cl},
    {N::Gradient_Array_Texture, 1, T1A, F4, 256, 64, 0, Lin, Cl}, {N::Curve_Array_Texture, 1, T1A, GL_R32F, 256, 64, 0, Lin, Cl},
    {N::Extra_Divergence, 1, T3, H1, 8, 8, 8, Lin, Cl}, {N::Mask_Texture, 1, T2, B4, 32, 32, 0, Lin, Cl},
    {N::Backplate_Texture, 1, T2, B4, 32, 32, 0, Lin, Cl}, {N::K0_Texture, 3, T2, F4, 32, 32, 0, Lin, Cl},
    {N::Limited_Triangles_Counter, 1, T1, U32, 1, 0, 0, Nea, Cl},
    {N::Voxelization_Multi_Viewport, 1, T2, H4, 1024, 1024, 0, Lin, Cl},
    {N::Voxelization_Mask_R, 1, T3, U32, 8, 8, 8, Nea, Bo}, {N::Voxelization_Mask_G, 1, T3, U32, 8, 8, 8, Nea, Bo},
    {N::Voxelization_Mask_B, 1, T3, U32, 8, 8, 8, Nea, Bo}, {N::Voxelization_Mask_A, 1, T3, U32, 8, 8, 8, Nea, Bo},
    {N::Voxelization_Dist_Tri, 1, T3, U32, 8, 8, 8, Nea, Bo}, {N::Auxiliary_8x8x8_Mask, 2, T3, B1, 8, 8, 8, Lin, Bo},
    {N::Voxelization_16x16x16_Clear_Mask, 1, T3, U8, 8, 8, 8, Nea, Bo},
    {N::Voxelization_8x8x8_Masked_Neighboring_Masks, 1, T3, U32, 8, 8, 8, Nea, Bo},
    {N::Voxelization_16x16x16_Masked_Neighboring_Masks, 1, T3, U32, 8, 8, 8, Nea, Bo},
    {N::JFA, 2, T3, U32, 8, 8, 8, Nea, Bo}, {N::JFA_8x8x8_Combined_Collision_Mask, 1, T3, B1, 8, 8, 8, Lin, Bo},
    {N::JFA_16x16x16_Clear_Mask_Previous, 4, T3, U8, 8, 8, 8, Nea, Bo},
};
// Catches a row lost or added while editing the table. A new chain needs both its row and a new
// number here.
static_assert(std::size(expected_chains) == 88);

// The event pump is a function without arguments, so what it watches and what it finds travel
// through these three variables. watch_progress dereferences this pointer without a check, hence
// it must be set before a context is started with that pump.
Splash_Context* watched_splash = nullptr;
double highest_progress_while_compiling = 0.0;
// Counts over the whole process and is not reset between tests, so compare it with a value taken
// earlier, not with a fixed number.
int pump_count = 0;
void watch_progress() {
    ++pump_count;
    double p = watched_splash->progress.load();
    // The finished value 1.0 is left out, otherwise it would hide how far progress had come while
    // programs were still being compiled.
    if (p < 1.0) highest_progress_while_compiling = std::max(highest_progress_while_compiling, p);
}

// Adds nothing to the base but the suite's name. Its tests make their own Context, because
// starting one is the thing under test.
class Start_Up : public pyr_test::Gl_Test {};

// The whole start-up once: every program of the table built from the
// embedded sources, every chain, sampler, framebuffer and buffer made as
// the context promises, read back from the driver.
TEST_F(Start_Up, BuildsEveryProgramAndObject) {
    auto ctx = std::make_unique<Context>();
    Splash_Context splash;
    // Set before init_context, which calls the pump while it compiles.
    watched_splash = &splash;
    Context_Options options;
    options.compile_all_programs = true;
    options.max_buffer_bytes = 1 << 20;  // the full half gigabyte is not needed here
    options.pump_events = watch_progress;
    // The capture surrounds init_context alone. It has to be ended by GetCapturedStdout before
    // another one can begin.
    testing::internal::CaptureStdout();
    init_context(*ctx, &splash, options);
    std::string out = testing::internal::GetCapturedStdout();
    // The word belongs to the report that check_and_fix_textures prints for chains without a
    // handle, so finding it means that start-up left a chain out.
    EXPECT_EQ(out.find("uninitialized"), std::string::npos) << out;

    EXPECT_EQ(splash.progress.load(), 1.0);
    EXPECT_TRUE(splash.present.load());
    EXPECT_GT(highest_progress_while_compiling, 0.9);
    const double programs = static_cast<double>(program_type_count);
    // Slot 0 of the table holds no program, so at most program_type_count - 1 builds can be
    // counted before the end. With a table of 100 entries the highest value below 1.0 may be 0.99
    // at most, and the check above wants more than 0.9, which shows that the pump still ran late
    // in the compilation.
    EXPECT_LE(highest_progress_while_compiling, (programs - 1.0) / programs);

    // Programs.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(ctx->programs[0]));
    // Begins at 1 because slot 0 is the empty variant checked just above.
    for (size_t i = 1; i < program_type_count; ++i) {
        const Program& p = ctx->programs[i];
        EXPECT_NE(program_handle(p), 0u) << program_type_name(static_cast<Program_Type>(i));
        // Programs that are not compute programs have no local size and pass through with the
        // handle check alone.
        if (auto* c = std::get_if<Program_Compute>(&p)) {
            EXPECT_GE(c->local_size[0] * c->local_size[1] * c->local_size[2], 1u);
            // 1024 invocations per work group is the minimum that OpenGL requires of a driver with
            // compute shaders, so a program within it does not depend on a more generous device.
            // The lower bound catches a local size left at zero.
            EXPECT_LE(c->local_size[0] * c->local_size[1] * c->local_size[2], 1024u);
        }
    }
    // Use it for compute programs only: std::get throws if the slot holds another kind of program.
    auto local = [&](Program_Type t) { return std::get<Program_Compute>(ctx->programs[static_cast<size_t>(t)]).local_size; };
    EXPECT_EQ(local(Program_Type::Divergence), (std::array<uint32_t, 3>{16, 16, 1}));
    EXPECT_EQ(local(Program_Type::Particles_Deatomize_Counter), (std::array<uint32_t, 3>{1, 1, 1}));
    EXPECT_EQ(local(Program_Type::Particles_Sort_Radix), (std::array<uint32_t, 3>{512, 1, 1}));
    EXPECT_EQ(local(Program_Type::Mask_Neighbors_To_U32), (std::array<uint32_t, 3>{4, 32, 1}));
    const auto& copy = program_uniforms(ctx->programs[static_cast<size_t>(Program_Type::Copy)]);
    // An assertion rather than an expectation, since at() on the next line would throw for a
    // missing name.
    ASSERT_TRUE(copy.contains("source_texture"));
    EXPECT_EQ(copy.at("source_texture").kind, static_cast<uint32_t>(GL_SAMPLER_3D));
    EXPECT_EQ(copy.at("target_image").kind, static_cast<uint32_t>(GL_IMAGE_3D));

    // Chains.
    const auto& invalid = ctx->textures[0];
    EXPECT_EQ(invalid.current_handle, 0u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(invalid.handle_storage_variant));
    const auto& external = ctx->textures[static_cast<size_t>(N::External)];
    // A handle with every bit set marks the slot as taken although it owns no texture.
    // UninitializedTexturesAreListed gives it the same value and expects it to stay out of the
    // report.
    EXPECT_EQ(external.current_handle, ~Handle{0});
    EXPECT_EQ(external.name, N::Invalid);
    EXPECT_EQ(external.data_size, 0);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(external.handle_storage_variant));
    for (const auto& e : expected_chains) {
        const auto& c = ctx->textures[static_cast<size_t>(e.name)];
        SCOPED_TRACE(texture_name_text(e.name));
        EXPECT_EQ(c.name, e.name);
        EXPECT_EQ(c.current_index, 0);
        auto handles = chain_handles(c);
        // Stops here on a wrong count, because handles[0] is read next and an empty chain has
        // none.
        ASSERT_EQ(handles.size(), static_cast<size_t>(e.count));
        // Index and handle describe the same choice and have to agree: a fresh chain starts at
        // index 0 and therefore at its first texture.
        EXPECT_EQ(c.current_handle, handles[0]);
        for (size_t i = 0; i < handles.size(); ++i) {
            Handle h = handles[i];
            EXPECT_EQ(tex_param(h, GL_TEXTURE_TARGET), static_cast<GLint>(e.target));
            EXPECT_EQ(level_param(h, GL_TEXTURE_INTERNAL_FORMAT), static_cast<GLint>(e.internal));
            EXPECT_EQ(level_param(h, GL_TEXTURE_WIDTH), e.w);
            // The driver reports 1 for a dimension the target lacks, where the table has 0. The
            // counter texture, written 1, 0, 0, is thus compared as 1 by 1 by 1.
            EXPECT_EQ(level_param(h, GL_TEXTURE_HEIGHT), std::max(e.h, 1));
            EXPECT_EQ(level_param(h, GL_TEXTURE_DEPTH), std::max(e.d, 1));
            EXPECT_EQ(tex_param(h, GL_TEXTURE_MIN_FILTER), static_cast<GLint>(e.filter));
            EXPECT_EQ(tex_param(h, GL_TEXTURE_MAG_FILTER), static_cast<GLint>(e.filter));
            EXPECT_EQ(tex_param(h, GL_TEXTURE_WRAP_S), static_cast<GLint>(e.wrap));
            // Wrap modes are checked only along axes that are sampled with coordinates. The second
            // dimension of a 1D array selects a layer, so T1A stops at WRAP_S just as T1 does.
            if (e.target == T3 || e.target == T2) {
                EXPECT_EQ(tex_param(h, GL_TEXTURE_WRAP_T), static_cast<GLint>(e.wrap));
            }
            if (e.target == T3) {
                EXPECT_EQ(tex_param(h, GL_TEXTURE_WRAP_R), static_cast<GLint>(e.wrap));
            }
            char label[128] = {};
            GLsizei length = 0;
            glGetObjectLabel(GL_TEXTURE, static_cast<GLuint>(h), sizeof label, &length, label);
            // The length excludes the terminating zero, so the string is exactly the label. The
            // trailing number is the position in the chain: the only texture of Debug is labelled
            // PYS Texture: "Debug" 0.
            EXPECT_EQ(std::string(label, static_cast<size_t>(length)),
                      "PYS Texture: \"" + std::string(texture_name_text(e.name)) + "\" " + std::to_string(i));
        }
    }
    // data_size is in bytes. Shadow has 8 * 8 * 8 texels of 8 bytes (RGBA16F), which makes 4096;
    // the curve array has 256 * 64 texels of 4 bytes, which makes 65536; Velocity counts two
    // textures of 4096 each.
    EXPECT_EQ(ctx->textures[static_cast<size_t>(N::Shadow)].data_size, 4096);
    EXPECT_EQ(ctx->textures[static_cast<size_t>(N::Limited_Triangles_Counter)].data_size, 4);
    EXPECT_EQ(ctx->textures[static_cast<size_t>(N::Curve_Array_Texture)].data_size, 65536);
    EXPECT_EQ(ctx->textures[static_cast<size_t>(N::Velocity)].data_size, 8192) << "both textures of the chain";

    // Samplers.
    EXPECT_EQ(ctx->sampler_handles[0], 0u);
    // Sampler modes come in pairs, nearest first and linear second, for each wrap mode. Mode 4
    // reads wraps[3], mirrored repeat, and being even it is linear; mode 5 reads wraps[4], clamp
    // to edge, and is nearest. A mode added to the enumeration needs an entry here, as the loop
    // runs to sampler_mode_count.
    const GLenum wraps[] = {GL_REPEAT, GL_REPEAT, GL_MIRRORED_REPEAT, GL_MIRRORED_REPEAT,
                            GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_CLAMP_TO_BORDER};
    for (size_t m = 1; m < sampler_mode_count; ++m) {
        auto s = static_cast<GLuint>(ctx->sampler_handles[m]);
        ASSERT_TRUE(glIsSampler(s)) << m;
        GLint wrap = 0, min = 0, mag = 0;
        glGetSamplerParameteriv(s, GL_TEXTURE_WRAP_R, &wrap);
        glGetSamplerParameteriv(s, GL_TEXTURE_MIN_FILTER, &min);
        glGetSamplerParameteriv(s, GL_TEXTURE_MAG_FILTER, &mag);
        EXPECT_EQ(wrap, static_cast<GLint>(wraps[m - 1])) << m;
        EXPECT_EQ(min, m % 2 == 0 ? GL_LINEAR : GL_NEAREST) << m;
        EXPECT_EQ(mag, min);
    }

    // Framebuffers: the five-target one owns the depth renderbuffer.
    auto draw_buffers = [](GLuint fb) {
        glBindFramebuffer(GL_FRAMEBUFFER, fb);
        std::vector<GLint> v;
        for (int i = 0; i < 5; ++i) {
            GLint b = 0;
            glGetIntegerv(GL_DRAW_BUFFER0 + i, &b);
            v.push_back(b);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return v;
    };
    EXPECT_EQ(draw_buffers(ctx->framebuffer), (std::vector<GLint>{GL_COLOR_ATTACHMENT0, GL_NONE, GL_NONE, GL_NONE, GL_NONE}));
    EXPECT_EQ(draw_buffers(ctx->framebuffer5),
              (std::vector<GLint>{GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3,
                                  GL_COLOR_ATTACHMENT4}));
    // The pointer is dereferenced next, so a null one has to end the test here.
    ASSERT_NE(ctx->voxelization_multiview_framebuffer, nullptr);
    // A name that was only generated and never bound or created as an object would not count as a
    // framebuffer here.
    EXPECT_TRUE(glIsFramebuffer(ctx->voxelization_multiview_framebuffer->handle));
    GLint depth = 0;
    // Asks which object is attached instead of whether one is, so a second renderbuffer made by
    // mistake would be noticed.
    glGetNamedFramebufferAttachmentParameteriv(ctx->framebuffer5, GL_DEPTH_ATTACHMENT,
                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &depth);
    EXPECT_EQ(static_cast<uint32_t>(depth), ctx->depthbuffer);
    GLint width = 0;
    glGetNamedRenderbufferParameteriv(ctx->depthbuffer, GL_RENDERBUFFER_WIDTH, &width);
    // The same width as the 4 by 4 render targets in the table.
    EXPECT_EQ(width, 4);

    // Simulation buffers and start values.
    const auto& sim = ctx->sim_ctx;
    EXPECT_EQ(sim.vorticles_pool_size, 512);
    EXPECT_EQ(sim.num_voxels, (i64x3{128, 128, 128}));
    EXPECT_TRUE(sim.raymarch_accelerator && sim.raymarch_accelerator_mip && !sim.raymarch_accelerator_fullres);
    EXPECT_EQ(sim.sdf_stack_depth, 20);
    // The recorded size keeps its full 128 MiB although max_buffer_bytes holds the buffer itself
    // to 1 MiB, as the check of ssbo_model below shows. Code that takes the field for the real
    // allocation would go wrong under a cap.
    EXPECT_EQ(sim.ssbo_model_size, 134217728);
    EXPECT_EQ(buffer_size(sim.ssbo_forces), 4608);
    // 512 pool slots at 48 bytes each.
    EXPECT_EQ(buffer_size(sim.ssbo_vorticles), 24576);
    EXPECT_EQ(buffer_size(sim.ssbo_particles_feedback), 49152);
    EXPECT_EQ(buffer_size(sim.ssbo_debug), 1 << 20);
    EXPECT_EQ(buffer_size(sim.ssbo_model), 1 << 20) << "capped for the test";
    // Zero means that the buffer object exists and is still empty; a missing one would read as -1.
    EXPECT_EQ(buffer_size(sim.ssbo_voxelization_vertices), 0);
    EXPECT_EQ(buffer_size(sim.ssbo_soit_volume), 64);
    EXPECT_EQ(buffer_size(sim.ssbo_vector_grid), 16);
    EXPECT_EQ(sim.ssbo_vector_grid_size, 4);
    // Only a lower bound, because a vector may reserve more than it is asked for.
    EXPECT_GE(sim.model_arena.regions.capacity(), 16u);

    // Particle buffers and bookkeeping (the large ones capped for the test).
    const auto& p = ctx->gpu_particles_ctx;
    EXPECT_EQ(p.pool_size, 131072);
    EXPECT_EQ(p.emitter_cnt, 8);
    EXPECT_EQ(p.compact_actual_block_size, 65536);
    // 8 emitters at 176 bytes each. The size is repeated below as the length of the read-back, so
    // the two change together.
    EXPECT_EQ(buffer_size(p.ssbo_emitter), 1408);
    EXPECT_EQ(buffer_size(p.ssbo_counters_emission), 32);
    // 131072 particles at 4 bytes make 524288, and 1024 bytes come on top.
    EXPECT_EQ(buffer_size(p.ssbo_indices), 525312);
    EXPECT_EQ(buffer_size(p.ssbo_emission_pool), 1 << 20);
    EXPECT_EQ(buffer_size(p.atomic_counter_compact), 4);
    // The counters are read through this pointer on the next line, without a buffer query.
    ASSERT_NE(p.ssbo_counter_ptr, nullptr);
    // The bitwise or of the three is zero only if each of them is.
    EXPECT_EQ(p.ssbo_counter_ptr[0] | p.ssbo_counter_ptr[1] | p.ssbo_counter_ptr[2], 0u);
    // Filled with ones so that a read-back that fails and writes nothing cannot look like a
    // cleared buffer.
    std::vector<uint32_t> words(1408 / 4, 1);
    glGetNamedBufferSubData(p.ssbo_emitter, 0, 1408, words.data());
    EXPECT_EQ(words, std::vector<uint32_t>(1408 / 4, 0));
    // The driver keeps an error until it is asked for, so this one check also covers the queries
    // made above.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The application's start-up builds only what it runs (the two pool resets);
// every other program is built when a pass first uses it, quietly: no log
// line, no event pump, no splash update in the middle of a frame.
TEST_F(Start_Up, BuildsProgramsWhenFirstUsed) {
    auto ctx = std::make_unique<Context>();
    Splash_Context splash;
    watched_splash = &splash;
    Context_Options options;
    // compile_all_programs stays at its default here, which is what makes start-up leave most
    // programs unbuilt.
    options.max_buffer_bytes = 1 << 16;
    options.pump_events = watch_progress;
    init_context(*ctx, &splash, options);
    // Progress still ends at 1.0 although only the two resets were compiled.
    EXPECT_EQ(splash.progress.load(), 1.0);
    std::vector<Program_Type> built;
    for (size_t i = 0; i < program_type_count; ++i)
        if (program_handle(ctx->programs[i]) != 0) built.push_back(static_cast<Program_Type>(i));
    std::vector<Program_Type> resets{Program_Type::Particles_Init, Program_Type::Vorticles_Init};
    // The loop above collects the built programs in the order of the enumeration. Sorting brings
    // the expected list into that order too, whatever values the two names have.
    std::sort(resets.begin(), resets.end());
    EXPECT_EQ(built, resets);

    // Clearing the flag and noting the pump count after start-up makes later activity visible: a
    // build that touched the splash or pumped events would change one of them.
    splash.present.store(false);
    int pumps_before = pump_count;
    // Created after init_context, so it holds only what the first use of a program logs.
    pyr_test::Log_Capture log;
    // Makes a program current that start-up already built, so the checks on the current program
    // below can only pass if the dispatch really switched to Copy.
    use_program(*ctx, Program_Type::Particles_Init);
    texture_bind_texture(*ctx, N::Velocity, 0, 0);
    texture_bind_image(*ctx, N::Velocity, 0, 1);
    // Copy has no handle at this point. The dispatch has to build it, make it current and record
    // it in current_bound_program before it can run.
    execute_compute(*ctx, Program_Type::Copy, 8, 8, 8, true);
    EXPECT_NE(program_handle(ctx->programs[static_cast<size_t>(Program_Type::Copy)]), 0u);
    EXPECT_EQ(ctx->current_bound_program, program_handle(ctx->programs[static_cast<size_t>(Program_Type::Copy)]));
    GLint current = 0;
    // Asks the driver as well, because the recorded program is only useful while it matches the
    // one really in use.
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<Handle>(current), ctx->current_bound_program);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    EXPECT_EQ(pump_count, pumps_before);
    EXPECT_FALSE(splash.present.load());
    // The splash ends with this test, and the pointer would otherwise outlive it.
    watched_splash = nullptr;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Start_Up, UninitializedTexturesAreListed) {
    auto ctx = std::make_unique<Context>();
    ctx->textures[static_cast<size_t>(N::External)].current_handle = ~Handle{0};
    // A handle of 1 counts as made although no texture is created here. Slot 0 and the last slot
    // are left out of the loop, and neither may turn up in the report.
    for (size_t i = 1; i < texture_name_count - 1; ++i) ctx->textures[i].current_handle = 1;
    ctx->textures[static_cast<size_t>(N::Mip1)].current_handle = 0;
    ctx->textures[static_cast<size_t>(N::Debug)].current_handle = 0;
    testing::internal::CaptureStdout();
    auto missing = check_and_fix_textures(*ctx);
    std::string out = testing::internal::GetCapturedStdout();
    // Mip1 was cleared before Debug, yet Debug is expected first: the result does not follow the
    // order in which the handles were lost.
    EXPECT_EQ(missing, (std::vector<N>{N::Debug, N::Mip1}));
    EXPECT_EQ(out, "There are uninitialized textures:\n    Debug\n    Mip1\n\nMake sure they are all properly initialized.\n");
}

// A source that does not compile: the log names it with the driver's log,
// the whole preprocessed source is printed with line numbers, nothing of
// the program is kept, and start-up stops.
class Broken_Source : public pyr_test::Simulator_Test {};

// Valid except for the assignment to undeclared_name, so the failure comes from the compiler and
// not from a missing version or entry point. The text ends in a newline, which gives the listing
// its empty fourth line.
constexpr std::string_view broken = "#version 440 core\nlayout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;\nvoid main() { undeclared_name = 1; }\n";

TEST_F(Broken_Source, ReportsTheSourceExcerpt) {
    use_sources({{"shaders/Utils/cs_copy.glsl", broken}});
    pyr_test::Log_Capture log;
    testing::internal::CaptureStdout();
    // Init is compiled in the same batch to show what the failure of Copy does to another program.
    const Program_Type only[] = {Program_Type::Copy, Program_Type::Init};
    EXPECT_FALSE(compile_programs(*ctx, false, only));
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(log.lines.empty());
    // Only the beginning is compared, since the rest of the message is the driver's own wording.
    // The check for an empty log comes first because back() needs an element.
    EXPECT_TRUE(log.lines.back().starts_with("Shader \"shaders/Utils/cs_copy.glsl\" failed to compile:\n")) << log.lines.back();
    EXPECT_EQ(out, "   1  | #version 440 core\n"
                   "   2  | layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;\n"
                   "   3  | void main() { undeclared_name = 1; }\n"
                   "   4  | \n");
    EXPECT_EQ(program_handle(ctx->programs[static_cast<size_t>(Program_Type::Copy)]), 0u);
    EXPECT_EQ(program_handle(ctx->programs[static_cast<size_t>(Program_Type::Init)]), 0u)
        << "the failure discards every program still in flight";
}

TEST_F(Broken_Source, StopsStartUp) {
    // In this style the child process runs the test binary again up to the statement that should
    // die, instead of continuing from a fork of a process that may already have driver threads.
    // The fixture and the lines before the statement therefore run in the child too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    use_sources({{"shaders/Utils/cs_copy.glsl", broken}});
    // The statement dies in the child process, so nothing it does reaches this one. That is why
    // ctx can be used for the next two cases as if no build had been tried.
    EXPECT_DEATH(
        {
            auto fresh = std::make_unique<Context>();
            Context_Options options;
            options.compile_all_programs = true;
            options.max_buffer_bytes = 1 << 16;
            options.sources = sources;
            init_context(*fresh, nullptr, options);
        },
        "Shader compilation error");
    // Compile on first use stops the same way.
    EXPECT_DEATH(execute_compute(*ctx, Program_Type::Copy, 8, 8, 8, true), "Shader compilation error");
    // A missing source as well.
    const Shader_Source_File none[] = {{"shaders/other.glsl", "x"}};
    // Replaces the sources with a list that holds nothing Init could be built from. This is done
    // after the Copy case, which needs the broken source to be found.
    ctx->options.sources = none;
    EXPECT_DEATH(execute_compute(*ctx, Program_Type::Init, 8, 8, 8, true), "Shader compilation error");
}

TEST_F(Broken_Source, OutOfMemoryIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 2 to the power of 46 bytes are 64 TiB, more than the driver can be expected to provide. The
    // shift is done on an int64_t because it would overflow an int. The third argument names the
    // buffer in the message.
    EXPECT_DEATH(make_storage_buffer(*ctx, int64_t{1} << 46, "a huge buffer"),
                 "Out of GPU memory while creating a huge buffer");
}

// The check that ends a run on a driver lacking what the simulator cannot do
// without, on described drivers: each shortfall is named, and nothing else;
// the message names the driver and the versions it offers.
TEST(DriverCapabilities, NamesEachRequirementTheDriverFallsShortOf) {
    // Holds more than is required: a case below lacks two of these extensions and still reports
    // nothing missing.
    const std::vector<std::string> full = {"GL_ARB_gpu_shader5", "GL_ARB_shader_viewport_layer_array",
                                           "GL_ARB_shader_atomic_counter_ops"};
    const std::vector<std::string> without_viewport = {"GL_ARB_gpu_shader5", "GL_ARB_shader_atomic_counter_ops"};
    struct Case {
        const char* driver;
        // Versions are whole numbers: 45 is OpenGL 4.5 and 450 is GLSL 4.50. Zero means that the
        // driver's version is not known; it counts as too old, and the message then leaves out the
        // part about what the driver offers.
        Driver_Capabilities caps;
        std::vector<std::string> missing;
        std::string named;  // how the message names the driver
    };
    const Case cases[] = {
        {"OpenGL 4.5, GLSL 4.50", {45, 450, full}, {}, ""},
        {"OpenGL 4.6, GLSL 4.60", {46, 460, full}, {}, ""},
        {"without atomic counter operations or subgroups", {45, 450, {"GL_ARB_shader_viewport_layer_array"}}, {}, ""},
        {"without the vertex stage's viewport", {45, 450, without_viewport}, {"GL_ARB_shader_viewport_layer_array"},
         "(Test Renderer 1.0, which offers OpenGL 4.5 and GLSL 4.50)"},
        {"GLSL 4.40", {45, 440, full}, {"GLSL 4.50"}, "(Test Renderer 1.0, which offers OpenGL 4.5 and GLSL 4.40)"},
        {"OpenGL 4.3, GLSL 4.30, no extensions", {43, 430, {}},
         {"OpenGL 4.5", "GLSL 4.50", "GL_ARB_shader_viewport_layer_array"},
         "(Test Renderer 1.0, which offers OpenGL 4.3 and GLSL 4.30)"},
        {"versions it does not name", {0, 0, full}, {"OpenGL 4.5", "GLSL 4.50"}, "(Test Renderer 1.0)"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> missing = missing_driver_capabilities(c.caps);
        // Compares the order too: OpenGL first, then GLSL, then the extension, as in the case that
        // lacks all three.
        EXPECT_EQ(missing, c.missing) << c.driver;
        // A driver that lacks nothing has no message to check, which is why those cases leave the
        // last field empty.
        if (missing.empty()) continue;
        const std::string message = missing_driver_capabilities_message(missing, "Test Renderer 1.0", c.caps);
        EXPECT_TRUE(message.starts_with("The graphics driver " + c.named + " lacks what Pyrelith needs to run: "))
            << message;
        for (const std::string& m : c.missing) EXPECT_NE(message.find(m), std::string::npos) << message;
    }
}

// The driver the tests run on (llvmpipe: OpenGL 4.5, GLSL 4.50) is read as
// it reports itself and offers all of it.
TEST_F(Gpu_Driver, OffersEverythingTheSimulatorCannotDoWithout) {
    const Driver_Capabilities caps = query_driver_capabilities();
    EXPECT_GE(caps.gl_version, 45);
    EXPECT_GE(caps.glsl_version, 450);
    const std::string reported = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    // Turns the number back into text, 450 into "4.50", and compares only the start, since a
    // driver may add its own text after the version.
    EXPECT_TRUE(reported.starts_with(std::to_string(caps.glsl_version / 100) + "." +
                                     std::to_string(caps.glsl_version % 100)))
        << reported;
    // Checked separately because a list that could not be read would otherwise be blamed on the
    // driver as a missing extension by the next line.
    EXPECT_FALSE(caps.extensions.empty());
    EXPECT_EQ(missing_driver_capabilities(caps), std::vector<std::string>{});
}

}  // namespace context_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
