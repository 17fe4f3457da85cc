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

void main() {
    ivec2 pixel = filter_pixel();
    if (any(greaterThanEqual(pixel, imageSize(target_image)))) return;
    float alpha = texture(source, vec2(pixel) / vec2(textureSize(source, 0))).a;
    vec2 G = gaussians_across(source, flow_field, pixel, sigma_e, sigma_r, 2.0 * sigma_r);
    float D = 100.0 * (G.x - tau * G.y);
    imageStore(target_image, pixel, vec4(D, D, D, alpha));
}
