#version 440 core
// Horizontal pass of the bloom blur.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
#include "shaders/Rendering/Includes/bloom_blur.glinc"
void main() { bloom_blur(ivec2(1, 0)); }
