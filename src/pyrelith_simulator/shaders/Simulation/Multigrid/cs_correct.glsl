#version 440 core
// Adds the pressure of a later projection iteration into the accumulator.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#include "shaders/Simulation/Multigrid/multigrid.glinc"

layout(binding = 0) uniform sampler3D accumulate_tex;
layout(binding = 1) uniform sampler3D pressure_tex;
layout(binding = 0) writeonly uniform image3D accumulate_out;

void main() {
    ivec3 p = ivec3(work_group() * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(p, imageSize(accumulate_out))) || any(greaterThanEqual(p, textureSize(pressure_tex, 0))))
        return;
    imageStore(accumulate_out, p,
               vec4(pyr_finite_half(texelFetch(accumulate_tex, p, 0).r + texelFetch(pressure_tex, p, 0).r)));
}
