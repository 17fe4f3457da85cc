#version 440 core
// The advection programs with cubic voxel resampling for the combustion
// layout, where temperature and fuel are always trilinear: the cubic sums of
// those two channels are left out of the program, which llvmpipe would
// otherwise compute for every voxel behind the layout's uniform. Constants as
// in cs_advect_only.glsl: voxel resampling (always 1, cubic), velocity
// resampling, trace accuracy and target.
#define ADVECT_VOXEL_CUBIC COOL_COMPILE_TIME_CONSTANT0
#define ADVECT_VELOCITY_CUBIC COOL_COMPILE_TIME_CONSTANT1
#define ADVECT_ACCURACY COOL_COMPILE_TIME_CONSTANT2
#define ADVECT_UPSCALE COOL_COMPILE_TIME_CONSTANT3
#define ADVECT_COMBUSTION_LAYOUT 1

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#include "shaders/Simulation/Includes/advect_only.glinc"

void main() { advect_main(); }
