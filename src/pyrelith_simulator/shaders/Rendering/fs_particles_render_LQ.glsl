#version 440 core
// Translucent particles, fragment stage (LQ).
#include "shaders/Rendering/fs_particles_render.glinc"
