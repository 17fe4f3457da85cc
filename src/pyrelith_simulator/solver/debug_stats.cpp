/*
 * Gathers statistics of the simulation grid into one storage buffer with a single compute
 * dispatch, and copies that buffer back on request. do_debug_stats creates and clears the buffer
 * before dispatching; read_debug_stats then returns what the latest dispatch left there. The other
 * functions convert between the stored integers and floating-point values.
 */
#include "pyrelith_simulator/solver/debug_stats.hpp"

#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <bit>
#include <cmath>

namespace pyrelith_simulator {

namespace {

constexpr GLsizeiptr buffer_bytes = debug_stats_words * sizeof(uint32_t);

}  // namespace

double debug_stats_fixed_to_double(int64_t sum) {
    return std::ldexp(static_cast<double>(sum), -debug_stats_fraction_bits);
}

// Makes unsigned comparison follow float order: positive values land in the upper half, negative
// ones are bit-flipped into the lower half. So -1 gives 0x407FFFFF and 1 gives 0xBF800000.
uint32_t debug_stats_encode_max(float m) {
    const uint32_t u = std::bit_cast<uint32_t>(-m);
    return u < 0x80000000u ? u ^ 0x7FFFFFFFu : u;
}

float debug_stats_decode_max(uint32_t u) {
    const uint32_t bits = u >= 0x80000000u ? u : u ^ 0x7FFFFFFFu;
    return std::bit_cast<float>(bits ^ 0x80000000u);
}

void do_debug_stats(Context& ctx) {
    Simulation_Context& s = ctx.sim_ctx;
    if (s.ssbo_stats == 0) {
        GLuint name = 0;
        glGenBuffers(1, &name);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, name);
        glBufferData(GL_SHADER_STORAGE_BUFFER, buffer_bytes, nullptr, GL_STATIC_DRAW);
        const uint32_t zero = 0;
        glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
        s.ssbo_stats = name;
    }
    BEGIN_OPENGL_BLOCK("Debug Stats");
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, s.ssbo_stats);
    // A null data pointer fills the buffer with zeros. Zero lies below the encoding of every
    // number, even minus infinity, but decodes to a NaN.
    glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.ssbo_stats);
    texture_bind_texture(ctx, Texture_Name::Advection, 0, 0);
    texture_bind_texture(ctx, Texture_Name::Velocity, 1, 0);
    texture_bind_texture(ctx, Texture_Name::Collision0, 2, 0);
    const std::array<int32_t, 3> size = ctx.textures[static_cast<size_t>(Texture_Name::Velocity)].size;
    // Each invocation covers 2 voxels per axis; rounding up keeps the last
    // layer of an odd size.
    auto halves = [](int32_t n) { return n > 0 ? static_cast<uint32_t>(n + 1) / 2 : 0u; };
    execute_compute(ctx, Program_Type::Debug_Stats, halves(size[0]), halves(size[1]), halves(size[2]), true);
}

Debug_Stats_Buffer read_debug_stats(Context& ctx) {
    Debug_Stats_Buffer out;
    const uint32_t name = ctx.sim_ctx.ssbo_stats;
    if (name == 0) return out;
    BEGIN_OPENGL_BLOCK("Get Debug Stats");
    // Makes the shader's writes to the buffer visible to glGetBufferSubData below.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, name);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, buffer_bytes, out.words.data());
    return out;
}

}  // namespace pyrelith_simulator
