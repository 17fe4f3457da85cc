#pragma once
// What a project's projection recipe text makes, as the settings page that
// edits it lists it: the steps of each block, or why the text is not used.
// The solver parses the same text (it alone knows the recipe's grammar);
// this record holds the outcome as plain values, so a page can show it
// without holding the solver's types.

#include "main/project/settings.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pyrelith {

struct Projection_Recipe_Step {
    int64_t level = 0;  // 0 is the full grid
    pyrelith_simulator::Projection_Iteration_Type type{};
    std::string_view type_name;  // "Corner" or "Vertex"
    int64_t iterations = 0;
    double weight = 0;
};

struct Projection_Recipe_Summary {
    // One block per projection iteration of a step; empty when the text
    // holds no recipe or does not parse.
    std::vector<std::vector<Projection_Recipe_Step>> blocks;
    // The first parse error, empty when the text parsed or holds no recipe:
    // a text with an error is not used, and the page says why.
    std::string error;
};

Projection_Recipe_Summary summarize_projection_recipe(std::string_view text);

}  // namespace pyrelith
