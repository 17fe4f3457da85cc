#version 440 core
// Anisotropic Kuwahara filter: eight sectors of an ellipse stretched along the flow, each weighted by the smoothed sector table; the sectors' means blended by how little they vary.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Rendering/Includes/stylisation.glinc"

layout(binding = 0) uniform sampler2D source;
layout(binding = 1) uniform sampler2D flow_field;
layout(binding = 2) uniform sampler2D sector_table;
layout(binding = 0) writeonly uniform image2D target_image;
uniform float radius;
uniform float q;
uniform float alpha;

const int SECTORS = 8;
const int REACH = 6;

void main() {
    ivec2 p = filter_pixel();
    if (any(greaterThanEqual(p, imageSize(target_image)))) return;
    vec2 size = vec2(textureSize(source, 0));
    vec4 flow = texelFetch(flow_field, clamp(p, ivec2(0), textureSize(flow_field, 0) - 1), 0);
    float A = flow.w, phi = flow.z;
    // An anisotropy setting of 1 (alpha 0) or radius 0 would divide by zero.
    float al = max(alpha, 1e-4);
    float rad = max(radius, 1e-3);
    float a = rad * clamp((al + A) / al, 0.1, 2.0);
    float b = rad * clamp(al / (al + A), 0.1, 2.0);
    float cp = cos(phi), sp = sin(phi);
    // Scale after the rotation by -phi, which turns the flow onto the x axis.
    mat2 SR = mat2(0.5 / a, 0.0, 0.0, 0.5 / b) * mat2(cp, -sp, sp, cp);

    vec4 m[SECTORS];
    vec3 s[SECTORS];
    float w[SECTORS];
    for (int k = 0; k < SECTORS; ++k) {
        m[k] = vec4(0.0);
        s[k] = vec3(0.0);
        w[k] = 0.0;
    }
    const float c45 = 0.70710678;
    for (int dy = -REACH; dy <= REACH; ++dy)
        for (int dx = -REACH; dx <= REACH; ++dx) {
            vec2 v = SR * vec2(dx, dy);
            if (dot(v, v) > 0.25) continue;
            vec4 c = texture(source, (vec2(p) + vec2(dx, dy)) / size);
            vec2 vk = v;
            for (int k = 0; k < SECTORS; ++k) {
                float wk = texture(sector_table, vec2(0.5) + vk).r;
                m[k] += wk * c;
                s[k] += wk * c.rgb * c.rgb;
                w[k] += wk;
                // Turn by -45 degrees for the next sector.
                vk = vec2(c45 * vk.x + c45 * vk.y, -c45 * vk.x + c45 * vk.y);
            }
        }
    vec4 out_sum = vec4(0.0);
    float out_w = 0.0;
    for (int k = 0; k < SECTORS; ++k) {
        if (!(w[k] > 0.0)) continue;
        vec4 mean = m[k] / w[k];
        vec3 var3 = abs(s[k] / w[k] - mean.rgb * mean.rgb);
        float variance = var3.r + var3.g + var3.b;
        float wk = 1.0 / (1.0 + pow(max(255.0 * variance, 1e-20), 0.5 * q));
        out_sum += wk * mean;
        out_w += wk;
    }
    vec4 result = out_w > 0.0 ? out_sum / out_w : texelFetch(source, p, 0);
    imageStore(target_image, p, result);
}
