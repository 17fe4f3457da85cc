#version 440 core
// The mix of the blurred lighting levels into the first mip (see
// cs_mip_mixing.glsl) with the coarser levels' spline sums shared through
// the work group. A coarser level's lookup at a texel is, per plane and row
// of its 4 x 4 x 4 footprint, a row of four loads weighted by the x weights,
// which depend on the texel's x alone; the texels of an 8 x 8 x 8 group
// share their rows (their footprints overlap), so each row is summed once,
// kept in shared memory, and every texel combines the 16 rows it needs with
// the same weights in the same order: the same sums as the direct lookups
// for far fewer loads. Valid when each coarser level is at most half the
// first mip's size along every axis: a group's footprint then spans at most
// eight texels of the level per axis.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#include "shaders/Utils/Includes/mip_mixing.glinc"

const int SPAN = 8;
// rows[level - 1][z][y][x]: x the texel's x within the group, y and z the
// level's texel from the group's first footprint texel.
shared vec3 rows[3][SPAN][SPAN][SPAN];

void main() {
    ivec3 first = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize);
    ivec3 local = ivec3(gl_LocalInvocationID);
    ivec3 id = first + local;
    ivec3 size = imageSize(mip0_image);

    // Each invocation sums the row at its own (x, y, z) slot of every level:
    // the x weights of the group's texel x = local.x, the level's texel
    // (y, z) counted from the footprint of the group's first texel.
    for (int level = 1; level < 4; ++level) {
        ivec3 b, b0;
        vec3 w[4], w0[4];
        level_weights(level, ivec3(id.x, first.yz), size, b, w);
        level_weights(level, first, size, b0, w0);
        ivec3 last = imageSize(level_inputs[level]) - 1;
        ivec3 p = ivec3(b.x, b0.y + local.y, b0.z + local.z);
        vec3 row = vec3(0.0);
        for (int x = 0; x < 4; ++x) row += w[x].x * level_texel(level, p + ivec3(x, 0, 0), last).yzw;
        rows[level - 1][local.z][local.y][local.x] = row;
    }
    barrier();

    if (any(greaterThanEqual(id, size))) return;
    float density = imageLoad(level_inputs[0], id).x;
    vec3 light = 0.4 * centre_light(id, size - 1);
    const float shares[4] = float[4](0.4, 0.3, 0.2, 0.1);
    for (int level = 1; level < 4; ++level) {
        ivec3 b, b0;
        vec3 w[4], w0[4];
        level_weights(level, id, size, b, w);
        level_weights(level, first, size, b0, w0);
        ivec3 o = b - b0;
        vec3 sum = vec3(0.0);
        for (int z = 0; z < 4; ++z) {
            vec3 plane = vec3(0.0);
            for (int y = 0; y < 4; ++y) plane += w[y].y * rows[level - 1][o.z + z][o.y + y][local.x];
            sum += w[z].z * plane;
        }
        light += shares[level] * sum;
    }
    vec4 r = vec4(density, light);
    imageStore(mip0_image, id, mix(r, vec4(0.0), isnan(r)));
}
