#version 440 core
// Marks the 8x8x8 voxel blocks that may touch a volume collider or a blocked
// side of the box: one invocation per block. Workgroup_Mask_8 gets 1 at the
// block, Workgroup_Mask_16 the block's bit in its 16-block (atomic OR, since
// the eight 8-blocks of one 16-block are marked by different invocations).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#define SDF_STACK_SIZE 8
#define DISTANCE_OPS_COLLIDE_BINDING 0
#define SDF_PARTICLES_BINDING 2
// The shape stacks read the time (noise shapes).
uniform float time_in_seconds;
#include "shaders/Common/collider.glinc"
#include "shaders/Common/collider_mask.glinc"

// Non-zero for a block an imported collider model reaches.
layout(binding = 0) uniform sampler3D combined_collision_mask;
layout(binding = 0, r32ui) writeonly uniform uimage3D workgroup_mask_8;
layout(binding = 1, r32ui) uniform uimage3D workgroup_mask_16;

// Bits: floor, ceiling, minus x, plus x, minus y, plus y.
uniform int bbox_collision_mask;
// The voxel grid.
uniform ivec3 size;
uniform uvec3 group_offset;

// A block is marked when a surface comes this close to its centre: the
// centre-to-corner distance of the block (6.93) and a little more.
const float block_reach = 8.0;

void main() {
    ivec3 g = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(g, imageSize(workgroup_mask_8)))) return;

    bool marked = texelFetch(combined_collision_mask, g, 0).r != 0.0;
    vec3 c = vec3(8 * g + 4);
    float d = 1e9;
    if ((bbox_collision_mask & 1) != 0) d = min(d, c.z - 0.5);
    if ((bbox_collision_mask & 2) != 0) d = min(d, (float(size.z) - 0.5) - c.z);
    if ((bbox_collision_mask & 4) != 0) d = min(d, c.x - 0.5);
    if ((bbox_collision_mask & 8) != 0) d = min(d, (float(size.x) - 0.5) - c.x);
    if ((bbox_collision_mask & 16) != 0) d = min(d, c.y - 0.5);
    if ((bbox_collision_mask & 32) != 0) d = min(d, (float(size.y) - 0.5) - c.y);
    for (int i = 0; i < min(colliderCount, MAX_COLLIDERS) && !marked && d > block_reach; ++i) {
        if (collider_is_volume(i)) d = min(d, get_collider_mask(c, i));
    }
    if (!marked && !(d <= block_reach)) return;

    imageStore(workgroup_mask_8, g, uvec4(1u));
    uint bit = uint((g.x & 1) + 2 * (g.y & 1) + 4 * (g.z & 1));
    imageAtomicOr(workgroup_mask_16, g / 2, 1u << bit);
}
