#version 440 core
// Node Details preview of a noise force: the force vector the solver adds,
// over a slice z = 0 of the force's space (48 texels a unit), shown as
// 0.5 + 0.5 x (x, y, z) per channel, clamped.
//   texture unit 0: curve array (unused), image unit 0: the RGBA8 preview
//   p0 seed hash (0..65535), p1 octaves, p2 lacunarity, p3 gain,
//   p4 amplitude, p5..p7 bias x, y, z, p8 animation speed, p9 scale
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Common/library_noise.glinc"

layout(binding = 0) uniform sampler1DArray curves_texture;
layout(binding = 0, rgba8) uniform writeonly image2D preview;

uniform float time_in_seconds;
uniform int width, height;
uniform float p0, p1, p2, p3, p4, p5, p6, p7, p8, p9;

const float texels_per_unit = 48.0;

void main() {
    ivec2 xy = ivec2(gl_GlobalInvocationID.xy);
    if (xy.x >= width || xy.y >= height) return;
    vec3 p = vec3((vec2(xy) + 0.5) / texels_per_unit, 0.0) / max(0.0001, p9);
    uint seed = uint(clamp(p0, 0.0, 65535.0));
    uint octaves = uint(clamp(p1, 0.0, 32.0));
    float frequency = 0.5;
    float amplitude = p4;
    float t = time_in_seconds * p8;
    uint step0 = seed + 16807u * uint(int(floor(t)));
    vec3 sum = vec3(0.0);
    for (uint o = 0u; o < octaves; ++o) {
        vec3 x = p * frequency;
        vec3 n;
        if (p8 != 0.0) n = mix(SimplexTriple2(x, step0), SimplexTriple2(x, step0 + 16807u), fract(t));
        else n = SimplexTriple2(x, seed);
        sum += amplitude * n;
        frequency *= p2;
        amplitude *= p3;
    }
    vec3 force = sum + vec3(p5, p6, p7);
    imageStore(preview, xy, vec4(clamp(0.5 + 0.5 * force, 0.0, 1.0), 1.0));
}
