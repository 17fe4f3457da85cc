// Reading and writing long chains of signal nodes: reading must stay linear
// in nodes + links whatever order the links are stored in (a 100,000-node
// chain reads in well under a second in a release build).

#include "serialize/reader.hpp"
#include "serialize/writer.hpp"

#include "expr_lang/expr_lang.hpp"
#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/signal_nodes.hpp"
#include "nodes/node_types.hpp"
#include "node_registry.hpp"

#include <benchmark/benchmark.h>

namespace {

graph::Registry& registry() { return pyr_bench::node_registry(); }

// A chain of Combines; against node order each node feeds the one before it.
std::vector<uint8_t> chain_image(int64_t n, bool against_order) {
    graph::Graph_Context ctx(&registry());
    std::vector<graph::Node*> chain;
    for (int64_t i = 0; i < n; ++i) {
        graph::Node* node = graph::new_node<graph::Node_Combine>(registry());
        graph::add_node_without_selecting(ctx, node);
        chain.push_back(node);
    }
    for (int64_t i = 0; i + 1 < n; ++i) {
        graph::Node* from = against_order ? chain[i + 1] : chain[i];
        graph::Node* to = against_order ? chain[i] : chain[i + 1];
        graph::link_pin(from->outputs[0].get(), to->inputs[0].get());
    }
    return *serialize::write_graph_context_to_bytes(ctx, false);
}

void BM_ReadChain(benchmark::State& state) {
    const std::vector<uint8_t> image = chain_image(state.range(0), state.range(1) != 0);
    for (auto _ : state) {
        serialize::Read_Result read = serialize::read_graph_context_from_bytes(image, registry());
        benchmark::DoNotOptimize(read.context.get());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadChain)->ArgsProduct({{10000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_WriteChain(benchmark::State& state) {
    const std::vector<uint8_t> image = chain_image(state.range(0), true);
    serialize::Read_Result read = serialize::read_graph_context_from_bytes(image, registry());
    for (auto _ : state) benchmark::DoNotOptimize(serialize::write_graph_context_to_bytes(*read.context, false));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteChain)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
