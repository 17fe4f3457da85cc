#version 440 core
// One pass of the reduction of the vector-grid buffer to its largest arrow:
// invocation i writes, at write_offset + i, the larger magnitude of the
// elements read_offset + 2i and + 2i + 1 (the last invocation also takes
// + 2i + 2, so an odd count loses nothing), of those below
// read_offset + read_count. The first pass measures arrows (xyz length),
// later passes compare the x components the pass before wrote.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) buffer Vector_Grid { vec4 grid[]; };

uniform uvec3 group_offset;
uniform int read_offset;
uniform int write_offset;
uniform int count;
uniform int read_count;
uniform bool first;

float magnitude(int j) {
    if (j >= read_count) return 0.0;
    vec4 e = grid[read_offset + j];
    return first ? length(e.xyz) : e.x;
}

void main() {
    int i = int((gl_WorkGroupID.x + group_offset.x) * 256u + gl_LocalInvocationIndex);
    if (i >= count) return;
    float m = max(magnitude(2 * i), magnitude(2 * i + 1));
    if (i == count - 1) m = max(m, magnitude(2 * i + 2));
    grid[write_offset + i] = vec4(m, 0.0, 0.0, 0.0);
}
