#pragma QVZ name debug_texture_1d
// Counts the NaN and infinite texels of one level of a float texture: a
// NaN texel adds 1 to b_data.x, else an infinite one adds 1 to b_data.y
// (the module debug_texture_scan).
#pragma QVZ configuration variant FOR_F16
#pragma QVZ configuration variant FOR_F32
#pragma QVZ specialize FOR_F16 USE_R
#pragma QVZ specialize FOR_F16 USE_RG
#pragma QVZ specialize FOR_F16 USE_RGBA
#pragma QVZ specialize FOR_F32 USE_R
#pragma QVZ specialize FOR_F32 USE_RG
#pragma QVZ specialize FOR_F32 USE_RGBA
#pragma QVZ uniform image1D(r_f16:r) u_r_f16 when FOR_F16 && USE_R
#pragma QVZ uniform image1D(rg_f16:r) u_rg_f16 when FOR_F16 && USE_RG
#pragma QVZ uniform image1D(rgba_f16:r) u_rgba_f16 when FOR_F16 && USE_RGBA
#pragma QVZ uniform image1D(r_f32:r) u_r_f32 when FOR_F32 && USE_R
#pragma QVZ uniform image1D(rg_f32:r) u_rg_f32 when FOR_F32 && USE_RG
#pragma QVZ uniform image1D(rgba_f32:r) u_rgba_f32 when FOR_F32 && USE_RGBA
#pragma QVZ buffer uvec4 b_data
#pragma QVZ shader compute
#pragma QVZ local_size 512 1 1
#pragma QVZ import debug_texture_scan

void main() {
    int id = int(gl_GlobalInvocationID.x);
    if (id >= imageSize(SCAN_IMAGE)) return;
    count_nonfinite(imageLoad(SCAN_IMAGE, id));
}
