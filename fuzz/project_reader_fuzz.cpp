// libFuzzer target for the project reader. Every input is taken as an image
// of the project container; its hash field is cleared first, so that the
// mutations reach the reader's body instead of stopping at the hash check.
//
// Each input goes through what reads project files in the application:
//  - the preview reader, over the input saved as a real file (one input in
//    eight);
//  - the shell's header fields (project metadata, tags), and the project
//    loader as the application runs it (settings, camera, variation
//    stream, thumbnail, upgrade of older files, first undo snapshot), after
//    which the project is serialised again;
//  - the graph reader, once over the application's own node types and once
//    over the test types (which exercise automation, curves, keys and the
//    older names); a graph that loads is updated once, written again, and
//    half of it is copied (written with an origin, links out of the
//    selection stored as to_node 0) and pasted back.
//
// With PYR_FUZZ_SEED_DIR set, initialisation writes valid images into that
// directory as a starting corpus (fuzz/corpus/project_reader holds them as
// committed): empty, every feature of the test types, the application's
// types linked to parameter pins, a project with metadata, tags and a
// preview, a copied selection, an image of the older version with the
// older curve layout and older type and parameter names, and a chain of a
// thousand nodes.

#include "serialize/project_nodes.hpp"

#include "expr_lang/expr_lang.hpp"
#include "graph/color_nodes.hpp"
#include "graph/links.hpp"
#include "graph/modulation.hpp"
#include "graph/signal_nodes.hpp"
#include "main/project/project.hpp"
#include "nodes/node_types.hpp"
#include "qio/qio.hpp"
#include "serialize/preview.hpp"
#include "serialize/reader.hpp"
#include "serialize/writer.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

serialize_test::Project_Registry& test_types() {
    static auto* registry = new serialize_test::Project_Registry;
    return *registry;
}

graph::Registry& app_types() {
    static graph::Registry* registry = [] {
        auto* r = new graph::Registry;
        nodes::registry_init(*r);
        return r;
    }();
    return *registry;
}

qio::Context& files() {
    static qio::Context* ctx = [] {
        auto* c = new qio::Context;
        c->sys_mount =
            qio::mount_unlocked(*c, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, qio::MOUNT_SYS, {});
        return c;
    }();
    return *ctx;
}

const std::string& preview_path() {
    static const std::string path = "/tmp/pyr-fuzz-preview-" + std::to_string(::getpid()) + ".pyrel";
    return path;
}

void save(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The copy half of copy and paste: every other node, written with an origin.
std::optional<Bytes> copy_selection(const graph::Graph_Context& g, std::array<double, 2> origin) {
    std::vector<graph::Node*> selection;
    for (size_t i = 0; i < g.nodes.size(); i += 2) selection.push_back(g.nodes[i]);
    std::vector<const graph::Note*> notes;
    for (const auto& n : g.notes) notes.push_back(n.get());
    serialize::Project_Writer w = serialize::writer_prepare(false);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) serialize::writer_start_writing(w);
        serialize::write_nodes(w, *g.registry, selection, origin);
        serialize::write_notes(w, notes, origin);
    }
    if (!serialize::write_end_writing(w)) return std::nullopt;
    return std::move(w.image);
}

void read_graph(const serialize::Project_Reader& reader, graph::Registry& registry, size_t size) {
    std::string message;
    serialize::Read_Result result = serialize::reader_to_graph_context(reader, registry, &message, {3, -4});
    if (!result.context) return;
    graph::update_graph(*result.context, 0.5);
    serialize::write_graph_context_to_bytes(*result.context, (size & 1) != 0);
    if (auto copied = copy_selection(*result.context, {-3, 4}))
        serialize::read_graph_context_from_bytes(*copied, registry, nullptr, {-3, 4});
}

// The project loader over the application's types, then a save to memory.
void load_project(const serialize::Project_Reader& reader) {
    static pyrelith::Variation_Export_Config variation;
    pyrelith::Project_Context ctx;
    ctx.registry = &app_types();
    ctx.files = &files();
    ctx.variation_export_config = &variation;
    ctx.max_undo_history = 4;
    std::string issues;
    pyrelith::Load_Result loaded = pyrelith::load_project_internal(ctx, reader, &issues);
    if (loaded.project) pyrelith::serialize_project_to_bytes(ctx, *loaded.project);
}

// ---------------------------------------------------------------- seeds

uint32_t u32(const Bytes& b, uint64_t at) { return qse::load_le<uint32_t>(b.data() + at); }

std::string_view text_at(const Bytes& b, uint64_t ref_at) {
    const uint32_t off = u32(b, ref_at), len = u32(b, ref_at + 4);
    if (uint64_t{off} + len > b.size()) return {};
    return {reinterpret_cast<const char*>(b.data() + off), len};
}

