#version 440 core
// The empty-space mask (see the included file), one invocation per mask voxel.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#include "shaders/Utils/Includes/mip_accelerator.glinc"

layout(binding = 0) uniform sampler3D voxel_sampler;  // smoke, temperature, fuel, flames
layout(binding = 0) writeonly uniform image3D accelerator_image;

uniform uvec3 group_offset;

void main() {
    ivec3 id = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(id, imageSize(accelerator_image)))) return;
    imageStore(accelerator_image, id, vec4(accelerator_mark(voxel_sampler, id)));
}
