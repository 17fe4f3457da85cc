#version 440 core
// Vertical Gaussian blur (weights exp(-d^2 / 2 sigma^2), |d| <= ceil(2 sigma)).
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Rendering/Includes/stylisation.glinc"

layout(binding = 0) uniform sampler2D source;
layout(binding = 0) writeonly uniform image2D target_image;
uniform float sigma;
uniform bool force_alpha_one;

void main() {
    ivec2 p = filter_pixel();
    if (any(greaterThanEqual(p, imageSize(target_image)))) return;
    imageStore(target_image, p, gaussian_blur(source, p, ivec2(0, 1), sigma, force_alpha_one));
}
