#version 440 core
// Injection in the combustion layout (smoke, temperature, fuel, flames), for
// shape stacks up to the tier's capacity.
// A capacity of 0 builds the variant for the voxels no emitter reaches; the
// second constant is the set of optional features built in (inject.glinc).
#define SDF_STACK_SIZE COOL_COMPILE_TIME_CONSTANT0
#define INJECT_FEATURES COOL_COMPILE_TIME_CONSTANT1
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#include "shaders/Simulation/Includes/inject.glinc"
