#version 440 core
// Chromatic aberration: the image sampled along a barrel distortion, each sample tinted from red through green to blue.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Rendering/Includes/stylisation.glinc"

layout(binding = 0) uniform sampler2D source;
layout(binding = 0) writeonly uniform image2D target_image;
uniform float chromatic_abb_distort;
uniform int chromatic_abb_iterations;

// Iterations are bounded on the CPU; this keeps a stray value harmless too.
const int MAX_ITERATIONS = 256;

vec4 spectrum_weight(float t) {
    float lo = t <= 0.5 ? 1.0 : 0.0;
    float hi = 1.0 - lo;
    float s = clamp((t - 1.0 / 6.0) / (4.0 / 6.0), 0.0, 1.0);
    float m = clamp(1.0 - abs(2.0 * s - 1.0), 0.0, 1.0);
    return pow(vec4(lo, 1.0, hi, 1.0) * vec4(1.0 - m, m, 1.0 - m, 1.0), vec4(1.0 / 2.2));
}

void main() {
    ivec2 p = filter_pixel();
    if (any(greaterThanEqual(p, imageSize(target_image)))) return;
    int n = min(chromatic_abb_iterations, MAX_ITERATIONS);
    if (n < 1) {
        imageStore(target_image, p, texelFetch(source, p, 0));
        return;
    }
    vec2 uv = (vec2(p) + 0.5) / vec2(textureSize(source, 0));
    vec2 c = uv - 0.5;
    vec4 sum = vec4(0.0), wsum = vec4(0.0);
    for (int i = 0; i < n; ++i) {
        float t = float(i) / float(n);
        vec4 w = spectrum_weight(t);
        vec2 q = c * mix(1.0, 0.96, chromatic_abb_distort) + 0.5 + c * dot(c, c) * 0.25 * chromatic_abb_distort * t;
        sum += w * texture(source, q);
        wsum += w;
    }
    imageStore(target_image, p, mix(sum / wsum, vec4(0.0), equal(wsum, vec4(0.0))));
}
