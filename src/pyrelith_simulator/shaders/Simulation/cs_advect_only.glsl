#version 440 core
// Semi-Lagrangian advection of velocity and voxel data. One program per
// combination of voxel resampling (0 trilinear, 1 cubic), velocity
// resampling (0 trilinear, 1 cubic), trace accuracy (0 first, 1 second,
// 2 fourth order) and target (0 simulation grid, 1 upscaled voxel grid).
#define ADVECT_VOXEL_CUBIC COOL_COMPILE_TIME_CONSTANT0
#define ADVECT_VELOCITY_CUBIC COOL_COMPILE_TIME_CONSTANT1
#define ADVECT_ACCURACY COOL_COMPILE_TIME_CONSTANT2
#define ADVECT_UPSCALE COOL_COMPILE_TIME_CONSTANT3

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#include "shaders/Simulation/Includes/advect_only.glinc"

void main() { advect_main(); }
