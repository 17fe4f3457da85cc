#version 440 core
// Fills the volume on image unit 0 with "value".
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#include "shaders/Simulation/Multigrid/multigrid.glinc"

layout(binding = 0) writeonly uniform image3D x_out;
uniform float value;

void main() {
    ivec3 p = ivec3(work_group() * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(p, imageSize(x_out)))) return;
    imageStore(x_out, p, vec4(value));
}
