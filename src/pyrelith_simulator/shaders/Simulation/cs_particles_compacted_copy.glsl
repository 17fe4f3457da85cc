#version 440 core
// Copies the block's gathered survivors back into the pool right behind the
// survivors of the cycle's earlier blocks and marks every record of the block
// at or past the cycle's total dead. One thread per 32-bit word; the threads
// of words 0 and 1 also move the record's id (two words at binding 3).
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) buffer Particle_Words { uint particle_words[]; };
layout(std430, binding = 2) readonly buffer Compact_Counters { uint compact_counters[3]; };
layout(std430, binding = 3) buffer Particle_Ids { uint id_words[]; };

uniform uint pool_size;
uniform uint start;
uniform int id;
uniform int group_size;
// Records of the block (the dispatch is rounded up to whole work groups).
uniform int list_capacity;
uniform uvec3 group_offset;

const uint RECORD_WORDS = 20u;
const uint LIFETIME_WORD = 7u;

void main() {
    uint thread = (gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
    uint p = thread / RECORD_WORDS;
    uint w = thread % RECORD_WORDS;
    if (p >= uint(max(list_capacity, 0))) return;
    uint g = uint(max(group_size, 1));
    uint kept = compact_counters[0] * g;
    uint total = compact_counters[1] * g;
    uint dest = total - kept;
    const uint dead = floatBitsToUint(-1.0);
    if (w == LIFETIME_WORD && start + p >= total) particle_words[(start + p) * RECORD_WORDS + LIFETIME_WORD] = dead;
    if (p >= kept) {
        if (w == LIFETIME_WORD) particle_words[(dest + p) * RECORD_WORDS + LIFETIME_WORD] = dead;
        return;
    }
    particle_words[(dest + p) * RECORD_WORDS + w] = particle_words[(pool_size + p) * RECORD_WORDS + w];
    if (w < 2u && (pool_size + p) * 2u + w < uint(id_words.length()))
        id_words[(dest + p) * 2u + w] = id_words[(pool_size + p) * 2u + w];
}
