#version 440 core
// Grows a motion-vector image outwards: every pixel blends its own vector
// with the coverage-weighted mean of its window, the more the less of the
// window is covered, so vectors reach past the silhouette and fade there.
// Vectors are stored as xyz in [0, 1] (0.5 is zero) with coverage in A.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Rendering/Includes/motion_vectors.glinc"

void main() {
    ivec2 p = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    ivec2 S = textureSize(vector_sampler, 0);
    if (any(greaterThanEqual(p, imageSize(vector_image))) || any(greaterThanEqual(p, S))) return;

    // A negative radius gives a 1 x 1 window.
    int R = max(int(3.0 * outerBlurRadius + 0.5), 0);
    // The lowest row and column are never read as neighbours.
    ivec2 lo = min(ivec2(1), S - 1);
    ivec2 hi = S - 1;
    vec3 sum = vec3(0.0);
    float w = 0.0;
    for (int dy = -R; dy <= R; ++dy)
        for (int dx = -R; dx <= R; ++dx) {
            vec4 s = motion_texel(texelFetch(vector_sampler, clamp(p + ivec2(dx, dy), lo, hi), 0));
            sum += (2.0 * s.xyz - 1.0) * s.a;
            w += s.a;
        }
    float n = float((2 * R + 1) * (2 * R + 1));
    vec3 own = 2.0 * motion_texel(texelFetch(vector_sampler, p, 0)).xyz - 1.0;
    // A window without any coverage has no mean: it reads as the zero
    // vector, so such a pixel ends as the neutral (0.5, 0.5, 0.5) with
    // coverage 0 instead of a division by zero.
    vec3 avg = w > 0.0 ? sum / w : vec3(0.0);
    float c = w / n;
    vec3 v = mix(own, avg, 1.0 - c * c * c * c);
    imageStore(vector_image, p, sanitize_color(vec4(0.5 * v + 0.5, pow(max(c, 0.0), 0.25))));
}
