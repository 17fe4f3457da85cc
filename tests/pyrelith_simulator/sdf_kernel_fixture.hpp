/*
 * Runs small batches of points through a compute kernel so that tests can compare the GPU shape,
 * noise and force code with expected values. A test fills the record buffers, picks a mode and
 * calls run, which uploads the points, dispatches the kernel and reads back two vec4 per point.
 * SetUp builds the kernel twice, under two borrowed program types, and both builds share the eight
 * storage buffers. The buffers keep their contents between runs, so records stay in force until
 * they are uploaded again. The free functions at the end recompute the noise on the CPU, mostly in
 * double precision, and need no GL context.
 */
#pragma once
// A test kernel that runs the shape-stack, noise and force libraries at a
// list of points and returns what they compute, and CPU versions of the
// noise functions to check it against.

#include "gpu_fixture.hpp"

#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <array>
#include <bit>
#include <string>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pyr_test {

// What each mode writes (two vec4 per point, r0 and r1):
//  0 primitive        r0 = (distance, mask weight, -, -), r1 = extra speed
//  1 modifier         r0 = (distance of top entry point.w), r1 = extra speed
//  2 blend            r0 = (blend of (x, y), winner), point.xy = inputs
//  3 plain walk       r0 = mask walk, force-mask walk of the same range; r1.x particle-mask walk
//  4 forces           r0 = sum_forces (xyz force, w divergence)
//  5 collider walk    r0 = (distance, shape, mask weight), r1 = velocity of that shape
//  6 particle walk    r0 = (distance, mask weight), r1 = extra speed
//  7 integer hashes   r0 = pcg4d3 of the point's bits, r1 = (noise_hash4, value noise bits)
//  8 simplex          r0 = SimplexTriple2(point.xyz, w as an integer), r1 = CurlSimplex2
//  9 smooth curves    r0 = noise_continuous_in1D_out3D(point.x), r1 = noise_in3D_out3D(point.xyz)
inline constexpr std::string_view sdf_kernel_source = R"(#version 450 core
layout(local_size_x = 1) in;
#define SDF_STACK_SIZE 8
#define DISTANCE_OPS_BINDING 0
#define FORCES_BINDING 1
#define SDF_PARTICLES_BINDING 2
#define MASKS_DISTANCE_OPS_BINDING 3
#define PARTICLES_DISTANCE_OPS_BINDING 4
#define DISTANCE_OPS_COLLIDE_BINDING 5
#define INCLUDE_FORCE_MASK
#define EMISSION_USAGE
#define FORCES_VECTOR_FIELD
layout(binding = 0) uniform sampler3D vector_field_sampler;
#define SDF_ANIMATED_MODELS
layout(binding = 1) uniform sampler3D animation_sdf_velocity0;
layout(binding = 2) uniform sampler3D animation_sdf_velocity1;
layout(binding = 3) uniform sampler3D animation_sdf_velocity2;
layout(binding = 4) uniform sampler3D animation_sdf_velocity3;
layout(binding = 5) uniform sampler3D animation_mask0;
layout(binding = 6) uniform sampler3D animation_mask1;
layout(binding = 7) uniform sampler3D animation_mask2;
layout(binding = 8) uniform sampler3D animation_mask3;
uniform float time_in_seconds;
uniform int mode;
uniform int first;
uniform int count;
uniform vec3 input_mask;
uniform uvec3 group_offset;
layout(std430, binding = 6) readonly buffer Points { vec4 points[]; };
layout(std430, binding = 7) writeonly buffer Results { vec4 results[]; };
layout(std430, binding = 7) writeonly buffer ResultsBits { uvec4 results_bits[]; };
#include "shaders/Common/collider.glinc"
#include "shaders/Common/collider_mask.glinc"
#include "shaders/Common/masks_mask.glinc"
#include "shaders/Common/particle_mask.glinc"
#include "shaders/Simulation/Includes/forces.glinc"
void main() {
    uint i = (gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
    if (i >= uint(points.length())) return;
    vec4 pt = points[i];
    vec3 p = pt.xyz;
    vec4 r0 = vec4(0.0), r1 = vec4(0.0);
    vec3 speed;
    float weight;
    if (mode == 0) {
        r0.x = signed_distance_DistanceOp(p, ops_emit[first], true, speed, weight);
        r0.y = weight;
        r1.xyz = speed;
    } else if (mode == 1) {
        r0.x = signed_distance_DistanceOp_modifier(p, ops_emit[first], pt.w, speed);
        r1.xyz = speed;
    } else if (mode == 2) {
        r0.x = signed_distance_DistanceOp_blend(ops_emit[first], pt.x, pt.y);
        r0.y = float(tell_me_which_input_wins(ops_emit[first], pt.x, pt.y));
    } else if (mode == 3) {
        r0.x = get_masks_mask_noramp(p, first, count);
        r0.y = get_force_mask_noramp(p, first, count);
        r1.x = get_particles_mask(p, first, count);
    } else if (mode == 4) {
        r0 = sum_forces(p, first, count, time_in_seconds, input_mask);
    } else if (mode == 5) {
        int shape;
        r0.x = get_collider_mask_closest(p, 0, shape, speed, weight);
        r0.y = float(shape);
        r0.z = weight;
        r1.xyz = get_collider_velocity(p, 0, shape);
        r1.w = get_collider_mask(p, 0);
        r0.w = get_collider_gradient(p, 0).x;
    } else if (mode == 6) {
        r0.x = get_particles_mask(p, first, count, speed, weight);
        r0.y = weight;
        r1.xyz = speed;
    } else if (mode == 7) {
        results_bits[2 * i] = uvec4(pcg4d3(floatBitsToUint(pt)), 0u);
        results_bits[2 * i + 1] = uvec4(noise_hash4(floatBitsToUint(pt)), floatBitsToUint(noise_in4D_out1D(pt)), 0u, 0u);
        return;
    } else if (mode == 8) {
        r0.xyz = SimplexTriple2(p, uint(pt.w));
        r1.xyz = CurlSimplex2(p, uint(pt.w));
    } else if (mode == 9) {
        r0.xyz = noise_continuous_in1D_out3D(pt.x);
        r1.xyz = noise_in3D_out3D(p);
    }
    results[2 * i] = r0;
    results[2 * i + 1] = r1;
}
)";

