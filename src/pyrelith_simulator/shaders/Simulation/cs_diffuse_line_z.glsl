#version 440 core
// Gaussian blur along z of the image on unit 1 into the image on unit 0, a
// line of DIFFUSION_RUN texels per invocation. The lanes of a vector lie
// along x, so each tap of theirs reads neighbouring texels.
layout(local_size_x = 16, local_size_y = 4, local_size_z = 1) in;
#define DIFFUSION_AXIS 2
#include "shaders/Simulation/Includes/diffuse_line.glinc"
