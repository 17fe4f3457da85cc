#version 440 core
// Fills every texel of the unsigned-integer volume on image unit 0 with init_value.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) writeonly uniform uimage3D target_image;

uniform uvec4 init_value;
// Added to gl_WorkGroupID when a large dispatch is issued in parts.
uniform uvec3 group_offset;

void main() {
    ivec3 p = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(p, imageSize(target_image)))) return;
    imageStore(target_image, p, init_value);
}