// The collider uniforms as the walkers read them (only the range matters).
inline constexpr std::string_view sdf_kernel_collider_source = R"(
struct Collider {
    int start_shapes;
    int num_shapes;
};
uniform Collider collider[8];
uniform int colliderCount;
)";

// Matches the kernel's std430 output byte for byte: results[2 * i] and results[2 * i + 1] are 16
// bytes each, so point i starts at byte 32 * i. A new member here needs the same change in the
// kernel.
struct Sdf_Result {
    std::array<float, 4> r0, r1;
};

// Runs the kernel; record lists are bound as the kernel expects. A second
// build of it runs four points per work group with the collider stack in
// shared memory.
struct Sdf_Kernel_Test : Simulator_Test {
    // These two program types are borrowed as slots. SetUp replaces the source files behind them,
    // so within this fixture both run the kernel.
    static constexpr auto private_stack = pyrelith_simulator::Program_Type::Debug_Stats;
    static constexpr auto shared_stack = pyrelith_simulator::Program_Type::Histograms;
    // The build that run dispatches. A test assigns shared_stack to repeat its checks on the other
    // build.
    pyrelith_simulator::Program_Type program = private_stack;
    // A member rather than a local of SetUp, so that the text outlives the views of it passed to
    // use_sources.
    std::string shared_stack_source;
    // The index is also the storage binding: 0 to 5 hold the record lists, 6 the points and 7 the
    // results.
    GLuint buffers[8] = {};

