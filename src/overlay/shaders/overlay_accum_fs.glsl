#version 440 core
// A quarter of the pass's overlay texel; four passes add up to their mean.
layout(binding = 0) uniform sampler2D overlay_sampler;
uniform vec2 pixel_ratio;
in vec2 v_uv;
out vec4 out_colour;
void main() {
    ivec2 p = ivec2(v_uv * vec2(textureSize(overlay_sampler, 0)) * pixel_ratio);
    out_colour = texelFetch(overlay_sampler, p, 0) * 0.25;
}
