#version 450 core
// World-space vertices of an unskinned mesh (see the include).
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#include "shaders/Simulation/Includes/animation_transform_vertex.glinc"

void main() { animation_transform_vertex_main(); }
