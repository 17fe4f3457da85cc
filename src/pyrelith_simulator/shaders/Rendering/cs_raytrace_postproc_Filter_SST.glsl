#version 440 core
// Structure tensor of the image: Sobel derivatives u (x) and v (y) of rgb, each divided by 4; stores (u.u, v.v, u.v, 1).
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Rendering/Includes/stylisation.glinc"

layout(binding = 0) uniform sampler2D source;
layout(binding = 0) writeonly uniform image2D target_image;

void main() {
    ivec2 p = filter_pixel();
    if (any(greaterThanEqual(p, imageSize(target_image)))) return;
    vec3 c[3][3];
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) c[i + 1][j + 1] = fetch_clamped(source, p + ivec2(i, j)).rgb;
    vec3 u = (-c[0][0] - 2.0 * c[0][1] - c[0][2] + c[2][0] + 2.0 * c[2][1] + c[2][2]) / 4.0;
    vec3 v = (-c[0][0] - 2.0 * c[1][0] - c[2][0] + c[0][2] + 2.0 * c[1][2] + c[2][2]) / 4.0;
    imageStore(target_image, p, vec4(dot(u, u), dot(v, v), dot(u, v), 1.0));
}
