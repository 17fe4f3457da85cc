#version 440 core
// Horizontal Gaussian blur (weights exp(-d^2 / 2 sigma^2), |d| <= ceil(2 sigma)).
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#define GAUSSIAN_AXIS ivec2(1, 0)
#include "shaders/Rendering/Includes/stylisation.glinc"
