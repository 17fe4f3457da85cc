#version 440 core
// The curl of the velocity by 2 x 2 x 2 differencing, as cs_vorticity.glsl
// computes it: each derivative is the mean difference between the four
// texels on the + side and the four on the - side of the cell that ends at
// texel i; 0 on the low faces.
//
// Each invocation walks a z column of VORTICITY_COLUMN voxels and keeps the
// plane of texels below the next voxel, so a voxel loads four texels instead
// of eight. The velocity is read through a read-only image (llvmpipe inlines
// an image load; a sampler's texelFetch looks the mip level up lane by lane)
// and every voxel is stored without a branch: the low faces select zero, and
// voxels past the grid store outside the image, which writes nothing.
layout(local_size_x = 16, local_size_y = 4, local_size_z = 1) in;
#define VORTICITY_COLUMN 16
#include "shaders/Simulation/Includes/curl.glinc"

layout(binding = 1, rgba16f) readonly uniform image3D velocity;
layout(binding = 0) writeonly uniform image3D vorticity;

uniform uvec3 group_offset;

void main() {
    uvec3 group = gl_WorkGroupID + group_offset;
    ivec3 column = ivec3(group.xy * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy, group.z * VORTICITY_COLUMN);
    // The texels i - 1 + (a, b, 0) of the column's first voxel i, by a + 2b;
    // past the grid (the low faces) they load as zero and go unused.
    vec3 lower[4];
    for (int k = 0; k < 4; ++k) lower[k] = imageLoad(velocity, column - 1 + ivec3(k & 1, k >> 1, 0)).xyz;
    for (int z = 0; z < VORTICITY_COLUMN; ++z) {
        ivec3 i = column + ivec3(0, 0, z);
        vec3 upper[4];
        for (int k = 0; k < 4; ++k) upper[k] = imageLoad(velocity, i - 1 + ivec3(k & 1, k >> 1, 1)).xyz;
        vec3 u[8] = vec3[8](lower[0], lower[1], lower[2], lower[3], upper[0], upper[1], upper[2], upper[3]);
        vec3 w = curl_of_cell(u);
        imageStore(vorticity, i, any(equal(i, ivec3(0))) ? vec4(0.0) : vec4(w, 0.0));
        lower = upper;
    }
}
