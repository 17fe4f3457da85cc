#version 440 core
// Moves the number of groups the compaction listed from the atomic counter to
// the counters the later passes and the CPU read: word 0 the groups kept in
// this block, word 1 the running total of the cycle (restarted by block 0).
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

layout(binding = 0, offset = 0) uniform atomic_uint compact_counter;
layout(std430, binding = 2) buffer Compact_Counters { uint compact_counters[3]; };

uniform int id;

void main() {
    uint kept = atomicCounter(compact_counter);
    compact_counters[0] = kept;
    compact_counters[1] = id == 0 ? kept : compact_counters[1] + kept;
}
