#version 440 core
// Node Details preview of a noise shape: a slice z = p8 through the shape's
// signed field, evaluated exactly as the shape stacks evaluate it, at the
// shape's own scale. Inside (negative) is light, outside dark, the surface
// mid grey; p9 scales the contrast (a quarter unit from black to white).
//   texture unit 0: curve array (unused), image unit 0: the RGBA8 preview
//   p0 seed hash (0..65535), p1 octaves, p2 lacunarity, p3 gain,
//   p4 amplitude, p5 bias, p6 animation speed, p7 scale, p8 slice z, p9 contrast
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Common/library_noise.glinc"

layout(binding = 0) uniform sampler1DArray curves_texture;
layout(binding = 0, rgba8) uniform writeonly image2D preview;

uniform float time_in_seconds;
uniform int width, height;
uniform float p0, p1, p2, p3, p4, p5, p6, p7, p8, p9;

// 64 texels across one unit of the shape's space.
const float texels_per_unit = 64.0;

void main() {
    ivec2 xy = ivec2(gl_GlobalInvocationID.xy);
    if (xy.x >= width || xy.y >= height) return;
    float scale = max(abs(p7), 0.0001);
    vec3 q = vec3((vec2(xy) + 0.5) / texels_per_unit, p8) / scale;

    const mat3 turn = mat3(vec3(0.0, 0.8, 0.6), vec3(-0.8, 0.36, -0.48), vec3(-0.6, -0.48, 0.64));
    uint octaves = uint(clamp(p1, 0.0, 32.0));
    float seed = p0;
    float a = p4;
    float frequency = 1.0;
    float phase = 1.0;
    float t = time_in_seconds * p6;
    float d = 0.0;
    for (uint o = 0u; o < octaves; ++o) {
        q = turn * q;
        d += a * noise_in4D_out1D(frequency * q, seed + t * phase);
        frequency *= p2;
        a *= p3;
        phase -= 0.01;
    }
    d = (d + p5) * scale;
    float c = clamp(0.5 - 2.0 * d * p9, 0.0, 1.0);
    imageStore(preview, xy, vec4(c, c, c, 1.0));
}
