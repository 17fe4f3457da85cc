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

layout(binding = 0) writeonly uniform image3D mip0_image;
layout(binding = 1, rgba16f) readonly uniform image3D level_inputs[4];

uniform uvec3 group_offset;
uniform ivec4 level_edge_repeats;

vec4 level_texel(int level, ivec3 p, ivec3 last) {
    if (level_edge_repeats[level] != 0) p = clamp(p, ivec3(0), last);
    return imageLoad(level_inputs[level], p);  // zero outside the level
}

// The first level at its own texel centres: the spline's weights are 1/6,
// 4/6, 1/6 on the texel and its two neighbours along each axis.
vec3 centre_light(ivec3 id, ivec3 last) {
    vec3 planes[3];
    for (int k = 0; k < 3; ++k) {
        vec3 rows[3];
        for (int j = 0; j < 3; ++j) {
            ivec3 p = id + ivec3(0, j - 1, k - 1);
            vec3 l = level_texel(0, p - ivec3(1, 0, 0), last).yzw;
            vec3 c = level_texel(0, p, last).yzw;
            vec3 r = level_texel(0, p + ivec3(1, 0, 0), last).yzw;
            rows[j] = (l + r) * (1.0 / 6.0) + c * (4.0 / 6.0);
        }
        planes[k] = (rows[0] + rows[2]) * (1.0 / 6.0) + rows[1] * (4.0 / 6.0);
    }
    return (planes[0] + planes[2]) * (1.0 / 6.0) + planes[1] * (4.0 / 6.0);
}

// A coarser level at the normalised coordinate `uvw`: four texels per axis
// with the spline's weights at the coordinate's fraction.
vec3 level_light(int level, vec3 uvw) {
    ivec3 n = imageSize(level_inputs[level]);
    ivec3 last = n - 1;
    vec3 g = uvw * vec3(n) - 0.5;
    vec3 i = floor(g);
    vec3 f = g - i;
    vec3 w[4];
    w[0] = (1.0 - f) * (1.0 - f) * (1.0 - f) / 6.0;
    w[1] = 2.0 / 3.0 - 0.5 * f * f * (2.0 - f);
    w[2] = 2.0 / 3.0 - 0.5 * (1.0 - f) * (1.0 - f) * (1.0 + f);
    w[3] = f * f * f / 6.0;
    ivec3 b = ivec3(i) - 1;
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
    vec3 uvw = (vec3(id) + 0.5) / vec3(size);
    float density = imageLoad(level_inputs[0], id).x;
    vec3 light = 0.4 * centre_light(id, size - 1) + 0.3 * level_light(1, uvw) + 0.2 * level_light(2, uvw) +
                 0.1 * level_light(3, uvw);
    vec4 r = vec4(density, light);
    imageStore(mip0_image, id, mix(r, vec4(0.0), isnan(r)));
}
