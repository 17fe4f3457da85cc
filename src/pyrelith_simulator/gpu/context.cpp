/*
 * Sets up the simulator's OpenGL state in a Context and offers helpers to allocate, fill and check
 * it. Before a Context exists, the driver capability functions read what the driver offers and
 * word the messages for one that falls short. init_context then runs in a fixed order: device
 * limits, storage buffers, shader programs, samplers, texture chains and framebuffers, and last
 * the compute passes that fill the vorticle and particle buffers. Buffers made by
 * make_storage_buffer start zeroed, and running out of GPU memory goes to qse::fatal through
 * check_gl_allocation. During a run, yield_to_host carries the host's wish to stop into
 * ctx.stopping, which the phases test.
 */
#include "pyrelith_simulator/gpu/context.hpp"

#include "qse/fatal.hpp"
#include "qts/log.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>

namespace pyrelith_simulator {

namespace {

// The callback init_context installs as ctx.yield, so yield_to_host keeps answering "go on" until
// a host puts its own callback there.
bool go_on() { return true; }

using N = Texture_Name;
using F = Internal_Texture_Format;
using A = Texture_Addressing_Mode;

// How init_context creates each chain: placeholder sizes that the passes and
// the frame driver change to the grid or render size later.
struct Chain_Spec {
    Texture_Name name;
    // Handed to make_texture_chain as the Swap_Chain_Size, so Velocity with 2 is a double-buffered
    // chain and Shadow with 1 has a single texture.
    uint8_t count;
    Internal_Texture_Format internal;
    // Unused dimensions are 0: img leaves the depth at 0, and Limited_Triangles_Counter has only a
    // width of 1.
    int32_t width, height, depth;
    bool linear;
    Texture_Addressing_Mode addressing;
    // True only for the gradient and curve arrays, whose 256 x 64 would otherwise read as a plain
    // 2D image with depth 0.
    bool array;
};

// Each volume starts as 8 x 8 x 8, so vol(N::Velocity, 2, F::RGBA16F, L, A::Clamp) becomes
// {Velocity, 2, RGBA16F, 8, 8, 8, true, Clamp, false}. Rows that need another shape are written
// out in braces.
constexpr Chain_Spec vol(N n, uint8_t count, F f, bool linear, A a) { return {n, count, f, 8, 8, 8, linear, a, false}; }
constexpr Chain_Spec img(N n, uint8_t count, F f, int32_t w, int32_t h, bool linear, A a) {
    return {n, count, f, w, h, 0, linear, a, false};
}

// Readable values for the linear flag in the rows below: L asks for linear filtering, Nearest for
// none. The integer formats such as R32UI and R8UI take Nearest, because OpenGL can't filter
// integer textures linearly.
constexpr bool L = true, Nearest = false;

// One row for each Texture_Name from 1 to 89, in the order of the enum. A new name needs its row
// at the matching place, or one of the assertions below stops the build.
constexpr Chain_Spec chain_specs[] = {
    vol(N::Shadow, 1, F::RGBA16F, L, A::Clamp),
    vol(N::Debug, 1, F::RGBA16F, L, A::Border),
    vol(N::Workgroup_Mask_8, 1, F::R32UI, Nearest, A::Clamp),
    vol(N::Workgroup_Mask_16, 1, F::R32UI, Nearest, A::Clamp),
    vol(N::Collision0, 1, F::R8UI, Nearest, A::Clamp),
    vol(N::Collision1, 1, F::R8UI, Nearest, A::Clamp),
    vol(N::Collision2, 1, F::R8UI, Nearest, A::Clamp),
    vol(N::Collision3, 1, F::R8UI, Nearest, A::Clamp),
    vol(N::Collision4, 1, F::R8UI, Nearest, A::Clamp),
    vol(N::Velocity, 2, F::RGBA16F, L, A::Clamp),
    vol(N::Velocity_Coarse, 2, F::RGBA16F, L, A::Border),
    vol(N::Advection, 2, F::RGBA16F, L, A::Border),
    vol(N::Divergence, 1, F::R16F, L, A::Border),
    vol(N::Pressure_Accumulate, 1, F::R16F, L, A::Border),
    vol(N::Pressure, 2, F::R16F, L, A::Border),
    vol(N::B1, 1, F::R16F, L, A::Border),
    vol(N::X1, 2, F::R16F, L, A::Border),
    vol(N::B2, 1, F::R16F, L, A::Border),
    vol(N::X2, 2, F::R16F, L, A::Border),
    vol(N::B3, 1, F::R16F, L, A::Border),
    vol(N::X3, 2, F::R16F, L, A::Border),
    vol(N::B4, 1, F::R16F, L, A::Border),
    vol(N::X4, 2, F::R16F, L, A::Border),
    vol(N::Animation_SDF_Velocity0, 1, F::RGBA16F, L, A::Clamp),
    vol(N::Animation_SDF_Velocity1, 1, F::RGBA16F, L, A::Clamp),
    vol(N::Animation_SDF_Velocity2, 1, F::RGBA16F, L, A::Clamp),
    vol(N::Animation_SDF_Velocity3, 1, F::RGBA16F, L, A::Clamp),
    vol(N::Animation_Mask, 1, F::RGBA8, L, A::Border),
    vol(N::Animation_Mask0, 1, F::RGBA8, L, A::Border),
    vol(N::Animation_Mask1, 1, F::RGBA8, L, A::Border),
    vol(N::Animation_Mask2, 1, F::RGBA8, L, A::Border),
    vol(N::Animation_Mask3, 1, F::RGBA8, L, A::Border),
    vol(N::Advection_Upscaled, 2, F::RGBA16F, L, A::Border),
    vol(N::SDF_Activity, 2, F::R8, L, A::Border),
    vol(N::Velocity_Sync, 2, F::RGBA16F, L, A::Clamp),
    vol(N::Advection_Sync, 2, F::RGBA16F, L, A::Border),
    vol(N::Velocity_Blend, 1, F::RGBA16F, L, A::Clamp),
    vol(N::Advection_Blend, 1, F::RGBA16F, L, A::Border),
    vol(N::Velocity_Cache, 1, F::RGBA16F, L, A::Clamp),
    vol(N::Advection_Cache, 1, F::RGBA16F, L, A::Border),
    vol(N::Mip0, 2, F::RGBA16F, L, A::Border),
    vol(N::Mip1, 2, F::RGBA16F, L, A::Border),
    vol(N::Mip2, 2, F::RGBA16F, L, A::Border),
    vol(N::Mip3, 2, F::RGBA16F, L, A::Border),
    vol(N::Mip2_Shadow, 1, F::RGBA16F, L, A::Clamp),
    vol(N::Mip0_Adv, 2, F::R8, L, A::Border),
    vol(N::Mip_Adv_Upscale, 2, F::R8, L, A::Border),
    vol(N::Mip0_Ext, 1, F::R16F, L, A::Border),
    img(N::Render_Flipbook, 3, F::RGBA16F, 4, 4, L, A::Clamp),
    img(N::Render_Flipbook_Lightdir, 7, F::RGBA16F, 4, 4, L, A::Clamp),
    img(N::Render, 2, F::RGBA32F, 4, 4, Nearest, A::Clamp),
    img(N::Render_Final, 2, F::RGBA32F, 4, 4, L, A::Clamp),
    img(N::Render_Accelerator, 2, F::RG32F, 4, 4, Nearest, A::Clamp),
    img(N::Render_Final_Capture, 1, F::RGBA8, 4, 4, Nearest, A::Clamp),
    img(N::Render_Sky_Palette, 1, F::RGBA32F, 16, 16, Nearest, A::Clamp),
    img(N::Render_Extra, 3, F::RGBA32F, 4, 4, L, A::Clamp),
    img(N::Render_Bloom0, 2, F::RGBA32F, 4, 4, L, A::Clamp),
    img(N::Render_Bloom1, 2, F::RGBA32F, 4, 4, L, A::Clamp),
    img(N::Render_Bloom2, 2, F::RGBA32F, 4, 4, L, A::Clamp),
    img(N::Render_Bloom3, 2, F::RGBA32F, 4, 4, L, A::Clamp),
    img(N::Render_Bloom4, 2, F::RGBA32F, 4, 4, L, A::Clamp),
    img(N::Render_Bloom5, 2, F::RGBA32F, 4, 4, L, A::Clamp),
    img(N::Render_Opaque, 1, F::RGBA32F, 4, 4, Nearest, A::Clamp),
    img(N::Render_Particles, 2, F::RGBA32F, 4, 4, Nearest, A::Clamp),
    img(N::Render_Particles_Occl, 4, F::RGBA16F, 4, 4, Nearest, A::Clamp),
    {N::Vector_Field, 1, F::RGBA32F, 1, 1, 1, L, A::Border, false},
    img(N::Particle_System, 1, F::RGBA32F, 4, 4, L, A::Border),
    img(N::Gradient_Texture, 1, F::RGBA32F, 256, 1, L, A::Clamp),
    {N::Gradient_Array_Texture, 1, F::RGBA32F, 256, 64, 0, L, A::Clamp, true},
    {N::Curve_Array_Texture, 1, F::R32F, 256, 64, 0, L, A::Clamp, true},
    vol(N::Extra_Divergence, 1, F::R16F, L, A::Clamp),
    img(N::Mask_Texture, 1, F::RGBA8, 32, 32, L, A::Clamp),
    img(N::Backplate_Texture, 1, F::RGBA8, 32, 32, L, A::Clamp),
    img(N::K0_Texture, 3, F::RGBA32F, 32, 32, L, A::Clamp),
    {N::Limited_Triangles_Counter, 1, F::R32UI, 1, 0, 0, Nearest, A::Clamp, false},
    img(N::Voxelization_Multi_Viewport, 1, F::RGBA16F, 1024, 1024, L, A::Clamp),
    vol(N::Voxelization_Mask_R, 1, F::R32UI, Nearest, A::Border),
    vol(N::Voxelization_Mask_G, 1, F::R32UI, Nearest, A::Border),
    vol(N::Voxelization_Mask_B, 1, F::R32UI, Nearest, A::Border),
    vol(N::Voxelization_Mask_A, 1, F::R32UI, Nearest, A::Border),
    vol(N::Voxelization_Dist_Tri, 1, F::R32UI, Nearest, A::Border),
    vol(N::Auxiliary_8x8x8_Mask, 2, F::R8, L, A::Border),
    vol(N::Voxelization_16x16x16_Clear_Mask, 1, F::R8UI, Nearest, A::Border),
    vol(N::Voxelization_8x8x8_Masked_Neighboring_Masks, 1, F::R32UI, Nearest, A::Border),
    vol(N::Voxelization_16x16x16_Masked_Neighboring_Masks, 1, F::R32UI, Nearest, A::Border),
    vol(N::JFA, 2, F::R32UI, Nearest, A::Border),
    vol(N::JFA_8x8x8_Combined_Collision_Mask, 1, F::R8, L, A::Border),
    vol(N::JFA_16x16x16_Clear_Mask_Previous, 4, F::R8UI, Nearest, A::Border),
    // The viewport's background kept between frames: the sky at offset 0, sky
    // and ground at offset 1.
    img(N::Render_Background, 2, F::RGBA32F, 4, 4, Nearest, A::Clamp),
};
static_assert(std::size(chain_specs) == 89);
// Row i must hold the name with value i + 1: row 0 is Shadow with value 1, row 1 is Debug with
// value 2. Together with the count above, this proves that no name is doubled or left out, so
// init_context leaves no gap in that range.
static_assert([] {
    for (size_t i = 0; i < std::size(chain_specs); ++i)
        if (static_cast<size_t>(chain_specs[i].name) != i + 1) return false;
    return true;
}());

// Wrap applies to all three axes and filter to both minification and magnification, so no sampler
// made from these rows reads mipmaps.
struct Sampler_Spec {
    GLint wrap;
    GLint filter;
};
// Indexed by the sampler mode's number. Row 0 is a filler that init_context never reads: handle 0
// binds no sampler object, which leaves the texture's own parameters in force. From row 1 on, odd
// rows are nearest and even rows linear.
constexpr Sampler_Spec sampler_specs[sampler_mode_count] = {
    {0, 0},
    {GL_REPEAT, GL_NEAREST},          {GL_REPEAT, GL_LINEAR},
    {GL_MIRRORED_REPEAT, GL_NEAREST}, {GL_MIRRORED_REPEAT, GL_LINEAR},
    {GL_CLAMP_TO_EDGE, GL_NEAREST},   {GL_CLAMP_TO_EDGE, GL_LINEAR},
    {GL_CLAMP_TO_BORDER, GL_NEAREST}, {GL_CLAMP_TO_BORDER, GL_LINEAR},
};

void set_splash(Context& ctx, double progress) {
    // The host's events are pumped even when there is no splash, so the window keeps answering
    // during a long start.
    if (ctx.options.pump_events) ctx.options.pump_events();
    if (!ctx.splash_ctx) return;
    // The progress is stored before present is raised, so whoever sees the flag also finds the
    // value that belongs to it.
    ctx.splash_ctx->progress.exchange(progress);
    ctx.splash_ctx->present.exchange(true);
}

// Walks the indexed extension list, which needs a context of OpenGL 3.0 or later; a core profile
// no longer offers the single string. The whole name must be equal, so a longer name that merely
// begins the same way doesn't match.
bool has_gl_extension(std::string_view name) {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (e && std::string_view(e) == name) return true;
    }
    return false;
}

// Counts and texture sides replace the defaults of Device_Limits only when the driver reports a
// positive value, so a failed query keeps the default. The two memory sizes are stored as read,
// and a 0 there means unknown to gpu_particles_emission_pool_entries.
Device_Limits query_limits() {
    Device_Limits l;
    for (GLuint a = 0; a < 3; ++a) {
        GLint v = 0;
        glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, a, &v);
        if (v > 0) l.max_work_group_count[a] = static_cast<uint32_t>(v);
    }
    GLint64 shared = 0, block = 0;
    glGetInteger64v(GL_MAX_COMPUTE_SHARED_MEMORY_SIZE, &shared);
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &block);
    l.max_shared_memory_bytes = shared;
    l.max_storage_block_bytes = block;
    GLint side = 0, side_3d = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &side_3d);
    if (side > 0) l.max_texture_size = side;
    if (side_3d > 0) l.max_3d_texture_size = side_3d;
    // These queries exist only with the extension; without it they would raise an OpenGL error
    // that a later check_gl_allocation would report under another name.
    if (has_gl_extension("GL_KHR_shader_subgroup")) {
        GLint lanes = 0, stages = 0, features = 0;
        glGetIntegerv(GL_SUBGROUP_SIZE_KHR, &lanes);
        glGetIntegerv(GL_SUBGROUP_SUPPORTED_STAGES_KHR, &stages);
        glGetIntegerv(GL_SUBGROUP_SUPPORTED_FEATURES_KHR, &features);
        l.subgroup_size = lanes;
        // Both conditions are needed: a driver may offer subgroups in other stages only, or in
        // compute shaders without the arithmetic operations.
        l.subgroup_arithmetic = (stages & GL_COMPUTE_SHADER_BIT) != 0 &&
                                (features & GL_SUBGROUP_FEATURE_ARITHMETIC_BIT_KHR) != 0;
    }
    return l;
}

