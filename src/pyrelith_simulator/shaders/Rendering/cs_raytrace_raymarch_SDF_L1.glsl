#version 440 core
// Per-pixel display of the shown shapes, shading level 1 (albedo only).
#define RAYMARCHER_SDF_L1
#include "shaders/Rendering/Includes/raytrace_raymarch_SDF.glinc"

void main() { sdf_main(); }
