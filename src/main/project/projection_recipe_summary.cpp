/*
 * Copies the solver's parse of a recipe text into plain records, keeping the order of blocks and
 * of the steps within them.
 */
#include "main/project/projection_recipe_summary.hpp"

#include "pyrelith_simulator/setup/projection_recipe.hpp"
#include "qse/enum_names.hpp"

namespace pyrelith {

Projection_Recipe_Summary summarize_projection_recipe(std::string_view text) {
    pyrelith_simulator::Projection_Recipe_Parse parsed = pyrelith_simulator::parse_projection_recipe(text);
    Projection_Recipe_Summary summary;
    // The parse result is local and its error isn't read again, so the string can be moved out
    // while the blocks are still to be copied.
    summary.error = std::move(parsed.error);
    summary.blocks.reserve(parsed.blocks.size());
    for (const std::vector<pyrelith_simulator::Multigrid_Node>& block : parsed.blocks) {
        std::vector<Projection_Recipe_Step>& steps = summary.blocks.emplace_back();
        steps.reserve(block.size());
        for (const pyrelith_simulator::Multigrid_Node& n : block)
            steps.push_back({n.level, n.type, qse::enum_name(n.type), n.iterations, n.weight});
    }
    return summary;
}

}  // namespace pyrelith