// Turns on the driver's parallel compilation when it is offered, with as
// many compiler threads as it supports.
bool enable_parallel_compile() {
    if (!has_gl_extension("GL_ARB_parallel_shader_compile")) return false;
    glMaxShaderCompilerThreadsARB(0xFFFFFFFFu);
    return true;
}

// Needs ctx.limits filled, because the emission pool is sized from it. The programs need not be
// ready yet: the particle records themselves are set up later by clear_particle_pool.
void init_gpu_particles(Context& ctx) {
    GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    p.pool_size = 131072;
    p.sort_slices = 256;
    p.spawn_pool_size = 20971520;
    p.spawn_pool_count = 20971520;
    p.ssbo = make_storage_buffer(ctx, 20971520, "ssbo");
    // 20971520 bytes hold 262144 records of 80 bytes, and 262144 ids of 8 bytes take 2097152
    // bytes, a tenth of the pool. Both buffers must change size together to keep one id per
    // record.
    p.ssbo_ids = make_storage_buffer(ctx, 20971520 / 10, "ssbo_ids");  // 8 bytes per 80-byte record
    p.ssbo_tmp = make_storage_buffer(ctx, 4, "ssbo_tmp");
    p.ssbo_limited = make_storage_buffer(ctx, p.pool_size * 8, "ssbo_limited");
    p.ssbo_display = make_storage_buffer(ctx, p.pool_size * 48, "ssbo_display");
    p.ssbo_indices = make_storage_buffer(ctx, p.pool_size * 4 + 1024, "ssbo_indices");
    p.ssbo_indices2 = make_storage_buffer(ctx, 1024, "ssbo_indices2");
    p.ssbo_indirect = make_storage_buffer(ctx, 16, "ssbo_indirect");
    // The emission pool is larger than some devices allow one storage block
    // to be: it holds as many 16-byte entries as the device's limit allows.
    p.spawn_pool_size = p.spawn_pool_count = gpu_particles_emission_pool_entries(ctx.limits.max_storage_block_bytes);
    // Sized from the entry count set just above. With a device limit of 134217728 bytes that is
    // 8388608 entries and a buffer of exactly that limit; with no known limit it is 20971520
    // entries, or 335544320 bytes.
    p.ssbo_emission_pool = make_storage_buffer(ctx, p.spawn_pool_size * 16, "ssbo_emission_pool");
    p.ssbo_accumulation = 0;
    p.emitter_cnt = 8;
    // Room for 8 emitters of 176 bytes, 1408 bytes in all. The emission counters below use the
    // same emitter_cnt at 4 bytes each, so the two buffers have to grow together.
    p.ssbo_emitter = make_storage_buffer(ctx, p.emitter_cnt * 176, "ssbo_emitter");
    p.ssbo_counters_emission = make_storage_buffer(ctx, p.emitter_cnt * 4, "ssbo_counters_emission");
    p.soit_cooldown = 0;
    std::fill(p.burst_status.begin(), p.burst_status.end(), false);
    p.ssbo_compact = make_storage_buffer(ctx, p.pool_size * 4, "ssbo_compact");

    // The compaction writes three counters the CPU reads every step through
    // a persistent coherent mapping: no read-back call and no fence.
    const GLbitfield flags = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    glGenBuffers(1, &p.ssbo_counter);
    if (p.ssbo_counter == 0) qse::fatal("The driver gave no buffer name for ssbo_counter");
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, p.ssbo_counter);
    // A persistent mapping is only allowed on immutable storage created with the same access
    // flags, which is why this buffer doesn't go through make_storage_buffer. Its 12 bytes are the
    // three 32-bit counters, and it can't be resized with glBufferData later.
    glBufferStorage(GL_SHADER_STORAGE_BUFFER, 12, nullptr, flags);
    const uint32_t zero = 0;
    glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    p.ssbo_counter_ptr = static_cast<uint32_t*>(glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, 12, flags));
    check_gl_allocation("ssbo_counter");
    // The pointer is kept for the life of the buffer and read without further tests, so a failed
    // mapping has to end here.
    if (!p.ssbo_counter_ptr) qse::fatal("The particle counter buffer could not be mapped");

    // Starting values for the compaction's bookkeeping. clear_particle_pool, which init_context
    // calls at its end, sets several of them again and leaves compact_resize_happened true.
    p.compact_blocks_cnt = 0;
    p.compact_blocks_current = 0;
    p.compact_new_particles = 0;
    p.compact_infinite_new_particle_counter = 0;
    p.compact_resize_happened = false;
    p.compact_actual_block_size = 65536;

    glGenBuffers(1, &p.atomic_counter_compact);
    if (p.atomic_counter_compact == 0) qse::fatal("The driver gave no buffer name for atomic_counter_compact");
    glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, p.atomic_counter_compact);
    glBufferData(GL_ATOMIC_COUNTER_BUFFER, 4, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);
    check_gl_allocation("atomic_counter_compact");
}

