#version 440 core
// Counts the voxels of a volume into 100 bins per channel (400 counters in
// all, channel c's bin b at c * 100 + b). Each group counts in shared memory
// and adds its totals to the storage buffer once per counter. A value falls
// into bin floor(value / bin_size) with negative bins taken as bin 0; values
// at or past the end of the last bin (and NaN) are not counted.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D voxel_sampler;
layout(std430, binding = 0) buffer Histogram_Counters { uint counters[400]; };

uniform ivec3 size;
uniform vec4 bin_size;
// Added to gl_WorkGroupID when a large dispatch is issued in parts.
uniform uvec3 group_offset;

shared uint group_counts[400];

void main() {
    const uint lanes = gl_WorkGroupSize.x * gl_WorkGroupSize.y * gl_WorkGroupSize.z;
    for (uint i = gl_LocalInvocationIndex; i < 400u; i += lanes) group_counts[i] = 0u;
    barrier();
    ivec3 p = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (all(lessThan(p, size))) {
        vec4 value = texelFetch(voxel_sampler, p, 0);
        for (int c = 0; c < 4; ++c) {
            float bin = max(floor(value[c] / bin_size[c]), 0.0);
            if (bin < 100.0) atomicAdd(group_counts[c * 100 + int(bin)], 1u);
        }
    }
    barrier();
    for (uint i = gl_LocalInvocationIndex; i < 400u; i += lanes)
        if (group_counts[i] != 0u) atomicAdd(counters[i], group_counts[i]);
}