// Points every reference at `ref_at` (within the records of a section, or of
// node metadata arrays) that holds `from` to a new text `to` at the end.
void rename_refs(Bytes& b, const std::vector<uint64_t>& refs, std::string_view from, std::string_view to) {
    uint32_t at = 0;
    for (uint64_t r : refs) {
        if (text_at(b, r) != from) continue;
        if (at == 0) {
            at = static_cast<uint32_t>(b.size());
            b.insert(b.end(), to.begin(), to.end());
            b.push_back(0);
        }
        qse::store_le<uint32_t>(b.data() + r, at);
        qse::store_le<uint32_t>(b.data() + r + 4, static_cast<uint32_t>(to.size()));
    }
}

std::vector<uint64_t> record_fields(const Bytes& b, uint32_t section_field, uint32_t record_size, uint32_t field) {
    std::vector<uint64_t> out;
    const uint32_t offset = u32(b, section_field), count = u32(b, section_field + 4);
    for (uint32_t i = 1; i < count; ++i) out.push_back(offset + uint64_t{i} * record_size + field);
    return out;
}

// The key references of every node's metadata entries.
std::vector<uint64_t> metadata_keys(const Bytes& b) {
    std::vector<uint64_t> out;
    for (uint64_t node : record_fields(b, 28, 56, 48)) {
        const uint32_t offset = u32(b, node), count = u32(b, node + 4);
        for (uint32_t k = 0; k < count; ++k) out.push_back(offset + uint64_t{k} * 48);
    }
    return out;
}

void finish(Bytes& b) {
    while (b.size() % 4) b.push_back(0);
    qse::store_le<uint32_t>(b.data() + 16, static_cast<uint32_t>(b.size()));
    qse::store_le<uint32_t>(b.data() + 24, 0);
}

// Every application type, changed from its defaults and linked, parameter
// pins included.
void build_app_graph(graph::Graph_Context& g) {
    const graph::Registry& registry = *g.registry;
    auto add = [&](auto* node) {
        graph::add_node_without_selecting(g, node);
        return node;
    };
    auto* constant = add(graph::new_node<graph::Node_Constant>(registry));
    constant->value = {25, -50, 75};
    auto* oscillator = add(graph::new_node<graph::Node_Oscillator>(registry));
    oscillator->waveforms = {graph::Waveform::Saw, graph::Waveform::Custom, graph::Waveform::Noise};
    auto* combine = add(graph::new_node<graph::Node_Combine>(registry));
    auto* math = add(graph::new_node<graph::Node_Math>(registry));
    math->expressions[1] = "sin(t) + b";
    add(graph::new_node<graph::Node_Cycle>(registry));
    add(graph::new_node<graph::Node_Adsr>(registry));
    auto* shift = add(graph::new_node<graph::Node_Time_Shift>(registry));
    shift->pos = {-0.0, 12};
    auto* midi = add(graph::new_node<graph::Node_Midi>(registry));
    add(graph::new_node<graph::Node_Color_Gradient>(registry));
    auto* selector = add(graph::new_node<graph::Node_Color_Selector>(registry));
    add(graph::new_node<graph::Node_Color>(registry));
    graph::link_pin(constant->outputs[0].get(), combine->inputs[0].get());
    graph::link_pin(oscillator->outputs[0].get(), combine->inputs[1].get());
    graph::link_pin(combine->outputs[0].get(), shift->inputs[0].get());
    const auto& names = midi->info->parameter_name_map;
    graph::link_pin(shift->outputs[0].get(), graph::add_parameter_pin(*midi, names.at("amount")));
    graph::link_pin(math->outputs[0].get(), graph::add_parameter_pin(*midi, names.at("amount_solo")));
    graph::link_pin(midi->outputs[0].get(), graph::add_parameter_pin(*selector, 0));
    auto note = std::make_unique<graph::Note>();
    note->text = "note";
    note->pos = {1, -0.0};
    g.notes.push_back(std::move(note));
    graph::add_group_with_comment(g, "group")->pos = {5, 6};
}

// A project as the shell saves it: the graph, project metadata, tags and a
// preview.
std::optional<Bytes> project_with_shell_data(const graph::Graph_Context& g) {
    serialize::Project_Writer w = serialize::writer_prepare(false);
    const std::vector<graph::Metadata_Entry> metadata = {
        {"frame_range", std::array<int64_t, 2>{0, 240}}, {"fps", 24.0}, {"name", std::string("seed")}};
    Bytes jpeg(300);
    jpeg[0] = 0xFF;
    jpeg[1] = 0xD8;
    for (size_t i = 2; i < jpeg.size(); ++i) jpeg[i] = static_cast<uint8_t>(i * 7);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) serialize::writer_start_writing(w);
        serialize::write_graph_context(w, g);
        const serialize::Array meta = serialize::write_graph_metadata_entry_array(w, metadata);
        const serialize::String tags = serialize::write_string(w, "smoke,fire");
        serialize::Preview_Record record;
        record.frame_count = 8;
        record.frames_per_second = 24;
        record.columns = 4;
        record.rows = 2;
        record.flag = 1;
        record.image = serialize::write_raw_bytes(w, jpeg);
        const uint32_t at = serialize::write_aligned_bytes(w, serialize::encode_preview_record(record), 8);
        serialize::write_header_reference(w, serialize::header_field::project_metadata, meta);
        serialize::write_header_reference(w, serialize::header_field::tags, tags);
        serialize::write_header_reference(w, serialize::header_field::preview, {at, 1});
    }
    if (!serialize::write_end_writing(w)) return std::nullopt;
    return std::move(w.image);
}

