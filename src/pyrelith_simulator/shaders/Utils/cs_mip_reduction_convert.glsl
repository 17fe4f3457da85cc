#version 440 core
// The first lighting mip in occlusion mode (see the included file).
#define MIP0_OCCLUSION
#include "shaders/Common/mip_reduction_convert.glinc"
