#version 440 core
// Per voxel, which of its eight corner nodes lie inside a volume collider
// (Collision0: bit dx + 2 dy + 4 dz set = corner free, 255 = no collider),
// and the collider velocity for voxels that touch one. One group per 8x8x8
// block; blocks the workgroup pass did not mark only write 255.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#define SDF_STACK_SIZE 8
#define DISTANCE_OPS_COLLIDE_BINDING 0
#define SDF_PARTICLES_BINDING 2
#define SDF_ANIMATED_MODELS
layout(binding = 0) uniform sampler3D animation_sdf_velocity0;
layout(binding = 1) uniform sampler3D animation_sdf_velocity1;
layout(binding = 2) uniform sampler3D animation_sdf_velocity2;
layout(binding = 3) uniform sampler3D animation_sdf_velocity3;
layout(binding = 4) uniform sampler3D animation_mask0;
layout(binding = 5) uniform sampler3D animation_mask1;
layout(binding = 6) uniform sampler3D animation_mask2;
layout(binding = 7) uniform sampler3D animation_mask3;
// The shape stacks read the time (noise shapes).
uniform float time_in_seconds;
#include "shaders/Common/collider.glinc"
#include "shaders/Common/collider_mask.glinc"

layout(binding = 8) uniform usampler3D workgroup_mask_8;
layout(binding = 0) writeonly uniform image3D velocity_image;
layout(binding = 1) writeonly uniform uimage3D collision_image;

// The step rate in steps per second.
uniform float reciprocal_timestep;
uniform ivec3 size;
uniform uvec3 group_offset;

// The 9x9x9 corner nodes of the block: summed collider motion (xyz) and the
// number of colliders containing the node (w), at half precision.
shared uvec2 nodes[9 * 9 * 9];

void main() {
    ivec3 block = ivec3(gl_WorkGroupID + group_offset);
    ivec3 local = ivec3(gl_LocalInvocationID);
    ivec3 p = block * 8 + local;
    bool marked = texelFetch(workgroup_mask_8, block, 0).r != 0u;

    if (marked) {
        int count = min(colliderCount, MAX_COLLIDERS);
        for (int n = int(gl_LocalInvocationIndex); n < 9 * 9 * 9; n += 512) {
            vec3 q = vec3(block * 8 + ivec3(n % 9, (n / 9) % 9, n / 81));
            vec3 v = vec3(0.0);
            float c = 0.0;
            for (int i = 0; i < count; ++i) {
                if (!collider_is_volume(i)) continue;
                int shape;
                vec3 extra;
                float weight;
                float d = get_collider_mask_closest(q, i, shape, extra, weight);
                if (d < 0.5) {
                    float t = collider[i].velocity_transfer_volume;
                    v += t * (t * get_collider_velocity(q, i, shape) + extra);
                    c += 1.0;
                }
            }
            nodes[n] = uvec2(packHalf2x16(v.xy), packHalf2x16(vec2(v.z, c)));
        }
    }
    memoryBarrierShared();
    barrier();

    if (any(greaterThanEqual(p, size))) return;
    uint mask = 255u;
    if (marked) {
        float count = 0.0;
        vec3 sum = vec3(0.0);
        for (int b = 0; b < 8; ++b) {
            ivec3 o = local + ivec3(b & 1, (b >> 1) & 1, b >> 2);
            uvec2 node = nodes[o.x + 9 * o.y + 81 * o.z];
            vec2 zc = unpackHalf2x16(node.y);
            if (zc.y > 0.0) {
                mask &= ~(1u << uint(b));
                count += zc.y;
                sum += vec3(unpackHalf2x16(node.x), zc.x) * zc.y;
            }
        }
        if (mask != 255u) imageStore(velocity_image, p, vec4(sum / count * reciprocal_timestep / 100.0, 0.0));
    }
    imageStore(collision_image, p, uvec4(mask));
}
