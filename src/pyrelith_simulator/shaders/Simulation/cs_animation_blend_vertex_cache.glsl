#version 450 core
// Blends the positions of two frames of a vertex cache: binding 0 holds frame
// a (and receives the result), binding 1 frame b. Normal, colour and bone
// fields keep frame a's values.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

struct Model_Vertex {
    vec4 position;
    vec4 normal;
    vec4 color;
    vec4 bone_weights;
    uvec4 bone_indices;
};

layout(std430, binding = 0) buffer Frame_A { Model_Vertex frame_a[]; };
layout(std430, binding = 1) readonly buffer Frame_B { Model_Vertex frame_b[]; };

uniform uint n_verts;
uniform float subframe;
uniform uvec3 group_offset;

void main() {
    uint index = (gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
    if (index >= n_verts) return;
    frame_a[index].position = mix(frame_a[index].position, frame_b[index].position, subframe);
}
