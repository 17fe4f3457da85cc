#version 440 core
// Copies particle records from the buffer at storage binding 0 to the one at
// binding 1, one record (20 words) per invocation, the same slot on both
// sides; used to move the particle pool into a buffer of another size.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#include "shaders/Common/GPU_particles.glinc"

layout(std430, binding = 0) readonly buffer Copy_Source { uint source_words[]; };
layout(std430, binding = 1) writeonly buffer Copy_Target { uint target_words[]; };

// Records to copy.
uniform uint count;
// Added to gl_WorkGroupID when a large dispatch is issued in parts.
uniform uvec3 group_offset;

void main() {
    uint i = (gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
    if (i >= count) return;
    uint first = i * GPU_PARTICLE_WORDS;
    // Neither buffer is read or written past its end.
    if (first + GPU_PARTICLE_WORDS > uint(source_words.length()) ||
        first + GPU_PARTICLE_WORDS > uint(target_words.length()))
        return;
    for (uint w = 0u; w < GPU_PARTICLE_WORDS; ++w) target_words[first + w] = source_words[first + w];
}
