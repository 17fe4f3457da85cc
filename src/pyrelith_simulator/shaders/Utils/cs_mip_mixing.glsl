#version 440 core
// The blurred lighting levels mixed into the first mip: its density (here the
// ambient term the Z blur left) is kept and its light becomes
// 0.4 L0 + 0.3 L1 + 0.2 L2 + 0.1 L3, each level sampled tricubically at the
// texel's centre.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#include "shaders/Common/sample_tricubic.glinc"

layout(binding = 0) uniform sampler3D mip0_sampler;
layout(binding = 1) uniform sampler3D mip1_sampler;
layout(binding = 2) uniform sampler3D mip2_sampler;
layout(binding = 3) uniform sampler3D mip3_sampler;
layout(binding = 0) writeonly uniform image3D mip0_image;

uniform uvec3 group_offset;

vec3 level_light(sampler3D s, vec3 uvw) {
    return sample_tricubic(s, uvw, vec3(textureSize(s, 0))).yzw;
}

void main() {
    ivec3 id = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    ivec3 size = imageSize(mip0_image);
    if (any(greaterThanEqual(id, size))) return;
    vec3 uvw = (vec3(id) + 0.5) / vec3(size);
    float density = texelFetch(mip0_sampler, id, 0).x;
    vec3 light = 0.4 * level_light(mip0_sampler, uvw) + 0.3 * level_light(mip1_sampler, uvw) +
                 0.2 * level_light(mip2_sampler, uvw) + 0.1 * level_light(mip3_sampler, uvw);
    vec4 r = vec4(density, light);
    imageStore(mip0_image, id, mix(r, vec4(0.0), isnan(r)));
}
