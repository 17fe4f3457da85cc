#version 440 core
// Flow field from the smoothed structure tensor: the direction of least change (the eigenvector of the smaller eigenvalue), its angle and the anisotropy.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Rendering/Includes/stylisation.glinc"

layout(binding = 0) uniform sampler2D source;
layout(binding = 0) writeonly uniform image2D target_image;

void main() {
    ivec2 p = filter_pixel();
    if (any(greaterThanEqual(p, imageSize(target_image)))) return;
    vec3 g = texelFetch(source, p, 0).xyz;
    float E = g.x, G = g.y, F = g.z;
    float root = sqrt((E - G) * (E - G) + 4.0 * F * F);
    float lambda1 = (E + G + root) / 2.0;
    float lambda2 = (E + G - root) / 2.0;
    vec2 v = vec2(lambda1 - E, -F);
    vec2 t = dot(v, v) > 0.0 ? normalize(v) : vec2(0.0, 1.0);
    float phi = atan(t.y, t.x);
    float sum = lambda1 + lambda2;
    float A = sum > 0.0 ? (lambda1 - lambda2) / sum : 0.0;
    imageStore(target_image, p, vec4(t, phi, A));
}
