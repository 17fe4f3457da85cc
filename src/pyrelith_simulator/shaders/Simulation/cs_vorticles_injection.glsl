#version 440 core
// Adds the swirl and push of the vorticles to the velocity. Each 8 x 8 x 8
// work group first lists the vorticles that can reach its block, then every
// voxel sums their contributions in fixed point, so the result does not
// depend on the order in which the list was filled.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#include "shaders/Common/vorticles.glinc"

layout(binding = 0) uniform sampler3D velocity;
layout(binding = 0) writeonly uniform image3D velocity_out;

uniform int u_vorticles_count;
uniform float u_vorticles_ramp;
uniform uvec3 group_offset;

const uint CAPACITY = 512u;
shared vec4 list_position_size[CAPACITY];
shared vec4 list_axis_rotation[CAPACITY];
shared vec2 list_life_push[CAPACITY];
shared uint list_count;

// A signed sum in two words: `high` counts units of 256, `low` units of 2^-24.
struct Fixed {
    int high;
    uint low;
};

void fixed_add(inout Fixed f, float x) {
    int whole = int(x / 256.0);
    // The remainder keeps |fraction| below 256, so it fits the low word.
    float fraction = x - float(whole) * 256.0;
    f.high += whole;
    uint carry;
    if (fraction >= 0.0) {
        f.low = uaddCarry(f.low, uint(fraction * 16777216.0), carry);
        f.high += int(carry);
    } else {
        f.low = usubBorrow(f.low, uint(-fraction * 16777216.0), carry);
        f.high -= int(carry);
    }
}

float fixed_value(Fixed f) { return float(f.high) * 256.0 + float(f.low) / 16777216.0; }

void main() {
    uvec3 group = gl_WorkGroupID + group_offset;
    uint k = gl_LocalInvocationIndex;
    if (k == 0u) list_count = 0u;
    barrier();

    if (k < CAPACITY && int(k) < u_vorticles_count && k < uint(vorticles.length())) {
        Vorticle v = vorticles[k];
        vec3 centre = vec3(8u * group) + 4.0;
        if (length(v.position - centre) < 7.0 + v.size) {
            uint slot = atomicAdd(list_count, 1u);
            list_position_size[slot] = vec4(v.position, v.size);
            list_axis_rotation[slot] = vec4(v.rotation_axis, v.rotation_velocity);
            list_life_push[slot] = vec2(v.current_lifetime, v.push_velocity);
        }
    }
    barrier();

    uint n = list_count;
    if (n == 0u) return;
    ivec3 g = ivec3(group * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(g, imageSize(velocity_out)))) return;

    Fixed sum[3] = Fixed[3](Fixed(0, 0u), Fixed(0, 0u), Fixed(0, 0u));
    vec3 centre = vec3(g) + 0.5;
    for (uint i = 0u; i < n; ++i) {
        vec4 ps = list_position_size[i];
        vec3 offset = centre - ps.xyz;
        float d = length(offset);
        if (d >= ps.w) continue;
        vec4 ar = list_axis_rotation[i];
        vec2 lp = list_life_push[i];
        float weight = pow(1.0 - d / (ps.w + 0.001), u_vorticles_ramp);
        float intensity = min(1.0, length(ar.xyz)) * vorticle_life_weight(lp.x);
        vec3 spin = normalize(cross(ar.xyz + 0.0001, offset + 0.0001));
        vec3 dv = (ar.xyz * lp.y + spin * ar.w) * intensity * weight;
        // A degenerate record must not turn the fixed-point sum undefined.
        if (any(isnan(dv)) || any(isinf(dv))) continue;
        fixed_add(sum[0], dv.x);
        fixed_add(sum[1], dv.y);
        fixed_add(sum[2], dv.z);
    }
    vec4 u = texelFetch(velocity, g, 0);
    u.xyz += vec3(fixed_value(sum[0]), fixed_value(sum[1]), fixed_value(sum[2]));
    imageStore(velocity_out, g, u);
}
