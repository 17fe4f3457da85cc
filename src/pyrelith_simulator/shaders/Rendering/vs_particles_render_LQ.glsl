#version 440 core
// Translucent particles, vertex stage (LQ).
#include "shaders/Rendering/vs_particles_render.glinc"
