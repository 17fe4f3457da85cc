#version 440 core
// Node Details preview of a volume modulation's noise: the product of the
// octaves the volume masking multiplies, over a slice of voxels (one texel a
// voxel), with the octave ramp left straight. Grey = the modulation factor
// clamped to 0..1.
//   texture unit 0: curve array (unused), image unit 0: the RGBA8 preview
//   p0 seed hash (0..65535), p1 octaves, p2 lacunarity, p3 gain,
//   p4 first octave amplitude, p5 slice z (voxels), p6 speed, p7 size (voxels),
//   p8 modulation index, p9 unused
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Common/library_noise.glinc"

layout(binding = 0) uniform sampler1DArray curves_texture;
layout(binding = 0, rgba8) uniform writeonly image2D preview;

uniform float time_in_seconds;
uniform int width, height;
uniform float p0, p1, p2, p3, p4, p5, p6, p7, p8, p9;

void main() {
    ivec2 xy = ivec2(gl_GlobalInvocationID.xy);
    if (xy.x >= width || xy.y >= height) return;
    const mat3 rotation = mat3(vec3(0.00, 0.80, 0.60), vec3(-0.80, 0.36, -0.48), vec3(-0.60, -0.48, 0.64));
    float size = (p7 != 0.0 && !isinf(p7) && !isnan(p7)) ? 1.0 / p7 : 0.0;
    vec3 p = vec3(vec2(xy), p5);
    float time_offset = p0;
    int octaves = int(clamp(p1, 0.0, 32.0));
    float frequency = 1.0, amplitude = p4, phase = 1.0, n = 1.0;
    for (int o = 0; o < octaves; ++o) {
        p = rotation * p;
        float v = noise_in4D_out1D(vec4(p * frequency * size, (time_offset + time_in_seconds * phase) * p6 * frequency));
        n *= 1.0 + v * amplitude;
        amplitude *= p3;
        frequency *= p2;
        phase -= 0.01;
        p += vec3(10.0, -8.0, 6.0);
    }
    float c = clamp(n * 0.5, 0.0, 1.0);
    imageStore(preview, xy, vec4(c, c, c, 1.0));
}
