#version 440 core
// The scattering blur of a lighting mip level along x.
#define MIP_BLUR_AXIS 0
#include "shaders/Utils/Includes/mip_blur.glinc"
