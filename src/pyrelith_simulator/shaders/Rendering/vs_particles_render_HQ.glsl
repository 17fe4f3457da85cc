#version 440 core
// Translucent particles, vertex stage (HQ).
#define HQ
#include "shaders/Rendering/vs_particles_render.glinc"
