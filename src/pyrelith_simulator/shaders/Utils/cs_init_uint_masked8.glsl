#version 440 core
// One work group per 16x16x16 tile: fills with init_value the 8x8x8 octants
// of the tile whose bit (x + 2y + 4z) is set in the tile's octant mask on
// unit 0; a tile with no bit set is left alone.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform usampler3D octant_mask;
layout(binding = 0) writeonly uniform uimage3D target_image;

uniform uvec4 init_value;
uniform uvec3 group_offset;

void main() {
    ivec3 tile = ivec3(gl_WorkGroupID + group_offset);
    if (any(greaterThanEqual(tile, textureSize(octant_mask, 0)))) return;
    uint bits = texelFetch(octant_mask, tile, 0).r;
    if (bits == 0u) return;
    ivec3 size = imageSize(target_image);
    for (int b = 0; b < 8; ++b) {
        if ((bits & (1u << uint(b))) == 0u) continue;
        ivec3 p = tile * 16 + 8 * ivec3(b & 1, (b >> 1) & 1, b >> 2) + ivec3(gl_LocalInvocationID);
        if (all(lessThan(p, size))) imageStore(target_image, p, init_value);
    }
}
