#version 440 core
#extension GL_ARB_shader_viewport_layer_array : require
// One instance per triangle of the transformed-vertex buffer, no vertex
// attributes. Each triangle is sent to the viewport of its dominant axis
// (0 = x drawn in the y-z plane, 1 = y in x-z, 2 = z in x-y), so that one
// pixel of that viewport is one voxel column and every column the
// triangle's projection covers gets at least one voxel.

// Four vec4 per vertex: position + normal x, velocity + normal y, the four
// mask weights, colour + normal z.
layout(std430, binding = 0) readonly buffer Transformed_Vertices { vec4 vertex_transformed[]; };

uniform vec3 to_voxel_offset;
uniform ivec3 num_voxels;
uniform float to_voxel_scale;
uniform int triangle_offset;

out vec3 voxel_position;
out vec4 mask_values;
flat out vec3 tri_a;
flat out vec3 tri_b;
flat out vec3 tri_c;
flat out vec3 tri_n;
flat out int tri_id;
flat out int viewport_index;

vec3 world_position(int vertex) { return vertex_transformed[4 * vertex].xyz; }
vec3 to_voxel(vec3 p) { return (p + to_voxel_offset) * to_voxel_scale; }

void main() {
    int t = gl_InstanceID + triangle_offset;
    int first = 3 * t;
    vec3 a = world_position(first);
    vec3 b = world_position(first + 1);
    vec3 c = world_position(first + 2);
    vec3 cr = cross(b - a, c - a);
    float len = length(cr);
    vec3 n = len > 0.0 ? cr / len : vec3(0.0, 0.0, 1.0);

    int self = first + gl_VertexID;
    vec3 p = to_voxel(world_position(self));
    mask_values = vertex_transformed[4 * self + 2];

    vec3 an = abs(n);
    int axis = (an.x > an.y && an.x > an.z) ? 0 : (an.y > an.z ? 1 : 2);
    vec3 size = vec3(num_voxels);
    vec2 plane;
    if (axis == 0) plane = vec2(p.y / size.y, p.z / size.z);
    else if (axis == 1) plane = vec2(p.x / size.x, p.z / size.z);
    else plane = vec2(p.x / size.x, p.y / size.y);
    gl_Position = vec4(-1.0 + 2.0 * plane, 0.0, 1.0);
    gl_ViewportIndex = axis;

    voxel_position = p;
    tri_a = to_voxel(a);
    tri_b = to_voxel(b);
    tri_c = to_voxel(c);
    tri_n = n;
    tri_id = t;
    viewport_index = axis;
}
