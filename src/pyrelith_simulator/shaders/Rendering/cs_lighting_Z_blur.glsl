#version 440 core
// One axis (Z) of the separable blur of the lighting volume: weights
// (1 - |i| / (R + 1))^3 for i = -R .. R, R = "radius" rounded, all four
// channels. Texels outside the blurred extent ("extent", or the whole image
// when unset) read as zero. R is clamped to 64 (129 taps), so a huge or
// non-finite radius costs a bounded loop.
// Bindings: texture 0 "x_sampler" the source, image 0 "x_image" the result.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D x_sampler;
layout(binding = 0) writeonly uniform image3D x_image;

uniform float radius;
uniform float ramp;  // declared for the table's uniform set; unused
uniform ivec3 extent;
uniform uvec3 group_offset;

const int max_radius = 64;
const ivec3 axis = ivec3(0, 0, 1);

void main() {
    ivec3 id = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    ivec3 size = imageSize(x_image);
    ivec3 bound = all(greaterThan(extent, ivec3(0))) ? min(extent, size) : size;
    if (any(greaterThanEqual(id, bound))) return;
    // NaN fails the comparison and blurs nothing.
    int r = radius > 0.0 ? int(round(min(radius, float(max_radius)))) : 0;
    vec4 sum = vec4(0.0);
    float weights = 0.0;
    for (int i = -r; i <= r; ++i) {
        float w = 1.0 - float(abs(i)) / float(r + 1);
        w = w * w * w;
        ivec3 p = id + axis * i;
        if (all(greaterThanEqual(p, ivec3(0))) && all(lessThan(p, bound))) sum += w * texelFetch(x_sampler, p, 0);
        weights += w;
    }
    vec4 v = sum / weights;
    imageStore(x_image, id, mix(v, vec4(0.0), isnan(v)));
}