    void SetUp() override {
        Simulator_Test::SetUp();
        // Has to repeat the first two lines of the kernel exactly, because its length decides how
        // much is cut off below. If those lines change and this does not, the second build starts
        // in the middle of a line or declares its group size twice.
        std::string_view head = "#version 450 core\nlayout(local_size_x = 1) in;\n";
        // GLSL wants #version ahead of everything else, so the define cannot simply be put in
        // front of the whole kernel. It also has to precede the includes that test it.
        shared_stack_source = "#version 450 core\nlayout(local_size_x = 4) in;\n#define USE_SHARED_MEMORY_STACK\n";
        shared_stack_source += sdf_kernel_source.substr(head.size());
        // The sources are replaced before ensure_program is called, since that is what builds from
        // them.
        use_sources({{"shaders/Utils/cs_debug_stats.glsl", sdf_kernel_source},
                     {"shaders/Utils/cs_histograms.glsl", shared_stack_source},
                     {"shaders/Common/collider.glinc", sdf_kernel_collider_source}});
        glCreateBuffers(8, buffers);
        // Every binding holds at least one element so that no block is unbound.
        std::vector<uint8_t> zero(256, 0);
        // glBindBufferBase attaches the whole buffer object, whatever its size at the time of use.
        // Later glNamedBufferData calls on the same name can therefore resize the storage without
        // binding it again.
        for (GLuint b = 0; b < 8; ++b) {
            glNamedBufferData(buffers[b], static_cast<GLsizeiptr>(zero.size()), zero.data(), GL_DYNAMIC_DRAW);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, b, buffers[b]);
        }
        pyrelith_simulator::ensure_program(*ctx, private_stack);
        pyrelith_simulator::ensure_program(*ctx, shared_stack);
    }
    void TearDown() override {
        // Deleting needs a current GL context, hence before the base class tears down.
        glDeleteBuffers(8, buffers);
        Simulator_Test::TearDown();
    }

    template <class T>
    void upload(GLuint binding, const std::vector<T>& items) {
        // An empty list leaves the previous records in place instead of clearing them, and keeps
        // the block from losing its storage. Walks over no records are made with a count of 0.
        if (items.empty()) return;
        glNamedBufferData(buffers[binding], static_cast<GLsizeiptr>(items.size() * sizeof(T)), items.data(), GL_DYNAMIC_DRAW);
    }
    // The same records serve as the emitter, mask, particle-mask and collider lists.
    void set_ops(const std::vector<pyrelith_simulator::Distance_Op>& ops) {
        for (GLuint b : {0u, 3u, 4u, 5u}) upload(b, ops);
    }
    void set_forces(const std::vector<pyrelith_simulator::Force>& forces) { upload(1, forces); }
    void set_particles(const std::vector<pyrelith_simulator::Particle_GPU>& particles) { upload(2, particles); }
    void set_collider(int start, int num) {
        using namespace pyrelith_simulator;
        // Uniforms belong to one program, so both builds are set and a test may switch program
        // afterwards. run, in contrast, sets its uniforms on the current program alone.
        for (auto p : {private_stack, shared_stack}) {
            set_uniform_i32(*ctx, p, "collider[0].start_shapes", start);
            set_uniform_i32(*ctx, p, "collider[0].num_shapes", num);
            set_uniform_i32(*ctx, p, "colliderCount", 1);
        }
    }
    // A 2 x 2 x 2 float texture of one value on a texture unit.
    GLuint constant_texture(GLuint unit, std::array<float, 4> value) {
        // All eight texels are equal, so under the default repeat wrapping a sample gives this
        // value at any coordinate. TearDown deletes just the buffers; the returned texture is left
        // to the caller.
        std::vector<std::array<float, 4>> texels(8, value);
        GLuint tex = 0;
        glCreateTextures(GL_TEXTURE_3D, 1, &tex);
        glTextureStorage3D(tex, 1, GL_RGBA32F, 2, 2, 2);
        glTextureSubImage3D(tex, 0, 0, 0, 0, 2, 2, 2, GL_RGBA, GL_FLOAT, texels.data());
        glBindTextureUnit(unit, tex);
        return tex;
    }

    // The mode decides what first and count mean: modes 0 to 2 take first as the index of one
    // record, modes 3, 4 and 6 walk count records from first, and mode 5 ignores both and uses the
    // range given to set_collider.
    std::vector<Sdf_Result> run(int mode, const std::vector<std::array<float, 4>>& points, int first = 0, int count = 0,
                                std::array<float, 3> input_mask = {0, 0, 0}, float time = 0) {
        using namespace pyrelith_simulator;
        set_uniform_i32(*ctx, program, "mode", mode);
        set_uniform_i32(*ctx, program, "first", first);
        set_uniform_i32(*ctx, program, "count", count);
        set_uniform_f32x3(*ctx, program, "input_mask", input_mask);
        set_uniform_f32(*ctx, program, "time_in_seconds", time);
        // Resizing buffer 6 also sets points.length(), by which the kernel drops spare
        // invocations. With 5 points and four per group, two groups make 8 invocations and the
        // last 3 return without writing.
        upload(6, points);
        std::vector<Sdf_Result> out(points.size());
        // Allocates room for exactly one result per point. The contents are undefined until the
        // kernel writes them, which it does for both vec4 of a point in each mode.
        glNamedBufferData(buffers[7], static_cast<GLsizeiptr>(out.size() * sizeof(Sdf_Result)), nullptr, GL_DYNAMIC_READ);
        execute_compute(*ctx, program, static_cast<uint32_t>(points.size()), 1, 1, true);
        glGetNamedBufferSubData(buffers[7], 0, static_cast<GLsizeiptr>(out.size() * sizeof(Sdf_Result)), out.data());
        return out;
    }
    Sdf_Result run1(int mode, std::array<float, 4> point, int first = 0, int count = 0,
                    std::array<float, 3> input_mask = {0, 0, 0}, float time = 0) {
        return run(mode, {point}, first, count, input_mask, time)[0];
    }
};

