#pragma once
// What the export tests and the export benchmark share: the post-frame
// stages of an export run (frames only: no viewport, overlay or preview
// work), a simulator context with the programs built on first use, and the
// node builder `build_default_scene` takes, adding switched-on nodes to the
// application's project graph.

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/shell/app.hpp"
#include "main/shell/post_frame.hpp"
#include "nodes/node_types.hpp"
#include "pyrelith_simulator/gpu/context.hpp"

#include <memory>
#include <string_view>

namespace pyr_test {

struct Export_Frames_Only : pyrelith::Post_Frame_Stages {
    void import_nodes_update(pyrelith::App&) override {}
    void render_overlay(pyrelith::App&) override {}
    void vector_field_preview(pyrelith::App&) override {}
    void viewport_composite(pyrelith::App&) override {}
    void volume_viewer(pyrelith::App&) override {}
};

inline std::unique_ptr<pyrelith_simulator::Context> make_simulator(pyrelith::App& app) {
    pyrelith_simulator::Context_Options options;
    options.compile_all_programs = false;
    auto ctx = std::make_unique<pyrelith_simulator::Context>();
    pyrelith_simulator::init_context(*ctx, nullptr, options, &app.services.files, &app.services.assets);
    return ctx;
}

// A benchmark's application: its services started, the node types
// registered, a clock standing still and a simulator context.
inline void start_bench_app(pyrelith::App& app) {
    qts::init(app.services.tasks, {});
    qio::init(app.services.files, &app.services.tasks);
    qam::init(app.services.assets, &app.services.tasks, &app.services.files);
    nodes::registry_init(app.services.registry);
    app.loop.clock = {[] { return 0.0; }, [](double) {}};
    app.gpu.simulator = make_simulator(app);
}

struct App_Graph_Builder {
    pyrelith::App* app = nullptr;

    template <class T>
    T* add() {
        T* n = graph::new_node<T>(app->services.registry);
        n->on = true;
        graph::add_node_without_selecting(*app->session.project->graph, n);
        return n;
    }
    // Links the output and the input of these labels; false when the pins
    // are missing or the rules refuse.
    bool link(graph::Node* from, std::string_view output, graph::Node* to, std::string_view input) {
        graph::Output_Pin* out = nullptr;
        for (auto& pin : from->outputs)
            if (pin->info->label == output) out = pin.get();
        graph::Input_Pin* in = graph::find_input_pin_by_label(*to, input);
        return out && in && graph::try_link_pin(app->services.registry, out, in, false).can_link;
    }
};

}  // namespace pyr_test
