#version 440 core
// The first lighting mip in occlusion mode for a scene without shadow casters
// (see the included file).
#define MIP0_OCCLUSION
#define MIP0_NO_SHADOW_CASTERS
#include "shaders/Common/mip_reduction_convert.glinc"
