#version 440 core
// Flow-based difference of Gaussians, second half: the difference smoothed along the flow and turned into dark edges.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Rendering/Includes/stylisation.glinc"

layout(binding = 0) uniform sampler2D source;
layout(binding = 1) uniform sampler2D flow_field;
layout(binding = 0) writeonly uniform image2D target_image;
uniform float sigma_m;
uniform float phi;

void main() {
    ivec2 p = filter_pixel();
    if (any(greaterThanEqual(p, imageSize(target_image)))) return;
    vec2 H = flow_integrate(source, flow_field, p, sigma_m).ra;
    float edge = H.x > 0.0 ? 1.0 : 2.0 * smoothstep(-2.0, 2.0, phi * H.x);
    imageStore(target_image, p, vec4(vec3(edge * H.y), H.y));
}
