#version 450 core
// Deposits every injecting particle at its current position only (no
// sampling of its path). One invocation per pool slot. Bindings as the
// sub-stepped deposit.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#define PARTICLE_WORDS_BINDING 0
#define EMITTER_RECORDS_BINDING 2
layout(binding = 0) uniform sampler1DArray curves_texture;
#include "shaders/Simulation/Includes/inject_particles.glinc"

void main() { inject_particle(particle_slot(), 1.0); }
