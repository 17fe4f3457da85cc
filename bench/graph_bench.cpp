// The per-frame graph update: automation, modulation through chains of
// modulators, every node's procedures and the pin clean-up, over graphs of
// growing size. Once warm, a frame allocates nothing.
#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/modulation.hpp"
#include "graph/registry.hpp"

#include <benchmark/benchmark.h>

#include <cmath>

namespace bench_nodes {

struct Node_Wave : graph::Node {
    double frequency;
};
GRAPH_REFLECT(Node_Wave, frequency)

struct Node_Shape : graph::Node {
    double size;
    std::array<double, 3> position;
    bool visible;
};
GRAPH_REFLECT(Node_Shape, size, position, visible)

}  // namespace bench_nodes

namespace {

using namespace bench_nodes;

std::array<double, 3> wave_output(graph::Node* node, double t) {
    double f = static_cast<Node_Wave*>(node)->frequency;
    return {std::sin(f * t), std::cos(f * t), 0};
}

struct Fixture {
    graph::Registry registry;
    graph::Node_Info wave, shape;
    graph::Graph_Context context;

    explicit Fixture(int shapes) {
        graph::registry_init(registry);
        wave.label = "Mod: Wave";
        wave.vtable.modulator_output = wave_output;
        wave.parameters = {{.name = "frequency", .bounds = {0, 10}, .default_value = graph::value(1.0)}};
        wave.outputs = {{.label = "Signal"}};
        shape.label = "Shape";
        shape.parameters = {
            {.name = "size", .bounds = {0, 10}, .default_value = graph::value(1.0)},
            {.name = "position", .bounds = {-10, 10}, .default_value = graph::value(std::array<double, 3>{})},
            {.name = "visible", .default_value = graph::value(true)},
        };
        shape.inputs = {{.label = "In"}};
        shape.outputs = {{.label = "Out"}};
        graph::registry_add_node<Node_Wave>(registry, wave);
        graph::registry_add_node<Node_Shape>(registry, shape);
        registry.compatible_types_modulator = {graph::type_of<Node_Wave>()};
        context.registry = &registry;

        // A chain of waves, each driving the next one's frequency.
        std::vector<graph::Node*> waves;
        for (int i = 0; i < shapes / 4 + 1; ++i) {
            graph::Node* w = graph::new_node(registry, graph::type_of<Node_Wave>());
            graph::add_node_without_selecting(context, w);
            if (!waves.empty())
                graph::link_pin(waves.back()->outputs[0].get(), graph::add_parameter_pin(*w, 0));
            waves.push_back(w);
        }
        graph::Node* previous = nullptr;
        for (int i = 0; i < shapes; ++i) {
            graph::Node* s = graph::new_node(registry, graph::type_of<Node_Shape>());
            graph::add_node_without_selecting(context, s);
            graph::Output_Pin* source = waves[static_cast<size_t>(i) % waves.size()]->outputs[0].get();
            graph::link_pin(source, graph::add_parameter_pin(*s, 1));
            graph::add_parameter_automation(*s, 0);
            for (int k = 0; k < 4; ++k) {
                static_cast<Node_Shape*>(s)->size = k * 2.5;
                graph::commit_current_parameter_value_to_automation(*s, 0, 0, k * 0.5);
            }
            if (previous) graph::link_pin(previous->outputs[0].get(), s->inputs[0].get());
            previous = s;
        }
    }
};

void BM_UpdateGraph(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    double t = 0;
    for (auto _ : state) {
        graph::update_graph(f.context, t);
        t += 1.0 / 60;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.context.nodes.size()));
}
BENCHMARK(BM_UpdateGraph)->Arg(16)->Arg(128)->Arg(1024);

void BM_FindUpstream(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    graph::Node* last = f.context.nodes.back();
    for (auto _ : state) benchmark::DoNotOptimize(graph::find_first_node_recursive<Node_Wave>(last));
}
BENCHMARK(BM_FindUpstream)->Arg(16)->Arg(128)->Arg(1024);

}  // namespace
