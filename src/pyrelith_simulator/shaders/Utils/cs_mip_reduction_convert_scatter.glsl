#version 440 core
// The first lighting mip in the scatter modes (see the included file).
#define MIP0_SCATTER
#include "shaders/Common/mip_reduction_convert.glinc"
