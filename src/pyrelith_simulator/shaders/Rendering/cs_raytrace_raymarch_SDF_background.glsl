#version 440 core
// The shape display when no shape is shown: every pixel keeps its background
// colour and takes "nothing here" as its depth, as the full display would
// leave it, without evaluating a shape.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(binding = 3) uniform sampler2D background_sampler;
layout(binding = 0) writeonly uniform image2D raytrace_image;

uniform bool checkerboard_rendering;
uniform int frame_oddness;
uniform vec2 image_size;

const float SDF_DISPLAY_NOTHING = 1e9;

void main() {
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    ivec2 pixel = checkerboard_rendering ? ivec2(2 * id.x + ((id.y + frame_oddness) & 1), id.y) : id;
    if (any(greaterThanEqual(pixel, ivec2(image_size)))) return;
    imageStore(raytrace_image, pixel, vec4(texelFetch(background_sampler, pixel, 0).rgb, SDF_DISPLAY_NOTHING));
}