// Expects vorticles_pool_size to be set already, since the vorticle buffer takes 48 bytes for
// each: 512 of them make 24576 bytes.
void init_simulation_buffers(Context& ctx) {
    Simulation_Context& s = ctx.sim_ctx;
    s.ssbo_debug = make_storage_buffer(ctx, 1048576, "ssbo_debug");
    s.ssbo_particles = make_storage_buffer(ctx, 65536, "ssbo_particles");
    s.ssbo_particles_feedback = make_storage_buffer(ctx, 49152, "ssbo_particles_feedback");
    s.ssbo_distance_fields = make_storage_buffer(ctx, 32768, "ssbo_distance_fields");
    s.ssbo_distance_fields_collider = make_storage_buffer(ctx, 32768, "ssbo_distance_fields_collider");
    s.ssbo_distance_fields_particles = make_storage_buffer(ctx, 32768, "ssbo_distance_fields_particles");
    s.ssbo_distance_fields_masks = make_storage_buffer(ctx, 32768, "ssbo_distance_fields_masks");
    s.ssbo_forces = make_storage_buffer(ctx, 32 * 144, "ssbo_forces");
    // A size of 0 still gives a valid buffer name that can be bound; respecify_storage_buffer can
    // give it storage later without the name changing.
    s.ssbo_voxelization_vertices = make_storage_buffer(ctx, 0, "ssbo_voxelization_vertices");
    s.ssbo_vorticles = make_storage_buffer(ctx, s.vorticles_pool_size * 48, "ssbo_vorticles");

    // The model buffer's space is handed out by the arena; its book starts
    // empty with room for 16 regions.
    s.model_arena.regions.clear();
    s.model_arena.regions.reserve(16);
    // The size is kept beside the buffer, here 128 MiB, and both have to change together when the
    // buffer is respecified.
    s.ssbo_model_size = 134217728;
    s.ssbo_model = make_storage_buffer(ctx, s.ssbo_model_size, "ssbo_model");
    s.ssbo_transformed_vertices_size = 0;
    s.ssbo_transformed_vertices = make_storage_buffer(ctx, 0, "ssbo_transformed_vertices");

    // Starting grid settings only; the volume textures begin at 8 x 8 x 8 all the same.
    s.num_voxels = {128, 128, 128};
    s.raymarch_accelerator = true;
    s.raymarch_accelerator_mip = true;
    s.raymarch_accelerator_fullres = false;
    s.sdf_stack_depth = 20;
}

}  // namespace

