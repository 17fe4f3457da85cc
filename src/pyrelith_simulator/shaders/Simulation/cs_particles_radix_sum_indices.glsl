#version 450 core
// Second pass of the particles' depth sort: from the 256 bucket counts, the
// running start of each bucket and the indirect draw record. One work group
// of 256; an inclusive prefix sum by doubling steps in shared memory.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer buffer_0 { uint b_indices[]; };
layout(std430, binding = 1) writeonly buffer buffer_1 { uint b_starting_points[]; };
layout(std430, binding = 2) writeonly buffer buffer_2 { uint b_indirect_buffer[]; };

shared uint sums[2][256];

void main() {
    uint k = gl_LocalInvocationIndex;
    sums[0][k] = b_indices[k];
    barrier();
    uint from = 0u;
    for (uint step = 1u; step < 256u; step <<= 1u) {
        uint v = sums[from][k];
        if (k >= step) v += sums[from][k - step];
        sums[1u - from][k] = v;
        from = 1u - from;
        barrier();
    }
    uint p0 = sums[from][0];
    // Bucket 0 holds no drawn particle: bucket k >= 1 starts at entry k - 1,
    // after buckets 1 .. k - 1.
    b_starting_points[k] = k < 255u ? sums[from][k] - p0 : 0u;
    if (k == 0u) {
        b_indirect_buffer[0] = 4u;
        b_indirect_buffer[1] = sums[from][255] - p0;
        b_indirect_buffer[2] = 0u;
        b_indirect_buffer[3] = 0u;
    }
}
