#version 440 core
// The scattering blur of a lighting mip level along z; the density of its
// output is the ambient term of the first mip.
#define MIP_BLUR_AXIS 2
#define MIP_BLUR_AMBIENT
#include "shaders/Utils/Includes/mip_blur.glinc"
