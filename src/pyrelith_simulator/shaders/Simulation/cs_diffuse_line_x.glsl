#version 440 core
// Gaussian blur along x of the image on unit 1 into the image on unit 0, a
// line of DIFFUSION_RUN texels per invocation. llvmpipe packs neighbouring
// invocations along x into one vector, so the lanes take neighbouring lines.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#define DIFFUSION_AXIS 0
#include "shaders/Simulation/Includes/diffuse_line.glinc"
