#pragma once
// A graph the per-frame set-up runs on: nodes switched on as the user adds
// them, and the inputs, set-up state and context of one frame.

#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/nodes_fixture.hpp"
#include "pyrelith_simulator/frame/simulation_setup.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace setup_test {

class Setup_Scene_Fixture : public nodes_test::Nodes_Test {
public:
    void SetUp() override {
        Nodes_Test::SetUp();
        inputs.graph = &context;
        inputs.request = &request;
    }

    // A node switched on, as the user adds it.
    template <class T>
    T* add() {
        T* node = Nodes_Test::add<T>();
        node->on = true;
        return node;
    }
    void link(graph::Node* from, std::string_view output, graph::Node* to, std::string_view input) {
        ASSERT_TRUE(Nodes_Test::link(from, output, to, input).can_link) << output << " -> " << input;
    }
    // Simulation and Shading linked straight into a Scene node.
    void basic_scene() {
        scene = add<nodes::Node_Scene>();
        simulation = add<nodes::Node_Simulation>();
        shading = add<nodes::Node_Shading>();
        link(simulation, "Volume", scene, "Volume");
        link(shading, "Shading", scene, "Shading");
    }
    bool run(pyrelith_simulator::Draw_Mode mode = pyrelith_simulator::Draw_Mode::Raytracer) {
        return do_simulation_setup(setup, inputs, *ctx, mode);
    }

    pyrelith_simulator::Simulation_Request request = pyrelith_simulator::Simulation_Request::None;
    pyrelith_simulator::Setup_Inputs inputs;
    pyrelith_simulator::Simulation_Setup setup;
    std::unique_ptr<pyrelith_simulator::Context> ctx = std::make_unique<pyrelith_simulator::Context>();
    nodes::Node_Scene* scene = nullptr;
    nodes::Node_Simulation* simulation = nullptr;
    nodes::Node_Shading* shading = nullptr;
};

}  // namespace setup_test
