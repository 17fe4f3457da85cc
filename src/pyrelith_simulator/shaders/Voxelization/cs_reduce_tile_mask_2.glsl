#version 440 core
// Per 16x16x16 tile: bit x + 2y + 4z set when the 8x8x8 tile (x, y, z)
// within it was active in the jump flood; the slot's clear mask for its
// next frame.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D tile_mask_8;
layout(r8ui, binding = 0) writeonly uniform uimage3D tile_mask_16;
uniform uvec3 group_offset;

void main() {
    ivec3 g = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(g, imageSize(tile_mask_16)))) return;
    uint bits = 0u;
    for (int b = 0; b < 8; ++b) {
        ivec3 o = ivec3(b & 1, (b >> 1) & 1, b >> 2);
        if (texelFetch(tile_mask_8, 2 * g + o, 0).r > 0.0) bits |= 1u << uint(b);
    }
    imageStore(tile_mask_16, g, uvec4(bits));
}
