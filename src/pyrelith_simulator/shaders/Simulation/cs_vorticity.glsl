#version 440 core
// The curl of the velocity by 2 x 2 x 2 differencing: each derivative is the
// mean difference between the four texels on the + side and the four on the
// - side of the cell that ends at texel i.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#include "shaders/Simulation/Includes/curl.glinc"

layout(binding = 0) uniform sampler3D velocity;
layout(binding = 0) writeonly uniform image3D vorticity;

uniform uvec3 group_offset;

void main() {
    ivec3 i = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(i, imageSize(vorticity)))) return;
    if (any(equal(i, ivec3(0)))) {
        imageStore(vorticity, i, vec4(0.0));
        return;
    }
    vec3 u[8];
    for (int k = 0; k < 8; ++k) u[k] = texelFetch(velocity, i - 1 + ivec3(k & 1, (k >> 1) & 1, k >> 2), 0).xyz;
    vec3 w = curl_of_cell(u);
    imageStore(vorticity, i, vec4(w, 0.0));
}
