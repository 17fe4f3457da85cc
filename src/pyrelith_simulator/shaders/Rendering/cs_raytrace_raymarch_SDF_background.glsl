#version 440 core
// The shape display when no shape is shown: every pixel keeps its background
// colour and takes "nothing here" as its depth, as the full display would
// leave it, without evaluating a shape. Opaque geometry drawn in front is
// mixed in by depth as the full display mixes it.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(binding = 3) uniform sampler2D background_sampler;
layout(binding = 12) uniform sampler2D render_opaque;
layout(binding = 0) writeonly uniform image2D raytrace_image;

uniform bool checkerboard_rendering;
uniform int frame_oddness;
uniform vec2 image_size;
uniform bool mix_geometry;

const float SDF_DISPLAY_NOTHING = 1e9;

void main() {
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    ivec2 pixel = checkerboard_rendering ? ivec2(2 * id.x + ((id.y + frame_oddness) & 1), id.y) : id;
    if (any(greaterThanEqual(pixel, ivec2(image_size)))) return;
    vec4 color = vec4(texelFetch(background_sampler, pixel, 0).rgb, SDF_DISPLAY_NOTHING);
    if (mix_geometry) {
        vec4 opaque = texelFetch(render_opaque, pixel, 0);
        if (opaque.a == 0.0) opaque.a = SDF_DISPLAY_NOTHING;
        if (opaque.a < color.a) color = opaque;
    }
    imageStore(raytrace_image, pixel, color);
}
