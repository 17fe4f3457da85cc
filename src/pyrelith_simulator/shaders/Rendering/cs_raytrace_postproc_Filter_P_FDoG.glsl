#version 440 core
// Difference of Gaussians across the flow: D = 100 (Ge - tau Gr) of the red channel.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Rendering/Includes/stylisation.glinc"

layout(binding = 0) uniform sampler2D source;
layout(binding = 1) uniform sampler2D flow_field;
layout(binding = 0) writeonly uniform image2D target_image;
uniform float sigma_e;
uniform float sigma_r;
uniform float tau;

// The two Gaussians (sigma_e, sigma_r) of the red channel across the flow,
// samples taken while the distance stays within `reach`.
vec2 gaussians_across(ivec2 pixel, float se, float sr, float reach) {
    vec2 size = vec2(textureSize(source, 0));
    vec2 t = texelFetch(flow_field, clamp(pixel, ivec2(0), textureSize(flow_field, 0) - 1), 0).xy;
    vec2 n = vec2(t.y, -t.x);
    float centre = texture(source, vec2(pixel) / size).r;
    vec2 sum = vec2(centre), wsum = vec2(1.0);
    float m = max(abs(n.x), abs(n.y));
    if (m > 0.0 && se > 0.0 && sr > 0.0) {
        float ds = 1.0 / m;
        for (float d = ds; d <= reach; d += ds) {
            float pair = texture(source, (vec2(pixel) + d * n) / size).r + texture(source, (vec2(pixel) - d * n) / size).r;
            vec2 w = exp(-d * d / (2.0 * vec2(se * se, sr * sr)));
            sum += w * pair;
            wsum += 2.0 * w;
        }
    }
    return sum / wsum;
}

void main() {
    ivec2 pixel = filter_pixel();
    if (any(greaterThanEqual(pixel, imageSize(target_image)))) return;
    float alpha = texture(source, vec2(pixel) / vec2(textureSize(source, 0))).a;
    vec2 G = gaussians_across(pixel, sigma_e, sigma_r, 2.0 * sigma_r);
    float D = 100.0 * (G.x - tau * G.y);
    imageStore(target_image, pixel, vec4(D, D, D, alpha));
}
