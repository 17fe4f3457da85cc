#version 440 core
// Kuwahara filter: the mean of the least varied of the four quadrants around the pixel, mixed with the pixel by the intensity.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Rendering/Includes/stylisation.glinc"

layout(binding = 0) uniform sampler2D source;
layout(binding = 0) writeonly uniform image2D target_image;
uniform float kuwahara_intensity;
uniform float kuwahara_radius;

// The radius is bounded on the CPU; this bounds the loops whatever arrives.
const int MAX_RADIUS = 16;

void main() {
    ivec2 p = filter_pixel();
    if (any(greaterThanEqual(p, imageSize(target_image)))) return;
    int r = clamp(int(floor(kuwahara_radius)), 1, MAX_RADIUS);
    const ivec2 signs[4] = ivec2[4](ivec2(-1, -1), ivec2(1, -1), ivec2(1, 1), ivec2(-1, 1));
    float best = 100.0;
    vec3 best_mean = vec3(0.0);
    float n = float((r + 1) * (r + 1));
    for (int q = 0; q < 4; ++q) {
        vec3 sum = vec3(0.0), sum_sq = vec3(0.0);
        for (int j = 0; j <= r; ++j)
            for (int i = 0; i <= r; ++i) {
                vec3 c = clamp(fetch_clamped(source, p + signs[q] * ivec2(i, j)).rgb, 0.0, 10.0);
                sum += c;
                sum_sq += c * c;
            }
        vec3 mean = sum / n;
        vec3 variance = abs(sum_sq / n - mean * mean);
        float v = variance.r + variance.g + variance.b;
        if (v < best) {
            best = v;
            best_mean = mean;
        }
    }
    vec4 centre = texelFetch(source, p, 0);
    imageStore(target_image, p, vec4(mix(centre.rgb, best_mean, kuwahara_intensity), centre.a));
}
