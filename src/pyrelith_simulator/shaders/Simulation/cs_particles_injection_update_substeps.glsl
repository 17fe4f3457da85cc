#version 450 core
// Deposits every injecting particle along its path of this step (up to 10
// points) into the accumulation grid. One invocation per pool slot.
// Bindings: texture 0 the baked curves; storage 0 pool, 1 accumulation,
// 2 emitters.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#define PARTICLE_WORDS_BINDING 0
#define EMITTER_RECORDS_BINDING 2
layout(binding = 0) uniform sampler1DArray curves_texture;
#include "shaders/Simulation/Includes/inject_particles.glinc"

void main() { inject_particle(particle_slot(), 10.0); }
