#version 440 core
// The empty-space mask's taps once per block corner (see accelerator_corner
// in the included file), for the occlusion Mip0 that fills the mask: it
// takes the largest of the eight corners of each mask voxel, where eight
// filtered taps per voxel would repeat each corner's tap for up to eight
// voxels. One invocation per corner, one more than the mask per axis.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#include "shaders/Utils/Includes/mip_accelerator.glinc"

layout(binding = 0) uniform sampler3D voxel_sampler;  // smoke, temperature, fuel, flames
layout(binding = 0, r32f) writeonly uniform image3D corners_image;

uniform uvec3 group_offset;

void main() {
    ivec3 j = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(j, imageSize(corners_image)))) return;
    imageStore(corners_image, j, vec4(accelerator_corner(voxel_sampler, j)));
}
