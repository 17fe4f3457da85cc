#version 440 core
// Translucent particles, fragment stage (export_HQ).
#define HQ
#define EXPORT
#include "shaders/Rendering/fs_particles_render.glinc"
