#version 440 core
// The blocked sides of the box on one level's collider corner masks, one box
// face per dispatch: the face cell (h, v) of axis u_dir_id at u_offset
// either gets u_face_mask (u_should_set) or keeps only the corner bits in
// u_face_mask, and on the finest level its velocity becomes zero.
//
// With u_dir_id 3 the dispatch instead fills the whole level from the next
// finer one (texture unit 0): a coarse corner node coincides with a fine
// node, so coarse voxel X takes bit b from fine voxel 2X + (dx, dy, dz) of
// b = dx + 2 dy + 4 dz, whose corner b is that node.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(binding = 0) uniform usampler3D collision_texture;
layout(binding = 0) writeonly uniform uimage3D collision_image;
layout(binding = 1) writeonly uniform image3D velocity_image;

uniform int u_dir_id;
uniform int u_offset;
uniform int u_face_mask;
uniform bool u_should_set;
uniform bool u_is_top_level;
uniform uvec3 group_offset;

void restrict_level(ivec3 p) {
    ivec3 fine_size = textureSize(collision_texture, 0);
    uint mask = 0u;
    for (int b = 0; b < 8; ++b) {
        ivec3 f = min(2 * p + ivec3(b & 1, (b >> 1) & 1, b >> 2), fine_size - 1);
        mask |= texelFetch(collision_texture, f, 0).r & (1u << uint(b));
    }
    imageStore(collision_image, p, uvec4(mask));
}

void main() {
    ivec3 id = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    ivec3 level_size = imageSize(collision_image);
    if (u_dir_id == 3) {
        if (all(lessThan(id, level_size))) restrict_level(id);
        return;
    }
    ivec3 p = u_dir_id == 0 ? ivec3(u_offset, id.x, id.y) : u_dir_id == 1 ? ivec3(id.x, u_offset, id.y)
                                                                       : ivec3(id.x, id.y, u_offset);
    if (any(greaterThanEqual(p, level_size)) || any(lessThan(p, ivec3(0)))) return;
    if (u_should_set) {
        imageStore(collision_image, p, uvec4(uint(u_face_mask)));
        return;
    }
    uint mask = texelFetch(collision_texture, p, 0).r & uint(u_face_mask);
    imageStore(collision_image, p, uvec4(mask));
    if (u_is_top_level) imageStore(velocity_image, p, vec4(0.0));
}
