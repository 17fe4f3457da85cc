#version 440 core
// One level of the lighting mip pyramid: every output texel is the mean of the
// 2 x 2 x 2 input texels at twice its position, all four channels. Input
// texels past the edge of an odd-sized level repeat the last one.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D x_sampler;
layout(binding = 0) writeonly uniform image3D x_image;

// Added to gl_WorkGroupID when a large dispatch is issued in parts.
uniform uvec3 group_offset;

void main() {
    ivec3 id = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(id, imageSize(x_image)))) return;
    ivec3 last = textureSize(x_sampler, 0) - 1;
    vec4 sum = vec4(0.0);
    for (int k = 0; k < 8; ++k) {
        ivec3 d = ivec3(k & 1, (k >> 1) & 1, k >> 2);
        sum += texelFetch(x_sampler, min(2 * id + d, last), 0);
    }
    vec4 r = sum * 0.125;
    // A NaN would spread through every blur and level above: store 0.
    imageStore(x_image, id, mix(r, vec4(0.0), isnan(r)));
}
