#version 440 core
// The empty-space mask the ray march skips by: 1 where any smoke, fuel or
// flame is near the output voxel's 2 x 2 x 2 block of the volume, else 0.
// Eight filtered samples at the block centre +/- one texel per axis cover the
// 4 x 4 x 4 neighbourhood of the block.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D voxel_sampler;  // smoke, temperature, fuel, flames
layout(binding = 0) writeonly uniform image3D accelerator_image;

uniform uvec3 group_offset;

const float MIP_ACCELERATOR_THRESHOLD = 1e-25;

void main() {
    ivec3 id = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(id, imageSize(accelerator_image)))) return;
    vec3 res = vec3(textureSize(voxel_sampler, 0));
    vec3 centre = 2.0 * vec3(id) + 1.0;
    float m = -1.0;
    for (int k = 0; k < 8; ++k) {
        vec3 o = vec3(k & 1, (k >> 1) & 1, k >> 2) * 2.0 - 1.0;
        vec4 v = texture(voxel_sampler, (centre + o) / res);
        m = max(m, max(v.x, max(v.z, v.w)));
    }
    imageStore(accelerator_image, id, vec4(m >= MIP_ACCELERATOR_THRESHOLD ? 1.0 : 0.0));
}
