#version 440 core
// Straight alpha, step 2 (ping-pong): nearly transparent edge pixels take
// the alpha-weighted colour of their 3 x 3 neighbourhood, so the dark fringe
// that unmultiplying tiny alphas leaves disappears. Opaque enough pixels
// pass unchanged; negligible ones are cleared.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Common/color_spaces.glinc"

layout(binding = 0) uniform sampler2D image_sampler;
layout(binding = 0) writeonly uniform image2D image_out;

uniform ivec2 size;
uniform uvec3 group_offset;

void main() {
    ivec2 p = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    ivec2 extent = min(size, textureSize(image_sampler, 0));
    if (any(greaterThanEqual(p, extent)) || any(greaterThanEqual(p, imageSize(image_out)))) return;
    vec4 c = texelFetch(image_sampler, p, 0);
    if (c.a >= 1.0 / 65536.0) {
        imageStore(image_out, p, sanitize_color(c));
        return;
    }
    if (c.a < 1e-8 || all(lessThan(c.rgb, vec3(1e-8)))) {
        imageStore(image_out, p, vec4(0.0));
        return;
    }
    vec3 sum = vec3(0.0);
    float wsum = 0.0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            vec4 s = texelFetch(image_sampler, clamp(p + ivec2(dx, dy), ivec2(0), extent - 1), 0);
            float f = float(3 - abs(dx) - abs(dy));
            sum += f * s.rgb * s.a;
            wsum += f * s.a;
        }
    if (wsum < 1e-8) {
        imageStore(image_out, p, sanitize_color(c));
        return;
    }
    imageStore(image_out, p, sanitize_color(vec4(sum / wsum, c.a)));
}