// Made to work on old contexts too, so that a driver that is too old can be described instead of
// just failing. Whatever can't be read keeps its default in the result.
Driver_Capabilities query_driver_capabilities() {
    Driver_Capabilities c;
    GLint major = 0, minor = 0, count = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // A context older than OpenGL 3.0 has no such query; its version string
    // starts with the number: "2.1 Mesa ...".
    if (major <= 0)
        if (const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION)))
            if (std::sscanf(version, "%d.%d", &major, &minor) != 2) major = minor = 0;
    // Major and minor share one number so that versions compare as integers: 4.5 becomes 45 and
    // 3.3 becomes 33.
    c.gl_version = int64_t(major) * 10 + minor;
    // "4.50" or "4.50 <vendor text>": the digits around the first dot.
    if (const auto* glsl = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION))) {
        int glsl_major = 0, glsl_minor = 0;
        // GLSL minors have two digits, hence the factor of 100: "4.50 vendor text" gives 4 and 50,
        // stored as 450. Text without two numbers leaves the version as it was.
        if (std::sscanf(glsl, "%d.%d", &glsl_major, &glsl_minor) == 2) c.glsl_version = int64_t(glsl_major) * 100 + glsl_minor;
    }
    // The indexed query came with OpenGL 3.0, stored as 30; below that only the single string
    // exists.
    if (c.gl_version >= 30) {
        glGetIntegerv(GL_NUM_EXTENSIONS, &count);
        for (GLint i = 0; i < count; ++i)
            if (const auto* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i))))
                c.extensions.emplace_back(e);
    } else if (const auto* list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS))) {
        // Before 3.0 the extensions come as one string, separated by spaces.
        for (std::string_view rest = list; !rest.empty();) {
            // When no space is left, find gives npos and the minimum turns it into the rest's
            // length, so the last name is taken whole. A leading or doubled space gives length 0
            // and adds no empty name.
            const size_t space = std::min(rest.find(' '), rest.size());
            if (space > 0) c.extensions.emplace_back(rest.substr(0, space));
            // Skips the name and the space after it. The clamp matters for the last name, where
            // space + 1 would be one past the end.
            rest.remove_prefix(std::min(space + 1, rest.size()));
        }
    }
    return c;
}