// The same image as an older version wrote it: version 0.7.5.0, curves in
// parallel position and value arrays, older type and parameter names.
Bytes as_older_version(Bytes b) {
    b[12] = 0, b[13] = 7, b[14] = 5, b[15] = 0;
    const auto types = record_fields(b, 28, 56, 16);
    rename_refs(b, types, "Node_Combine", "Node_Combinator");
    rename_refs(b, types, "Node_Particle_Manager", "Node_Particles_Manager");
    const auto parameters = record_fields(b, 52, 72, 8);
    rename_refs(b, parameters, "waveforms.0", "waveform1");
    rename_refs(b, parameters, "exposed.position", "position");
    rename_refs(b, parameters, "color_gradient.color_space", "interpolation_color_space");
    rename_refs(b, parameters, "modulations.1.amount", "modulation_amount_1");
    const auto keys = metadata_keys(b);
    rename_refs(b, keys, "curvedata_keys_version", "curve_data_interpolation_0");
    rename_refs(b, keys, "curvedata_keys_ver_0", "curvedata_key_positions_0");
    rename_refs(b, keys, "curvedata_keys_ver_1", "curvedata_key_values_0");
    finish(b);
    return b;
}

void write_seeds(const std::string& dir) {
    auto put = [&](const char* name, const std::optional<Bytes>& image) {
        if (image) save(dir + "/" + name, *image);
    };
    graph::Graph_Context empty(&test_types().registry);
    put("empty.pyrel", serialize::write_graph_context_to_bytes(empty, false));
    graph::Graph_Context rich(&test_types().registry);
    serialize_test::build_rich_graph(rich);
    const auto rich_image = serialize::write_graph_context_to_bytes(rich, false);
    put("rich.pyrel", rich_image);
    put("rich-unshared.pyrel", serialize::write_graph_context_to_bytes(rich, true));
    if (rich_image) put("rich-older-version.pyrel", as_older_version(*rich_image));
    graph::Graph_Context app(&app_types());
    build_app_graph(app);
    const auto app_image = serialize::write_graph_context_to_bytes(app, false);
    put("signal-colour.pyrel", app_image);
    put("signal-colour-project.pyrel", project_with_shell_data(app));
    {
        // A project as the application saves it: every metadata key.
        static pyrelith::Variation_Export_Config variation;
        variation.excluded_nodes = {1, 2};
        pyrelith::Project_Context ctx;
        ctx.registry = &app_types();
        ctx.files = &files();
        ctx.variation_export_config = &variation;
        auto graph = std::make_unique<graph::Graph_Context>(&app_types());
        build_app_graph(*graph);
        std::unique_ptr<pyrelith::Project> project = pyrelith::new_project_with_graph(ctx, std::move(graph));
        pyrelith::project_add_tag(*project, "seed tag");
        project->thumbnail.emplace();
        project->thumbnail->file_bytes = {0xFF, 0xD8, 0xFF, 0xD9};
        put("application-project.pyrel", pyrelith::serialize_project_to_bytes(ctx, *project));
    }
    put("signal-colour-copied.pyrel", copy_selection(app, {100, -50}));
    if (app_image) put("signal-colour-older-version.pyrel", as_older_version(*app_image));
    // A long chain linked against node order (half a megabyte), for the runs
    // with large inputs.
    graph::Graph_Context chain(&app_types());
    graph::Node* below = nullptr;
    for (int i = 0; i < 1000; ++i) {
        graph::Node* node = graph::new_node<graph::Node_Combine>(app_types());
        graph::add_node_without_selecting(chain, node);
        if (below) graph::link_pin(node->outputs[0].get(), below->inputs[0].get());
        below = node;
    }
    put("signal-chain.pyrel", serialize::write_graph_context_to_bytes(chain, false));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("PYR_FUZZ_SEED_DIR")) write_seeds(dir);
    std::atexit([] { std::remove(preview_path().c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes image(data, data + size);

    // The preview reader reads the file as it is (it checks no hash). Its
    // stream allocates a page cache per file, which under the sanitizers
    // costs more than the rest of an input: one input in eight (chosen by
    // its bytes, so a run repeats) goes through it.
    if (size > 0 && (data[size / 2] & 7) == 0) {
        save(preview_path(), image);
        serialize::Thumbnail_Preview preview = serialize::thumbnail_preview_read_from_file(files(), preview_path());
        serialize::thumbnail_preview_destroy(preview);
    }

    if (image.size() >= 28) std::memset(image.data() + 24, 0, 4);
    serialize::Project_Reader reader;
    if (serialize::reader_init_from_bytes(reader, image) != serialize::Reader_Error::None) return 0;
    serialize::read_project_metadata(reader);
    serialize::read_tags(reader);
    load_project(reader);
    read_graph(reader, app_types(), size);
    read_graph(reader, test_types().registry, size);
    return 0;
}
