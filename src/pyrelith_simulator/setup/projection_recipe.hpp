#pragma once
// The projection recipe: a short text a project can set to replace the
// default multigrid V-cycles by an explicit list of relaxation steps.
#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace pyrelith_simulator {

using Projection_Recipe = std::vector<std::vector<Multigrid_Node>>;

struct Projection_Recipe_Parse {
    // One block per projection iteration of a step; empty when the text holds
    // no recipe or does not parse.
    Projection_Recipe blocks;
    // The first parse error ("Could not parse the 2nd word: \"corner\" - skipping"),
    // empty when the text parsed or holds no recipe at all. A text with an
    // error yields no blocks, so the projection falls back to its V-cycles;
    // callers show this text to the user so the fallback is never silent.
    std::string error;
};

// Parses a recipe text. Lines are trimmed, empty lines ignored; a block starts
// with the line "Projection:" and holds lines of four words: level, "Corner" or
// "Vertex", iterations, weight. Errors are also printed to standard output.
Projection_Recipe_Parse parse_projection_recipe(std::string_view text);

// The blocks alone (empty on any error), as the set-up stores them each frame.
Projection_Recipe parse_projection_iterations(std::string_view text);

// The number of projection passes: the recipe's blocks when one is set, else
// the iteration count times the passes each iteration's V-cycles take.
int64_t projection_pass_count(const Simulation_Context& sim);

// What one pass of the V-cycle path runs. The level-0 pressure is stored as
// half floats, and two V-cycles bring the corner solve to what that storage
// resolves: further cycles and SOR sweeps on the same pressure buy nothing.
// So each V-cycle past the second runs as a pass of its own (divergence of
// the corrected velocity, one cycle, the correction sweeps, gradient), which
// keeps converging on the exact operator; the SOR sweeps are shared out so
// the first pass of an iteration runs the controls' SOR count divided by the
// passes of the iteration and the later passes none. One or two cycles keep
// one pass per iteration, exactly as before.
struct Multigrid_Pass {
    int64_t cycles = 0, sor_iterations = 0;
};
Multigrid_Pass multigrid_pass(const Simulation_Context& sim, int64_t pass);

}  // namespace pyrelith_simulator
