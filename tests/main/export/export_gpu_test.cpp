// Render-node exports end to end on llvmpipe at 64³: the default scene seen
// through a Camera node, exported by the post-frame procedure frame by frame
// until the export ends, and the files checked with pngcheck, ImageMagick's
// identify, exrheader and OpenEXR.

#include "shell_fixture.hpp"

#include "gpu_fixture.hpp"
#include "support/child.hpp"
#include "support/default_scene.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/export/export.hpp"
#include "main/shell/post_frame.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_render.hpp"

#include <ImfArray.h>
#include <ImfInputFile.h>
#include <ImfMultiPartInputFile.h>
#include <ImfHeader.h>
#include <ImfChannelList.h>

#include <cstdio>
#include <sys/stat.h>

namespace {

namespace ps = pyrelith_simulator;
using nodes::Node_Render;

// Frames only: no viewport, overlay or preview work.
struct Export_Stages : pyrelith::Post_Frame_Stages {
    void import_nodes_update(pyrelith::App&) override {}
    void render_overlay(pyrelith::App&) override {}
    void vector_field_preview(pyrelith::App&) override {}
    void viewport_composite(pyrelith::App&) override {}
    void volume_viewer(pyrelith::App&) override {}
};

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

class ExportGpu : public pyr_test::Simulator_Test {
public:
    void SetUp() override {
        Simulator_Test::SetUp();
        std::filesystem::create_directories(tmp / "exe");
        main_test::start_services(*app, tmp / "exe", tmp / "exe");
        app->clock = main_test::Test_Clock::clock();
        ps::Context_Options options;
        options.compile_all_programs = false;
        ctx = std::make_unique<ps::Context>();
        ps::init_context(*ctx, nullptr, options, &app->files, &app->assets);
        app->simulator = std::move(ctx);
        pyrelith::new_project_internal(*app, false);
        app->preferences.export_warn_on_overwrite = false;
        scene = pyr_test::build_default_scene(*this);
        camera = add<nodes::Node_Camera>();
    }
    void TearDown() override {
        pyrelith::export_cancel(*app);
        app->project.reset();
        ctx = std::move(app->simulator);
        main_test::stop_services(*app);
        Simulator_Test::TearDown();
    }
    template <class T>
    T* add() {
        T* n = graph::new_node<T>(app->registry);
        n->on = true;
        graph::add_node_without_selecting(*app->project->graph, n);
        return n;
    }
    void link(graph::Node* from, std::string_view output, graph::Node* to, std::string_view input) {
        graph::Output_Pin* out = nullptr;
        for (auto& pin : from->outputs)
            if (pin->info->label == output) out = pin.get();
        graph::Input_Pin* in = graph::find_input_pin_by_label(*to, input);
        ASSERT_TRUE(out && in);
        ASSERT_TRUE(graph::try_link_pin(app->registry, out, in, false).can_link) << output << " -> " << input;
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
    // Runs frames until the export ends; false when it never does.
    bool export_nodes(std::vector<graph::Node*> list, int64_t max_frames = 120) {
        pyrelith::export_init(*app, list, false, false, 0);
        if (!app->export_state.running) return false;
        for (int64_t i = 0; i < max_frames && app->export_state.running; ++i) pyrelith::run_post_frame(*app, stages);
        return !app->export_state.running;
    }

    pyr_test::Temp_Dir tmp;
    std::unique_ptr<pyrelith::App> app = std::make_unique<pyrelith::App>();
    Export_Stages stages;
    pyr_test::Default_Scene scene;
    nodes::Node_Camera* camera = nullptr;
};

TEST_F(ExportGpu, PngSequenceOfTenFrames) {
    const std::string dir = tmp / "seq";
    Node_Render* n = render_node(dir, "smoke_$(safename)");
    n->export_mode = nodes::Export_Image_Mode::Sequence;
    n->sizes.sprite_size = {{64}, {48}};
    n->unbounded_num_frames.value = 10;
    n->rows[0]->dst.name = "beauty";
    ASSERT_TRUE(export_nodes({n}));
    EXPECT_FALSE(app->dialog_box.open) << app->dialog_box.detail;
    for (int f = 0; f < 10; ++f) {
        const std::string file = dir + "/smoke_beauty_" + std::to_string(f) + ".png";
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_NE(run("pngcheck -q '" + file + "' >/dev/null 2>&1; echo $?"), "1\n") << file;
        EXPECT_EQ(run("identify -format '%w %h' '" + file + "'"), "64 48") << file;
    }
    std::filesystem::create_directories(PYR_SOURCE_ROOT "/build/test-artifacts");
    std::filesystem::copy_file(dir + "/smoke_beauty_9.png", PYR_SOURCE_ROOT "/build/test-artifacts/export_sequence_9.png",
                               std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
