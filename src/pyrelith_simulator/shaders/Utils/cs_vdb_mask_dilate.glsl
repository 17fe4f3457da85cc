#version 440 core
// Grows the velocity block mask by one block in place, so that velocity leaves
// cover the smoke and one block around it. Occupied blocks hold 1 and keep
// it; an empty block next to one of them becomes 2. Only 1 counts as a
// neighbour, so blocks grown in this pass never grow the mask further, in
// whatever order the blocks run.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform usampler3D mask_sampler;
layout(binding = 0, r8ui) writeonly uniform uimage3D mask_image;

uniform ivec3 size;  // velocity blocks
uniform uvec3 group_offset;

void main() {
    ivec3 p = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(p, size))) return;
    if (texelFetch(mask_sampler, p, 0).r != 0u) return;
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x) {
                ivec3 q = p + ivec3(x, y, z);
                if (any(lessThan(q, ivec3(0))) || any(greaterThanEqual(q, size))) continue;
                if (texelFetch(mask_sampler, q, 0).r == 1u) {
                    imageStore(mask_image, p, uvec4(2u));
                    return;
                }
            }
}