// An empty result means the driver will do. The texts returned are the ones shown to the user,
// joined by missing_driver_capabilities_message.
std::vector<std::string> missing_driver_capabilities(const Driver_Capabilities& caps) {
    std::vector<std::string> missing;
    if (caps.gl_version < 45) missing.emplace_back("OpenGL 4.5");
    if (caps.glsl_version < 450) missing.emplace_back("GLSL 4.50");
    // The voxelisation of meshes picks each triangle's viewport in the vertex
    // stage; there is no other path for it.
    for (std::string_view needed : {"GL_ARB_shader_viewport_layer_array"})
        if (std::find(caps.extensions.begin(), caps.extensions.end(), needed) == caps.extensions.end())
            missing.emplace_back(needed);
    return missing;
}

// For a driver with versions 33 and 330 the middle part reads "which offers OpenGL 3.3 and GLSL
// 3.30". A version of 0 is unknown and is left out; when both are unknown the whole "which offers"
// part goes.
std::string missing_driver_capabilities_message(std::span<const std::string> missing, std::string_view renderer,
                                                const Driver_Capabilities& offered) {
    std::string list;
    for (const std::string& m : missing) list += (list.empty() ? "" : ", ") + m;
    std::string versions;
    if (offered.gl_version > 0) versions = fmt::format("OpenGL {}.{}", offered.gl_version / 10, offered.gl_version % 10);
    if (offered.glsl_version > 0)
        versions += fmt::format("{}GLSL {}.{:02}", versions.empty() ? "" : " and ", offered.glsl_version / 100,
                                offered.glsl_version % 100);
    return fmt::format("The graphics driver ({}{}{}) lacks what Pyrelith needs to run: {}. Please update the driver or "
                       "use another graphics card.",
                       renderer.empty() ? "unknown" : renderer, versions.empty() ? "" : ", which offers ", versions,
                       list);
}

