#version 440 core
// Vorticity confinement at the grid's scale and at the coarse scale, masked
// per voxel by velocity, temperature and smoke (Includes/confinement.glinc),
// one voxel per invocation. Each voxel fetches the vorticity of its
// 2 x 2 x 2 cells on the + sides itself: llvmpipe reads shared memory lane
// by lane, and a staged tile's barrier cost every work group an allocation
// of over 100 KiB.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#include "shaders/Common/math.glinc"
#include "shaders/Simulation/Includes/confinement.glinc"

layout(binding = 0) uniform sampler3D vorticity_field;        // fine ω
layout(binding = 1) uniform sampler3D velocity;
layout(binding = 2) uniform sampler3D advection;              // x smoke, y temperature
layout(binding = 0) writeonly uniform image3D velocity_out;

void main() {
    ivec3 origin = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize);
    ivec3 lid = ivec3(gl_LocalInvocationID);
    ivec3 wsize = textureSize(vorticity_field, 0);

    ivec3 p = origin + lid;
    if (any(greaterThanEqual(p, size))) return;

    vec3 uvw = (vec3(p) + 0.5) / vec3(wsize);
    vec4 v = texelFetch(velocity, p, 0);
    vec2 st = texelFetch(advection, p, 0).xy;
    float m = confinement_mask(uvw, st.x, st.y);
    if (m == 0.0) return;

    vec3 fine = vec3(0.0);
    if (vorticity > 0.0) {
        // The reads clamped into the grid's inner cells.
        vec4 cells[8];
        for (int k = 0; k < 8; ++k)
            cells[k] = confinement_cell(
                texelFetch(vorticity_field, clamp(p + ivec3(k & 1, (k >> 1) & 1, k >> 2), ivec3(1), size - 1), 0).xyz);
        fine = fine_confinement(cells);
    }

    vec3 coarse = vec3(0.0);
    if (large_vorticity > 0.0) coarse = coarse_confinement(uvw);

    v.xyz += confinement_inside(p) * m * (vorticity * fine + large_vorticity * coarse) * u_dt * 60.0;
    imageStore(velocity_out, p, vec4(pyr_finite_half(v.xyz), 0.0));
}
