#version 440 core
// Per 8x8x8 tile: 1 when any tile of its 3x3x3 neighbourhood is active.
// Eight linearly filtered samples on texel corners, each averaging 2x2x2
// tiles, replace the 27 reads; the input must be sampled linearly.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D activity;
layout(r8, binding = 0) writeonly uniform image3D dilated;
uniform vec3 isize;
uniform uvec3 group_offset;

void main() {
    ivec3 g = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(g, imageSize(dilated)))) return;
    float sum = 0.0;
    for (int b = 0; b < 8; ++b) sum += textureLod(activity, (vec3(g) + vec3(b & 1, (b >> 1) & 1, b >> 2)) * isize, 0.0).r;
    imageStore(dilated, g, vec4(sum > 0.0 ? 1.0 : 0.0));
}
