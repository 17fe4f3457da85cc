#version 440 core
// The ray-march's reference kernel, the yardstick its speed is measured
// against (as the copy kernel is the solver's): the light-weight combustion
// march with the same rays, the same empty-space skips, the same step length
// and the same filtered 3D taps per sample at the current quality, but
// neither colour model, lighting arithmetic, integration nor early ray
// termination; it writes the sum of its taps (see
// Includes/raytrace_raymarch.glinc).
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#define RM_STATE COOL_COMPILE_TIME_CONSTANT0  // the switches fixed at build time, -1 for none
#define RAYMARCHER_SIM_COMBUSTION
#define RAYMARCHER_REFERENCE
#include "shaders/Rendering/Includes/raytrace_raymarch.glinc"
