#version 440 core
// The velocity averaged over 4 x 4 x 4 blocks: eight linear samples, each
// centred on a 2 x 2 x 2 corner of the block.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D velocity;
layout(binding = 0) writeonly uniform image3D velocity_coarse;

uniform vec3 u_reciprocal_size;
uniform uvec3 group_offset;

void main() {
    ivec3 g = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(g, imageSize(velocity_coarse)))) return;
    vec3 base = vec3(4 * g + 1);
    vec3 sum = vec3(0.0);
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 2; ++b)
            for (int a = 0; a < 2; ++a)
                sum += textureLod(velocity, (base + 2.0 * vec3(a, b, c)) * u_reciprocal_size, 0.0).xyz;
    imageStore(velocity_coarse, g, vec4(sum * 0.125, 0.0));
}
