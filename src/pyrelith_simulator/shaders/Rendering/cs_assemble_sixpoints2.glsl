#version 440 core
// Packs the light received from the down, forward and back directions into the
// RGB of one six-point map, each through the whites/blacks and the
// exposure/gamma curves of the capture.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Rendering/Includes/sixpoint_assemble.glinc"

void main() {
    assemble_sixpoints(light_sampler_down, light_sampler_forward, light_sampler_back);
}