std::string no_gl_context_message(std::string_view reason) {
    return fmt::format("The graphics driver made no OpenGL context of any version ({}): Pyrelith needs OpenGL 4.5 to "
                       "run. Please update the driver or use another graphics card.",
                       reason.empty() ? "no reason given" : reason);
}

// Empties the pool on both sides: the CPU counters and emitter leftovers first, then the GPU
// records through Particles_Init. The buffers must exist and the program must be usable, so
// init_context calls this last.
void clear_particle_pool(Context& ctx) {
    GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    p.compact_resize_happened = true;
    p.compact_new_particles = 0;
    p.compact_blocks_current = 0;
    p.compact_particle_count = 0;
    p.compact_infinite_new_particle_counter = 0;
    ctx.sim_ctx.particles_emitters_remaining.clear();
    std::fill(p.dropped_particles.begin(), p.dropped_particles.end(), 0);
    {
        BEGIN_OPENGL_BLOCK("Particles: Init");
        // Leaves the particle buffer on storage binding 0, so a later pass that reads slot 0 has
        // to bind its own buffer.
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo);
        set_uniform_u32(ctx, Program_Type::Particles_Init, "pool_size", static_cast<uint32_t>(p.pool_size));
        execute_compute(ctx, Program_Type::Particles_Init, static_cast<uint32_t>(p.pool_size), 1, 1, true);
    }
    p.first_free_particle = 0;
}

// Caps the pool so that it fits in one shader storage block, at 16 bytes an entry rounded down. A
// limit of 134217728 bytes gives 8388608 entries; 0 or less counts as unknown and gives the full
// 20971520.
int64_t gpu_particles_emission_pool_entries(int64_t max_storage_block_bytes) {
    constexpr int64_t entries = 20971520;
    return max_storage_block_bytes > 0 ? std::min(entries, max_storage_block_bytes / 16) : entries;
}

// Needs vorticles_pool_size and ssbo_vorticles from init_context, as the dispatch covers the whole
// pool. It takes storage binding 0 and leaves it bound.
void init_vorticles(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Sim: Vorticles Init");
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, ctx.sim_ctx.ssbo_vorticles);
    qts::log_info("Init vorticles");
    execute_compute(ctx, Program_Type::Vorticles_Init, static_cast<uint32_t>(ctx.sim_ctx.vorticles_pool_size), 1, 1,
                    true);
}

// Reads the error queue until it is empty, since OpenGL can hold several errors at once. Errors
// raised earlier and not yet read are reported under this name too, so call it right after each
// allocation. Errors other than lack of memory are only logged.
void check_gl_allocation(const char* what) {
    bool out_of_memory = false;
    for (GLenum e; (e = glGetError()) != GL_NO_ERROR;) {
        if (e == GL_OUT_OF_MEMORY)
            out_of_memory = true;
        else
            qts::log_error("OpenGL error 0x{:04x} while creating {}", e, what);
    }
    if (out_of_memory) qse::fatal("Out of GPU memory while creating {}", what);
}

namespace {

// A "Name:   123 kB" line of /proc/meminfo in bytes; -1 when missing.
int64_t meminfo_bytes(std::string_view name) {
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f) return -1;
    char line[256];
    int64_t out = -1;
    while (std::fgets(line, sizeof line, f)) {
        const std::string_view text(line);
        // The colon must follow the name directly, so asking for "Mem" doesn't match "MemTotal:".
        // The size test comes first to keep the index inside the line.
        if (!text.starts_with(name) || text.size() <= name.size() || text[name.size()] != ':') continue;
        long long kib = 0;
        // The kernel's kB here means 1024 bytes: "MemAvailable: 2048 kB" returns 2097152. If no
        // number follows, the result stays -1 and the search still ends.
        if (std::sscanf(line + name.size() + 1, "%lld", &kib) == 1) out = int64_t(kib) * 1024;
        break;
    }
    std::fclose(f);
    return out;
}

// The process's mapped bytes now (the first field of /proc/self/statm).
int64_t mapped_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f) return 0;
    long long pages = 0;
    const bool read = std::fscanf(f, "%lld", &pages) == 1;
    std::fclose(f);
    // statm counts pages, not bytes: 25600 pages of 4096 bytes are 104857600. A failed read gives
    // 0, which makes the process count as having nothing mapped.
    return read ? int64_t(pages) * sysconf(_SC_PAGESIZE) : 0;
}

}  // namespace

