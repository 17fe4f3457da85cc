#version 440 core
// Per tile: the 27-bit mask of its occupied neighbours, bit 9 oz + 3 oy + ox
// for the neighbour at offset (ox - 1, oy - 1, oz - 1), tiles outside the
// grid counting as empty. Serves both the 8x8x8 occupancy (normalised, on
// unit 0) and the 16x16x16 octant masks (unsigned, on unit 1, chosen by
// integer_source).
layout(local_size_x = 4, local_size_y = 32, local_size_z = 1) in;

layout(binding = 0) uniform sampler3D tile_source;
layout(binding = 1) uniform usampler3D tile_source_uint;
uniform bool integer_source;
layout(r32ui, binding = 0) writeonly uniform uimage3D neighbor_masks;
uniform ivec3 size;
uniform uvec3 group_offset;

void main() {
    ivec3 g = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(g, size))) return;
    uint bits = 0u;
    for (int oz = 0; oz < 3; ++oz)
        for (int oy = 0; oy < 3; ++oy)
            for (int ox = 0; ox < 3; ++ox) {
                ivec3 q = g + ivec3(ox - 1, oy - 1, oz - 1);
                if (any(lessThan(q, ivec3(0))) || any(greaterThanEqual(q, size))) continue;
                bool occupied = integer_source ? texelFetch(tile_source_uint, q, 0).r != 0u
                                                : texelFetch(tile_source, q, 0).r > 0.0;
                if (occupied) bits |= 1u << uint(9 * oz + 3 * oy + ox);
            }
    imageStore(neighbor_masks, g, uvec4(bits));
}
