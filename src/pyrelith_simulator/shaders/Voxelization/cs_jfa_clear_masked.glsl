#version 440 core
// One work group per 16x16x16 tile: resets what the slot wrote in its last
// frame. The distance field and the seeds are reset in the octants the
// slot's clear mask names; the masks in the whole tile when any of the 27
// tiles around it was active, since the grown masks reach one tile beyond.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform usampler3D clear_mask_previous;
layout(binding = 0) writeonly uniform image3D sdf_velocity_image;
layout(binding = 1) writeonly uniform image3D mask_image;
layout(r32ui, binding = 2) writeonly uniform uimage3D jfa_image;
uniform uvec3 group_offset;

void main() {
    ivec3 tile = ivec3(gl_WorkGroupID + group_offset);
    ivec3 tiles = textureSize(clear_mask_previous, 0);
    if (any(greaterThanEqual(tile, tiles))) return;
    bool any_active = false;
    for (int n = 0; n < 27; ++n) {
        ivec3 q = tile + ivec3(n % 3, (n / 3) % 3, n / 9) - 1;
        if (any(lessThan(q, ivec3(0))) || any(greaterThanEqual(q, tiles))) continue;
        if (texelFetch(clear_mask_previous, q, 0).r != 0u) any_active = true;
    }
    uint bits = texelFetch(clear_mask_previous, tile, 0).r;
    ivec3 size = imageSize(sdf_velocity_image);
    ivec3 local = ivec3(gl_LocalInvocationID);
    for (int b = 0; b < 8; ++b) {
        ivec3 p = tile * 16 + 8 * ivec3(b & 1, (b >> 1) & 1, b >> 2) + local;
        if (any(greaterThanEqual(p, size))) continue;
        if ((bits & (1u << uint(b))) != 0u) {
            imageStore(sdf_velocity_image, p, vec4(0.0, 0.0, 0.0, 17.0));
            imageStore(jfa_image, p, uvec4(0u));
        }
        if (any_active) imageStore(mask_image, p, vec4(0.0));
    }
}
