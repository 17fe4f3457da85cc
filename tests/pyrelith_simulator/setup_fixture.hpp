/*
 * Prepares, before each test, a simulation context, a scan environment pointing at it and one
 * switched-on simulation node; tests then add resting spheres to the same graph as needed.
 */
#pragma once
// A graph with a Simulation node (voxel size 0.5, grid origin at -(1, 2, 3))
// and the settings record the set-up fills.

#include "../nodes/nodes_fixture.hpp"

#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/setup/setup_shapes.hpp"

#include <memory>

namespace setup_test {

class Setup_Fixture : public nodes_test::Nodes_Test {
protected:
    // The base set-up runs before any node is added. The context and the node get the same
    // timestep, 30, so the two agree.
    void SetUp() override {
        Nodes_Test::SetUp();
        sim_ctx = std::make_unique<pyrelith_simulator::Simulation_Context>();
        sim_ctx->timestep = 30;
        env.sim = sim_ctx.get();
        simulation = add<nodes::Node_Simulation>();
        simulation->on = true;
        simulation->voxel_size = 0.5;
        simulation->zero_position_in_units = {1, 2, 3};
        simulation->timestep = 30;
        simulation->adv_mode = true;
    }

    // An active sphere at rest.
    nodes::Node_Shape_Primitive* sphere(double radius, std::array<double, 3> position = {0, 0, 0}) {
        // Current and previous radius and transform are equal, so the sphere shows no motion or
        // growth between frames.
        auto* n = add<nodes::Node_Shape_Primitive>();
        n->on = n->shape_active = true;
        n->type = nodes::Primitive_Emit_Type::Sphere;
        n->sphere_radius = n->previous_radius = radius;
        n->sphere_trace = false;
        n->transform = n->previous_transform = {position, {0, 0, 0}};
        return n;
    }

    // Owns what env.sim points to; a test that replaces it must set env.sim again.
    std::unique_ptr<pyrelith_simulator::Simulation_Context> sim_ctx;
    pyrelith_simulator::Shape_Scan_Env env;
    nodes::Node_Simulation* simulation = nullptr;
};

}  // namespace setup_test
