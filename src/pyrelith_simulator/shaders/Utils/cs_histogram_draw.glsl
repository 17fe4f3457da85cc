#version 440 core
// Draws one kind's 100 counters as white bars on black: texel (x, y) maps to
// histogram coordinates (x, y) * pixel_to_hist (y taken as a power of ten on
// a logarithmic axis) and is white below its bin's count. Texels outside the
// bright range "bounds" (in bins) are pulled 60 % towards grey 0.3.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Histogram_Counters { uint counters[400]; };
layout(binding = 0, rgba8) writeonly uniform image2D histogram_image;

uniform int bin_offset;
uniform vec2 pixel_to_hist;
uniform vec2 bounds;
uniform bool log_y;
// Added to gl_WorkGroupID when a large dispatch is issued in parts.
uniform uvec3 group_offset;

void main() {
    ivec2 texel = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(texel, imageSize(histogram_image)))) return;
    vec2 p = vec2(texel) * pixel_to_hist;
    if (log_y) p.y = pow(10.0, p.y);
    int bin = clamp(int(p.x), 0, 99) + clamp(bin_offset, 0, 300);
    float value = p.y < float(counters[bin]) ? 1.0 : 0.0;
    if (!(bounds.x <= p.x && p.x <= bounds.y)) value = 0.3 + 0.4 * (value - 0.3);
    imageStore(histogram_image, texel, vec4(vec3(value), 1.0));
}
