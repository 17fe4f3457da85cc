#pragma QVZ name debug_texture_scan
// What the debug_texture_* techniques share: SCAN_IMAGE, the one image
// uniform of the permutation (format by FOR_F16 / FOR_F32, channels by
// USE_R / USE_RG / USE_RGBA), and the count of one texel, which adds 1 to
// b_data.x for a NaN and otherwise 1 to b_data.y for an infinity.

#if defined(FOR_F16) && defined(USE_R)
#define SCAN_IMAGE u_r_f16
#elif defined(FOR_F16) && defined(USE_RG)
#define SCAN_IMAGE u_rg_f16
#elif defined(FOR_F16) && defined(USE_RGBA)
#define SCAN_IMAGE u_rgba_f16
#elif defined(FOR_F32) && defined(USE_R)
#define SCAN_IMAGE u_r_f32
#elif defined(FOR_F32) && defined(USE_RG)
#define SCAN_IMAGE u_rg_f32
#elif defined(FOR_F32) && defined(USE_RGBA)
#define SCAN_IMAGE u_rgba_f32
#endif

void count_nonfinite(vec4 texel) {
#if defined(USE_R)
    bvec4 nan = bvec4(isnan(texel.r), false, false, false);
    bvec4 inf = bvec4(isinf(texel.r), false, false, false);
#elif defined(USE_RG)
    bvec4 nan = bvec4(isnan(texel.rg), false, false);
    bvec4 inf = bvec4(isinf(texel.rg), false, false);
#else
    bvec4 nan = isnan(texel);
    bvec4 inf = isinf(texel);
#endif
    if (any(nan))
        atomicAdd(b_data.x, 1u);
    else if (any(inf))
        atomicAdd(b_data.y, 1u);
}
