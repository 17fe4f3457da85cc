#version 440 core
// Manipulator dots: the shape vertex taken whole.
layout(std430, binding = 0) readonly buffer Vertices { vec4 vertices[]; };
uniform mat4 PVM;
out vec2 v_local;
void main() {
    vec4 v = vertices[gl_VertexID];
    v_local = v.xy;
    gl_Position = PVM * v;
}
