#version 440 core
// The imported models' transformed vertices drawn as plain triangles (no
// vertex attributes): four vec4 per vertex, the mesh's first vertex at
// mesh_offset.

layout(std430, binding = 0) readonly buffer buffer_0 { vec4 vertex_transformed[]; };

uniform mat4 pvm;
uniform uint mesh_offset;

out vec3 world_position;
out vec3 vertex_normal;
out vec4 vertex_masks;
out vec3 vertex_color;

void main() {
    int base = 4 * (int(mesh_offset) + gl_VertexID);
    vec4 w0 = vertex_transformed[base];
    vec4 w1 = vertex_transformed[base + 1];
    vec4 w2 = vertex_transformed[base + 2];
    vec4 w3 = vertex_transformed[base + 3];
    world_position = w0.xyz;
    vertex_normal = vec3(w0.w, w1.w, w3.w);
    vertex_masks = w2;
    // A simple term for faces turned up.
    vertex_color = w3.xyz + max(0.0, (vertex_normal.z + 1.0) * 0.5);
    gl_Position = pvm * vec4(world_position, 1.0);
}