// ---- Records ---------------------------------------------------------------

inline pyrelith_simulator::Distance_Op make_op(int32_t type, std::array<float, 7> params = {},
                                               std::array<float, 3> pos = {0, 0, 0},
                                               std::array<float, 4> rot = {0, 0, 0, 1}, float scale = 1) {
    // Fields not set below stay zero. The previous pose copies the current one, so the record
    // describes a shape at rest; a test of motion changes the previous fields afterwards.
    pyrelith_simulator::Distance_Op op{};
    op.rot = {rot[0], rot[1], rot[2], rot[3]};
    op.previous_rot = op.rot;
    op.pos = {pos[0], pos[1], pos[2]};
    op.previous_pos = op.pos;
    op.scale = op.previous_scale = scale;
    op.type = type;
    op.params = params;
    return op;
}

// Keeps the bit pattern, not the number: 0x3F800000 becomes 1.0f, where a conversion would give
// 1065353216.0f. Mode 7 undoes this with floatBitsToUint, so integer hash inputs can travel in a
// float point.
inline float bits_to_float(uint32_t u) { return std::bit_cast<float>(u); }

// ---- CPU versions of the noise functions --------------------------------------

inline std::array<uint32_t, 3> cpu_pcg4d3(std::array<uint32_t, 4> v) {
    // Unsigned arithmetic wraps modulo 2^32 as in GLSL. The additions that follow depend on their
    // order, since each one reads words already updated by those before it.
    for (auto& c : v) c = c * 1664525u + 1013904223u;
    v[0] += v[1] * v[3];
    v[1] += v[2] * v[0];
    v[2] += v[0] * v[1];
    v[3] += v[1] * v[2];
    // The second round stops after three words, because v[3] is not returned. Shifting by 16 keeps
    // the upper half, so each result lies in 0 to 65535.
    v[0] += v[1] * v[3];
    v[1] += v[2] * v[0];
    v[2] += v[0] * v[1];
    return {v[0] >> 16, v[1] >> 16, v[2] >> 16};
}

inline uint32_t cpu_noise_hash4(std::array<uint32_t, 4> q) {
    // Four zero words hash to 0, so the value noise below is exactly -1 at the origin.
    return ((q[0] * 1597334673u) ^ (q[1] * 3812015801u) ^ (q[2] * 2798796415u) ^ (q[3] * 16807u)) * 1597334673u;
}

inline float cpu_noise_in4D_out1D(std::array<float, 4> x) {
    std::array<uint32_t, 4> p;
    std::array<double, 4> f;
    for (int k = 0; k < 4; ++k) {
        double fl = std::floor(x[k]);
        // Goes through int32_t because converting a negative floating-point value straight to
        // unsigned is undefined. For x = -0.25 the cell is -1, stored as 0xFFFFFFFF, the fraction
        // is 0.75, and adding 1 for the next lattice point wraps to 0.
        p[k] = static_cast<uint32_t>(static_cast<int32_t>(fl));
        f[k] = x[k] - fl;
    }
    // Smooths the first three axes and leaves the fourth linear: a fraction of 0.25 becomes 0.0625
    // * 2.5 = 0.15625 in x, y and z but stays 0.25 in w.
    for (int k = 0; k < 3; ++k) f[k] = f[k] * f[k] * (3 - 2 * f[k]);
    auto lattice = [&](uint32_t i, uint32_t j, uint32_t k, uint32_t l) {
        // Both numbers are rounded to float before the division, and the divisor becomes
        // 4294967296. The quotient lies in 0 to 1, and the return statement maps that range to -1
        // to 1.
        return static_cast<double>(static_cast<float>(cpu_noise_hash4({p[0] + i, p[1] + j, p[2] + k, p[3] + l}))) /
               static_cast<double>(static_cast<float>(4294967295u));
    };
    auto mix = [](double a, double b, double t) { return a + (b - a) * t; };
    double w[2];
    // Interpolates along x, then y, then z, once for each of the two w layers, which are blended
    // last.
    for (uint32_t l = 0; l < 2; ++l) {
        double z[2];
        for (uint32_t k = 0; k < 2; ++k) {
            double y[2];
            for (uint32_t j = 0; j < 2; ++j) y[j] = mix(lattice(0, j, k, l), lattice(1, j, k, l), f[0]);
            z[k] = mix(y[0], y[1], f[1]);
        }
        w[l] = mix(z[0], z[1], f[2]);
    }
    return static_cast<float>(2 * mix(w[0], w[1], f[3]) - 1);
}

