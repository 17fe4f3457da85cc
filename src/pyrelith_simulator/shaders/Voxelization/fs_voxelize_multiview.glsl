#version 440 core
// Per covered pixel: the voxel the triangle passes through becomes a seed of
// the jump flood, records the closest triangle and the mask values, and
// marks its 8x8x8 tile. The updates are atomic maxima, so the images are
// bound for reading and writing.

in vec3 voxel_position;
in vec4 mask_values;
flat in vec3 tri_a;
flat in vec3 tri_b;
flat in vec3 tri_c;
flat in vec3 tri_n;
flat in int tri_id;
flat in int viewport_index;

layout(r32ui, binding = 0) writeonly uniform uimage3D jfa_image;
layout(r32ui, binding = 1) uniform uimage3D mask_r_image;
layout(r32ui, binding = 2) uniform uimage3D mask_g_image;
layout(r32ui, binding = 3) uniform uimage3D mask_b_image;
layout(r32ui, binding = 4) uniform uimage3D mask_a_image;
layout(r32ui, binding = 5) uniform uimage3D dist_tri_image;
layout(r8, binding = 6) writeonly uniform image3D tile_mask_image;

layout(location = 0) out vec4 out_color;

float segment_distance2(vec3 p, vec3 x, vec3 y) {
    vec3 e = y - x;
    float l2 = dot(e, e);
    float u = l2 > 0.0 ? clamp(dot(p - x, e) / l2, 0.0, 1.0) : 0.0;
    vec3 q = x + u * e;
    return dot(p - q, p - q);
}

float triangle_distance2(vec3 p) {
    vec3 n = tri_n;
    bool outside = dot(cross(tri_b - tri_a, n), p - tri_a) > 0.0 || dot(cross(tri_c - tri_b, n), p - tri_b) > 0.0 ||
                   dot(cross(tri_a - tri_c, n), p - tri_c) > 0.0;
    if (outside)
        return min(segment_distance2(p, tri_a, tri_b),
                   min(segment_distance2(p, tri_b, tri_c), segment_distance2(p, tri_c, tri_a)));
    float h = dot(p - tri_a, n);
    return h * h;
}

void main() {
    ivec3 v = ivec3(voxel_position);
    uvec3 c = uvec3(clamp(v, ivec3(0), ivec3(1023)));
    uint packed_index = (c.z * 1024u + c.y) * 1024u + c.x;

    float d2 = triangle_distance2(vec3(v) + 0.5);
    uint closeness = uint(clamp(floor(256.0 * (1.0 - d2)), 0.0, 255.0));
    uint word = (closeness << 24) | (uint(tri_id) & 0xFFFFFFu);

    vec4 m = mask_values;
    if (m.x > 0.0) imageAtomicMax(mask_r_image, v, uint(255.0 * min(1.0, m.x)));
    if (m.y > 0.0) imageAtomicMax(mask_g_image, v, uint(255.0 * min(1.0, m.y)));
    if (m.z > 0.0) imageAtomicMax(mask_b_image, v, uint(255.0 * min(1.0, m.z)));
    if (m.w > 0.0) imageAtomicMax(mask_a_image, v, uint(255.0 * min(1.0, m.w)));
    imageStore(jfa_image, v, uvec4(1u + packed_index));
    imageAtomicMax(dist_tri_image, v, word);
    imageStore(tile_mask_image, v / 8, vec4(1.0));

    out_color = vec4(float(viewport_index % 2), float(viewport_index / 2), 0.0, 1.0);
}
