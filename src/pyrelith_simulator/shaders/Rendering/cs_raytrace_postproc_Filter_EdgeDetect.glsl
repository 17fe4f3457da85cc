#version 440 core
// Edge detection (Sobel or Frei-Chen, on colour length or |alpha|) drawn in the edge colour over the dimmed image.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Rendering/Includes/stylisation.glinc"

layout(binding = 0) uniform sampler2D source;
layout(binding = 0) writeonly uniform image2D target_image;
uniform vec3 edge_detect_color;
uniform float edge_detect_ramp;
uniform int edge_detect_style;
uniform float edge_detect_base;

const float R2 = 1.41421356;

float intensity(vec4 c) { return (edge_detect_style & 1) == 0 ? length(c.rgb) : abs(c.a); }

void main() {
    ivec2 p = filter_pixel();
    if (any(greaterThanEqual(p, imageSize(target_image)))) return;
    // I[i][j]: column i (x), row j (y), both -1 .. 1 shifted by one.
    float I[3][3];
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) I[i + 1][j + 1] = intensity(fetch_clamped(source, p + ivec2(i, j)));
    float g;
    if (edge_detect_style < 2) {
        float gx = -I[0][0] - 2.0 * I[0][1] - I[0][2] + I[2][0] + 2.0 * I[2][1] + I[2][2];
        float gy = -I[0][0] - 2.0 * I[1][0] - I[2][0] + I[0][2] + 2.0 * I[1][2] + I[2][2];
        g = sqrt(gx * gx + gy * gy);
        g = g / max(0.01, 1.0 + g);
    } else {
        // The nine Frei-Chen masks, row by row (y), each row left to right (x).
        const float k = 1.0 / (2.0 * R2);
        const float masks[81] = float[81](
            k, R2 * k, k, 0.0, 0.0, 0.0, -k, -R2 * k, -k,
            k, 0.0, -k, R2 * k, 0.0, -R2 * k, k, 0.0, -k,
            0.0, -k, R2 * k, k, 0.0, -k, -R2 * k, k, 0.0,
            R2 * k, -k, 0.0, -k, 0.0, k, 0.0, k, -R2 * k,
            0.0, 0.5, 0.0, -0.5, 0.0, -0.5, 0.0, 0.5, 0.0,
            -0.5, 0.0, 0.5, 0.0, 0.0, 0.0, 0.5, 0.0, -0.5,
            1.0 / 6.0, -2.0 / 6.0, 1.0 / 6.0, -2.0 / 6.0, 4.0 / 6.0, -2.0 / 6.0, 1.0 / 6.0, -2.0 / 6.0, 1.0 / 6.0,
            -2.0 / 6.0, 1.0 / 6.0, -2.0 / 6.0, 1.0 / 6.0, 4.0 / 6.0, 1.0 / 6.0, -2.0 / 6.0, 1.0 / 6.0, -2.0 / 6.0,
            1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0);
        float M = 0.0, S = 0.0;
        for (int m = 0; m < 9; ++m) {
            float d = 0.0;
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i) d += masks[m * 9 + j * 3 + i] * I[i][j];
            if (m < 4) M += d * d;
            S += d * d;
        }
        g = S > 0.0 ? sqrt(M / S) : 0.0;
    }
    vec4 centre = texelFetch(source, p, 0);
    vec3 base = mix(vec3(0.0), centre.rgb, edge_detect_base);
    float amount = g > 0.0 ? pow(g, edge_detect_ramp) : (edge_detect_ramp > 0.0 ? 0.0 : 1.0);
    imageStore(target_image, p, vec4(mix(base, edge_detect_color, amount), centre.a));
}
