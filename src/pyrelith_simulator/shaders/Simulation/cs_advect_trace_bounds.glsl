#version 440 core
// The bounds of each work group's traced tap starts for the cubic advection
// variants of the same trace accuracy (0 first, 1 second, 2 fourth order)
// and target (0 simulation grid, 1 upscaled voxel grid), on the same grid of
// work groups (an invocation walks the 8 x 8 voxels of one x).
#define ADVECT_VOXEL_CUBIC 0
#define ADVECT_VELOCITY_CUBIC 0
#define ADVECT_ACCURACY COOL_COMPILE_TIME_CONSTANT0
#define ADVECT_UPSCALE COOL_COMPILE_TIME_CONSTANT1
#define ADVECT_TRACE_BOUNDS 1

layout(local_size_x = 8, local_size_y = 1, local_size_z = 1) in;

#include "shaders/Simulation/Includes/advect_only.glinc"

void main() { advect_trace_bounds_main(); }
