#pragma once
// The fixture of the end-to-end Render and VDB export tests on llvmpipe: the
// shared export set-up (export_gpu_fixture.hpp) plus a Camera node, Render
// nodes of the default scene, and exports run by the post-frame procedure
// frame by frame.

#include "export_gpu_fixture.hpp"
#include "reference_tools.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/export/export.hpp"
#include "main/shell/export_host.hpp"
#include "main/shell/post_frame.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_render.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace main_test {

inline void keep_artifact(const std::string& file, const std::string& name) {
    std::filesystem::create_directories(PYR_SOURCE_ROOT "/build/test-artifacts");
    std::filesystem::copy_file(file, std::string(PYR_SOURCE_ROOT "/build/test-artifacts/") + name,
                               std::filesystem::copy_options::overwrite_existing);
}

using nodes::Node_Render;

class ExportGpu : public Export_Gpu_Test {
public:
    void SetUp() override {
        Export_Gpu_Test::SetUp();
        camera = add<nodes::Node_Camera>();
    }
    template <class T>
    T* add() {
        return builder.add<T>();
    }
    void link(graph::Node* from, std::string_view output, graph::Node* to, std::string_view input) {
        ASSERT_TRUE(builder.link(from, output, to, input)) << output << " -> " << input;
    }
    // A Render node of the scene writing into `dir`, one Render_All row.
    Node_Render* render_node(const std::string& dir, std::string_view filename) {
        auto* n = add<Node_Render>();
        link(camera, "Camera", n, "Camera");
        link(scene.scene, "Scene", n, "Scene");
        n->directory = dir;
        n->filename = filename;
        n->stride_frames.value = 1;
        n->first_frame.value = 0;
        return n;
    }
    // Links source channel `from` of row `row` to destination channel `to`.
    static void connect(Node_Render& n, size_t row, int from, int to) {
        nodes::node_render_link_channels(n.rows[row]->src.channels[size_t(from)], n.rows[row]->dst.channels[size_t(to)]);
    }
    static void unlink_all(Node_Render& n) {
        for (auto& row : n.rows)
            for (auto& c : row->dst.channels) nodes::node_render_unlink_all_channels(c);
    }
    // Runs frames until the export ends; false when it never does.
    bool export_nodes(std::vector<graph::Node*> list, int64_t max_frames = 120) {
        pyrelith::export_init(*app, list, false, false, 0);
        if (!app->export_session.state.running) {
            ADD_FAILURE() << "the export did not start: " << app->editor.dialog_box.detail;
            return false;
        }
        // Frames until every node has its frames, then until the last writes
        // have landed (they run on workers while frames go on).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (int64_t i = 0; app->export_session.state.running && std::chrono::steady_clock::now() < deadline; ++i) {
            if (i >= max_frames && !app->export_session.state.render_nodes.empty()) break;
            pyrelith::run_post_frame(*app, stages);
            if (app->export_session.state.render_nodes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const auto& st = app->export_session.state;
        if (st.running)
            ADD_FAILURE() << "still running: nodes " << st.render_nodes.size() << " read " << st.readback_queue.read_index
                          << " write " << st.readback_queue.write_index << " pending "
                          << st.readback_queue.pending_writes.size() << " steps " << app->gpu.simulator->sim_ctx.steps
                          << " exported " << (st.render_nodes.empty() ? -1 : st.render_nodes[0]->num_exported_frames);
        return !st.running;
    }

    pyr_test::Export_Frames_Only stages;
    nodes::Node_Camera* camera = nullptr;
};

}  // namespace main_test
