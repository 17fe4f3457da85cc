#version 440 core
// Packs the light received from the right, left and up directions into the
// RGB of one six-point map, each through the whites/blacks and the
// exposure/gamma curves of the capture.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Rendering/Includes/sixpoint_assemble.glinc"

void main() {
    assemble_sixpoints(light_sampler_right, light_sampler_left, light_sampler_up);
}
