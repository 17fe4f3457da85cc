#version 440 core
// Vorticity confinement at the grid's scale and at the coarse scale, masked
// per voxel by velocity, temperature and smoke. Each voxel fetches the
// vorticity of its 2 x 2 x 2 cells on the + sides itself: llvmpipe reads
// shared memory lane by lane, and a staged tile's barrier cost every work
// group an allocation of over 100 KiB.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#include "shaders/Common/math.glinc"

layout(binding = 0) uniform sampler3D vorticity_field;        // fine ω
layout(binding = 1) uniform sampler3D velocity;
layout(binding = 2) uniform sampler3D advection;              // x smoke, y temperature
layout(binding = 3) uniform sampler3D vorticity_coarse_field; // coarse ω, linear
layout(binding = 4) uniform sampler3D velocity_coarse;        // linear
layout(binding = 0) writeonly uniform image3D velocity_out;

uniform float vorticity;
uniform float vorticity_velocity;
uniform float vorticity_temperature;
uniform float vorticity_smoke;
uniform float vorticity_constant;
uniform vec2 vorticity_temperature_thresholds;
uniform vec2 vorticity_smoke_thresholds;
uniform float large_vorticity;
uniform float vorticity_ramp;
uniform float u_dt;
uniform ivec3 size;
uniform uvec3 group_offset;

// (ω, |ω|) of the cell origin + e, the reads clamped into the grid's inner
// cells; |ω| rounded to half precision as the tile once stored it.
vec4 tile_entry(ivec3 origin, ivec3 e) {
    vec3 w = texelFetch(vorticity_field, clamp(origin + e, ivec3(1), size - 1), 0).xyz;
    return vec4(w.xy, unpackHalf2x16(packHalf2x16(vec2(w.z, length(w)))));
}

// The ramp on the vorticity magnitude; a ramp beyond 1000 (the setting near
// 0) switches it off.
vec3 ramp(vec3 n, float magnitude) {
    if (vorticity_ramp <= 1000.0) {
        float r = min(magnitude * vorticity_ramp, 1.0);
        n *= r * r * r;
    }
    return n;
}

void main() {
    ivec3 origin = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize);
    ivec3 lid = ivec3(gl_LocalInvocationID);
    ivec3 wsize = textureSize(vorticity_field, 0);

    ivec3 p = origin + lid;
    if (any(greaterThanEqual(p, size))) return;

    vec3 uvw = (vec3(p) + 0.5) / vec3(wsize);
    vec4 v = texelFetch(velocity, p, 0);
    float c = length(textureLod(velocity_coarse, uvw, 0.0).xyz);
    if (c > 0.0) c = log2(c + 1.0);
    vec2 st = texelFetch(advection, p, 0).xy;
    float s = st.x, T = st.y;

    float m = vorticity_velocity * c + vorticity_temperature * T * 0.00025 + vorticity_smoke * s + vorticity_constant;
    if (T < vorticity_temperature_thresholds.x || T > vorticity_temperature_thresholds.y) m = 0.0;
    if (s < vorticity_smoke_thresholds.x || s > vorticity_smoke_thresholds.y) m = 0.0;
    if (m == 0.0) return;

    vec3 fine = vec3(0.0);
    if (vorticity > 0.0) {
        vec4 mean = vec4(0.0);
        vec3 grad = vec3(0.0);
        for (int cz = 0; cz < 2; ++cz)
            for (int cy = 0; cy < 2; ++cy)
                for (int cx = 0; cx < 2; ++cx) {
                    vec4 e = tile_entry(p, ivec3(cx, cy, cz));
                    mean += e;
                    grad += vec3(cx == 1 ? e.w : -e.w, cy == 1 ? e.w : -e.w, cz == 1 ? e.w : -e.w);
                }
        mean *= 0.125;
        grad *= 0.25;
        vec3 n = ramp(grad / (length(grad) + 1e-6), mean.w);
        fine = cross(n, mean.xyz);
    }

    vec3 coarse = vec3(0.0);
    if (large_vorticity > 0.0) {
        vec3 h = 1.0 / vec3(textureSize(vorticity_coarse_field, 0));
        vec3 q = uvw + 0.5 * h;
        float e = length(textureLod(vorticity_coarse_field, q + vec3(h.x, 0, 0), 0.0).xyz);
        float w = length(textureLod(vorticity_coarse_field, q - vec3(h.x, 0, 0), 0.0).xyz);
        float n = length(textureLod(vorticity_coarse_field, q + vec3(0, h.y, 0), 0.0).xyz);
        float so = length(textureLod(vorticity_coarse_field, q - vec3(0, h.y, 0), 0.0).xyz);
        float u = length(textureLod(vorticity_coarse_field, q + vec3(0, 0, h.z), 0.0).xyz);
        float d = length(textureLod(vorticity_coarse_field, q - vec3(0, 0, h.z), 0.0).xyz);
        vec3 grad = vec3(e - w, n - so, u - d);
        vec3 mean = textureLod(vorticity_coarse_field, q, 0.0).xyz;
        vec3 dir = ramp(grad / (length(grad) + 1e-6), length(mean));
        coarse = cross(dir, mean);
    }

    float inside = (all(greaterThan(p, ivec3(0))) && all(lessThan(p, size - 1))) ? 1.0 : 0.0;
    v.xyz += inside * m * (vorticity * fine + large_vorticity * coarse) * u_dt * 60.0;
    imageStore(velocity_out, p, vec4(pyr_finite_half(v.xyz), 0.0));
}
