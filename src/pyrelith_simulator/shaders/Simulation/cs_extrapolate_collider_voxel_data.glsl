#version 440 core
// Fills the voxels that lie (partly) inside colliders with the average of
// their open neighbours, so that advection does not drag the stale content
// of a collider's interior into the fluid. Runs on the simulation grid
// ("u_upscale" 1) or on the upscaled voxel grid ("u_upscale" 2 to 4), whose
// collision masks are those of the simulation grid.
//
// Two programs of this source (the constant): 0 lists the 8^3 blocks of the
// data grid whose block of the simulation grid the collider mask marks, and
// writes the work-group counts of an indirect dispatch over them; 1 is that
// dispatch, one work group per listed block. A CPU driver runs both sides of
// a branch with the lanes masked, so a per-voxel test could not spare the
// unmarked blocks the neighbour loop; a list does.
//
// The fill works in place: it writes only voxels that are not fully open
// and reads only fully open ones, so no voxel is both read and written and
// nothing needs copying.
#define EXTRAPOLATION_ROLE COOL_COMPILE_TIME_CONSTANT0

// Listed block k runs as work group (k % ROW, k / ROW): rows stay within the
// work-group count limit of an axis, and 65,535 rows hold more blocks than a
// grid of the largest 3D texture has.
#define ROW 1024u

layout(std430, binding = 0) buffer Extrapolation_Blocks {
    uint dispatch_groups[3];  // cleared to (0, 0, 1) before the list is built
    uint block_count;
    uint blocks[];            // x + n.x (y + n.y z) for n = u_blocks
};

// Blocks of 8^3 voxels of the data grid per axis.
uniform ivec3 u_blocks;
uniform int u_upscale;

// The list: one invocation a block; the fill: one work group a block.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#if EXTRAPOLATION_ROLE == 0

layout(binding = 2) uniform usampler3D workgroup_mask_texture;

void main() {
    ivec3 b = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(b, u_blocks))) return;
    if (texelFetch(workgroup_mask_texture, b / max(u_upscale, 1), 0).r == 0u) return;
    uint k = atomicAdd(block_count, 1u);
    blocks[k] = uint(b.x) + uint(u_blocks.x) * (uint(b.y) + uint(u_blocks.y) * uint(b.z));
    atomicMax(dispatch_groups[0], min(k + 1u, ROW));
    atomicMax(dispatch_groups[1], k / ROW + 1u);
}

#else

layout(binding = 0) uniform sampler3D data_texture;
layout(binding = 1) uniform usampler3D collision_texture;
// The texture on unit 0.
layout(binding = 0) writeonly uniform image3D data_image;

// 0: the sum is divided by 27 whatever the number of open neighbours
// (interiors fade); 1: by the number of open neighbours (a true average).
uniform float u_fudge;

void main() {
    uint k = gl_WorkGroupID.y * ROW + gl_WorkGroupID.x;
    if (k >= block_count) return;
    uint id = blocks[k];
    uint nx = uint(u_blocks.x), ny = uint(u_blocks.y);
    ivec3 b = ivec3(id % nx, (id / nx) % ny, id / (nx * ny));
    ivec3 g = b * 8 + ivec3(gl_LocalInvocationID);
    ivec3 size = textureSize(data_texture, 0);
    if (any(greaterThanEqual(g, size))) return;
    int up = max(u_upscale, 1);
    ivec3 collision_size = textureSize(collision_texture, 0);

    // Fully open voxels keep their data.
    if (texelFetch(collision_texture, min(g / up, collision_size - 1), 0).r == 255u) return;

    vec4 sum = vec4(0.0);
    float weight = 0.0;
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x) {
                ivec3 n = g + ivec3(x, y, z);
                // Neighbours beyond the grid count as closed and empty.
                if (any(lessThan(n, ivec3(0))) || any(greaterThanEqual(n, size))) continue;
                uint c = texelFetch(collision_texture, min(n / up, collision_size - 1), 0).r;
                if (c != 255u) continue;
                weight += 1.0;
                sum += texelFetch(data_texture, n, 0);
            }
    imageStore(data_image, g, sum / mix(27.0, max(0.001, weight), u_fudge));
}

#endif