// Returns the total bytes that volume textures may take, counting those already held and not just
// what is still free. The result is never negative.
int64_t texture_memory_budget(const Context& ctx) {
    int64_t held = 0;
    for (const Texture_Swap_Chain& c : ctx.textures)
        if (c.size[2] > 0 && c.current_handle != 0) held += c.data_size;
    // -1 means no figure yet. It stays so when neither extension is offered or when one reports
    // nothing, and the system's available memory then stands in; if that is missing too, it counts
    // as 0.
    int64_t budget = -1;
    if (has_gl_extension("GL_NVX_gpu_memory_info")) {
        GLint kib = 0;
        glGetIntegerv(0x9049, &kib);  // GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX
        if (kib > 0) budget = int64_t(kib) * 1024;
    } else if (has_gl_extension("GL_ATI_meminfo")) {
        GLint kib[4] = {};
        glGetIntegerv(0x87FC, kib);  // TEXTURE_FREE_MEMORY_ATI: the first value is the free pool
        if (kib[0] > 0) budget = int64_t(kib[0]) * 1024;
    }
    if (budget < 0) budget = std::max<int64_t>(meminfo_bytes("MemAvailable"), 0);
    // The free figure leaves out what the current volumes occupy, yet replacing them gives that
    // memory back, so it is added.
    budget += held;
    // A software renderer's textures are the process's own memory.
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        // Works out what the process limit still allows. With a limit of 8 GiB, 3 GiB mapped and 1
        // GiB held by volumes, 8 - 3 + 1 = 6 GiB remain, because the held part is among the mapped
        // bytes and can be reused. The smallest result of both limits and the memory figure wins.
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            budget = std::min(budget, std::max<int64_t>(int64_t(limit.rlim_cur) - mapped_bytes() + held, 0));
    }
    return budget;
}

int64_t upload_storage_records(uint32_t binding, uint32_t buffer, const void* records, size_t count,
                               size_t record_bytes) {
    // Binds before the early return, so the shader finds this buffer in its slot even when there
    // are no records to write.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer);
    if (count == 0 || buffer == 0) return 0;
    GLint64 room = 0;
    glGetBufferParameteri64v(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &room);
    // Only whole records that fit are written: 32768 bytes of room with 100-byte records take 327,
    // and the rest of the list is dropped. The caller learns the number from the result.
    // record_bytes must not be 0.
    size_t n = std::min(count, static_cast<size_t>(std::max<GLint64>(room, 0)) / record_bytes);
    // Bytes past the last written record keep their old content, so a shader has to be told the
    // count separately.
    if (n > 0) glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(n * record_bytes), records);
    return static_cast<int64_t>(n);
}

// Fills storage bindings 0, 1 and 2. init_vorticles and clear_particle_pool also take binding 0,
// so these bindings hold only until the next pass claims the slots.
void upload_shape_records(const Simulation_Context& sim) {
    upload_storage_records(0, sim.ssbo_distance_fields, sim.uniforms_distance_ops.data(),
                           sim.uniforms_distance_ops.size(), sizeof(Distance_Op));
    upload_storage_records(1, sim.ssbo_distance_fields_collider, sim.uniforms_distance_ops_colliders.data(),
                           sim.uniforms_distance_ops_colliders.size(), sizeof(Distance_Op));
    upload_storage_records(2, sim.ssbo_particles, sim.uniforms_particles.data(), sim.uniforms_particles.size(),
                           sizeof(Particle_GPU));
}

// Gives an existing buffer a new size under the same name, so handles kept elsewhere stay valid,
// but the old content is lost and the new storage is all zero.
void respecify_storage_buffer(const Context& ctx, uint32_t buffer, int64_t bytes, const char* what) {
    // A max_buffer_bytes of 0 or less means no cap. With a cap, the buffer may end up smaller than
    // asked, which is why upload_storage_records asks OpenGL for the real size.
    if (ctx.options.max_buffer_bytes > 0 && bytes > ctx.options.max_buffer_bytes) bytes = ctx.options.max_buffer_bytes;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STATIC_DRAW);
    const uint32_t zero = 0;
    glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    // Clears the general storage binding, so a caller that relied on it must bind its buffer
    // again.
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    check_gl_allocation(what);
}

// The caller owns the returned name. glGenBuffers only reserves it; the buffer comes into being
// when respecify_storage_buffer first binds it.
uint32_t make_storage_buffer(const Context& ctx, int64_t bytes, const char* what) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    if (buffer == 0) qse::fatal("The driver gave no buffer name for {}", what);
    respecify_storage_buffer(ctx, buffer, bytes, what);
    return buffer;
}

std::string uninitialized_textures_message(std::span<const Texture_Name> names) {
    if (names.empty()) return {};
    std::string text = "There are uninitialized textures:";
    for (Texture_Name n : names) text = fmt::format("{}\n    {}", text, texture_name_text(n));
    return fmt::format("{}\n\nMake sure they are all properly initialized.", text);
}

// Reports the chains whose current handle is 0, on standard output and in the result; the context
// is const and is left as it is. Index 0 isn't checked.
std::vector<Texture_Name> check_and_fix_textures(const Context& ctx) {
    std::vector<Texture_Name> missing;
    for (size_t i = 1; i < texture_name_count; ++i)
        if (ctx.textures[i].current_handle == 0) missing.push_back(static_cast<Texture_Name>(i));
    if (!missing.empty()) {
        std::string text = uninitialized_textures_message(missing);
        std::fprintf(stdout, "%s\n", text.c_str());
        std::fflush(stdout);
    }
    return missing;
}

// Forgets what the context believes is bound, without any OpenGL call. It is needed after other
// code has changed bindings, since a stale entry could make a needed bind look already done.
void reset_bind_caches(Context& ctx) {
    ctx.current_texture_unit_handle.fill(0);
    ctx.current_image_unit_handle.fill(0);
    ctx.current_texture_unit_sampler_mode.fill(Sampler_Mode::None);
    ctx.current_bound_program = 0;
}

