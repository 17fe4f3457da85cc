#pragma QVZ name debug_texture_3d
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
#pragma QVZ uniform image3D(r_f16:r) u_r_f16 when FOR_F16 && USE_R
#pragma QVZ uniform image3D(rg_f16:r) u_rg_f16 when FOR_F16 && USE_RG
#pragma QVZ uniform image3D(rgba_f16:r) u_rgba_f16 when FOR_F16 && USE_RGBA
#pragma QVZ uniform image3D(r_f32:r) u_r_f32 when FOR_F32 && USE_R
#pragma QVZ uniform image3D(rg_f32:r) u_rg_f32 when FOR_F32 && USE_RG
#pragma QVZ uniform image3D(rgba_f32:r) u_rgba_f32 when FOR_F32 && USE_RGBA
#pragma QVZ buffer uvec4 b_data
#pragma QVZ shader compute
#pragma QVZ local_size 8 8 8
#pragma QVZ import debug_texture_scan

void main() {
    ivec3 id = ivec3(gl_GlobalInvocationID.xyz);
    if (any(greaterThanEqual(id, imageSize(SCAN_IMAGE)))) return;
    count_nonfinite(imageLoad(SCAN_IMAGE, id));
}
