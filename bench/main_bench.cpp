// The application's readers of untrusted text and metadata must stay linear:
//  - a project file whose settings entry is repeated 80,000 times (3.8 MB)
//    loads in well under a second;
//  - a preferences file with 100,000 user variables (1.1 MB) reads in well
//    under a second;
//  - a preferences file with 100,000 recent projects reads in the time of
//    the hundred it keeps.
// The sizes are arguments, so doubling shows how the time grows.

#include "main/project/preferences.hpp"
#include "main/project/project.hpp"

#include "expr_lang/expr_lang.hpp"
#include "graph/context.hpp"
#include "node_registry.hpp"
#include "nodes/node_types.hpp"
#include "qio/qio.hpp"
#include "serialize/writer.hpp"

#include <fmt/format.h>

#include <benchmark/benchmark.h>

namespace {

graph::Registry& registry() { return pyr_bench::node_registry(); }

// An empty graph and `n` copies of the entry of the nested settings record,
// as a crafted file may hold them (the key's text is stored once).
std::vector<uint8_t> repeated_settings_image(int64_t n) {
    graph::Graph_Context graph(&registry());
    const std::vector<graph::Metadata_Entry> entries(static_cast<size_t>(n),
                                                     graph::Metadata_Entry{"project.export_quality", {}});
    serialize::Project_Writer w = serialize::writer_prepare(false);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) serialize::writer_start_writing(w);
        serialize::write_graph_context(w, graph);
        serialize::write_header_reference(w, serialize::header_field::project_metadata,
                                          serialize::write_graph_metadata_entry_array(w, entries));
    }
    serialize::write_end_writing(w);
    return std::move(w.image);
}

void BM_LoadProjectWithRepeatedSettingsEntries(benchmark::State& state) {
    const std::vector<uint8_t> image = repeated_settings_image(state.range(0));
    pyrelith::Variation_Export_Config variation;
    pyrelith::Project_Context ctx;
    ctx.registry = &registry();
    ctx.variation_export_config = &variation;
    for (auto _ : state) {
        pyrelith::Load_Result loaded = pyrelith::load_project_from_bytes(ctx, image);
        benchmark::DoNotOptimize(loaded.project.get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.size()));
}
BENCHMARK(BM_LoadProjectWithRepeatedSettingsEntries)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_ReadPreferencesWithManyUserVariables(benchmark::State& state) {
    std::string text = "[General]\nui_scale = 1\n\n[User Variables]\n";
    for (int64_t i = 0; i < state.range(0); ++i) fmt::format_to(std::back_inserter(text), "v{} = /x\n", i);
    qio::Context files;
    for (auto _ : state) {
        pyrelith::Preferences p;
        pyrelith::read_preferences(p, text, files, "1.1.2");
        benchmark::DoNotOptimize(p.user_variables.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadPreferencesWithManyUserVariables)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_ReadPreferencesWithManyRecentProjects(benchmark::State& state) {
    std::string text = "[General]\nui_scale = 1\n\n[Recent Projects]\n";
    for (int64_t i = 0; i < state.range(0); ++i)
        fmt::format_to(std::back_inserter(text), "project{} = /projects/p{}.pyrel\n", i, i);
    qts::Context tasks;
    qts::init(tasks, {});
    qio::Context files;
    qio::init(files, &tasks);
    for (auto _ : state) {
        pyrelith::Preferences p;
        pyrelith::read_preferences(p, text, files, "1.1.2");
        benchmark::DoNotOptimize(p.recent_projects.data());
    }
    qio::fini(files);
    qts::fini(tasks);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadPreferencesWithManyRecentProjects)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

// What reading such a list one entry at a time would cost: each entry made
// absolute and moved to the end of the list.
void BM_RecordRecentProjectsOneByOne(benchmark::State& state) {
    std::vector<std::string> paths;
    for (int64_t i = 0; i < state.range(0); ++i) paths.push_back(fmt::format("/projects/p{}.pyrel", i));
    qts::Context tasks;
    qts::init(tasks, {});
    qio::Context files;
    qio::init(files, &tasks);
    for (auto _ : state) {
        std::vector<std::string> recent;
        for (const std::string& p : paths) pyrelith::update_recent_projects(recent, p, files);
        benchmark::DoNotOptimize(recent.data());
    }
    qio::fini(files);
    qts::fini(tasks);
}
BENCHMARK(BM_RecordRecentProjectsOneByOne)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
