#version 440 core
// Line integral convolution: the image smoothed along the flow field's streamlines.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Rendering/Includes/stylisation.glinc"

layout(binding = 0) uniform sampler2D source;
layout(binding = 1) uniform sampler2D flow_field;
layout(binding = 0) writeonly uniform image2D target_image;
uniform float sigma;

void main() {
    ivec2 p = filter_pixel();
    if (any(greaterThanEqual(p, imageSize(target_image)))) return;
    imageStore(target_image, p, flow_integrate(source, flow_field, p, sigma));
}
