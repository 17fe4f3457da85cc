// PLACEHOLDER: the pass that runs this program is not written yet.
#version 440 core
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
void main() {}
