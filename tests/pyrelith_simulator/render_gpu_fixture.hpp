#pragma once
// Shared set-up of the render GPU tests: a full context made by init_context
// (programs built on first use, storage buffers kept small), and the
// set-up's graph seen through the project's default camera, on a centred grid
// whose chains one frame has sized.

#include "gpu_fixture.hpp"
#include "setup_gpu_fixture.hpp"

#include "graph/context.hpp"
#include "graph/registry.hpp"
#include "nodes/node_camera.hpp"
#include "pyrelith_simulator/frame/simulation_driver.hpp"
#include "pyrelith_simulator/frame/simulation_setup.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace pyr_test {

// Whether the embedded source of that name is real code (not a placeholder).
inline bool source_is_real(std::string_view name) {
    for (const pyrelith_simulator::Shader_Source_File& f : pyrelith_simulator::shader_sources)
        if (f.name.ends_with(name)) return !f.text.starts_with("// PLACEHOLDER");
    return false;
}

// A context made by init_context as the application makes it, its programs
// built on first use from `sources` and its storage buffers of 64 KiB.
struct Full_Context_Test : Simulator_Test {
    void SetUp() override {
        Simulator_Test::SetUp();
        pyrelith_simulator::Context_Options options;
        options.compile_all_programs = false;
        options.max_buffer_bytes = 1 << 16;
        options.sources = sources;
        init_context(*ctx, nullptr, options);
    }
};

}  // namespace pyr_test

namespace setup_test {

class Camera_Scene_Fixture : public Setup_Gpu_Fixture {
protected:
    void TearDown() override {
        if (camera) graph::delete_node(camera);
        Setup_Gpu_Fixture::TearDown();
    }

    // The project's default camera (a camera node of its own, outside the
    // graph) seeing a viewport and overlay of `width` x `height`.
    void use_default_camera(int width, int height) {
        camera = graph::new_node<nodes::Node_Camera>(registry);
        nodes::camera_update(*camera);
        inputs.default_camera = camera;
        inputs.viewport_size = {width, height};
        inputs.overlay_size = {width, height};
    }
    // The basic scene on a grid of `grid`³ voxels of `voxel_size`, centred
    // on the origin on every axis.
    void centred_grid_scene(int grid, double voxel_size) {
        basic_scene();
        simulation->voxel_size = voxel_size;
        const graph::Integer count{static_cast<double>(grid)};
        simulation->num_voxels = {count, count, count};
        simulation->zero_position_x = simulation->zero_position_y = simulation->zero_position_z =
            nodes::Zero_Positioning::Center;
    }
    // One set-up of the graph and one frame without drawing, which sizes the
    // chains for the grid and the render. Callers check HasFatalFailure().
    void first_frame() {
        using namespace pyrelith_simulator;
        begin_change_hash(*ctx);
        ASSERT_TRUE(run(Draw_Mode::Raytracer));
        do_store_previous_state(context);
        finish_change_hash(*ctx, 0.0);
        Simulation_Passes passes;
        do_simulation(*ctx, Draw_Mode::No_Render, 0.0, passes);
    }

    nodes::Node_Camera* camera = nullptr;
};

}  // namespace setup_test
