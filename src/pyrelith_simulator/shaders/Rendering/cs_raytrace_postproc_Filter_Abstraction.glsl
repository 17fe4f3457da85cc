#version 440 core
// Composition of the thick coloured strokes: the colour darkened by the edge image (red channel), the colour's alpha kept. Eight invocations deep write the same value.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#include "shaders/Rendering/Includes/stylisation.glinc"

layout(binding = 0) uniform sampler2D color_texture;
layout(binding = 1) uniform sampler2D edge_texture;
layout(binding = 0) writeonly uniform image2D target_image;

void main() {
    ivec2 p = filter_pixel();
    if (any(greaterThanEqual(p, imageSize(target_image)))) return;
    vec4 c = texelFetch(color_texture, p, 0);
    float edge = fetch_clamped(edge_texture, p).r;
    imageStore(target_image, p, vec4(mix(vec3(0.0), c.rgb, edge), c.a));
}
