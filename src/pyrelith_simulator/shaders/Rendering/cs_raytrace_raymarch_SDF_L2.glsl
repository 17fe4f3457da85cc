#version 440 core
// Per-pixel display of the shown shapes, shading level 2 (black).
#define RAYMARCHER_SDF_L2
#include "shaders/Rendering/Includes/raytrace_raymarch_SDF.glinc"

void main() { sdf_main(); }
