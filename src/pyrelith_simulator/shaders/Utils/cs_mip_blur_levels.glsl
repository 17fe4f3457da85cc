#version 440 core
// The scattering blur of all four lighting mip levels along one axis in one
// dispatch (the axis is the constant; along z the output density is the
// ambient term of the first mip).
#define MIP_BLUR_AXIS COOL_COMPILE_TIME_CONSTANT0
#if MIP_BLUR_AXIS == 2
#define MIP_BLUR_AMBIENT
#endif
#define MIP_BLUR_LEVELS
#include "shaders/Utils/Includes/mip_blur.glinc"
