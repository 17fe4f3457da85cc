#version 440 core
// The volume ray-march, variant LW_Combustion_SOIT (see Includes/raytrace_raymarch.glinc).
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#define RM_STATE COOL_COMPILE_TIME_CONSTANT0  // the switches fixed at build time, -1 for none
#define RAYMARCHER_SIM_COMBUSTION
#define RAYMARCHER_SOIT
#include "shaders/Rendering/Includes/raytrace_raymarch.glinc"