// Three-channel simplex noise and its curl, as the force library computes them.
inline std::array<std::array<double, 3>, 2> cpu_simplex_triple(std::array<double, 3> v, uint32_t offset) {
    using V = std::array<double, 3>;
    // Skews the point to find its cell, then unskews the cell's origin. For v = (0.5, 0.3, 0.1)
    // the sum is 0.3, the skewed point (0.8, 0.6, 0.4) floors to zero, and base is the origin.
    double sum = (v[0] + v[1] + v[2]) / 3;
    V b0{std::floor(v[0] + sum), std::floor(v[1] + sum), std::floor(v[2] + sum)};
    double bs = (b0[0] + b0[1] + b0[2]) / 6;
    V base{b0[0] - bs, b0[1] - bs, b0[2] - bs};
    V tf{v[0] - base[0], v[1] - base[1], v[2] - base[2]};
    // Ranks the offsets to choose the tetrahedron within the cell. The offset (0.5, 0.3, 0.1)
    // gives g = (1, 1, 0) and h = (1, 0, 0), so the minimum steps along x and the maximum along x
    // and y: the axis with the largest offset goes first.
    V g{tf[1] <= tf[0] ? 1.0 : 0.0, tf[2] <= tf[1] ? 1.0 : 0.0, tf[2] <= tf[0] ? 1.0 : 0.0};
    g[2] = 1 - g[2];
    V h{1 - g[2], 1 - g[0], 1 - g[1]};
    V corners[4];
    for (int k = 0; k < 3; ++k) {
        corners[0][k] = base[k];
        corners[1][k] = base[k] + std::min(g[k], h[k]) - 1.0 / 6;
        corners[2][k] = base[k] + std::max(g[k], h[k]) - 1.0 / 3;
        corners[3][k] = base[k] + 0.5;
    }
    const double norm = 1024.0 / 375.0;
    V channels{};
    V grad[3]{};
    for (const V& c : corners) {
        V f{v[0] - c[0], v[1] - c[1], v[2] - c[2]};
        std::array<uint32_t, 4> key{};
        // Corner coordinates are multiples of 1/6, so six times a corner is a whole number up to
        // rounding error. Rounding to the nearest gives a corner the same key from whichever cell
        // it is reached; 5/6 becomes 5 and -1/6 becomes -1.
        for (int k = 0; k < 3; ++k) key[k] = static_cast<uint32_t>(static_cast<int32_t>(std::floor(6 * c[k] + 0.5)));
        key[3] = offset;
        auto hash = cpu_pcg4d3(key);
        // The weight falls to zero at a squared distance of 0.5. The clamp holds it there, so
        // farther corners add nothing to the value or the gradient.
        double s = std::clamp(2 * (f[0] * f[0] + f[1] * f[1] + f[2] * f[2]), 0.0, 1.0);
        double t = 1 - s;
        double weight = norm * t * t * t;
        for (int k = 0; k < 3; ++k) {
            // Hash word k serves channel k, and its top three bits choose the signs of a diagonal
            // gradient (±1, ±1, ±1).
            V gk{(hash[k] & 0x8000u) ? 1.0 : -1.0, (hash[k] & 0x4000u) ? 1.0 : -1.0, (hash[k] & 0x2000u) ? 1.0 : -1.0};
            double value = gk[0] * f[0] + gk[1] * f[1] + gk[2] * f[2];
            channels[k] += weight * value;
            // Product rule: the weight's derivative is 3 * norm * t * t times -4 * f[a], which
            // gives the factor -12. grad[k][a] is the derivative of channel k along axis a.
            for (int a = 0; a < 3; ++a) grad[k][a] += gk[a] * weight + value * (-12 * norm * t * t * f[a]);
        }
    }
    // The differences run in the reverse order of the textbook curl, so each component has the
    // opposite sign. Keep this order when comparing with mode 8, which returns the channels in r0
    // and the curl in r1.
    V curl{grad[1][2] - grad[2][1], grad[2][0] - grad[0][2], grad[0][1] - grad[1][0]};
    return {channels, curl};
}

}  // namespace pyr_test
