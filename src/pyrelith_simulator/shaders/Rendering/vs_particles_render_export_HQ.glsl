#version 440 core
// Translucent particles, vertex stage (export_HQ).
#define HQ
#define EXPORT
#include "shaders/Rendering/vs_particles_render.glinc"
