#pragma once
// What the viewport's tabs (Scene, Render, Export and the developer's Debug
// tab) read and change in one frame. The viewport section builds it every
// frame (`build_viewport_view`, main_window/sections.hpp) and hands it down;
// it is never kept, so a project replaced between frames is never seen
// through it.

#include "qui/types.hpp"

#include <cstdint>
#include <vector>

namespace pyrelith_simulator {
struct Context;
}
namespace overlay {
struct Overlay_Context;
}
namespace qio {
struct Context;
}
namespace qam {
struct Context;
}
namespace qui_status_bar {
class Status_Bar;
}

namespace pyrelith {

struct Project;
struct Preferences;
struct Node_Ui_Registry;
struct Export_Session;
struct Viewport_Render_State;
struct Viewport_Widget_State;
class Editor_Operations;

struct Viewport_View {
    Project* project;  // null before the start project is open
    Preferences& preferences;
    // The widget's own values between frames (camera control, gizmo drag,
    // the icons' reused lists).
    Viewport_Widget_State& state;
    qui_status_bar::Status_Bar& status_bar;
    const Node_Ui_Registry& node_ui;
    // The ids the graph editor shows selected; a node picked in the viewport
    // becomes the only one.
    std::vector<uint64_t>& selected_node_ids;
    // The shown image and its widget, written every frame a tab draws one:
    // they decide the next render's size and whether there is one.
    qui::Rect& viewport_rect;
    uint64_t& viewport_widget_id;
    // The GPU side; null without a window (tests, a headless export).
    pyrelith_simulator::Context* simulator;
    overlay::Overlay_Context* overlay;
    Viewport_Render_State* render_state;
    // The Export tab: the export's session (file names, whether it runs),
    // the files it wrote and the readers that decode them.
    Export_Session& export_session;
    qio::Context& files;
    qam::Context& assets;
    // Another frame is wanted soon (a read on its worker, playback).
    bool& redraw_requested;
    Editor_Operations& ops;
};

// The largest texture side the driver takes: the simulator's limit, the
// default limit without a simulator.
int64_t viewport_max_texture_size(const pyrelith_simulator::Context* simulator);

}  // namespace pyrelith
