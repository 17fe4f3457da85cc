#version 440 core
// Copies every texel of the texture on unit 0 to the image on unit 0 at the
// same integer position (both of one size and format family).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D source_texture;
layout(binding = 0) writeonly uniform image3D target_image;

// Added to gl_WorkGroupID when a large dispatch is issued in parts.
uniform uvec3 group_offset;

void main() {
    ivec3 p = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(p, imageSize(target_image)))) return;
    imageStore(target_image, p, texelFetch(source_texture, p, 0));
}
