#version 440 core
// Fills the voxels that lie (partly) inside colliders with the average of
// their open neighbours, so that advection does not drag the stale content
// of a collider's interior into the fluid. Runs on the simulation grid
// ("u_upscale" 1) or on the upscaled voxel grid ("u_upscale" 2 to 4), whose
// collision masks are those of the simulation grid.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D data_texture;
layout(binding = 1) uniform usampler3D collision_texture;
layout(binding = 2) uniform usampler3D workgroup_mask_texture;
layout(binding = 0) writeonly uniform image3D data_image;

uniform int u_upscale;
// 0: the sum is divided by 27 whatever the number of open neighbours
// (interiors fade); 1: by the number of open neighbours (a true average).
uniform float u_fudge;
uniform uvec3 group_offset;

void main() {
    ivec3 g = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    ivec3 size = textureSize(data_texture, 0);
    if (any(greaterThanEqual(g, size))) return;
    int up = max(u_upscale, 1);
    ivec3 collision_size = textureSize(collision_texture, 0);

    uint block = texelFetch(workgroup_mask_texture, (g / 8) / up, 0).r;
    uint open = texelFetch(collision_texture, min(g / up, collision_size - 1), 0).r;
    if (block == 0u || open == 255u) {
        imageStore(data_image, g, texelFetch(data_texture, g, 0));
        return;
    }

    vec4 sum = vec4(0.0);
    float weight = 0.0;
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x) {
                ivec3 n = g + ivec3(x, y, z);
                // Neighbours beyond the grid count as closed and empty.
                if (any(lessThan(n, ivec3(0))) || any(greaterThanEqual(n, size))) continue;
                uint c = texelFetch(collision_texture, min(n / up, collision_size - 1), 0).r;
                if (c != 255u) continue;
                weight += 1.0;
                sum += texelFetch(data_texture, n, 0);
            }
    imageStore(data_image, g, sum / mix(27.0, max(0.001, weight), u_fudge));
}
