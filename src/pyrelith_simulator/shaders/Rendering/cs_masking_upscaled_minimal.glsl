#version 440 core
// The masked copy of the voxel field (see Includes/masking.glinc).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#define MINIMAL
#define UPSCALED
#include "shaders/Rendering/Includes/masking.glinc"
