// PLACEHOLDER: the pass that runs this program is not written yet.
#version 440 core
void main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }
