#version 440 core
// Anti-aliasing of signed-distance shape edges: FXAA only where the image
// holds shape silhouettes, so the soft volume is left untouched. Elsewhere
// the pixel is copied with its alpha made non-negative (the sign of alpha
// marks pixels to smooth in an export).
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Common/color_spaces.glinc"

layout(binding = 0) uniform sampler2D raytrace_sampler;
layout(binding = 1) uniform sampler2D sdf_sampler;
layout(binding = 2) uniform sampler2D sdf_raster_sampler;
layout(binding = 0) writeonly uniform image2D raytrace_image;

uniform bool enable_fxaa;
uniform bool enable_fxaa_export;
uniform bool force_fxaa_always;
uniform float upscale;
uniform uvec3 group_offset;

// Hit distances below this are shapes; 1e9 marks a miss.
const float SHAPE_HIT_LIMIT = 10000.0;
const float EDGE_THRESHOLD = 1.0 / 64.0;
const float EDGE_THRESHOLD_MIN = 1.0 / 64.0;
const int SEARCH_STEPS = 32;
const float SEARCH_THRESHOLD = 1.0 / 4.0;
const float SUBPIX_CAP = 3.0 / 4.0;
const float SUBPIX_TRIM = 1.0 / 4.0;
const float SUBPIX_TRIM_SCALE = 1.0 / (1.0 - SUBPIX_TRIM);

float fxaa_luma(vec3 c) { return 2.963210702 * luma(c); }

vec4 tap(vec2 uv) {
    vec4 c = textureLod(raytrace_sampler, uv, 0.0);
    c.a = abs(c.a);
    return c;
}

vec4 fetch_abs(ivec2 p, ivec2 size) {
    vec4 c = texelFetch(raytrace_sampler, clamp(p, ivec2(0), size - 1), 0);
    c.a = abs(c.a);
    return c;
}

// Bilinear sample from four texel-centred taps, |alpha| on each.
vec4 bilinear_abs(vec2 uv, ivec2 size) {
    vec2 p = uv * vec2(size) - 0.5;
    vec2 i = floor(p);
    vec2 f = p - i;
    ivec2 b = ivec2(i);
    vec4 c00 = fetch_abs(b, size), c10 = fetch_abs(b + ivec2(1, 0), size);
    vec4 c01 = fetch_abs(b + ivec2(0, 1), size), c11 = fetch_abs(b + ivec2(1, 1), size);
    return mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y);
}

