#pragma once
// What the end-to-end export tests on llvmpipe share: the services, a
// simulator whose programs are built on first use, a new project holding the
// default scene, and a teardown that cancels a running export first.

#include "shell_fixture.hpp"

#include "gpu_fixture.hpp"
#include "support/default_scene.hpp"
#include "support/export_scene.hpp"

#include "main/export/export.hpp"
#include "main/shell/export_host.hpp"
#include "main/shell/project_ops.hpp"

#include <filesystem>
#include <memory>

namespace main_test {

class Export_Gpu_Test : public pyr_test::Simulator_Test {
public:
    void SetUp() override {
        Simulator_Test::SetUp();
        std::filesystem::create_directories(tmp / "exe");
        start_services(*app, tmp / "exe", tmp / "exe");
        app->loop.clock = Test_Clock::clock();
        app->gpu.simulator = pyr_test::make_simulator(*app);
        pyrelith::new_project_internal(*app, false);
        app->preferences.export_warn_on_overwrite = false;
        builder.app = app.get();
        scene = pyr_test::build_default_scene(builder);
    }
    void TearDown() override {
        pyrelith::export_cancel(*app);
        app->session.project.reset();
        ctx = std::move(app->gpu.simulator);
        stop_services(*app);
        Simulator_Test::TearDown();
    }

    pyr_test::Temp_Dir tmp;
    std::unique_ptr<pyrelith::App> app = std::make_unique<pyrelith::App>();
    pyr_test::App_Graph_Builder builder;
    pyr_test::Default_Scene scene;
};

}  // namespace main_test
