// The per-frame graph update: automation, modulation through chains of
// modulators, every node's procedures and the pin clean-up, over graphs of
// growing size. Once warm, a frame allocates nothing.
#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/modulation.hpp"
#include "graph/registry.hpp"
#include "graph/rows.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace bench_nodes {

// Times graph updates, the linking of a long chain and an upstream search, on graphs built in
// memory. Fixture makes waves that modulate one another and a chain of shapes, each with a linked
// position and an automated size; Scene_Fixture makes large nodes spread over eight waves. Both
// register their node types before creating nodes from them. The update benchmarks build a fixture
// once, then move the time on by 1/60 per iteration.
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

// A node the size of the largest scene types: 130 parameters on 16 tabs.
constexpr int scene_parameters = 130;
constexpr int scene_tabs = 16;
struct Node_Scene_Sized : graph::Node {
    std::array<double, scene_parameters> parameter_values;
};
GRAPH_REFLECT(Node_Scene_Sized, parameter_values)

}  // namespace bench_nodes

namespace {

using namespace bench_nodes;

// The cast is unchecked, so this function may be installed only for Node_Wave, as both fixtures
// do. At t = 0 it gives {0, 1, 0} whatever the frequency.
std::array<double, 3> wave_output(graph::Node* node, double t) {
    double f = static_cast<Node_Wave*>(node)->frequency;
    return {std::sin(f * t), std::cos(f * t), 0};
}

// The context holds a pointer to the registry member, so a Fixture must stay where it was built: a
// copy's context would still point at the first one's registry. The registry is declared before
// the context and is therefore destroyed after it.
struct Fixture {
    graph::Registry registry;
    graph::Node_Info wave, shape;
    graph::Graph_Context context;

    explicit Fixture(int shapes) {
        graph::registry_init(registry);
        wave.label = "Mod: Wave";
        wave.vtable.modulator_output = wave_output;
        wave.parameters = graph::rows({graph::row("frequency", "", 1.0, {0, 10})});
        wave.outputs = {graph::pin("Signal")};
        shape.label = "Shape";
        shape.parameters = graph::rows({
            graph::row("size", "", 1.0, {0, 10}),
            graph::row("position", "", graph::f64s(0, 0, 0), {-10, 10}),
            graph::row("visible", "", true),
        });
        shape.inputs = {graph::pin("In")};
        shape.outputs = {graph::pin("Out")};
        graph::registry_add_node<Node_Wave>(registry, wave);
        graph::registry_add_node<Node_Shape>(registry, shape);
        registry.compatible_types_modulator = {graph::type_of<Node_Wave>()};
        context.registry = &registry;

        // A chain of waves, each driving the next one's frequency.
        std::vector<graph::Node*> waves;
        // The + 1 keeps at least one wave, so the modulo by waves.size() below has a nonzero
        // divisor: 3 shapes give 1 wave, 16 give 5.
        for (int i = 0; i < shapes / 4 + 1; ++i) {
            graph::Node* w = graph::new_node(registry, graph::type_of<Node_Wave>());
            graph::add_node_without_selecting(context, w);
            // The first wave has nothing to drive it and gets no parameter pin.
            if (!waves.empty())
                graph::link_pin(waves.back()->outputs[0].get(), graph::add_parameter_pin(*w, 0));
            waves.push_back(w);
        }
        graph::Node* previous = nullptr;
        for (int i = 0; i < shapes; ++i) {
            graph::Node* s = graph::new_node(registry, graph::type_of<Node_Shape>());
            graph::add_node_without_selecting(context, s);
            // Shapes take the waves in turn: with 5 waves, shape 5 uses wave 0 again.
            graph::Output_Pin* source = waves[static_cast<size_t>(i) % waves.size()]->outputs[0].get();
            // Index 1 is position, by the order of the rows above; index 0, automated below, is
            // size. Reordering the rows would change what is linked and automated.
            graph::link_pin(source, graph::add_parameter_pin(*s, 1));
            graph::add_parameter_automation(*s, 0);
            for (int k = 0; k < 4; ++k) {
                // The commit takes no value argument, so the field must be set first. The four
                // passes record sizes 0, 2.5, 5 and 7.5 at 0, 0.5, 1 and 1.5.
                static_cast<Node_Shape*>(s)->size = k * 2.5;
                graph::commit_current_parameter_value_to_automation(*s, 0, 0, k * 0.5);
            }
            if (previous) graph::link_pin(previous->outputs[0].get(), s->inputs[0].get());
            previous = s;
        }
    }
};

// ---------------------------------------------------------------- scene-sized graph

const std::vector<std::string>& scene_names() {
    // Built on the first call and kept, so scene_get_parameters can index the names without
    // formatting them again.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (int i = 0; i < scene_parameters; ++i) out.push_back("parameter_values." + std::to_string(i));
        return out;
    }();
    return names;
}

const std::vector<std::string>& scene_tab_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (int i = 0; i < scene_tabs; ++i) out.push_back("Tab " + std::to_string(i));
        return out;
    }();
    return names;
}

