#version 440 core
// Per-pixel display of the shown shapes, shading level 0 (lit).
#define RAYMARCHER_SDF_L0
#include "shaders/Rendering/Includes/raytrace_raymarch_SDF.glinc"

void main() { sdf_main(); }
