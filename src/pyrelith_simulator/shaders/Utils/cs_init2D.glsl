#version 440 core
// Fills every texel of the floating-point image on image unit 0 with init_value.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(binding = 0) writeonly uniform image2D target_image;

uniform vec4 init_value;
// Added to gl_WorkGroupID when a large dispatch is issued in parts.
uniform uvec3 group_offset;

void main() {
    ivec2 p = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(target_image)))) return;
    imageStore(target_image, p, init_value);
}
