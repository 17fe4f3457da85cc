#version 440 core
// The tile mask of every slot's collision shell: per cell g of 4x4x4 voxels,
// eight linearly filtered samples of the half-resolution shell on texel
// corners cover shell texels 2g - 1 to 2g + 2; a non-zero sum marks the
// 8x8x8 tile g / 2. Zero sums store nothing (the mask starts cleared).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D collision_shell;
layout(r8, binding = 0) writeonly uniform image3D combined_mask;
uniform vec3 isize;
uniform uvec3 group_offset;

void main() {
    ivec3 g = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    ivec3 cells = ivec3(round(1.0 / isize));
    if (any(greaterThanEqual(g, cells))) return;
    float sum = 0.0;
    for (int b = 0; b < 8; ++b)
        sum += textureLod(collision_shell, (vec3(g) + vec3(b & 1, (b >> 1) & 1, b >> 2)) * isize, 0.0).r;
    if (sum > 0.0) imageStore(combined_mask, g / 2, vec4(1.0));
}
