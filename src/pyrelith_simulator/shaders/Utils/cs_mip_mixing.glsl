#version 440 core
// The blurred lighting levels mixed into the first mip: its density (here the
// ambient term the Z blur left) is kept and its light becomes
// 0.4 L0 + 0.3 L1 + 0.2 L2 + 0.1 L3, each level sampled tricubically at the
// texel's centre.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#include "shaders/Common/sample_tricubic.glinc"

layout(binding = 1) uniform sampler3D mip1_sampler;
layout(binding = 2) uniform sampler3D mip2_sampler;
layout(binding = 3) uniform sampler3D mip3_sampler;
layout(binding = 0) writeonly uniform image3D mip0_image;
// The blurred first level, read through a read-only image: the software
// rasteriser inlines an image load, far cheaper than a filtered tap.
layout(binding = 1, rgba16f) readonly uniform image3D mip0_input;

uniform uvec3 group_offset;

vec3 level_light(sampler3D s, vec3 uvw) {
    return sample_tricubic(s, uvw, vec3(textureSize(s, 0))).yzw;
}

// The cubic B-spline at a texel's own centre has the weights 1/6, 4/6, 1/6 on
// the texel and its two neighbours along each axis (the edge texel repeats
// beyond the border, as the clamped filter does): 27 loads instead of eight
// trilinear taps.
vec4 centre_tricubic(ivec3 id, ivec3 last) {
    ivec3 lo = max(id - 1, ivec3(0)), hi = min(id + 1, last);
    vec4 planes[3];
    for (int k = 0; k < 3; ++k) {
        int z = k == 0 ? lo.z : k == 1 ? id.z : hi.z;
        vec4 rows[3];
        for (int j = 0; j < 3; ++j) {
            int y = j == 0 ? lo.y : j == 1 ? id.y : hi.y;
            vec4 l = imageLoad(mip0_input, ivec3(lo.x, y, z));
            vec4 c = imageLoad(mip0_input, ivec3(id.x, y, z));
            vec4 r = imageLoad(mip0_input, ivec3(hi.x, y, z));
            rows[j] = (l + r) * (1.0 / 6.0) + c * (4.0 / 6.0);
        }
        planes[k] = (rows[0] + rows[2]) * (1.0 / 6.0) + rows[1] * (4.0 / 6.0);
    }
    return (planes[0] + planes[2]) * (1.0 / 6.0) + planes[1] * (4.0 / 6.0);
}

void main() {
    ivec3 id = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    ivec3 size = imageSize(mip0_image);
    if (any(greaterThanEqual(id, size))) return;
    vec3 uvw = (vec3(id) + 0.5) / vec3(size);
    float density = imageLoad(mip0_input, id).x;
    vec3 light = 0.4 * centre_tricubic(id, size - 1).yzw + 0.3 * level_light(mip1_sampler, uvw) +
                 0.2 * level_light(mip2_sampler, uvw) + 0.1 * level_light(mip3_sampler, uvw);
    vec4 r = vec4(density, light);
    imageStore(mip0_image, id, mix(r, vec4(0.0), isnan(r)));
}
