#version 440 core
// Gaussian blur along z of the texture on unit 0 into the image on unit 0.
layout(local_size_x = 4, local_size_y = 4, local_size_z = 32) in;
#define DIFFUSION_AXIS 2
#include "shaders/Simulation/Includes/diffuse.glinc"
