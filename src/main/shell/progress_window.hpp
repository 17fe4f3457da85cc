#pragma once
// The export progress window: a centred modal window drawn every frame while
// an export (or a variation export) runs, with the progress in its title and
// as a thin bar, the exported nodes (or a live preview of the one image being
// rendered), an estimate of the remaining time and "Cancel" / "Pause".
//
// It keeps no state of its own; the figures it shows are computed by the
// functions below from the export state, so they are tested without a window.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nodes {
struct Node_Render;
}

namespace pyrelith {

struct App;
struct Export_State;

// The variation run the title mentions.
struct Variation_Progress {
    int64_t index = 0;  // from 0
    int64_t total = 0;
};

// Exported / total frames, 0 without a total.
double export_progress_ratio(int64_t exported, int64_t total);
// "Exporting 42%... ###Exporting..." or "Exporting 42% (Variation 2 of 8)... ###Exporting...": the
// percentage truncated; the part after "###" keeps the window the same window.
std::string export_progress_title(double ratio, const std::optional<Variation_Progress>& variation);
// Whole pixels of the bar for the body width.
int32_t export_progress_bar_width(double ratio, int32_t width);
// Seconds left: (total / exported - 1) x elapsed, truncated; 0 below 1.
// None before the first frame, when there is nothing to estimate from.
std::optional<int64_t> export_seconds_remaining(int64_t exported, int64_t total, double elapsed);
// The line under the bar: "Estimated Time Remaining: 2 minutes 5 seconds",
// or, before there is an estimate, that it is being made.
std::string export_remaining_text(std::optional<int64_t> seconds);
// A node's row: of all its frames, those whose files are written, and the
// ones captured beyond them when there are more ("9 of 24 frames written,
// 12 captured"): a count never claims a file that is not on disk.
std::string export_node_progress_text(int64_t written, int64_t captured, int64_t total);

// Where the preview image goes in a cell: the image's aspect kept, as large
// as fits, centred.
struct Preview_Rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Preview_Rect&, const Preview_Rect&) = default;
};
// The size of one exported image of a Render node: the sprite size in
// Sequence mode, one flipbook cell in Flipbook mode.
std::array<int32_t, 2> export_preview_image_size(const nodes::Node_Render& node);
Preview_Rect fit_export_preview(std::array<int32_t, 2> image, Preview_Rect cell);
// Exactly one export node, a Render node, and a captured image.
bool export_preview_shown(const Export_State& state);

// Draws the window when an export or a variation export runs (UI thread),
// in every frame, those nested in the simulation step too: it is modal, so
// the editor behind it takes neither the pointer nor the keys. True when it
// was drawn.
bool export_progress_window(App& app);
// While an export or a series holds the graph, the commands keys, menus and
// links performed reach nothing of the editor behind the window: only
// "quit", the saves and the export's own ("force-play" after Cancel,
// "switch-tab-to-export") are kept; the others are dropped, and those that
// would change or replace the graph (delete, cut, undo, a new project ...)
// say in the window that they are not possible now. Called first in every
// frame.
void hold_commands_for_export(App& app);
// The words the window shows for a refused command, empty for a command
// that is kept ("quit", the saves) or dropped without a word.
std::string export_refusal_text(std::string_view command);
// The window's Cancel: the export and the variation series end (the series
// puts the graph from before it back) and the project plays on. Inside the
// simulation step the export takes no further frame and both end as soon as
// the step is over.
void cancel_export_and_series(App& app);

}  // namespace pyrelith
