#version 440 core
// Empties the particle pool: every live slot dead (lifetime -1) with neutral
// position, size, colour and velocity. The time offset, the fuel and the
// other words keep what they held; slots past the pool are not touched.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#define GPU_PARTICLES_BINDING 0
#include "shaders/Common/GPU_particles.glinc"

// Slots of the live pool.
uniform uint pool_size;
// Added to gl_WorkGroupID when a large dispatch is issued in parts.
uniform uvec3 group_offset;

void main() {
    uint i = (gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
    if (i >= pool_size || i >= uint(particles.length())) return;
    GPU_particle p = particles[i];
    p.position = vec3(0.0);
    p.size_timeoffset = packHalf2x16(vec2(1.0, gpu_particle_time_offset(p)));
    gpu_particle_set_color(p, vec4(1.0));
    gpu_particle_set_velocity_fuel(p, vec3(0.0), gpu_particle_fuel(p));
    p.lifetime = -1.0;
    p.current_lifetime = 1.0;
    particles[i] = p;
}
