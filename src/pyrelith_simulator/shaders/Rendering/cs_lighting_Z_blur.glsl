#version 440 core
// The lighting volume's blur along Z (see lighting_blur.glinc).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#define LIGHTING_BLUR_AXIS ivec3(0, 0, 1)
#include "shaders/Rendering/Includes/lighting_blur.glinc"
