// Auto-arrange of the graph editor over the application's shape nodes: a
// tall diamond whose every node feeds both nodes of the next layer (2^24
// paths end to end) and a random 500-node acyclic graph. Goal: under 10 ms
// each.

#include "node_registry.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/editor/graph_editor/arrange.hpp"
#include "nodes/node_shapes.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>
#include <vector>

namespace {

struct Scene {
    graph::Graph_Context graph{&pyr_bench::node_registry()};
    std::vector<graph::Node*> nodes;
    std::unordered_map<const graph::Node*, qui::Rect> rects;
    qui_graph_graph::Node_Geometry geometry;

    graph::Node* add(double x, double y) {
        graph::Node* n = graph::new_node<nodes::Node_Shape_Transform>(pyr_bench::node_registry());
        n->pos = {x, y};
        graph::add_node_without_selecting(graph, n);
        nodes.push_back(n);
        rects[n] = {int32_t(x), int32_t(y), 220, 90};
        return n;
    }
    void finish() {
        geometry.scale = 1;
        geometry.cached_rect = [this](const graph::Node* n) -> const qui::Rect* {
            auto it = rects.find(n);
            return it == rects.end() ? nullptr : &it->second;
        };
    }
    static void link(graph::Node* from, graph::Node* to) { graph::link_pin(from->outputs[0].get(), to->inputs[0].get()); }
};

void run(benchmark::State& state, Scene& scene) {
    scene.finish();
    for (auto _ : state) {
        qui_graph_graph::auto_arrange(scene.nodes, {}, scene.geometry, nullptr, 20);
        benchmark::DoNotOptimize(scene.nodes.front()->pos);
    }
    state.counters["nodes"] = double(scene.nodes.size());
}

void BM_AutoArrangeDiamond24(benchmark::State& state) {
    Scene scene;
    for (int l = 0; l < 24; ++l)
        for (int k = 0; k < 2; ++k) {
            graph::Node* n = scene.add(l * 300.0, k * 120.0);
            if (l > 0)
                for (int j = 0; j < 2; ++j) Scene::link(scene.nodes[size_t(2 * (l - 1) + j)], n);
        }
    run(state, scene);
}
BENCHMARK(BM_AutoArrangeDiamond24)->Unit(benchmark::kMillisecond);

void BM_AutoArrangeRandom500(benchmark::State& state) {
    Scene scene;
    std::mt19937 rng(500);
    for (int i = 0; i < 500; ++i) {
        graph::Node* n = scene.add(double(rng() % 20000), double(rng() % 20000));
        // Each node is fed by up to three earlier ones: acyclic, about 700 links.
        if (i > 0)
            for (int e = int(rng() % 4); e > 0; --e) Scene::link(scene.nodes[rng() % size_t(i)], n);
    }
    run(state, scene);
}
BENCHMARK(BM_AutoArrangeRandom500)->Unit(benchmark::kMillisecond);

}  // namespace
