#pragma once
// The animated preview a home-screen card plays for a project written at
// build time: a sprite sheet of 4 x 2 frames drawn procedurally (no GPU at
// build time), stored as the project's flipbook thumbnail. The templates,
// the presets and the bundled example share it, so their cards look alike.
// The sheets are painted after the shipped files' renders: the example
// scene's sky and ground, and for the fire and smoke looks the outlines and
// colours their exports show from the first exported frame to the last.

#include "main/project/project.hpp"

#include <cstdint>
#include <vector>

namespace pyrelith::example {

// How a preview looks (and, for the templates, how the emitter is set).
enum class Look {
    Fire,
    Smoke,
    Fire_And_Smoke,
    Explosion,
    Magic,
    Particles,  // a fountain of particles
    Campfire,   // a small fire low on the ground
    Smoke_Column,
    Sparks,     // a shower of sparks over a little smoke
};

// The sheet as PNG bytes; empty when it could not be encoded. `seed` varies
// the noise, so cards of the same look differ.
std::vector<uint8_t> preview_png(Look look, int seed);

// The flipbook thumbnail holding that sheet (frame count, rate and grid
// set); its file bytes are empty when the sheet could not be encoded.
Project_Thumbnail preview_thumbnail(Look look, int seed);

}  // namespace pyrelith::example
