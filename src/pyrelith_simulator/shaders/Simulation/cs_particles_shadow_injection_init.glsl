// PLACEHOLDER: the pass that runs this program is not written yet.
#version 460 core
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
void main() {}
