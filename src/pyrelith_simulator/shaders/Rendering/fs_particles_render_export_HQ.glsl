// PLACEHOLDER: the pass that runs this program is not written yet.
#version 440 core
layout(location = 0) out vec4 out_color;
void main() { out_color = vec4(0.0); }
