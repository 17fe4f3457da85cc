#version 440 core
// The blocked sides of the box on one level's collider corner masks
// ("u_blocked_sides": bit 0 floor, 1 ceiling, 2 minus x, 3 plus x, 4 minus y,
// 5 plus y). A cell on a blocked side keeps only the corners away from it.
//
// The finest level (u_fill_from_finer false): one invocation per cell of the
// six faces (work-group z is the face). A cell on several blocked faces is
// rewritten once, by the first of them, with every face's bits cleared, and
// its velocity becomes zero.
//
// A coarse level (u_fill_from_finer true): every cell at once. Its interior
// comes from the next finer level (texture unit 0): a coarse corner node
// coincides with a fine node, so coarse voxel X takes bit b from fine voxel
// 2X + (dx, dy, dz) of b = dx + 2 dy + 4 dz, whose corner b is that node.
// Its boundary cells instead start fully open, then lose the corners of the
// blocked sides they lie on.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(binding = 0) uniform usampler3D collision_texture;
layout(binding = 0) writeonly uniform uimage3D collision_image;
layout(binding = 1) writeonly uniform image3D velocity_image;

uniform bool u_fill_from_finer;
uniform int u_blocked_sides;
uniform uvec3 group_offset;

// Side s lies on axis (z, z, x, x, y, y)[s], at the low end for even s.
int side_axis(int s) { return s < 2 ? 2 : s < 4 ? 0 : 1; }

bool on_side(int s, ivec3 p, ivec3 size) {
    int a = side_axis(s);
    return (s & 1) == 0 ? p[a] == 0 : p[a] == size[a] - 1;
}

// The corners a cell of blocked side s keeps: those one step inside along
// the side's axis.
uint kept_corners(int s) {
    int a = side_axis(s);
    uint keep = 0u;
    for (int b = 0; b < 8; ++b)
        if (((b >> a) & 1) != (s & 1)) keep |= 1u << uint(b);
    return keep;
}

uint blocked_corners_kept(ivec3 p, ivec3 size) {
    uint keep = 255u;
    for (int s = 0; s < 6; ++s)
        if ((u_blocked_sides & (1 << s)) != 0 && on_side(s, p, size)) keep &= kept_corners(s);
    return keep;
}

uint restricted_from_finer(ivec3 p) {
    ivec3 fine_size = textureSize(collision_texture, 0);
    uint mask = 0u;
    for (int b = 0; b < 8; ++b) {
        ivec3 f = min(2 * p + ivec3(b & 1, (b >> 1) & 1, b >> 2), fine_size - 1);
        mask |= texelFetch(collision_texture, f, 0).r & (1u << uint(b));
    }
    return mask;
}

void main() {
    ivec3 id = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    ivec3 size = imageSize(collision_image);
    if (u_fill_from_finer) {
        if (any(greaterThanEqual(id, size))) return;
        bool boundary = any(equal(id, ivec3(0))) || any(equal(id, size - 1));
        uint mask = boundary ? 255u : restricted_from_finer(id);
        imageStore(collision_image, id, uvec4(mask & blocked_corners_kept(id, size)));
        return;
    }
    int side = id.z;
    if (side > 5 || (u_blocked_sides & (1 << side)) == 0) return;
    int a = side_axis(side);
    ivec2 hv = id.xy;
    ivec3 p = a == 0 ? ivec3(0, hv.x, hv.y) : a == 1 ? ivec3(hv.x, 0, hv.y) : ivec3(hv.x, hv.y, 0);
    if ((side & 1) != 0) p[a] = size[a] - 1;
    if (any(greaterThanEqual(p, size))) return;
    for (int s = 0; s < side; ++s)
        if ((u_blocked_sides & (1 << s)) != 0 && on_side(s, p, size)) return;
    uint mask = texelFetch(collision_texture, p, 0).r & blocked_corners_kept(p, size);
    imageStore(collision_image, p, uvec4(mask));
    imageStore(velocity_image, p, vec4(0.0));
}
