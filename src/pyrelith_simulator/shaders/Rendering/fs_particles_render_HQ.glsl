#version 440 core
// Translucent particles, fragment stage (HQ).
#define HQ
#include "shaders/Rendering/fs_particles_render.glinc"