// Stopping is sticky: once the callback has answered false, it isn't asked again and every later
// call returns false. An empty callback counts as permission to go on.
bool yield_to_host(Context& ctx) {
    // Reaching a yield means no program is being prepared any more; -1 makes
    // program_being_prepared return an empty name.
    ctx.preparing_program.store(-1, std::memory_order_relaxed);
    if (!ctx.stopping && ctx.yield && !ctx.yield()) ctx.stopping = true;
    return !ctx.stopping;
}

std::string_view program_being_prepared(const Context& ctx) {
    // The index is read once, so the range test and the name lookup use the same value even if
    // another thread changes it in between.
    const int32_t p = ctx.preparing_program.load(std::memory_order_relaxed);
    if (p < 0 || static_cast<size_t>(p) >= program_type_count) return {};
    return program_type_name(static_cast<Program_Type>(p));
}

void init_context(Context& ctx, Splash_Context* splash, const Context_Options& options, qio::Context* qio_ctx,
                  qam::Context* qam_ctx) {
    ctx.options = options;
    ctx.yield = go_on;
    for (size_t i = 0; i < program_type_count; ++i) ctx.programs[i] = make_program(default_program_mapping[i]);
    ctx.qio_ctx = qio_ctx;
    ctx.qam_ctx = qam_ctx;
    ctx.splash_ctx = splash;
    ctx.sim_ctx.qam_ctx = qam_ctx;
    // Has to come before init_simulation_buffers, which sizes the vorticle buffer from it.
    ctx.sim_ctx.vorticles_pool_size = 512;
    ctx.limits = query_limits();
    // Empties the error queue after the limit queries, so that their errors aren't blamed on the
    // first buffer.
    check_gl_allocation("the simulator context");

    init_simulation_buffers(ctx);
    init_gpu_particles(ctx);

    set_splash(ctx, 0.0);
    // Set after query_limits, whose result replaces the whole limits structure and would wipe this
    // flag.
    ctx.limits.parallel_shader_compile = enable_parallel_compile();
    if (options.compile_all_programs && !compile_programs(ctx, ctx.limits.parallel_shader_compile))
        qse::fatal("Shader compilation error");
    set_splash(ctx, 1.0);

    for (size_t m = 1; m < sampler_mode_count; ++m) {
        GLuint s = 0;
        glGenSamplers(1, &s);
        if (s == 0) qse::fatal("The driver gave no sampler name");
        glSamplerParameteri(s, GL_TEXTURE_WRAP_R, sampler_specs[m].wrap);
        glSamplerParameteri(s, GL_TEXTURE_WRAP_S, sampler_specs[m].wrap);
        glSamplerParameteri(s, GL_TEXTURE_WRAP_T, sampler_specs[m].wrap);
        glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, sampler_specs[m].filter);
        glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, sampler_specs[m].filter);
        ctx.sampler_handles[m] = s;
    }
    ctx.sampler_handles[0] = 0;

    std::array<Texture_Swap_Chain, texture_name_count> chains{};
    // No row of chain_specs makes External. The non-zero handle marks it as present for tests that
    // take 0 as missing.
    chains[static_cast<size_t>(Texture_Name::External)].current_handle = ~Handle{0};
    for (const Chain_Spec& s : chain_specs)
        chains[static_cast<size_t>(s.name)] =
            make_texture_chain(s.name, s.internal, s.width, s.height, s.depth, s.linear, s.addressing, s.array,
                               static_cast<Swap_Chain_Size>(s.count));
    // The chains are built aside and moved in together. check_and_fix_textures below has to come
    // after this, or it would look at the old, empty set.
    ctx.textures = std::move(chains);

    ctx.voxelization_multiview_framebuffer = make_voxelization_framebuffer();
    check_and_fix_textures(ctx);

    ctx.sim_ctx.ssbo_soit_volume = make_storage_buffer(ctx, 64, "ssbo_soit_volume");
    ctx.sim_ctx.ssbo_vector_grid = make_storage_buffer(ctx, 16, "ssbo_vector_grid");
    ctx.sim_ctx.ssbo_vector_grid_size = 4;

    int64_t total = 0;
    for (const auto& c : ctx.textures) total += c.data_size;
    // Logs the sum of all chains in MiB. The figure is for the placeholder sizes, long before the
    // grid and render sizes are set.
    qts::log_debug("size = {}", static_cast<double>(total) / 1048576.0);

    texture_chain_clear(&ctx.textures[static_cast<size_t>(Texture_Name::Render_Sky_Palette)], 0);

    const uint32_t one[] = {GL_COLOR_ATTACHMENT0};
    ctx.framebuffer = make_framebuffer(one);
    // The depth buffer is 4 x 4 to match the placeholder size of the render textures; attachments
    // of different sizes would limit drawing to the area they share.
    attach_depth_renderbuffer(ctx.framebuffer, 4, 4);
    const uint32_t five[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3,
                             GL_COLOR_ATTACHMENT4};
    ctx.framebuffer5 = make_framebuffer(five);
    ctx.depthbuffer = attach_depth_renderbuffer(ctx.framebuffer5, 4, 4);

    // These two dispatch compute programs, so they come after the buffers, the programs and the
    // limits are in place.
    init_vorticles(ctx);
    clear_particle_pool(ctx);
}

}  // namespace pyrelith_simulator