vec4 fxaa(vec2 pos, vec2 rcp, ivec2 size) {
    vec4 M = tap(pos);
    vec4 N = tap(pos + vec2(0.0, -rcp.y));
    vec4 W = tap(pos + vec2(-rcp.x, 0.0));
    vec4 E = tap(pos + vec2(rcp.x, 0.0));
    vec4 S = tap(pos + vec2(0.0, rcp.y));
    float lumaM = fxaa_luma(M.rgb), lumaN = fxaa_luma(N.rgb), lumaW = fxaa_luma(W.rgb);
    float lumaE = fxaa_luma(E.rgb), lumaS = fxaa_luma(S.rgb);
    float rangeMin = min(lumaM, min(min(lumaN, lumaW), min(lumaS, lumaE)));
    float rangeMax = max(lumaM, max(max(lumaN, lumaW), max(lumaS, lumaE)));
    float range = rangeMax - rangeMin;
    if (range < max(EDGE_THRESHOLD_MIN, rangeMax * EDGE_THRESHOLD)) return M;

    vec4 NW = tap(pos + vec2(-rcp.x, -rcp.y)), NE = tap(pos + vec2(rcp.x, -rcp.y));
    vec4 SW = tap(pos + vec2(-rcp.x, rcp.y)), SE = tap(pos + vec2(rcp.x, rcp.y));
    vec4 L = (N + W + M + E + S + NW + NE + SW + SE) / 9.0;
    float lumaL = (lumaN + lumaW + lumaE + lumaS) * 0.25;
    float blend = min(SUBPIX_CAP, max(0.0, abs(lumaL - lumaM) / range - SUBPIX_TRIM) * SUBPIX_TRIM_SCALE);

    float lumaNW = fxaa_luma(NW.rgb), lumaNE = fxaa_luma(NE.rgb);
    float lumaSW = fxaa_luma(SW.rgb), lumaSE = fxaa_luma(SE.rgb);
    float edgeVert = abs(0.25 * lumaNW - 0.5 * lumaN + 0.25 * lumaNE) + abs(0.5 * lumaW - lumaM + 0.5 * lumaE) +
                     abs(0.25 * lumaSW - 0.5 * lumaS + 0.25 * lumaSE);
    float edgeHorz = abs(0.25 * lumaNW - 0.5 * lumaW + 0.25 * lumaSW) + abs(0.5 * lumaN - lumaM + 0.5 * lumaS) +
                     abs(0.25 * lumaNE - 0.5 * lumaE + 0.25 * lumaSE);
    bool horzSpan = edgeHorz >= edgeVert;
    float lengthSign = horzSpan ? -rcp.y : -rcp.x;
    if (!horzSpan) {
        lumaN = lumaW;
        lumaS = lumaE;
    }
    float gradientN = abs(lumaN - lumaM);
    float gradientS = abs(lumaS - lumaM);
    lumaN = (lumaN + lumaM) * 0.5;
    lumaS = (lumaS + lumaM) * 0.5;
    if (gradientN < gradientS) {
        lumaN = lumaS;
        gradientN = gradientS;
        lengthSign = -lengthSign;
    }

    vec2 posN = pos;
    if (horzSpan) posN.y += lengthSign * 0.5;
    else posN.x += lengthSign * 0.5;
    float searchThreshold = gradientN * SEARCH_THRESHOLD;
    vec2 offNP = horzSpan ? vec2(rcp.x, 0.0) : vec2(0.0, rcp.y);
    vec2 posP = posN;
    posN -= offNP;
    posP += offNP;
    float lumaEndN = lumaN, lumaEndP = lumaN;
    bool doneN = false, doneP = false;
    for (int i = 0; i < SEARCH_STEPS; ++i) {
        if (!doneN) lumaEndN = fxaa_luma(tap(posN).rgb);
        if (!doneP) lumaEndP = fxaa_luma(tap(posP).rgb);
        doneN = doneN || abs(lumaEndN - lumaN) >= searchThreshold;
        doneP = doneP || abs(lumaEndP - lumaN) >= searchThreshold;
        if (doneN && doneP) break;
        if (!doneN) posN -= offNP;
        if (!doneP) posP += offNP;
    }

    float dstN = horzSpan ? pos.x - posN.x : pos.y - posN.y;
    float dstP = horzSpan ? posP.x - pos.x : posP.y - pos.y;
    bool directionN = dstN < dstP;
    float lumaEnd = directionN ? lumaEndN : lumaEndP;
    if (((lumaM - lumaN) < 0.0) == ((lumaEnd - lumaN) < 0.0)) lengthSign = 0.0;
    float spanLength = dstP + dstN;
    float dstNear = directionN ? dstN : dstP;
    float offset = (0.5 - dstNear / max(spanLength, 1e-20)) * lengthSign;

    vec2 fpos = pos + (horzSpan ? vec2(0.0, offset) : vec2(offset, 0.0));
    vec4 F = bilinear_abs(fpos, size);
    return F + (L - F) * blend;
}

bool is_shape(vec4 s) { return s.a < SHAPE_HIT_LIMIT; }

// How strongly the pixel needs smoothing (it is smoothed from 10/64 up).
float edge_range(ivec2 index, ivec2 size, float alpha) {
    if (enable_fxaa_export) return (floatBitsToUint(alpha) >> 31) != 0u ? 20.0 / 64.0 : 0.0;
    ivec2 sdf_max = textureSize(sdf_sampler, 0) - 1;
    const ivec2 offsets[5] = ivec2[5](ivec2(0, 0), ivec2(0, -1), ivec2(0, 1), ivec2(-1, 0), ivec2(1, 0));
    int shapes = 0;
    float lmin = 1e30, lmax = -1e30, dmin = 1e30, dmax = -1e30;
    for (int i = 0; i < 5; ++i) {
        vec4 s = texelFetch(sdf_sampler, clamp(index + offsets[i], ivec2(0), sdf_max), 0);
        if (!is_shape(s)) continue;
        ++shapes;
        float l = fxaa_luma(s.rgb);
        lmin = min(lmin, l), lmax = max(lmax, l);
        dmin = min(dmin, s.a), dmax = max(dmax, s.a);
    }
    if (shapes == 0) return 0.0;
    if (shapes < 5 || dmax - dmin > 20.0) return 100.0 / 64.0;
    return lmax - lmin;
}

void main() {
    ivec2 index = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(index, imageSize(raytrace_image)))) return;
    ivec2 size = textureSize(raytrace_sampler, 0);
    vec4 c = texelFetch(raytrace_sampler, index, 0);
    vec4 copied = vec4(c.rgb, abs(c.a));
    if (!enable_fxaa || any(greaterThanEqual(index, size))) {
        imageStore(raytrace_image, index, copied);
        return;
    }
    float r = edge_range(index, size, c.a);
    if (!(r >= 10.0 / 64.0 || force_fxaa_always)) {
        imageStore(raytrace_image, index, copied);
        return;
    }
    vec2 rcp = 1.0 / vec2(size);
    vec2 pos = (vec2(index) + 0.5) * rcp;
    imageStore(raytrace_image, index, sanitize_color(fxaa(pos, rcp, size)));
}
