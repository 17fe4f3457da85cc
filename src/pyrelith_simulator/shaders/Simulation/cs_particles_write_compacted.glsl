#version 440 core
// Gathers the listed groups, whole and in list order, into the scratch
// records behind the pool; scratch slots past the list are marked dead. One
// thread per 32-bit word of a record (20 per record); the threads of words 0
// and 1 also move the record's id (two words at binding 3).
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) buffer Particle_Words { uint particle_words[]; };
layout(std430, binding = 1) readonly buffer Compact_List { uint compact_list[]; };
layout(std430, binding = 2) readonly buffer Compact_Counters { uint compact_counters[3]; };
layout(std430, binding = 3) buffer Particle_Ids { uint id_words[]; };

uniform uint pool_size;
uniform int id;
uniform int group_size;
// Entries of the list the dispatch covers (the block's group count): the
// threads rounding the dispatch up to whole work groups stay out of the
// scratch area's end.
uniform int list_count;
uniform uvec3 group_offset;

const uint RECORD_WORDS = 20u;
const uint LIFETIME_WORD = 7u;

void main() {
    uint thread = (gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
    uint e = thread / RECORD_WORDS;
    uint w = thread % RECORD_WORDS;
    if (e >= uint(max(list_count, 0))) return;
    uint g = uint(max(group_size, 1));
    uint scratch = pool_size + e * g;
    if (e < compact_counters[0]) {
        uint source = compact_list[e];
        for (uint i = 0u; i < g; ++i) {
            particle_words[(scratch + i) * RECORD_WORDS + w] = particle_words[(source + i) * RECORD_WORDS + w];
            if (w < 2u && (scratch + i) * 2u + w < uint(id_words.length()))
                id_words[(scratch + i) * 2u + w] = id_words[(source + i) * 2u + w];
        }
    } else if (w == LIFETIME_WORD) {
        for (uint i = 0u; i < g; ++i) particle_words[(scratch + i) * RECORD_WORDS + LIFETIME_WORD] = floatBitsToUint(-1.0);
    }
}
