#version 440 core
// The blurred lighting levels mixed into the first mip: its density (here the
// ambient term the Z blur left) is kept and its light becomes
// 0.4 L0 + 0.3 L1 + 0.2 L2 + 0.1 L3, each level sampled tricubically (the
// uniform cubic B-spline) at the texel's centre.
//
// The levels are read through read-only images and the spline's weights are
// applied here: the software rasteriser inlines an image load, far cheaper
// than the filtered taps the spline would otherwise be folded into. Beyond
// its edge a level repeats its edge texel or reads zero, as its filter would
// ("level_edge_repeats", from each level's addressing).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#include "shaders/Utils/Includes/mip_mixing.glinc"

// A coarser level at the first mip's texel `id`: four texels per axis with
// the spline's weights at the texel centre's fraction.
vec3 level_light(int level, ivec3 id, ivec3 size) {
    ivec3 last = imageSize(level_inputs[level]) - 1;
    ivec3 b;
    vec3 w[4];
    level_weights(level, id, size, b, w);
    vec3 sum = vec3(0.0);
    for (int z = 0; z < 4; ++z) {
        vec3 plane = vec3(0.0);
        for (int y = 0; y < 4; ++y) {
            vec3 row = vec3(0.0);
            for (int x = 0; x < 4; ++x) row += w[x].x * level_texel(level, b + ivec3(x, y, z), last).yzw;
            plane += w[y].y * row;
        }
        sum += w[z].z * plane;
    }
    return sum;
}

void main() {
    ivec3 id = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    ivec3 size = imageSize(mip0_image);
    if (any(greaterThanEqual(id, size))) return;
    float density = imageLoad(level_inputs[0], id).x;
    vec3 light = 0.4 * centre_light(id, size - 1) + 0.3 * level_light(1, id, size) + 0.2 * level_light(2, id, size) +
                 0.1 * level_light(3, id, size);
    vec4 r = vec4(density, light);
    imageStore(mip0_image, id, mix(r, vec4(0.0), isnan(r)));
}
