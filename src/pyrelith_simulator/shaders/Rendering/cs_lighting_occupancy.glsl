#version 440 core
// The occupancy lattice the light passes read their density occupancy from.
// A light pass's occupancy at radius r = 2 << k (k = 0, 1, 2) averages 27
// taps at index + 0.5 + viewdir r / 4 + d r (index = the lit voxel's position
// id q, d in {-1, 0, 1} per axis): neighbouring voxels share most of them.
// Every tap point lies on the lattice J + 0.5 + viewdir r / 4 with J an
// integer multiple of the lattice step (2 when q is even, else 1), so this
// pass takes each lattice point's tap once, the clamped occupancy
// clamp(4 (smoke + second density), 0, 1) for k = 0, 1, 2 in x, y, z, and the
// light passes sum 27 of them instead of filtering 27 taps per voxel.
//
// Lattice texel j holds J = j step - 8 (the lattice starts 8 voxels, the
// widest radius, before the volume). Bindings: texture 0 "voxel_sampler",
// image 0 "lattice_image".
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D voxel_sampler;
layout(binding = 0, rgba32f) writeonly uniform image3D lattice_image;

uniform vec3 viewdir;
uniform ivec3 grid;  // the lighting volume's size, which normalises the taps
uniform int lattice_shift;  // log2 of the lattice step
uniform uvec3 group_offset;

void main() {
    ivec3 j = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(j, imageSize(lattice_image)))) return;
    vec3 grid_size = vec3(grid);
    // Written as the light pass writes its taps, so the positions round alike.
    vec3 index = vec3((j << lattice_shift) - 8);
    vec4 v0 = textureLod(voxel_sampler, (index + 0.5 + viewdir * 2.0 * 0.25) / grid_size, 0.0);
    vec4 v1 = textureLod(voxel_sampler, (index + 0.5 + viewdir * 4.0 * 0.25) / grid_size, 0.0);
    vec4 v2 = textureLod(voxel_sampler, (index + 0.5 + viewdir * 8.0 * 0.25) / grid_size, 0.0);
    vec4 f = clamp(4.0 * (vec4(v0.x, v1.x, v2.x, 0.0) + vec4(v0.z, v1.z, v2.z, 0.0)), 0.0, 1.0);
    imageStore(lattice_image, j, f);
}
