#version 440 core
// dst = mix(a, b, blend) texel by texel. Stores outside the image are
// dropped by the image unit, so there is no bounds test.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D x_sampler1;
layout(binding = 1) uniform sampler3D x_sampler2;
layout(binding = 0) writeonly uniform image3D x_image;

uniform float blend;
uniform uvec3 group_offset;

void main() {
    ivec3 index = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    vec4 a = texelFetch(x_sampler1, index, 0);
    vec4 b = texelFetch(x_sampler2, index, 0);
    imageStore(x_image, index, a * (1.0 - blend) + b * blend);
}
