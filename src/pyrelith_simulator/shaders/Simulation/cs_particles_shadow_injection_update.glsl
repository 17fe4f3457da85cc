#version 450 core
// Each live particle's occlusion into the voxel it lies in. One invocation
// per pool slot; storage 0 pool, 1 accumulation.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#define PARTICLE_WORDS_BINDING 0
#include "shaders/Simulation/Includes/shadow_inject_particles.glinc"

void main() { shadow_inject_particle(shadow_particle_slot(), 1); }
