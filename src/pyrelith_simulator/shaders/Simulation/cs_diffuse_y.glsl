#version 440 core
// Gaussian blur along y of the texture on unit 0 into the image on unit 0.
layout(local_size_x = 4, local_size_y = 32, local_size_z = 4) in;
#define DIFFUSION_AXIS 1
#include "shaders/Simulation/Includes/diffuse.glinc"
