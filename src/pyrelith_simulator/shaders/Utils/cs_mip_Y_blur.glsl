#version 440 core
// The scattering blur of a lighting mip level along y.
#define MIP_BLUR_AXIS 1
#include "shaders/Utils/Includes/mip_blur.glinc"
