#version 440 core
// The last motion-vector border pass: a separable smoothstep-weighted mean
// of the vectors around each pixel, fully opaque. Texels outside the image
// count as zero vectors with their full weight.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Rendering/Includes/motion_vectors.glinc"

// 1 at the centre falling smoothly to 0 at `edge` (smoothstep(edge, 0, k)
// written out: the built-in is undefined for a falling edge pair).
float falloff(float edge, float k) {
    float t = clamp(1.0 - k / edge, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

void main() {
    ivec2 p = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    ivec2 S = textureSize(vector_sampler, 0);
    if (any(greaterThanEqual(p, imageSize(vector_image))) || any(greaterThanEqual(p, S))) return;

    float r = max(innerBlurRadius, 0.0);
    int R = int(3.0 * r + 0.5);
    float edge = 3.0 * r + 1.0;
    vec3 sum = vec3(0.0);
    float wsum = 0.0;
    for (int dy = -R; dy <= R; ++dy) {
        float wy = falloff(edge, abs(float(dy)));
        for (int dx = -R; dx <= R; ++dx) {
            ivec2 q = p + ivec2(dx, dy);
            bool inside = all(greaterThanEqual(q, ivec2(0))) && all(lessThan(q, S));
            vec3 v = inside ? 2.0 * motion_texel(texelFetch(vector_sampler, q, 0)).xyz - 1.0 : vec3(0.0);
            float w = wy * falloff(edge, abs(float(dx)));
            sum += v * w;
            wsum += w;
        }
    }
    // The centre weighs 1, so the sum of weights is never 0.
    imageStore(vector_image, p, sanitize_color(vec4(0.5 * (sum / wsum) + 0.5, 1.0)));
}
