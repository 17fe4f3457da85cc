#pragma once
// The "Export Variations" window: edits the variation-export configuration
// the project carries (how many variations, whether the first is randomised,
// project copies and where they go, which export nodes take part) and starts
// the series. The window keeps nothing of its own: every edit lands in the
// configuration at once and is saved with the project.

#include "qui/context.hpp"
#include "qui/widgets/textbox.hpp"

#include <array>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace graph {
struct Graph_Context;
}
namespace qio {
struct Context;
}

namespace pyrelith {

class Editor_Operations;
struct Variation_Export_Config;

// What the window reads and edits in a frame; built by the frame
// (`ui_main`), never kept.
struct Export_Variations_View {
    // The configuration the project carries; every edit lands here at once.
    Variation_Export_Config& config;
    // The graph the series would export, as the exporter sees it (null
    // without a project).
    graph::Graph_Context* graph = nullptr;
    // The open project's path ("" when never saved) and the extension the
    // exporter gives project copies.
    std::string_view project_path;
    std::string_view project_extension;
    qio::Context& files;
    Editor_Operations& ops;
};

inline constexpr std::string_view export_variations_title = "Export Variations";
inline constexpr int64_t max_variations = 100000;

// The path variables both path boxes offer, with hints for the project at
// `project_path` ("" when it was never saved) on the UTC day of `now`:
// "$(project)", "$(projectdir)", "$(date)", "$(variation)". Fills `out`,
// reusing its strings.
void variation_path_templates(qio::Context& files, std::string_view project_path, std::time_t now,
                              std::array<qui::Text_Template, 4>& out);

// Why the series cannot start as configured: the first of "No export nodes
// selected", "No filename set for project copies", "No directory set for
// project copies" that applies; empty when it can start.
std::string_view variation_export_problem(const graph::Graph_Context* graph, const Variation_Export_Config& config);

// Draws the window while it is open.
void ui_export_variations(qui::Context& ctx, const Export_Variations_View& view);

}  // namespace pyrelith
