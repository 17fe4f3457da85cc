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

#include "shaders/Common/color_spaces.glinc"
#include "shaders/Common/dither.glinc"

layout(binding = 0) uniform sampler2D raytrace_sampler;
layout(binding = 1) uniform sampler1DArray gradients_sampler;
layout(binding = 0) writeonly uniform image2D raytrace_image;

uniform float tonemap_dithering;
uniform int rendering_style;
uniform int quantization_RGB;
uniform int pixel_size;
uniform int dither_type;
uniform float quantization_dithering;
uniform int quantization_Hue;
uniform int quantization_Value;
uniform int quantization_Saturation;
uniform int vignette_width;
uniform int vignette_offset;
uniform float vignette_roundness;
uniform float vignette_intensity;
uniform float remap_ramp;
uniform int remap_style;
uniform bool remap_weight_channels;
uniform float remap_dither_intensity;
uniform int remap_dither_type;
uniform int remap_dither_size;
uniform bool reset_alpha;
uniform uvec3 group_offset;

const int STYLE_PIXELIZED = 1;
const int REMAP_LAYER = 34;

#if PS_STATE >= 0
#define PS_PIXELIZED ((PS_STATE & 1) != 0)
#define PS_QUANTIZE_RGB ((PS_STATE & 2) != 0)
#define PS_QUANTIZE_HSV ((PS_STATE & 4) != 0)
#define PS_VIGNETTE ((PS_STATE & 8) != 0)
#define PS_REMAP ((PS_STATE >> 4) & 3)
#else
#define PS_PIXELIZED (rendering_style == STYLE_PIXELIZED)
#define PS_QUANTIZE_RGB (quantization_RGB < 64)
#define PS_QUANTIZE_HSV (quantization_Hue + quantization_Value + quantization_Saturation < 192)
#define PS_VIGNETTE (vignette_intensity > 0.0)
#define PS_REMAP remap_style
#endif

float dither_at(uint x, uint y) {
    if (dither_type == 0) return bayer2(x, y);
    if (dither_type == 1) return bayer4(x, y);
    return 0.0;
}

// Levels below 1 count as 1 (a 0 would divide by zero).
float quantize(float v, int levels, float d) {
    float q = float(max(levels, 1));
    return floor(v * q + 0.5 + quantization_dithering * (d - 0.5)) / q;
}

float remap_dither(uint x, uint y) {
    uint s = uint(max(remap_dither_size, 1));
    float fs = float(s);
    switch (remap_dither_type) {
        case 1: return bayer2(x, y);
        case 2: return bayer4(x, y);
        case 3: return abs(float(y % s) / fs - 0.5);
        case 4: return abs(float(x % s) / fs - 0.5);
        case 5: return abs(float((x + y) % s) / fs - 0.5);
        case 6: return abs(float((x + s - y) % s) / fs - 0.5);
        case 7: return abs(max(float((x + y) % s) / fs, float((x + s - y) % s) / fs) - 0.5);
        case 8: {
            uint k = (x / s) % 2u;
            vec2 q = vec2(float(x % s), float((k * s / 2u + y) % s)) - fs / 2.0;
            return 1.0 - 2.0 * length(q) / fs;
        }
        default: return 0.0;
    }
}

void main() {
    ivec2 xy = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    ivec2 out_size = imageSize(raytrace_image);
    if (any(greaterThanEqual(xy, out_size))) return;
    uint x = uint(xy.x), y = uint(xy.y);
    int ps = max(pixel_size, 1);

    float t = bayer4(x, y);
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

    if (PS_QUANTIZE_RGB) {
        c.r = quantize(c.r, quantization_RGB, d);
        c.g = quantize(c.g, quantization_RGB, d);
        c.b = quantize(c.b, quantization_RGB, d);
    }
    if (PS_QUANTIZE_HSV) {
        vec3 hsv = rgb_to_hsv(c.rgb);
        if (quantization_Hue < 64) hsv.x = quantize(hsv.x, quantization_Hue, d);
        if (quantization_Saturation < 64) hsv.y = quantize(hsv.y, quantization_Saturation, d);
        if (quantization_Value < 64) hsv.z = quantize(hsv.z, quantization_Value, d);
        c.rgb = hsv_to_rgb(hsv);
    }
    if (ps <= 1) c += t * tonemap_dithering * 100.0 / 256.0;

    if (PS_VIGNETTE) {
        vec2 WH = vec2(out_size);
        float mh = min(WH.x, WH.y) / 2.0;
        vec2 o = abs(vec2(p) - WH / 2.0) / mh - vec2(max(0.0, WH.x - WH.y), max(0.0, WH.y - WH.x)) / 2.0 / mh;
        o = clamp(o, 0.0, 1.0);
        // A zero width would divide by zero; it is a hard edge at the limit.
        float nw = max(float(vignette_width) / mh, 1e-6);
        float no = 2.0 * float(vignette_offset) / mh;
        float radius = (1.0 - nw) * vignette_roundness;
        float ramp = 1.0 - (clamp((length(max(vec2(0.0), o + radius - (1.0 - nw))) - radius) / nw, no, 1.0 + no) - no);
        c.rgb *= mix(1.0, smoothstep(0.0, 1.0, ramp), vignette_intensity);
    }

    if (reset_alpha) c.a = 1.0;

    float e = PS_REMAP != 0 ? remap_dither(x, y) : 0.0;
    if (PS_REMAP == 1) {
        float L = pow(clamp(luma(c.rgb), 0.0, 1.0), remap_ramp);
        L = clamp(L + 0.15 * remap_dither_intensity * (e - 0.5), 0.0, 1.0);
        c.rgb = texture(gradients_sampler, vec2(L, float(REMAP_LAYER))).rgb;
    } else if (PS_REMAP == 2) {
        vec3 v = pow(clamp(c.rgb + 0.15 * remap_dither_intensity * (e - 0.5), 0.0, 1.0), vec3(2.2));
        vec3 w = remap_weight_channels ? LUMINANCE_WEIGHTS : vec3(1.0);
        float best = 1000.0;
        vec3 nearest = vec3(0.0);
        for (int i = 0; i < 255; ++i) {
            vec3 texel = texelFetch(gradients_sampler, ivec2(i, REMAP_LAYER), 0).rgb;
            float dist = length((texel - v) * w);
            if (dist < best) {
                best = dist;
                nearest = texel;
            }
        }
        c.rgb = pow(nearest, vec3(1.0 / 2.2));
    }

    imageStore(raytrace_image, xy, sanitize_color(c));
}
