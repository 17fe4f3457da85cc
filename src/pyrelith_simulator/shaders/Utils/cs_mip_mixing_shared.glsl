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

layout(binding = 0) writeonly uniform image3D mip0_image;
layout(binding = 1, rgba16f) readonly uniform image3D level_inputs[4];

uniform uvec3 group_offset;
uniform ivec4 level_edge_repeats;

const int SPAN = 8;
// rows[level - 1][z][y][x]: x the texel's x within the group, y and z the
// level's texel from the group's first footprint texel.
shared vec3 rows[3][SPAN][SPAN][SPAN];

vec4 level_texel(int level, ivec3 p, ivec3 last) {
    if (level_edge_repeats[level] != 0) p = clamp(p, ivec3(0), last);
    return imageLoad(level_inputs[level], p);  // zero outside the level
}

// The first level at its own texel centres: the spline's weights are 1/6,
// 4/6, 1/6 on the texel and its two neighbours along each axis.
vec3 centre_light(ivec3 id, ivec3 last) {
    vec3 planes[3];
    for (int k = 0; k < 3; ++k) {
        vec3 rows3[3];
        for (int j = 0; j < 3; ++j) {
            ivec3 p = id + ivec3(0, j - 1, k - 1);
            vec3 l = level_texel(0, p - ivec3(1, 0, 0), last).yzw;
            vec3 c = level_texel(0, p, last).yzw;
            vec3 r = level_texel(0, p + ivec3(1, 0, 0), last).yzw;
            rows3[j] = (l + r) * (1.0 / 6.0) + c * (4.0 / 6.0);
        }
        planes[k] = (rows3[0] + rows3[2]) * (1.0 / 6.0) + rows3[1] * (4.0 / 6.0);
    }
    return (planes[0] + planes[2]) * (1.0 / 6.0) + planes[1] * (4.0 / 6.0);
}

// The spline's base texel (one before the footprint) and weights of a level
// at the first mip's texel `id`.
void level_weights(int level, ivec3 id, ivec3 size, out ivec3 b, out vec3 w[4]) {
    ivec3 n = imageSize(level_inputs[level]);
    vec3 uvw = (vec3(id) + 0.5) / vec3(size);
    vec3 g = uvw * vec3(n) - 0.5;
    vec3 i = floor(g);
    vec3 f = g - i;
    w[0] = (1.0 - f) * (1.0 - f) * (1.0 - f) / 6.0;
    w[1] = 2.0 / 3.0 - 0.5 * f * f * (2.0 - f);
    w[2] = 2.0 / 3.0 - 0.5 * (1.0 - f) * (1.0 - f) * (1.0 + f);
    w[3] = f * f * f / 6.0;
    b = ivec3(i) - 1;
}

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