// Each tab lists its share of the parameters in order, with a tag item, as
// the scene types' panels do.
void scene_get_parameters(graph::Node*, std::string_view tab, graph::Text_List& result) {
    // The tab's number from its name "Tab N" (a type's chain of comparisons
    // with its literal tab names costs about the same).
    int t = 0;
    // Skips the four characters of "Tab " and reads the rest as decimal digits: "Tab 12" gives 1,
    // then 12. The min keeps substr from throwing on a shorter name, which then counts as tab 0.
    for (char c : tab.substr(std::min<size_t>(4, tab.size()))) t = 10 * t + (c - '0');
    result.push("#text A row of text");
    // Each tab ends where the next begins, so integer division leaves no gap or overlap though 130
    // is not a multiple of 16: tab 0 lists 0 to 7, tab 7 lists 56 to 64.
    for (int i = t * scene_parameters / scene_tabs; i < (t + 1) * scene_parameters / scene_tabs; ++i)
        result.push(scene_names()[static_cast<size_t>(i)]);
}

// As with Fixture, the context points at the registry member, so this object must not be moved or
// copied.
struct Scene_Fixture {
    graph::Registry registry;
    graph::Graph_Context context;

    explicit Scene_Fixture(int nodes) {
        graph::registry_init(registry);
        graph::Node_Info wave;
        wave.label = "Mod: Wave";
        wave.vtable.modulator_output = wave_output;
        wave.parameters = graph::rows({graph::row("frequency", "Frequency", 1.0, {0, 10})});
        wave.outputs = {graph::pin("Signal")};
        graph::Node_Info scene;
        scene.label = "Scene Sized";
        scene.tabs = scene_tab_names();
        scene.vtable.get_parameters = scene_get_parameters;
        for (int i = 0; i < scene_parameters; ++i)
            scene.parameters.push_back(graph::row(scene_names()[static_cast<size_t>(i)], "", 0.5, {0, 1}));
        graph::registry_add_node<Node_Wave>(registry, wave);
        graph::registry_add_node<Node_Scene_Sized>(registry, scene);
        registry.compatible_types_modulator = {graph::type_of<Node_Wave>()};
        context.registry = &registry;

        std::vector<graph::Node*> waves;
        for (int i = 0; i < 8; ++i) {
            graph::Node* w = graph::new_node(registry, graph::type_of<Node_Wave>());
            graph::add_node_without_selecting(context, w);
            waves.push_back(w);
        }
        // One parameter pin per node, spread over the parameters and tabs.
        for (int i = 0; i < nodes; ++i) {
            graph::Node* n = graph::new_node(registry, graph::type_of<Node_Scene_Sized>());
            graph::add_node_without_selecting(context, n);
            // 37 and 130 share no factor, so the first 130 nodes each get a different parameter:
            // 0, 37, 74, 111, then 18. Later nodes repeat the sequence.
            graph::Input_Pin* pin = graph::add_parameter_pin(*n, (i * 37) % scene_parameters);
            graph::link_pin(waves[static_cast<size_t>(i) % waves.size()]->outputs[0].get(), pin);
        }
    }
};

// 200 nodes x 130 parameters x 16 tabs, one parameter pin each.
void BM_UpdateSceneSizedGraph(benchmark::State& state) {
    Scene_Fixture f(static_cast<int>(state.range(0)));
    double t = 0;
    for (auto _ : state) {
        graph::update_graph(f.context, t);
        t += 1.0 / 60;
    }
    // The eight waves count as items too: 200 scene nodes make 208 per iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.context.nodes.size()));
}
BENCHMARK(BM_UpdateSceneSizedGraph)->Arg(200)->Unit(benchmark::kMillisecond);

// A chain linked from its far end back, as a project file may list its
// links: every link passes the cycle test.
void BM_LinkChainBackwards(benchmark::State& state) {
    // Needed for its registered node types; the nodes to be linked go into a separate context.
    Fixture f(0);
    const auto n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Links persist, so each iteration needs a new context with unlinked nodes. It is built
        // while the timer is paused.
        graph::Graph_Context context(&f.registry);
        std::vector<graph::Node*> chain;
        for (size_t i = 0; i < n; ++i) {
            chain.push_back(graph::new_node(f.registry, graph::type_of<Node_Shape>()));
            graph::add_node_without_selecting(context, chain.back());
        }
        state.ResumeTiming();
        // Links the last pair first: for n = 4, 2 to 3, then 1 to 2, then 0 to 1. Stopping at i =
        // 1 keeps the unsigned i - 1 from wrapping.
        for (size_t i = n - 1; i > 0; --i)
            graph::try_link_pin(f.registry, chain[i - 1]->outputs[0].get(), chain[i]->inputs[0].get(), true);
        state.PauseTiming();
        graph::delete_context(context, true);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LinkChainBackwards)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_UpdateGraph(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    double t = 0;
    for (auto _ : state) {
        graph::update_graph(f.context, t);
        t += 1.0 / 60;
    }
    // The argument counts shapes, but the rate includes the waves: 16 shapes and 5 waves make 21
    // nodes.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(f.context.nodes.size()));
}
BENCHMARK(BM_UpdateGraph)->Arg(16)->Arg(128)->Arg(1024);

void BM_FindUpstream(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    // The last node added is the end of the shape chain. Its position pin links straight to a
    // wave, while its input leads back through all earlier shapes.
    graph::Node* last = f.context.nodes.back();
    for (auto _ : state) benchmark::DoNotOptimize(graph::find_first_node_recursive<Node_Wave>(last));
}
BENCHMARK(BM_FindUpstream)->Arg(16)->Arg(128)->Arg(1024);

}  // namespace
