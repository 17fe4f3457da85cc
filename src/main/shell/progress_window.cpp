#include "main/shell/progress_window.hpp"

#include "main/export/export.hpp"
#include "main/export/export_kinds.hpp"
#include "main/shell/export_host.hpp"
#include "main/export/export_state.hpp"
#include "main/project/project.hpp"
#include "main/shell/app.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_render.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "qui/draw.hpp"
#include "qui/sdl/step.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/graphs.hpp"
#include "qui/window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <cmath>

namespace pyrelith {

namespace {

constexpr int32_t column_width = 360;
constexpr qui::Window_Flags progress_window_flags = qui::AUTO_SIZE | qui::NO_CLOSE | qui::NO_MOVE | qui::MODAL;

int32_t round_i32(double v) { return static_cast<int32_t>(std::lround(v)); }

// A node of the export: its icon and name, and on the right how many of
// its frames have their files written (and how many more are captured).
void node_row(qui::Context& ui, const Node_Ui_Registry& registry, const Export_State& state, const graph::Node& node) {
    qui::push_id_ptr(ui, &node);
    const std::string_view label = !node.label.empty() ? std::string_view(node.label)
                                   : node.info                 ? std::string_view(node.info->label)
                                                               : std::string_view();
    const std::string icon = node_icon(registry, node);
    qui::icon_label(ui, label, icon.empty() ? std::string() : icon + "_small");
    if (const Export_Node_Kind* kind = export_node_kind(&node)) {
        const std::array<int64_t, 2> taken = kind->frames_taken(node);
        const int64_t written = export_frames_complete(state, node);
        qui::draw_widget_text_color(ui, ui.last_rect, export_node_progress_text(written, taken[0], taken[1]),
                                    ui.style.color(qui::Color_Id::Text_Dim), qui::Font_Id::Font, qui::ALIGN_RIGHT);
    }
    qui::pop_id(ui);
}

// Calls `f` with each node of the running export in start order, those
// that have all their frames included; returns how many there are.
template <class F>
size_t for_each_exported_node(const App& app, F&& f) {
    size_t count = 0;
    if (!app.session.project || !app.session.project->graph) return count;
    for (const uint64_t id : app.export_session.state.node_ids)
        for (const graph::Node* n : app.session.project->graph->nodes)
            if (n->id == id) {
                f(*n);
                ++count;
                break;
            }
    return count;
}

// Seconds a refusal shows in place of the remaining time.
constexpr double refusal_seconds = 4;

// Commands that act while an export runs: none of them frees a node. The
// last two are the export's own (the tab of its frames, the play after
// Cancel), never a key's while the window is up.
constexpr std::string_view kept_while_exporting[] = {
    "quit", "project-save", "project-save-as", "project-increment-and-save", "force-play", "switch-tab-to-export",
};
// Commands that would free or replace nodes the export holds, with the
// words the window refuses them with.
struct Refused_Command {
    std::string_view command, words;
};
constexpr Refused_Command refused_while_exporting[] = {
    {"delete", "Delete"},           {"cut", "Cut"},
    {"paste", "Paste"},             {"duplicate", "Duplicate"},
    {"undo", "Undo"},               {"redo", "Redo"},
    {"project-new", "New Project"}, {"project-open", "Open Project"},
    {"import-file", "Import"},
};

}  // namespace

std::string export_refusal_text(std::string_view command) {
    for (const Refused_Command& r : refused_while_exporting)
        if (r.command == command) return fmt::format("{} is not possible while exporting", r.words);
    return {};
}

void hold_commands_for_export(App& app) {
    if (!export_holds_graph(app) || !app.gpu.window_ctx || !app.gpu.window_ctx->ui) return;
    qui::Context& ui = *app.gpu.window_ctx->ui;
    auto& performed = ui.io.shortcuts.performed;
    for (auto it = performed.begin(); it != performed.end();) {
        const std::string_view command = it->first;
        if (std::ranges::find(kept_while_exporting, command) != std::end(kept_while_exporting)) {
            ++it;
            continue;
        }
        if (std::string refusal = export_refusal_text(command); !refusal.empty()) {
            qts::log_info("{}: the export holds the graph's nodes until it ends or is cancelled", refusal);
            app.editor.export_refusal = std::move(refusal);
            app.editor.export_refusal_time = ui.current_time;
        }
        it = performed.erase(it);
    }
}

double export_progress_ratio(int64_t exported, int64_t total) {
    return total > 0 ? double(exported) / double(total) : 0.0;
}

std::string export_progress_title(double ratio, const std::optional<Variation_Progress>& variation) {
    const auto percent = static_cast<int64_t>(100.0 * ratio);
    if (variation)
        return fmt::format("Exporting {}% (Variation {} of {})... ###Exporting...", percent, variation->index + 1,
                           variation->total);
    return fmt::format("Exporting {}%... ###Exporting...", percent);
}

int32_t export_progress_bar_width(double ratio, int32_t width) { return static_cast<int32_t>(ratio * width); }

std::optional<int64_t> export_seconds_remaining(int64_t exported, int64_t total, double elapsed) {
    if (exported <= 0 || total <= 0) return std::nullopt;
    const double s = (double(total) / double(exported) - 1.0) * elapsed;
    return s < 1 ? 0 : static_cast<int64_t>(s);
}

std::string export_remaining_text(std::optional<int64_t> seconds) {
    if (!seconds) return "Estimating the time remaining...";
    return fmt::format("Estimated Time Remaining: {}", qui::time_remaining_to_string(*seconds, 2));
}

std::string export_node_progress_text(int64_t written, int64_t captured, int64_t total) {
    std::string text = fmt::format("{} of {} frame{} written", written, total, total == 1 ? "" : "s");
    if (captured > written) text += fmt::format(", {} captured", captured);
    return text;
}

std::array<int32_t, 2> export_preview_image_size(const nodes::Node_Render& node) {
    const auto& s = node.sizes;
    switch (node.export_mode) {
        case nodes::Export_Image_Mode::Sequence:
            return {round_i32(s.sprite_size.width.value), round_i32(s.sprite_size.height.value)};
        case nodes::Export_Image_Mode::Flipbook:
            return {round_i32(s.flipbook_size.width.value) / std::max(round_i32(s.flipbook_col_row[0].value), 1),
                    round_i32(s.flipbook_size.height.value) / std::max(round_i32(s.flipbook_col_row[1].value), 1)};
    }
    return {0, 0};
}

Preview_Rect fit_export_preview(std::array<int32_t, 2> image, Preview_Rect cell) {
    // An image without a size fills the cell rather than dividing by zero.
    if (image[0] <= 0 || image[1] <= 0) return cell;
    const double a = double(image[0]) / double(image[1]);
    int32_t h = static_cast<int32_t>(cell.w / a);
    int32_t w = static_cast<int32_t>(cell.h * a);
    if (h < cell.h) w = cell.w;
    if (h > cell.h) h = cell.h;
    return {cell.x + (cell.w - w) / 2, cell.y + (cell.h - h) / 2, w, h};
}

bool export_preview_shown(const Export_State& state) {
    // Every node of the export counts, those done with their frames too: a
    // node that writes files is never hidden behind the preview.
    const size_t nodes = std::max(state.node_ids.size(), state.render_nodes.size() + state.vdb_nodes.size());
    return nodes == 1 && state.render_nodes.size() == 1 && state.preview_chain &&
           state.preview_chain->current_handle != 0;
}

void cancel_export_and_series(App& app) {
    Export_Session& session = app.export_session;
    if (inside_step(app)) {
        // The step holds the export's records and the graph: both end once
        // it is over, which is the next thing a top-level frame does.
        if (!session.state.cancel_requested) queue_after_step(app, cancel_export_and_series);
        session.state.cancel_requested = true;
        return;
    }
    session.state.cancel_requested = false;
    if (!session.state.running && !session.variations.running) return;
    ++session.cancels;
    stop_exports(app, "Cancel");
    if (app.gpu.window_ctx && app.gpu.window_ctx->ui) qui::perform_shortcut(*app.gpu.window_ctx->ui, "force-play");
}

bool export_progress_window(App& app) {
    const Export_State& state = app.export_session.state;
    if ((!state.running && !app.export_session.variations.running) || !app.gpu.window_ctx || !app.gpu.window_ctx->ui)
        return false;
    qui::Context& ui = *app.gpu.window_ctx->ui;
    const double q = export_progress_ratio(state.frames_done, state.frames_total);
    std::optional<Variation_Progress> variation;
    if (app.export_session.variations.running)
        variation = Variation_Progress{std::max<int64_t>(app.export_session.variations.index, 0),
                                       app.export_session.variation_config.total_variations};
    const std::string title = export_progress_title(q, variation);
    // Modal for the pointer, which only the window takes; key strokes still
    // make commands, of which `hold_commands_for_export` keeps those that
    // may act meanwhile (a question asked over the window holds them all).
    const bool modal_before = ui.modal_window_active;
    const bool open = qui::begin_window(ui, title, {0, 0}, {0, 0}, progress_window_flags);
    ui.modal_window_active = modal_before;
    if (!open) return false;
    qui::push_size(ui, qui::Size_Id::Spacing_X, 16);
    qui::push_size(ui, qui::Size_Id::Spacing_Y, 16);
    const qui::Rect body = ui.clip_stack.empty() ? qui::Rect{} : ui.clip_stack.back();
    const int32_t bar_height = std::max(1, qui::unit_to_i32(ui, 1));

    const bool preview = export_preview_shown(state);
    Preview_Rect image_rect;
    if (preview) {
        // Square, and lower where the program's window is: the bar, the time
        // and the buttons under it stay inside the window.
        const int32_t spacing = ui.style.size(qui::Size_Id::Spacing_Y);
        const int32_t below = ui.style.size(qui::Size_Id::Height) + qui::unit_to_i32(ui, 16) +
                              qui::unit_to_i32(ui, 32) + 3 * spacing;
        const int32_t room = qui::content_room(ui, progress_window_flags)[1] - below;
        const int32_t side = std::clamp(room, qui::unit_to_i32(ui, 60), qui::unit_to_i32(ui, column_width));
        qui::layout(ui, {-side}, {-side});
        const qui::Rect cell = qui::layout_next(ui);
        qui::push_clip_rect(ui, cell, true, 0);
        qui::draw_rect(ui, cell, {0, 0, 0, 255});
        qui::pop_clip(ui);
        image_rect = fit_export_preview(export_preview_image_size(*state.render_nodes.front()),
                                        {cell.x, cell.y, cell.w, cell.h});
    } else {
        qui::layout(ui, {column_width}, {qui::Size_Id::Height});
        if (for_each_exported_node(app, [](const graph::Node&) {}) > 1)
            qui::infinite_loader(ui, "Multiple nodes are currently exporting");
        for_each_exported_node(app, [&](const graph::Node& n) { node_row(ui, app.services.node_ui_registry, state, n); });
    }
    qui::layout(ui, {column_width}, {qui::Size_Id::Height});
    const qui::Rect spacer = qui::layout_next(ui);
    qui::draw_rect(ui, {body.x, spacer.y, export_progress_bar_width(q, body.w), bar_height},
                   ui.style.color(qui::Color_Id::Success));

    qui::layout(ui, {qui::Unit()}, {16});
    const std::optional<int64_t> seconds =
        export_seconds_remaining(state.frames_done, state.frames_total, state.elapsed);
    // A command just refused says so in the place of the remaining time.
    const bool refusing = ui.current_time - app.editor.export_refusal_time < refusal_seconds &&
                          !app.editor.export_refusal.empty();
    const std::string remaining = refusing ? app.editor.export_refusal : export_remaining_text(seconds);
    qui::push_color(ui, qui::Color_Id::Text, ui.style.color(qui::Color_Id::Text_Dim));
    qui::draw_widget_text_color(ui, qui::layout_next(ui), remaining, ui.style.color(qui::Color_Id::Text),
                                qui::Font_Id::Font, 0);
    qui::pop_color(ui);

    qui::layout(ui, {qui::Unit(), 110, 110}, {32});
    qui::layout_next(ui);
    qui::push_font(ui, qui::Font_Id::Font, ui.style.fonts[size_t(qui::Font_Id::Font2_Bold)]);
    qui::push_font(ui, qui::Font_Id::Font_Bold, ui.style.fonts[size_t(qui::Font_Id::Font2_Bold)]);
    bool cancelled = false;
    if (qui::button_dim(ui, "Cancel", qui::ALIGN_CENTER | qui::HAND_CURSOR) & qui::SUBMITTED) {
        cancel_export_and_series(app);
        cancelled = !state.running;
    }
    const bool playing = app.session.project && app.session.project->playing;
    if ((qui::button(ui, playing ? "Pause" : "Resume", {}, qui::ALIGN_CENTER | qui::HAND_CURSOR) & qui::SUBMITTED) &&
        app.session.project)
        app.session.project->playing = !app.session.project->playing;
    if (preview && !cancelled) {
        const qui_renderer::Renderer& r = ui.renderer;
        qui_renderer::Texture_Id id{};
        if (r.backend && r.backend->texture_link &&
            r.backend->texture_link(r.ctx, state.preview_chain->current_handle, &id))
            qui::draw_rect_textured(ui, {image_rect.x, image_rect.y, image_rect.w, image_rect.h}, id,
                                    {255, 255, 255, 255}, {0, 0}, {1, 1});
    }
    // Centred in the room the windows have, below the title strip.
    if (!ui.window_stack.empty()) {
        qui::Window& w = *ui.window_stack.back();
        const qui::Rect b = ui.window_bounds;
        w.rect.x = b.x + (b.w - w.rect.w) / 2;
        w.rect.y = b.y + (b.h - w.rect.h) / 2;
    }
    qui::pop_font(ui);
    qui::pop_font(ui);
    qui::pop_size(ui, 2);
    qui::end_window(ui);
    return true;
}

}  // namespace pyrelith
