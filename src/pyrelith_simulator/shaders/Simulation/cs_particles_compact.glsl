#version 450 core
// Each extension is asked for only where the driver offers it (its macro is
// defined then): asking for one it lacks is a compiler warning.
#if defined(GL_KHR_shader_subgroup_basic) && defined(GL_KHR_shader_subgroup_arithmetic)
#extension GL_KHR_shader_subgroup_basic : enable
#extension GL_KHR_shader_subgroup_arithmetic : enable
#endif
#ifdef GL_ARB_shader_atomic_counter_ops
#extension GL_ARB_shader_atomic_counter_ops : enable
#endif
// Lists the live trail groups of one block of the particle pool. A work
// group covers 1,024 group slots (256 threads, 4 items each; slot =
// group x 1024 + item x 256 + thread), packs the record indices of its live
// slots in slot order and reserves room for them in the list with one atomic
// addition. The packing uses subgroup prefix sums when the subgroups are wide
// enough to reduce over all subgroups of the work group in one step
// ("use_subgroups"), else a prefix sum in shared memory; both give the same
// list. The room is reserved on the atomic counter by one addition where
// the driver offers atomic counter operations; otherwise the same buffer,
// bound as storage block 2 as well, takes the addition as a storage atomic
// (the next pass reads it as the counter either way).
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Particle_Words { uint particle_words[]; };
layout(std430, binding = 1) writeonly buffer Compact_List { uint compact_list[]; };
#if defined(GL_ARB_shader_atomic_counter_ops)
layout(binding = 0, offset = 0) uniform atomic_uint compact_counter;
#define RESERVE(n) atomicCounterAddARB(compact_counter, (n))
#else
layout(std430, binding = 2) coherent buffer Compact_Counter { uint compact_counter_word; };
#define RESERVE(n) atomicAdd(compact_counter_word, (n))
#endif

uniform int start;
uniform int list_capacity;
uniform int group_size;
uniform bool use_subgroups;
uniform uvec3 group_offset;

const uint RECORD_WORDS = 20u;
const uint LIFETIME_WORD = 7u;
const uint ITEMS = 4u;

shared uint scan_a[256];
shared uint scan_b[256];
shared uint subgroup_base[256];
shared uint item_total;
shared uint group_base;

// Exclusive prefix sum of v over the work group's threads in thread order;
// `total` receives the sum over all threads.
uint exclusive_scan(uint v, out uint total) {
    uint t = gl_LocalInvocationIndex;
#if defined(GL_KHR_shader_subgroup_arithmetic)
    if (use_subgroups) {
        uint lane_prefix = subgroupExclusiveAdd(v);
        uint lane_sum = subgroupAdd(v);
        if (subgroupElect()) scan_a[gl_SubgroupID] = lane_sum;
        barrier();
        if (gl_SubgroupID == 0u) {
            uint s = gl_SubgroupInvocationID < gl_NumSubgroups ? scan_a[gl_SubgroupInvocationID] : 0u;
            uint prefix = subgroupExclusiveAdd(s);
            uint sum = subgroupAdd(s);
            if (gl_SubgroupInvocationID < gl_NumSubgroups) subgroup_base[gl_SubgroupInvocationID] = prefix;
            if (subgroupElect()) item_total = sum;
        }
        barrier();
        uint r = lane_prefix + subgroup_base[gl_SubgroupID];
        total = item_total;
        barrier();
        return r;
    }
#endif
    // Inclusive Hillis-Steele scan, ping-ponging between two arrays.
    scan_a[t] = v;
    barrier();
    bool in_a = true;
    for (uint d = 1u; d < 256u; d <<= 1) {
        uint x = in_a ? scan_a[t] : scan_b[t];
        if (t >= d) x += in_a ? scan_a[t - d] : scan_b[t - d];
        if (in_a) scan_b[t] = x; else scan_a[t] = x;
        barrier();
        in_a = !in_a;
    }
    uint inclusive = in_a ? scan_a[t] : scan_b[t];
    total = in_a ? scan_a[255] : scan_b[255];
    barrier();
    return inclusive - v;
}

void main() {
    uint group = gl_WorkGroupID.x + group_offset.x;
    uint t = gl_LocalInvocationIndex;
    uint g = uint(max(group_size, 1));
    uint capacity = uint(max(list_capacity, 0));

    uint value[ITEMS];
    uint position[ITEMS];
    bool valid[ITEMS];
    uint running = 0u;
    for (uint k = 0u; k < ITEMS; ++k) {
        uint b = group * 1024u + k * 256u + t;
        uint record = uint(start) + b * g;
        valid[k] = b * g < capacity && uintBitsToFloat(particle_words[record * RECORD_WORDS + LIFETIME_WORD]) > 0.0;
        value[k] = record;
        uint total;
        position[k] = running + exclusive_scan(valid[k] ? 1u : 0u, total);
        running += total;
    }
    if (t == 0u) group_base = RESERVE(running);
    barrier();
    uint base = group_base;
    for (uint k = 0u; k < ITEMS; ++k) {
        uint index = base + position[k];
        if (valid[k] && index < capacity) compact_list[index] = value[k];
    }
}
