#version 440 core
// Whole-grid statistics of the simulation for the debug window, added into
// one storage buffer of 333 words that starts cleared to zero:
//   [0, 26)    13 sums as signed 64-bit fixed point (low word first, 24
//              fractional bits): smoke, temperature, fuel, flames, velocity
//              x, y, z, curl x, y, z, speed, divergence, vorticity
//   [26, 40)   7 sums of squares, same encoding: smoke, temperature, fuel,
//              flames, speed, divergence, vorticity
//   [40, 47)   7 maxima in an order-preserving encoding (largest word wins)
//   [47, 53)   the occupied region: -min x, -min y, -min z, max x, y, z
//   [53, 333)  7 histograms of 40 bins, bin floor(clamp(log2(v) + 24, 0, 39))
// Temperature enters divided by 1000. Each invocation covers 2 x 2 x 2 voxels,
// so a group of 8 x 8 x 8 covers 16 x 16 x 16. Totals gather in shared memory
// (1332 bytes) and each group adds them to the buffer once.
//
// A value that is not finite adds nothing to the sums (it has no fixed-point
// form); it still reaches the maxima, where it shows up, and a NaN or a value
// at or below 0 counts in bin 0 of its histogram.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D advection;
layout(binding = 1) uniform sampler3D velocity;
layout(binding = 2) uniform usampler3D collision;
layout(std430, binding = 0) buffer Debug_Stats_Buffer { uint stats[333]; };

// Added to gl_WorkGroupID when a large dispatch is issued in parts.
uniform uvec3 group_offset;

const uint SUMS = 0u, SQUARES = 26u, MAXIMA = 40u, REGION = 47u, HISTOGRAMS = 53u, WORDS = 333u;
const int BINS = 40;

shared uint group_stats[WORDS];

// v * 2^24 as a two's-complement 64-bit integer (low, high), rounded to the
// nearest integer; 0 for values that are not finite.
uvec2 to_fixed(float v) {
    if (isnan(v) || isinf(v)) return uvec2(0u);
    float x = clamp(round(v * 16777216.0), -9.2e18, 9.2e18);
    float a = abs(x);
    uint hi = uint(floor(a * (1.0 / 4294967296.0)));
    // Exact: a's bits below 2^32, fewer than its 24 significant bits.
    uint lo = uint(a - float(hi) * 4294967296.0);
    if (x < 0.0) {
        uint carry;
        lo = uaddCarry(~lo, 1u, carry);
        hi = ~hi + carry;
    }
    return uvec2(lo, hi);
}

uvec2 add64(uvec2 a, uvec2 b) {
    uint carry;
    uint lo = uaddCarry(a.x, b.x, carry);
    return uvec2(lo, a.y + b.y + carry);
}

// Adds a 64-bit value to the word pair at `i` of the shared totals; the carry
// of the low word comes from its value before the add.
void shared_add64(uint i, uvec2 v) {
    if (v == uvec2(0u)) return;
    uint old = atomicAdd(group_stats[i], v.x);
    uint carry;
    uaddCarry(old, v.x, carry);
    atomicAdd(group_stats[i + 1u], v.y + carry);
}

void buffer_add64(uint i, uvec2 v) {
    if (v == uvec2(0u)) return;
    uint old = atomicAdd(stats[i], v.x);
    uint carry;
    uaddCarry(old, v.x, carry);
    atomicAdd(stats[i + 1u], v.y + carry);
}

uint encode_max(float m) {
    uint u = floatBitsToUint(-m);
    return u < 0x80000000u ? u ^ 0x7FFFFFFFu : u;
}

int bin_of(float v) {
    if (!(v > 0.0)) return 0;  // zeros, negatives and NaN
    return int(clamp(log2(v) + 24.0, 0.0, float(BINS - 1)));
}

