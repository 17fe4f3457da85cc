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
layout(local_size_x = 16, local_size_y = 4, local_size_z = 1) in;
#define CONFINEMENT_COLUMN 16
#define CONFINEMENT_TERMS COOL_COMPILE_TIME_CONSTANT0
#define CONFINE_FINE ((CONFINEMENT_TERMS & 1) != 0)
#define CONFINE_COARSE ((CONFINEMENT_TERMS & 2) != 0)
#include "shaders/Common/math.glinc"
#include "shaders/Simulation/Includes/confinement.glinc"

layout(binding = 1, rgba16f) readonly uniform image3D vorticity_field;  // fine ω
layout(binding = 2, rgba16f) readonly uniform image3D velocity;
layout(binding = 3, rgba16f) readonly uniform image3D advection;        // x smoke, y temperature
layout(binding = 0) writeonly uniform image3D velocity_out;

// The cell p + e, the read clamped into the grid's inner cells.
vec4 cell(ivec3 p, ivec3 e) { return confinement_cell(imageLoad(vorticity_field, clamp(p + e, ivec3(1), size - 1)).xyz); }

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
        vec2 st = imageLoad(advection, p).xy;
        float m = confinement_mask(uvw, st.x, st.y);

#if CONFINE_FINE
        vec3 fine = fine_confinement(vec4[8](lower[0], lower[1], lower[2], lower[3], upper[0], upper[1], upper[2], upper[3]));
#else
        vec3 fine = vec3(0.0);
#endif
#if CONFINE_COARSE
        vec3 coarse = coarse_confinement(uvw);
#else
        vec3 coarse = vec3(0.0);
#endif

        float inside = confinement_inside(p);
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
