#version 450 core
// First pass of the particles' depth sort: a histogram of the sort keys
// (camera-distance buckets 1 to 255, -1 for a particle that is not drawn).
// Each invocation counts a block of 2048 consecutive keys into the work
// group's 256 shared counters, which are then added to the global ones.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer GPU_part_limited { int particles_limited[]; };
layout(std430, binding = 1) buffer GPU_part_indices { uint indexes[]; };

// Pool entries; keys past it are not counted.
uniform int particles_count;
uniform uvec3 group_offset;

shared uint counters[256];

const uint keys_per_invocation = 2048u;

void main() {
    counters[gl_LocalInvocationIndex] = 0u;
    barrier();

    uint invocation = (gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
    uint count = uint(max(particles_count, 0));
    uint first = invocation * keys_per_invocation;
    uint last = min(first + keys_per_invocation, count);
    for (uint i = first; i < last; ++i) {
        int key = particles_limited[i];
        if (key >= 0) atomicAdd(counters[min(uint(key), 255u)], 1u);
    }
    barrier();

    uint c = counters[gl_LocalInvocationIndex];
    if (c != 0u) atomicAdd(indexes[gl_LocalInvocationIndex], c);
}
