#version 440 core
// Vorticity confinement as cs_vorticity_confinement.glsl computes it, in the
// same order, so it writes the same bits. Each invocation walks a z column
// of CONFINEMENT_COLUMN voxels and keeps the 2 x 2 cells of the plane above
// the voxel for the next one, so a voxel loads and measures four cells'
// vorticity instead of eight. Single texels are read through read-only
// images (llvmpipe inlines an image load; a sampler's texelFetch looks the
// mip level up lane by lane). Every voxel is stored without a branch: a
// voxel the mask leaves alone stores the velocity it read, and voxels past
// the grid store outside the image, which writes nothing.
//
// CONFINEMENT_TERMS (1 the grid-scale term, 2 the coarse term, 3 both) holds
// the terms whose strength is above 0; the other term's work is compiled out
// (llvmpipe would run its body for every voxel, masked).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#define CONFINEMENT_COLUMN 16
#define CONFINEMENT_TERMS COOL_COMPILE_TIME_CONSTANT0
#define CONFINE_FINE ((CONFINEMENT_TERMS & 1) != 0)
#define CONFINE_COARSE ((CONFINEMENT_TERMS & 2) != 0)
#include "shaders/Common/math.glinc"

layout(binding = 3) uniform sampler3D vorticity_coarse_field; // coarse ω, linear
layout(binding = 4) uniform sampler3D velocity_coarse;        // linear
layout(binding = 1, rgba16f) readonly uniform image3D vorticity_field;  // fine ω
layout(binding = 2, rgba16f) readonly uniform image3D velocity;
layout(binding = 3, rgba16f) readonly uniform image3D advection;        // x smoke, y temperature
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

// (ω, |ω|) of the cell p + e, the reads clamped into the grid's inner cells;
// |ω| rounded to half precision.
vec4 cell(ivec3 p, ivec3 e) {
    vec3 w = imageLoad(vorticity_field, clamp(p + e, ivec3(1), size - 1)).xyz;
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

// x + strength * 0.0 as the arithmetic gives it when a term is off: a -0
// in x becomes +0 unless the off term's strength carries a sign. Written out
// because the compiler folds both the zero product and the addition away.
vec3 plus_zero_product(vec3 x, float strength) {
    if ((floatBitsToUint(strength) >> 31) != 0u) return x;
    uvec3 bits = floatBitsToUint(x);
    return uintBitsToFloat(uvec3(x.x == 0.0 ? 0u : bits.x, x.y == 0.0 ? 0u : bits.y, x.z == 0.0 ? 0u : bits.z));
}

void main() {
    uvec3 group = gl_WorkGroupID + group_offset;
    ivec3 column = ivec3(group.xy * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy, group.z * CONFINEMENT_COLUMN);
    ivec3 wsize = imageSize(vorticity_field);

    // The cells p + (cx, cy, 0) of the voxel p, by cx + 2 cy.
    vec4 lower[4];
    for (int k = 0; k < 4; ++k) lower[k] = cell(column, ivec3(k & 1, k >> 1, 0));
    for (int z = 0; z < CONFINEMENT_COLUMN; ++z) {
        ivec3 p = column + ivec3(0, 0, z);
        vec4 upper[4];
        for (int k = 0; k < 4; ++k) upper[k] = cell(p, ivec3(k & 1, k >> 1, 1));

        vec3 uvw = (vec3(p) + 0.5) / vec3(wsize);
        vec4 v = imageLoad(velocity, p);
        float c = length(textureLod(velocity_coarse, uvw, 0.0).xyz);
        if (c > 0.0) c = log2(c + 1.0);
        vec2 st = imageLoad(advection, p).xy;
        float s = st.x, T = st.y;

        float m = vorticity_velocity * c + vorticity_temperature * T * 0.00025 + vorticity_smoke * s + vorticity_constant;
        if (T < vorticity_temperature_thresholds.x || T > vorticity_temperature_thresholds.y) m = 0.0;
        if (s < vorticity_smoke_thresholds.x || s > vorticity_smoke_thresholds.y) m = 0.0;

        vec3 fine = vec3(0.0);
#if CONFINE_FINE
        {
            vec4 mean = vec4(0.0);
            vec3 grad = vec3(0.0);
            for (int cz = 0; cz < 2; ++cz)
                for (int cy = 0; cy < 2; ++cy)
                    for (int cx = 0; cx < 2; ++cx) {
                        vec4 e = cz == 1 ? upper[cx + 2 * cy] : lower[cx + 2 * cy];
                        mean += e;
                        grad += vec3(cx == 1 ? e.w : -e.w, cy == 1 ? e.w : -e.w, cz == 1 ? e.w : -e.w);
                    }
            mean *= 0.125;
            grad *= 0.25;
            vec3 n = ramp(grad / (length(grad) + 1e-6), mean.w);
            fine = cross(n, mean.xyz);
        }
#endif

        vec3 coarse = vec3(0.0);
#if CONFINE_COARSE
        {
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
#endif

        float inside = (all(greaterThan(p, ivec3(0))) && all(lessThan(p, size - 1))) ? 1.0 : 0.0;
        vec4 confined = v;
#if CONFINE_FINE && CONFINE_COARSE
        vec3 strength = vorticity * fine + large_vorticity * coarse;
#elif CONFINE_FINE
        vec3 strength = plus_zero_product(vorticity * fine, large_vorticity);
#else
        vec3 strength = plus_zero_product(large_vorticity * coarse, vorticity);
#endif
        confined.xyz += inside * m * strength * u_dt * 60.0;
        imageStore(velocity_out, p, m == 0.0 ? v : vec4(pyr_finite_half(confined.xyz), 0.0));
        lower = upper;
    }
}
