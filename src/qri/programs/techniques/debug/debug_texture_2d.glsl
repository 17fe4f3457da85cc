#pragma QVZ name debug_texture_2d
// Counts the NaN and infinite texels of one level of a float texture: a
// NaN texel adds 1 to b_data.x, else an infinite one adds 1 to b_data.y.
#pragma QVZ configuration variant FOR_F16
#pragma QVZ configuration variant FOR_F32
#pragma QVZ specialize FOR_F16 USE_R
#pragma QVZ specialize FOR_F16 USE_RG
#pragma QVZ specialize FOR_F16 USE_RGBA
#pragma QVZ specialize FOR_F32 USE_R
#pragma QVZ specialize FOR_F32 USE_RG
#pragma QVZ specialize FOR_F32 USE_RGBA
#pragma QVZ uniform image2D(r_f16:r) u_r_f16 when FOR_F16 && USE_R
#pragma QVZ uniform image2D(rg_f16:r) u_rg_f16 when FOR_F16 && USE_RG
#pragma QVZ uniform image2D(rgba_f16:r) u_rgba_f16 when FOR_F16 && USE_RGBA
#pragma QVZ uniform image2D(r_f32:r) u_r_f32 when FOR_F32 && USE_R
#pragma QVZ uniform image2D(rg_f32:r) u_rg_f32 when FOR_F32 && USE_RG
#pragma QVZ uniform image2D(rgba_f32:r) u_rgba_f32 when FOR_F32 && USE_RGBA
#pragma QVZ buffer uvec4 b_data
#pragma QVZ shader compute
#pragma QVZ local_size 16 16 1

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

void main() {
    ivec2 id = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(id, imageSize(SCAN_IMAGE)))) return;
    vec4 texel = imageLoad(SCAN_IMAGE, id);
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
