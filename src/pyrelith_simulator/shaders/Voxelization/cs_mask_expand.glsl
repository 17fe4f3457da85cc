#version 440 core
// Grows the four mask channels by two axis steps (L1 distance 2): per
// 16x16x16 tile near activity, each cell of the tile and a halo of 1 first
// takes the maximum of itself and its six face neighbours, then each voxel
// the maximum of its six neighbour cells.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D masks;
layout(binding = 1) uniform sampler3D dilated_activity;
layout(rgba8, binding = 0) writeonly uniform image3D grown_masks;
uniform vec3 isize;
uniform ivec3 size;
uniform uvec3 group_offset;

const int SIDE = 18;
shared uint cells[SIDE * SIDE * SIDE];

vec4 mask_at(ivec3 q) {
    if (any(lessThan(q, ivec3(0))) || any(greaterThanEqual(q, size))) return vec4(0.0);
    return texelFetch(masks, q, 0);
}

void main() {
    ivec3 tile = ivec3(gl_WorkGroupID + group_offset);
    if (any(greaterThanEqual(tile * 16, size))) return;
    // The corner shared by the tile's eight 8x8x8 sub-tiles averages them.
    if (textureLod(dilated_activity, vec3(2 * tile + 1) * isize, 0.0).r <= 0.0) return;
    ivec3 origin = tile * 16 - 1;
    for (int n = int(gl_LocalInvocationIndex); n < SIDE * SIDE * SIDE; n += 512) {
        ivec3 q = origin + ivec3(n % SIDE, (n / SIDE) % SIDE, n / (SIDE * SIDE));
        vec4 m = vec4(0.0);
        if (all(greaterThanEqual(q, ivec3(0))) && all(lessThan(q, size))) {
            m = mask_at(q);
            m = max(m, max(mask_at(q + ivec3(1, 0, 0)), mask_at(q - ivec3(1, 0, 0))));
            m = max(m, max(mask_at(q + ivec3(0, 1, 0)), mask_at(q - ivec3(0, 1, 0))));
            m = max(m, max(mask_at(q + ivec3(0, 0, 1)), mask_at(q - ivec3(0, 0, 1))));
        }
        cells[n] = packUnorm4x8(m);
    }
    memoryBarrierShared();
    barrier();
    for (int k = 0; k < 8; ++k) {
        ivec3 l = ivec3(gl_LocalInvocationID) + 8 * ivec3(k & 1, (k >> 1) & 1, k >> 2);
        ivec3 g = tile * 16 + l;
        if (any(greaterThanEqual(g, size))) continue;
        ivec3 c = l + 1;
        int i = c.x + SIDE * (c.y + SIDE * c.z);
        vec4 m = max(unpackUnorm4x8(cells[i + 1]), unpackUnorm4x8(cells[i - 1]));
        m = max(m, max(unpackUnorm4x8(cells[i + SIDE]), unpackUnorm4x8(cells[i - SIDE])));
        m = max(m, max(unpackUnorm4x8(cells[i + SIDE * SIDE]), unpackUnorm4x8(cells[i - SIDE * SIDE])));
        imageStore(grown_masks, g, m);
    }
}
