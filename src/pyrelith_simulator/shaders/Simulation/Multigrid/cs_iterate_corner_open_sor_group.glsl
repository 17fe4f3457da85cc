#version 440 core
// Every over-relaxed sweep of the corner stencil on a level with every voxel
// open that fits one 16x16x16 block, in one dispatch of one work group: the
// sweeps of Iterate_Corner_Open_SOR_Even/_Odd value for value, without a
// dispatch per half-sweep (whose fixed cost dwarfs the work on so few points).
//
// Every invocation owns a z column. The level lives in shared memory: the odd
// planes as the half floats the chain would hold, the even planes as the
// unrounded values the odd half reads (the owner keeps their rounded values,
// its own old values, in registers). Each half-sweep only reads the planes the
// other half writes, so the planes are updated in place with a barrier
// between the halves. The result is stored once, to the texture the sweeps' rotations of
// the chain would leave current.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Simulation/Multigrid/open_column.glinc"

uniform float omega;
uniform int iterations;

shared float level_x[16 * 16 * 16];

int cell(ivec3 p) { return (p.z * 16 + p.y) * 16 + p.x; }

// The value at p as the neighbours read it; outside the grid 0.
float neighbour(ivec3 p) { return inside(p, size) ? level_x[cell(p)] : 0.0; }

// The value an R16F store keeps of a finite v within the half range: the
// driver (llvmpipe) rounds toward zero, so the float's mantissa is cut to the
// half's 10 bits, or below the smallest normal half to a multiple of 2^-24.
// The sign stays, zeros included.
float as_half(float v) {
    uint u = floatBitsToUint(v);
    if (((u >> 23) & 255u) >= 113u) return uintBitsToFloat(u & 0xFFFFE000u);
    return uintBitsToFloat((u & 0x80000000u) | floatBitsToUint(trunc(abs(v) * 16777216.0) / 16777216.0));
}

Diagonals diagonals(ivec3 c, int z) {
    Diagonals d;
    for (int k = 0; k < 4; ++k) d.v[k] = neighbour(diagonal_point(c, k, z));
    return d;
}

// Relaxes the planes of one parity of this invocation's column.
void half_sweep(ivec3 column, int parity, inout float own[16], float b[16]) {
    Diagonals below = diagonals(column, parity - 1);
    for (int z = parity; z < 16; z += 2) {
        ivec3 i = column + ivec3(0, 0, z);
        Diagonals above = diagonals(column, z + 1);
        float r = relaxed_corner(i, own[z], b[z], below, above, omega);
        own[z] = as_half(r);
        level_x[cell(i)] = parity == 0 ? r : own[z];
        below = above;
    }
}

void main() {
    ivec3 column = ivec3(gl_LocalInvocationID.xy, 0);
    float own[16], b[16];
    for (int z = 0; z < 16; ++z) {
        ivec3 i = column + ivec3(0, 0, z);
        bool in_grid = inside(i, size);
        own[z] = in_grid ? imageLoad(x_img, i).r : 0.0;
        b[z] = in_grid ? imageLoad(b_img, i).r : 0.0;
        level_x[cell(i)] = own[z];
    }
    barrier();
    for (int it = 0; it < iterations; ++it) {
        half_sweep(column, 0, own, b);
        barrier();
        half_sweep(column, 1, own, b);
        barrier();
    }
    for (int z = 0; z < 16; ++z) {
        ivec3 i = column + ivec3(0, 0, z);
        imageStore(x_out, i, vec4(own[z]));
    }
}