void main() {
    const uint lanes = gl_WorkGroupSize.x * gl_WorkGroupSize.y * gl_WorkGroupSize.z;
    for (uint i = gl_LocalInvocationIndex; i < WORDS; i += lanes) group_stats[i] = 0u;
    barrier();

    const ivec3 size = textureSize(velocity, 0);
    const ivec3 base = 2 * ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);

    // This invocation's totals, kept in registers over its 8 voxels.
    uvec2 sums[13];
    uvec2 squares[7];
    uint maxima[7];
    for (int k = 0; k < 13; ++k) sums[k] = uvec2(0u);
    for (int k = 0; k < 7; ++k) squares[k] = uvec2(0u), maxima[k] = 0u;
    uint region[6];
    for (int k = 0; k < 6; ++k) region[k] = 0u;
    bool any_voxel = false;

    for (int n = 0; n < 8; ++n) {
        const ivec3 p = base + ivec3(n & 1, (n >> 1) & 1, n >> 2);
        if (any(greaterThanEqual(p, size))) continue;
        any_voxel = true;
        const vec4 adv = texelFetch(advection, p, 0);
        const vec3 u = texelFetch(velocity, p, 0).xyz;

        vec3 curl = vec3(0.0);
        float divergence = 0.0;
        if (all(greaterThan(p, ivec3(0))) && (texelFetch(collision, p, 0).r & 1u) != 0u) {
            vec3 dx = vec3(0.0), dy = vec3(0.0), dz = vec3(0.0);
            for (int k = 0; k < 8; ++k) {
                const ivec3 o = ivec3(k & 1, (k >> 1) & 1, k >> 2);
                const vec3 t = texelFetch(velocity, p - 1 + o, 0).xyz;
                dx += o.x == 1 ? t : -t;
                dy += o.y == 1 ? t : -t;
                dz += o.z == 1 ? t : -t;
            }
            dx *= 0.25;
            dy *= 0.25;
            dz *= 0.25;
            curl = vec3(dy.z - dz.y, dz.x - dx.z, dx.y - dy.x);
            divergence = abs(dx.x + dy.y + dz.z);
        }
        const float speed = length(u);
        const float vorticity = length(curl);

        const float q[7] = float[7](adv.r, adv.g / 1000.0, adv.b, adv.a, speed, divergence, vorticity);
        const float plain[6] = float[6](u.x, u.y, u.z, curl.x, curl.y, curl.z);
        for (int k = 0; k < 4; ++k) sums[k] = add64(sums[k], to_fixed(q[k]));
        for (int k = 0; k < 6; ++k) sums[4 + k] = add64(sums[4 + k], to_fixed(plain[k]));
        for (int k = 4; k < 7; ++k) sums[6 + k] = add64(sums[6 + k], to_fixed(q[k]));
        for (int k = 0; k < 7; ++k) {
            squares[k] = add64(squares[k], to_fixed(q[k] * q[k]));
            maxima[k] = max(maxima[k], encode_max(q[k]));
            atomicAdd(group_stats[HISTOGRAMS + uint(k * BINS + bin_of(q[k]))], 1u);
        }
        if (adv.r + adv.b + adv.a > 0.0) {
            for (int a = 0; a < 3; ++a) {
                region[a] = max(region[a], encode_max(-float(p[a])));
                region[3 + a] = max(region[3 + a], encode_max(float(p[a])));
            }
        }
    }

    if (any_voxel) {
        for (uint k = 0u; k < 13u; ++k) shared_add64(SUMS + 2u * k, sums[k]);
        for (uint k = 0u; k < 7u; ++k) {
            shared_add64(SQUARES + 2u * k, squares[k]);
            atomicMax(group_stats[MAXIMA + k], maxima[k]);
        }
        for (uint k = 0u; k < 6u; ++k) atomicMax(group_stats[REGION + k], region[k]);
    }
    barrier();

    // Sums go in as word pairs so the carry reaches the high word.
    for (uint i = gl_LocalInvocationIndex; i < 20u; i += lanes)
        buffer_add64(2u * i, uvec2(group_stats[2u * i], group_stats[2u * i + 1u]));
    for (uint i = MAXIMA + gl_LocalInvocationIndex; i < HISTOGRAMS; i += lanes)
        if (group_stats[i] != 0u) atomicMax(stats[i], group_stats[i]);
    for (uint i = HISTOGRAMS + gl_LocalInvocationIndex; i < WORDS; i += lanes)
        if (group_stats[i] != 0u) atomicAdd(stats[i], group_stats[i]);
}
