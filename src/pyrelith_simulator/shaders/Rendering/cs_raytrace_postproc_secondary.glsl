#version 440 core
// Secondary post-process, the last pass of the image: pixelation, RGB and
// HSV quantisation with ordered dithering, tone-map dithering, vignette,
// optional opaque alpha, and the remap through a colour ramp or onto a
// palette (layer 34 of the gradient array).
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

// Built for one state of its switches when PS_STATE is 0 or more
// (postprocess_secondary_state computes it on the CPU from the same
// uniforms); the compiler then drops the effects that are off instead of
// running them for every pixel. At -1 the uniforms decide.
//   bit 0  pixelation, 1 RGB quantisation, 2 HSV quantisation, 3 vignette,
//   bits 4-5  remap (0 none, 1 ramp, 2 palette).
#define PS_STATE COOL_COMPILE_TIME_CONSTANT0

#include "shaders/Rendering/Includes/postproc_secondary.glinc"

layout(binding = 0) uniform sampler2D raytrace_sampler;
layout(binding = 0) writeonly uniform image2D raytrace_image;
uniform uvec3 group_offset;

void main() {
    ivec2 xy = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    ivec2 out_size = imageSize(raytrace_image);
    if (any(greaterThanEqual(xy, out_size))) return;
    uint x = uint(xy.x), y = uint(xy.y);
    int ps = max(pixel_size, 1);

    ivec2 p = xy;
    float d;
    if (PS_PIXELIZED) {
        ivec2 block = (xy + ps / 2) / ps;
        p = block * ps;
        d = dither_at(uint(block.x), uint(block.y));
    } else {
        d = dither_at(x, y);
    }

    vec4 c = texelFetch(raytrace_sampler, min(p, textureSize(raytrace_sampler, 0) - 1), 0);
    imageStore(raytrace_image, xy, postprocess_secondary(c, xy, p, d, out_size));
}
