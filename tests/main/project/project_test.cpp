// The project record, its file (round trip, damaged and hostile files,
// failed saves, the thumbnail) and the variation-export stream.

#include "project_fixture.hpp"

#include "graph/color_nodes.hpp"
#include "graph/links.hpp"
#include "graph/parameters.hpp"
#include "graph/signal_nodes.hpp"
#include "main/project/version.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_simulation.hpp"
#include "qam/image.hpp"
#include "qse/qse.hpp"
#include "serialize/preview.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <sys/mount.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

namespace {
namespace project_test {

using main_test::Project_Test;
using pyrelith::Project;
namespace fs = std::filesystem;

// Builds projects in memory, writes them to bytes or to files in a temporary folder, loads them
// back and compares the result with what was put in. Most tests go through the fixture's ctx,
// registry and variation; the variation config lives outside the project, so a load resets and
// fills it as a side effect. Damage is made by editing a valid image or by writing metadata of the
// wrong kind, and the tests separate whole files that are refused from single values that fall
// back to defaults. Save tests then check what a failed or copied save leaves untouched: the old
// file, the path and the clean state.
std::vector<uint8_t> read_bytes(const std::string& path) {
    const std::string s = pyr_test::read_file(path);
    return {s.begin(), s.end()};
}

TEST_F(Project_Test, NewProjectStartsSavedWithDefaults) {
    // Set before the project is made, because new_project takes both its playing state and its
    // undo limit from the context.
    ctx.play_on_load = false;
    ctx.max_undo_history = 300;
    std::unique_ptr<Project> p = new_project();
    EXPECT_FALSE(pyrelith::has_unsaved_changes(*p));
    // -1 stands for an empty history. The project counts as saved in this state although nothing
    // has been committed.
    EXPECT_EQ(p->undo.current, -1);
    EXPECT_TRUE(p->undo.entries.empty());
    // Room for the whole history is reserved up front, not grown as entries arrive.
    EXPECT_GE(p->undo.entries.capacity(), 300u);
    EXPECT_EQ(p->undo.max_entries, 300);
    EXPECT_FALSE(p->playing);
    EXPECT_EQ(p->settings, pyrelith::Project_Settings{});
    EXPECT_DOUBLE_EQ(p->settings.loop_region[1], 128.0 / 60.0);
    EXPECT_EQ(p->settings.export_quality.SOIT_quality, pyrelith::SOIT_Quality::High);
    ASSERT_NE(p->default_camera, nullptr);
    EXPECT_EQ(graph::find_node_traits(registry, p->default_camera->info->type)->name, "Node_Camera");
    EXPECT_TRUE(p->graph->nodes.empty());  // the default camera is not part of the graph
    // Current camera 0, or an id naming no node, is the default camera.
    EXPECT_EQ(pyrelith::get_current_camera(*p), p->default_camera);
    graph::Node* cam = add(*p, "Node_Camera");
    // The graph holds one node, so its id plus one names none.
    p->current_camera_id = cam->id + 1;
    EXPECT_EQ(pyrelith::get_current_camera(*p), p->default_camera);
    p->current_camera_id = cam->id;
    EXPECT_EQ(pyrelith::get_current_camera(*p), cam);

    // A commit moves the state: unsaved changes until saved.
    EXPECT_TRUE(pyrelith::undo_commit(p->undo, *p->graph));
    EXPECT_TRUE(pyrelith::has_unsaved_changes(*p));
    EXPECT_FALSE(pyrelith::undo_commit(p->undo, *p->graph));  // the same graph again is dropped
    EXPECT_EQ(p->undo.entries.size(), 1u);
}

TEST_F(Project_Test, TagsAreNormalisedAndKeptOnce) {
    std::unique_ptr<Project> p = new_project();
    // The text is trimmed, # is dropped and the inner space becomes a hyphen, which gives
    // big-fire.
    pyrelith::project_add_tag(*p, "  big #fire ");
    pyrelith::project_add_tag(*p, "smoke");
    EXPECT_EQ(p->tags, (std::vector<std::string>{"big-fire", "smoke"}));
    pyrelith::project_add_tag(*p, "big fire");  // present: moves to the end
    EXPECT_EQ(p->tags, (std::vector<std::string>{"smoke", "big-fire"}));
    pyrelith::project_remove_tag(*p, "absent");
    EXPECT_EQ(p->tags.size(), 2u);
    // Removal normalises its argument in the same way, so the spelling first typed in finds the
    // stored tag.
    pyrelith::project_remove_tag(*p, " big #fire");
    EXPECT_EQ(p->tags, (std::vector<std::string>{"smoke"}));
}

TEST_F(Project_Test, ImportAssetsLeaveBeforeTheGraph) {
    // Static, because the callback below captures nothing and can reach only statics.
    static std::vector<std::pair<void*, size_t>> unimported;  // asset, nodes still in the graph
    static Project* current = nullptr;
    // Statics outlive the test body, so entries from an earlier run in the same process must go.
    unimported.clear();
    ctx.asset_unimport = [](void* asset) { unimported.emplace_back(asset, current->graph->nodes.size()); };
    std::unique_ptr<Project> p = new_project();
    // The callback reads this project's graph, so it has to be set before delete_project runs.
    current = p.get();
    add(*p, "Node_Constant");
    int asset = 0;
    p->import_assets[7] = &asset;
    pyrelith::delete_project(p);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(unimported.size(), 1u);
    EXPECT_EQ(unimported[0].first, &asset);
    // One node left at the time of the callback proves that the asset was released while the graph
    // was still whole.
    EXPECT_EQ(unimported[0].second, 1u);
}

// Every setting away from its default, enums included.
pyrelith::Project_Settings changed_settings() {
    pyrelith::Project_Settings s;
    s.loop_region = {0.5, 3.25};
    s.loop = true;
    s.frames_per_second = 24;
    s.notes_text = "line one\nline two";
    s.projection_recipe = "0 v 4 1.0";
    s.show_notes_on_open = true;
    s.read_only = true;
    // Replaces the whole record, so the single quality values below must come after it or they
    // would be lost.
    s.export_quality = pyrelith::Render_Quality_Settings{};  // the viewport's values differ from an export's
    s.export_quality.lighting_quality = 3;
    s.export_quality.raymarch_step_len = 0.75;
    s.export_quality.SDF_aa = pyrelith::SDF_Aa_Mode::None;
    s.export_quality.SOIT_quality = pyrelith::SOIT_Quality::High;
    s.view_upscale = false;
    s.show_bbox = true;
    s.show_shapes = false;
    s.show_backplates = false;
    s.show_simulation = false;
    s.show_masking = true;
    s.show_vertex_color = true;
    s.accelerator = false;
    s.mip_accelerator = false;
    s.display_r = false;
    s.display_g = false;
    s.display_b = false;
    s.display_a = false;
    return s;
}

TEST_F(Project_Test, EverythingTheProjectKeepsRoundTrips) {
    std::unique_ptr<Project> p = new_project();
    graph::Node* constant = add(*p, "Node_Constant");
    p->settings = changed_settings();
    auto* cam = static_cast<nodes::Node_Camera*>(p->default_camera);
    ASSERT_EQ(cam->info->type, graph::type_of<nodes::Node_Camera>());
    // The fractions and the negative value here are exact in binary, so plain equality works after
    // the round trip.
    const std::array<double, 3> position = {1.5, -2, 3.25};
    auto* pos = static_cast<double*>(graph::parameter_address(*cam, cam->info->parameter_name_map.at("exposed.position")));
    std::copy(position.begin(), position.end(), pos);
    const std::vector<std::pair<std::string, double>> scalars = {
        {"exposed.yaw", 30}, {"exposed.pitch", -10}, {"exposed.roll", 2},
        {"exposed.field_of_view", 60}, {"exposed.orthographic_width", 12}, {"distance", 9.5}};
    for (const auto& [name, v] : scalars)
        *static_cast<double*>(graph::parameter_address(*cam, cam->info->parameter_name_map.at(name))) = v;
    // This id is larger than 2 to the power of 53, so it would lose digits if it were stored as a
    // double.
    cam->id = 0x1234567890ABCDEFull;
    // The top bit is set, so the id must also survive any passage through a signed 64-bit value.
    // No node has it, yet it has to come back unchanged.
    p->current_camera_id = 0xFEDCBA0987654321ull;
    p->current_render_node_id = constant->id;
    // The empty tag is put in directly, past project_add_tag, to show that the file keeps empty
    // strings and their place in the list.
    p->tags = {"smoke", "", "fire"};
    p->thumbnail.emplace();
    p->thumbnail->frame_count = 16;
    p->thumbnail->frame_rate = 30;
    p->thumbnail->columns = 4;
    p->thumbnail->rows = 4;
    p->thumbnail->flags = pyrelith::thumbnail_flipbook;
    // Starts and ends with the JPEG markers FF D8 and FF D9. No pixels are set, so the bytes are
    // written as they are.
    p->thumbnail->file_bytes = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    variation.total_variations = 12;
    variation.save_project_copies = true;
    variation.randomize_first = false;
    variation.project_copy_directory = "$(projectdir)/copies";
    variation.project_copy_filename = "$(project)_$(variation##)";
    // Includes an id of no node and the largest 64-bit value. The config keeps ids without
    // checking them against the graph.
    variation.excluded_nodes = {constant->id, 5, 0xFFFFFFFFFFFFFFFFull};
    // The load below writes into the same variation object, so the expected state needs its own
    // copy.
    const pyrelith::Variation_Export_Config saved_variation = variation;

    const std::string path = tmp / "exe/scene.pyrel";
    ASSERT_TRUE(pyrelith::dump_project(ctx, *p, path));
    EXPECT_EQ(p->saved_by_version, pyrelith::version_text);

    // Clears what is still in memory, so that equality further down can only come from the file.
    pyrelith::reset_variation_export_config(variation);
    pyrelith::Load_Result r = pyrelith::load_project_from_file(ctx, "exe://scene.pyrel");
    ASSERT_EQ(r.error, serialize::Reader_Error::None);
    Project& q = *r.project;
    EXPECT_EQ(q.settings, changed_settings());
    EXPECT_EQ(q.tags, p->tags);
    EXPECT_EQ(q.saved_by_version, pyrelith::version_text);
    EXPECT_EQ(q.current_camera_id, p->current_camera_id);
    EXPECT_EQ(q.current_render_node_id, constant->id);
    EXPECT_EQ(q.default_camera->id, cam->id);
    auto* qcam = static_cast<nodes::Node_Camera*>(q.default_camera);
    EXPECT_EQ(qcam->exposed.position, position);
    EXPECT_EQ(qcam->exposed.yaw, 30);
    EXPECT_EQ(qcam->exposed.pitch, -10);
    EXPECT_EQ(qcam->exposed.roll, 2);
    EXPECT_EQ(qcam->exposed.field_of_view, 60);
    EXPECT_EQ(qcam->exposed.orthographic_width, 12);
    EXPECT_EQ(qcam->distance, 9.5);
    ASSERT_TRUE(q.thumbnail.has_value());
    EXPECT_EQ(q.thumbnail->file_bytes, p->thumbnail->file_bytes);
    EXPECT_EQ(q.thumbnail->frame_count, 16);
    EXPECT_EQ(q.thumbnail->frame_rate, 30);
    EXPECT_EQ(q.thumbnail->columns, 4);
    EXPECT_EQ(q.thumbnail->rows, 4);
    // Compares the flipbook bit alone and leaves the other flags open.
    EXPECT_EQ(q.thumbnail->flags & pyrelith::thumbnail_flipbook, pyrelith::thumbnail_flipbook);
    EXPECT_EQ(variation, saved_variation);
    ASSERT_EQ(q.graph->nodes.size(), 1u);
    EXPECT_EQ(q.graph->nodes[0]->id, constant->id);
    // A loaded project has one snapshot and no unsaved changes.
    EXPECT_FALSE(pyrelith::has_unsaved_changes(q));
    EXPECT_EQ(q.undo.entries.size(), 1u);
    EXPECT_EQ(q.undo.current, 0);

    // The metadata keys as the file stores them: enumerations by name, the
    // settings as 35 entries under "project.", records without a value.
    serialize::Project_Reader reader;
    const std::vector<uint8_t> bytes = read_bytes(path);
    ASSERT_EQ(serialize::reader_init_from_bytes(reader, bytes), serialize::Reader_Error::None);
    const std::vector<graph::Metadata_Entry> entries = serialize::read_project_metadata(reader);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().key, "pyrelith_version");
    size_t settings_entries = 0;
    // Checks how values are stored rather than what they load as, since a reader and writer
    // changed together would still pass the round trip above.
    for (const graph::Metadata_Entry& e : entries) {
        if (e.key.starts_with("project.")) ++settings_entries;
        if (e.key == "project.export_quality.SDF_aa") {
            EXPECT_EQ(std::get<std::string>(e.value), "None");
        }
        if (e.key == "project.export_quality.SOIT_quality") {
            EXPECT_EQ(std::get<std::string>(e.value), "High");
        }
        if (e.key == "project.export_quality") {
            // Index 0 is the variant's first alternative, which an entry made with {} holds. The
            // record is present as a key, and its fields have entries of their own.
            EXPECT_EQ(e.value.index(), 0u);
        }
    }
    EXPECT_EQ(settings_entries, 35u);
    EXPECT_EQ(entries.back().key, "variation_export_config");
    // The home screen reads the same preview without loading the project.
    serialize::Thumbnail_Preview preview = serialize::thumbnail_preview_read_from_file(files, path);
    EXPECT_EQ(preview.image, p->thumbnail->file_bytes);
    EXPECT_EQ(preview.columns, 4u);
}

// A double can be stored in a metadata entry and a float cannot, so the writer gets past kept and
// stops at ratio.
struct Unstorable {
    double kept;
    float ratio;
};
GRAPH_REFLECT(Unstorable, kept, ratio)

TEST(Project_Metadata, AFieldEntriesCannotHoldStopsTheWriter) {
    std::vector<graph::Metadata_Entry> out;
    const Unstorable u{};
    // The statement runs in a child process, so the abort does not end the test program. The
    // message has to name the field and its type.
    EXPECT_DEATH(pyrelith::struct_to_metadata(out, &u, graph::type_of<Unstorable>(), "x."),
                 "invalid project serialization type: ratio: f32");
}

TEST(Project_Metadata, SettingsEntriesApplyInOrderBelowTheirRecord) {
    // Of several entries for a field the last whose value fits wins; a
    // nested field counts only when its record's entry is there (before or
    // after it); numbers that are not finite never fit, and are counted.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<graph::Metadata_Entry> entries = {
        {"project.export_quality.raymarch_step_len", 2.0},
        {"project.frames_per_second", 30.0},
        {"project.frames_per_second", 24.0},
        {"project.frames_per_second", nan},
        {"project.export_quality", {}},
        {"project.export_quality", {}},
        {"project.loop_region", std::array<double, 2>{1, std::numeric_limits<double>::infinity()}},
        {"project.export_quality.lighting_quality", int64_t{5}},
        {"project.frames_per_second.deeper", 1.0},
    };
    // Frame rate: 30, then 24, then a refused NaN leaves 24. The step length comes before its
    // record's entry and still counts, and the record appearing twice does not reset the fields
    // below it.
    pyrelith::Project_Settings s;
    graph::Non_Finite_Tally refused;
    pyrelith::struct_from_metadata(entries, &s, graph::type_of<pyrelith::Project_Settings>(), "project.", &refused);
    EXPECT_EQ(s.frames_per_second, 24);
    EXPECT_EQ(s.export_quality.raymarch_step_len, 2);
    EXPECT_EQ(s.export_quality.lighting_quality, 5);
    EXPECT_EQ(s.loop_region, pyrelith::Project_Settings{}.loop_region);
    // The NaN frame rate and the infinite loop end make two. The pair is refused as a whole, so
    // its finite start of 1 is not applied either.
    EXPECT_EQ(refused.count, 2u);
    EXPECT_EQ(refused.first, "project.frames_per_second");

    pyrelith::Project_Settings without_record;
    // The same value that was applied above has no entry for project.export_quality here, so
    // nothing changes.
    const std::vector<graph::Metadata_Entry> nested_only = {{"project.export_quality.raymarch_step_len", 2.0}};
    pyrelith::struct_from_metadata(nested_only, &without_record, graph::type_of<pyrelith::Project_Settings>(),
                                   "project.");
    EXPECT_EQ(without_record, pyrelith::Project_Settings{});
}

TEST_F(Project_Test, AFileWithoutMetadataLoadsWithDefaults) {
    graph::Graph_Context g(&registry);
    const std::vector<uint8_t> image = image_with_metadata(g, {});
    // The config is shared between loads, so a value left by an earlier project must not show up
    // in one whose file has none.
    variation.total_variations = 99;  // every load starts from the defaults
    pyrelith::Load_Result r = pyrelith::load_project_from_bytes(ctx, image);
    ASSERT_EQ(r.error, serialize::Reader_Error::None);
    EXPECT_EQ(r.project->settings, pyrelith::Project_Settings{});
    EXPECT_TRUE(r.project->saved_by_version.empty());
    EXPECT_EQ(r.project->current_camera_id, 0u);
    EXPECT_FALSE(r.project->thumbnail.has_value());
    EXPECT_TRUE(r.project->tags.empty());
    EXPECT_EQ(variation, pyrelith::Variation_Export_Config{});
}

TEST_F(Project_Test, WrongValueKindsOnKnownKeysAreIgnored) {
    graph::Graph_Context g(&registry);
    // Kinds are not converted: an integer 30 is no frame rate, 1.0 is no true, the text "3" is no
    // quality number, and three numbers are no loop region.
    const std::vector<graph::Metadata_Entry> hostile = {
        {"pyrelith_version", int64_t{7}},
        {"current_render_node_id", std::string("twelve")},
        {"variation_export_config", true},
        {"project.loop", 1.0},
        {"project.frames_per_second", int64_t{30}},
        {"project.loop_region", std::array<double, 3>{1, 2, 3}},
        {"project.export_quality.SDF_aa", std::string("Bogus")},
        {"project.export_quality.lighting_quality", std::string("3")},
        {"project.notes_text", std::vector<uint8_t>{1, 2}},
        {"project.export_quality", int64_t{3}},
        {"project.no_such_field", true},
        {"default-camera.position", 4.0},
        {"default-camera.id", 2.0},
        {"default-camera.current_camera_id", std::string("x")},
    };
    pyrelith::Load_Result r = pyrelith::load_project_from_bytes(ctx, image_with_metadata(g, hostile));
    ASSERT_EQ(r.error, serialize::Reader_Error::None);
    EXPECT_EQ(r.project->settings, pyrelith::Project_Settings{});
    EXPECT_EQ(r.project->current_render_node_id, 0u);
    EXPECT_EQ(r.project->current_camera_id, 0u);
    // The id of the wrong kind is dropped, and the camera keeps a usable id instead of falling to
    // 0.
    EXPECT_NE(r.project->default_camera->id, 0u);

    // Variation streams that are not what the writer makes.
    const std::vector<std::vector<uint8_t>> streams = {
        {}, {0xFF}, {18}, {17, 18, 18}, {16, 17, 18},
        [] {
            qse::Writer w;
            w.begin_object();
            w.write("excluded_nodes");
            w.write(int64_t{4});  // not an array
            w.write("total_variations");
            w.write("many");
            w.write("project_copy_directory");
            // The escape ends before n, which is no hexadecimal digit, so the text holds one
            // control byte. It is refused, and the directory stays at its default.
            w.write("bad\x01name");
            return w.take_data();
        }(),
    };
    for (const auto& s : streams) {
        // A new config for each stream, so that a partial change by one cannot hide behind
        // another.
        pyrelith::Variation_Export_Config c;
        pyrelith::load_variation_export_config(c, s);
        EXPECT_EQ(c, pyrelith::Variation_Export_Config{});
    }
}

// Every number a loaded project holds that a file can set, checked for
// finiteness: parameters, bounds, ranges, keys and positions of every node
// (the default camera too), what node types keep in their metadata, groups,
// notes, the settings, the thumbnail's rate and the play position.
void expect_all_finite(const Project& p) {
    // Takes a span, so fixed arrays, vectors and parameter memory can all be passed. An empty span
    // counts as finite.
    auto finite = [](std::span<const double> v) {
        return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
    };
    // A key carries six numbers: position, value, and a time and value offset for each of its two
    // tangents. One bad tangent is enough to fail the list.
    auto keys_finite = [](const curve::Key_List& keys) {
        for (const auto& k : keys)
            if (!std::isfinite(k->position) || !std::isfinite(k->value) || !std::isfinite(k->tangents[0].delta_time) ||
                !std::isfinite(k->tangents[0].delta_value) || !std::isfinite(k->tangents[1].delta_time) ||
                !std::isfinite(k->tangents[1].delta_value))
                return false;
        return true;
    };
    std::vector<const graph::Node*> all(p.graph->nodes.begin(), p.graph->nodes.end());
    // The default camera is owned by the project and is not among the graph's nodes, so it has to
    // be added by hand.
    all.push_back(p.default_camera);
    for (const graph::Node* n : all) {
        SCOPED_TRACE(n->info->label);
        for (int64_t i = 0; i < n->info->parameter_count; ++i) {
            const graph::Parameter_Info& info = graph::get_parameter_info(*n->info, i);
            // Gives the number of doubles at the parameter's address. A kind without any yields an
            // empty span, so its memory is not read as numbers.
            const auto count = static_cast<size_t>(graph::numeric_components(info.kind));
            const auto* v = static_cast<const double*>(graph::parameter_address(*n, i));
            EXPECT_TRUE(finite({v, count})) << info.name;
        }
        EXPECT_TRUE(finite(n->pos));
        for (const auto& [i, range] : n->bounds_overrides) EXPECT_TRUE(finite(std::array{range.lower, range.upper}));
        // Both maps hold a list of ranges per parameter index, so one loop serves for both.
        for (const auto* map : {&n->parameter_randomization, &n->parameter_modulation_bounds})
            for (const auto& [i, ranges] : *map)
                for (const graph::Range& r : ranges) EXPECT_TRUE(finite(std::array{r.lower, r.upper}));
        for (const auto& [i, automation] : n->parameter_automation)
            for (const graph::Lane& lane : automation.lanes) EXPECT_TRUE(keys_finite(lane.keys));
        for (const graph::Curve_Data& curve : n->curve_datas) EXPECT_TRUE(keys_finite(curve.keys));
        if (const auto* g = graph::node_cast<graph::Node_Color_Gradient>(n)) {
            for (const auto& key : g->color_gradient.keys)
                EXPECT_TRUE(finite(key.color) && std::isfinite(key.position));
        }
        if (const auto* f = graph::node_cast<nodes::Node_Force_Vector_Field>(n)) {
            // These vectors are floats, which the span of doubles cannot take, so they are checked
            // one by one.
            for (const auto& v : f->vectors)
                for (float c : v) EXPECT_TRUE(std::isfinite(c));
            // This magnitude is kept apart from the vectors, so finite vectors alone do not prove
            // it finite.
            EXPECT_TRUE(std::isfinite(f->max_magnitude));
        }
        if (const auto* s = graph::node_cast<nodes::Node_Shape_Particles>(n)) {
            for (const auto* keys : {&s->size_scale_life_key_positions, &s->size_scale_life_key_values,
                                     &s->chaos_scale_life_key_positions, &s->chaos_scale_life_key_values})
                EXPECT_TRUE(finite(*keys));
        }
        if (const auto* r = graph::node_cast<nodes::Node_Render>(n)) {
            for (const auto& row : r->rows) EXPECT_TRUE(finite(row->src.background_color));
        }
        if (const auto* o = graph::node_cast<graph::Node_Oscillator>(n)) {
            EXPECT_TRUE(finite(o->custom_waveform_positions) && finite(o->custom_waveform_values));
        }
    }
    for (const auto& g : p.graph->groups) EXPECT_TRUE(finite(g->pos) && finite(g->size));
    for (const auto& note : p.graph->notes) EXPECT_TRUE(finite(note->pos) && finite(note->size));
    const pyrelith::Project_Settings& s = p.settings;
    EXPECT_TRUE(finite(s.loop_region));
    EXPECT_TRUE(std::isfinite(s.frames_per_second));
    for (double q : {s.export_quality.raymarch_step_len, s.export_quality.raymarch_tricubic_intensity,
                     s.export_quality.raymarch_dithering_intensity})
        EXPECT_TRUE(std::isfinite(q));
    if (p.thumbnail) {
        EXPECT_TRUE(std::isfinite(p.thumbnail->frame_rate));
    }
    EXPECT_TRUE(std::isfinite(p.play_position));
}

TEST_F(Project_Test, NumbersThatAreNotFiniteAreRefusedOnEveryRoute) {
    // One file per route by which a number reaches the project; each holds
    // infinities or NaN there (written as the project held them), and its
    // project must hold only finite numbers after loading and after some
    // frames of playing, with one warning for the file.
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // A failed save turns into empty bytes, which the ASSERT_FALSE on file.empty() in the loop
    // below reports.
    auto save = [&](Project& p) {
        return pyrelith::serialize_project_to_bytes(ctx, p).value_or(std::vector<uint8_t>{});
    };
    // Uses at, so a misspelled parameter name throws instead of adding an entry.
    auto index_of = [](const graph::Node& n, const char* name) { return n.info->parameter_name_map.at(name); };
    struct Case {
        const char* route;
        // Gets a new project, puts the bad numbers into it and returns the file's bytes. The
        // project it changed is not the one examined afterwards.
        std::function<std::vector<uint8_t>(Project&)> file;
        // Counted per file, not per number: the gradient case holds a NaN and an infinity and
        // still gives one warning.
        int warnings = 1;
    };
    const Case cases[] = {
        {"gradient keys through a Color Selector into a Skybox",
         [&](Project& p) {
             auto* gradient = static_cast<graph::Node_Color_Gradient*>(add(p, "Node_Color_Gradient"));
             // The first key has a bad colour and the second a bad position, so both are dropped.
             // The third stays, and its 0.5 grey is what the skybox must show at the end.
             gradient->color_gradient.keys = {{{nan, 0, 0, 1}, 0}, {{1, 1, 1, 1}, inf}, {{0.5, 0.5, 0.5, 1}, 1}};
             graph::Node* selector = add(p, "Node_Color_Selector");
             graph::Node* skybox = add(p, "Node_Skybox");
             // Links the gradient to the selector and the selector to a pin made for the
             // background colour, so that evaluation carries the colour through two nodes.
             graph::link_pin(gradient->outputs[0].get(), selector->inputs[0].get());
             graph::link_pin(selector->outputs[0].get(),
                             graph::add_parameter_pin(*skybox, index_of(*skybox, "background_color")));
             return save(p);
         }},
        {"the default camera",
         [&](Project& p) {
             auto* cam = static_cast<nodes::Node_Camera*>(p.default_camera);
             cam->exposed.yaw = nan;
             cam->exposed.position = {inf, 0, 0};
             return save(p);
         }},
        {"project settings",
         [&](Project& p) {
             p.settings.frames_per_second = nan;
             p.settings.export_quality.raymarch_step_len = inf;
             return save(p);
         }},
        {"a loop region from infinity to minus infinity",
         [&](Project& p) {
             // Looping is on, so the position is wrapped against this region during the frames
             // below. An infinite end that got through would reach the play position.
             p.settings.loop = true;
             p.settings.loop_region = {inf, -inf};
             return save(p);
         }},
        {"Vector Field vectors",
         [&](Project& p) {
             auto* field = static_cast<nodes::Node_Force_Vector_Field*>(add(p, "Node_Force_Vector_Field"));
             // The grid is 1 by 1 by 2, which matches the two vectors set below.
             field->num = {graph::Integer{1}, graph::Integer{1}, graph::Integer{2}};
             const float inf_f = std::numeric_limits<float>::infinity();
             nodes::force_vector_field_set_vectors(*field, {{1, 2, 3, 1}, {inf_f, 0, 0, 1}});
             return save(p);
         }},
        {"Shape: Particles life keys",
         [&](Project& p) {
             auto* particles = static_cast<nodes::Node_Shape_Particles*>(add(p, "Node_Shape_Particles"));
             // The NaN sits at the second key and the infinity at the third of the other list, so
             // the two lists are tested independently.
             particles->chaos_scale_life_key_positions = {0, nan, 1};
             particles->chaos_scale_life_key_values = {1, 2, inf};
             return save(p);
         }},
        {"Render rows' background colour",
         [&](Project& p) {
             auto* render = static_cast<nodes::Node_Render*>(add(p, "Node_Render"));
             nodes::node_render_add_row(*render, nodes::Capture_Type::Render_Viewport, false).src.background_color = {
                 nan, 0, 0};
             return save(p);
         }},
        {"node, group and note positions",
         [&](Project& p) {
             // The three kinds of object keep their positions separately, so each gets a bad one.
             // The note also has a NaN in its size.
             add(p, "Node_Constant")->pos = {nan, 1};
             graph::add_group_with_comment(*p.graph, "g")->pos = {inf, 0};
             p.graph->notes.push_back(std::make_unique<graph::Note>(graph::Note{"n", {-inf, 0}, {1, nan}}));
             return save(p);
         }},
        {"the thumbnail's frame rate",
         [&](Project& p) {
             p.thumbnail.emplace();
             p.thumbnail->frame_rate = inf;
             // An empty JPEG frame of start and end markers gives the thumbnail bytes to store
             // beside its rate.
             p.thumbnail->file_bytes = {0xFF, 0xD8, 0xFF, 0xD9};
             return save(p);
         }},
        {"parameter values, bounds, ranges, automation and curve keys",
         [&](Project& p) {
             graph::Node* emitter = add(p, "Node_Particles_Emitter");
             // Relies on a new emitter already having a curve with at least one key.
             emitter->curve_datas[0].keys[0]->value = nan;
             graph::Node* shift = add(p, "Node_Time_Shift");
             const int64_t scale = index_of(*shift, "scale"), offset = index_of(*shift, "offset");
             *static_cast<double*>(graph::parameter_address(*shift, offset)) = inf;
             // One finite and one bad limit, so the check has to look at both ends of the range.
             shift->bounds_overrides[scale] = {0, inf};
             shift->parameter_randomization[scale] = {graph::Range{nan, 1}};
             // Indexing the map creates the automation, and its first lane is then there to take
             // the key.
             graph::Automation& automation = shift->parameter_automation[offset];
             automation.lanes[0].keys.push_back(std::make_unique<curve::Key>());
             automation.lanes[0].keys.back()->position = nan;
             return save(p);
         }},
        {"a custom waveform",
         [&](Project& p) {
             auto* oscillator = static_cast<graph::Node_Oscillator*>(add(p, "Node_Oscillator"));
             oscillator->custom_waveform_positions = {0, 0.5, 1};
             // The positions are fine and only the middle value is infinite, so the values have to
             // be checked on their own.
             oscillator->custom_waveform_values = {0, inf, 1};
             return save(p);
         }},
        {"the upgrade of a 1.0.9 file with voxel size 0",
         [&](Project& p) {
             auto* sim = static_cast<nodes::Node_Simulation*>(add(p, "Node_Simulation"));
             sim->voxel_size = 0;
             sim->advection_offset = {1, 2, 3};
             // Written with chosen metadata instead of save, which would stamp the current version
             // and skip the upgrade. The numbers in the file are finite, so no warning is due; the
             // danger is an upgrade that makes them infinite from a voxel size of 0.
             return image_with_metadata(*p.graph, {{"pyrelith_version", std::string("1.0.9")}});
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        std::unique_ptr<Project> made = new_project();
        const std::vector<uint8_t> file = c.file(*made);
        ASSERT_FALSE(file.empty());
        // Starts after the file is made, so that messages from building or saving the project are
        // not counted.
        pyr_test::Log_Capture logs;
        pyrelith::Load_Result r = pyrelith::load_project_from_bytes(ctx, file);
        ASSERT_EQ(r.error, serialize::Reader_Error::None);
        EXPECT_EQ(std::count_if(logs.lines.begin(), logs.lines.end(),
                                [](const std::string& l) { return l.find("not finite") != std::string::npos; }),
                  c.warnings);
        expect_all_finite(*r.project);
        r.project->playing = true;
        // The times run up to 199/60, about 3.3 s, which is beyond the default loop end of 128/60,
        // about 2.13 s. Values that turn bad only during evaluation or at the wrap are caught by
        // the second check.
        for (int frame = 0; frame < 200; ++frame) pyrelith::step_project(*r.project, false, frame / 60.0);
        expect_all_finite(*r.project);
        for (graph::Node* n : r.project->graph->nodes) {
            // Only the gradient route has a skybox, so the other routes pass through this loop
            // without a check.
            if (auto* skybox = graph::node_cast<nodes::Node_Skybox>(n)) {  // the colour of the one key left
                EXPECT_EQ(skybox->background_color, (graph::Color_Rgb{0.5, 0.5, 0.5}));
            }
        }
    }
}

// A valid image with a u32 of the header or a byte changed; the hash is
// made valid again where the test is about something else.
std::vector<uint8_t> with_u32(std::vector<uint8_t> b, uint32_t at, uint32_t v, bool rehash) {
    // b is a copy, so the caller's image stays valid for the next case. The offset is not checked
    // here and must leave four bytes inside the image.
    qse::store_le<uint32_t>(b.data() + at, v);
    // Runs after the change, or the stored hash would describe the old bytes. It covers the image
    // from header_size on, so writing the hash field itself does not alter it.
    if (rehash) qse::store_le<uint32_t>(b.data() + serialize::header_field::hash, serialize::image_hash(b, serialize::header_size));
    return b;
}

TEST_F(Project_Test, DamagedFilesFailOrLoseOnlyWhatIsDamaged) {
    std::unique_ptr<Project> p = new_project();
    add(*p, "Node_Oscillator");
    p->settings = changed_settings();
    pyrelith::project_add_tag(*p, "tag");
    // Gives the preview slot something to point to, since its offset and length are damaged
    // further down.
    p->thumbnail.emplace();
    p->thumbnail->file_bytes = {0xFF, 0xD8, 0xFF, 0xD9};
    const std::optional<std::vector<uint8_t>> made = pyrelith::serialize_project_to_bytes(ctx, *p);
    ASSERT_TRUE(made);
    const std::vector<uint8_t>& good = *made;

    // Whole-file damage: refused with the container's error.
    std::vector<uint8_t> flipped = good;
    // Changes a single bit and leaves the length and the hash field alone, so only the hash can
    // reveal it.
    flipped[good.size() / 2] ^= 0x10;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        serialize::Reader_Error error;
    } refused[] = {
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
         serialize::Reader_Error::Short_Read},
        {"bit flipped", flipped, serialize::Reader_Error::Hash_Corruption},
        {"section count beyond the image", with_u32(good, serialize::header_field::section(0) + 4, 0x7FFFFFFF, true),
         serialize::Reader_Error::Invalid_Header},
        {"empty", {}, serialize::Reader_Error::Short_Read},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        pyrelith::Load_Result r = pyrelith::load_project_from_bytes(ctx, c.bytes);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.project, nullptr);
    }
    EXPECT_EQ(pyrelith::load_project_from_file(ctx, tmp / "exe/missing.pyrel").error,
              serialize::Reader_Error::Invalid_Path);

    // The shell's header fields reaching beyond the image: the header no
    // longer agrees with the image, which is refused as damaged (the hash
    // does not cover the header) rather than read without them.
    const uint32_t huge = 0xFFFFFFF0u;
    const struct {
        const char* name;
        uint32_t at;
    } slots[] = {
        {"metadata count", serialize::header_field::project_metadata + 4},
        {"metadata offset", serialize::header_field::project_metadata},
        {"preview count", serialize::header_field::preview + 4},
        {"preview offset", serialize::header_field::preview},
        {"tags length", serialize::header_field::tags + 4},
    };
    for (const auto& s : slots) {
        SCOPED_TRACE(s.name);
        // Both rounds must give the same error, because recomputing the hash makes no difference
        // to a header field.
        for (const bool hashed : {true, false}) {
            pyrelith::Load_Result r = pyrelith::load_project_from_bytes(ctx, with_u32(good, s.at, huge, hashed));
            EXPECT_EQ(r.error, serialize::Reader_Error::Invalid_Header);
            EXPECT_EQ(r.project, nullptr);
        }
    }
    // One metadata entry fewer or more than the array holds.
    for (const int delta : {-1, 1}) {
        // Read from the valid image rather than fixed, so the test still hits the exact border
        // when settings are added. The sum is made in 64 bits and then narrowed.
        const uint32_t count = qse::load_le<uint32_t>(good.data() + serialize::header_field::project_metadata + 4);
        pyrelith::Load_Result r = pyrelith::load_project_from_bytes(
            ctx, with_u32(good, serialize::header_field::project_metadata + 4, uint32_t(int64_t(count) + delta), true));
        EXPECT_EQ(r.error, serialize::Reader_Error::Invalid_Header) << delta;
    }
}

TEST_F(Project_Test, AFailedSaveKeepsTheFileAndTheUnsavedState) {
    std::unique_ptr<Project> p = new_project();
    const std::string path = tmp / "exe/kept.pyrel";
    // The first save succeeds and sets the project's path and clean state, which the failed one
    // must then leave alone.
    ASSERT_TRUE(pyrelith::save_project_internal(ctx, *p, path, true));
    const std::string original = pyr_test::read_file(path);
    add(*p, "Node_Math");
    // The commit is what moves the undo state; adding the node by itself does not record a change.
    pyrelith::undo_commit(p->undo, *p->graph);
    ASSERT_TRUE(pyrelith::has_unsaved_changes(*p));

    // A folder that does not exist.
    EXPECT_FALSE(pyrelith::save_project_internal(ctx, *p, tmp / "exe/no/such/dir/x.pyrel", true));
    EXPECT_TRUE(pyrelith::has_unsaved_changes(*p));
    // The path still names the earlier file, so a later save does not go to the folder that
    // failed.
    EXPECT_EQ(p->path, path);
}

// A file system too small for the new file: the old one stays whole.
TEST_F(Project_Test, AFullFileSystemKeepsTheOldFile) {
    const std::string dir = tmp / "small";
    fs::create_directories(dir);
    // Mounting needs privileges that a normal test run may lack, so the test is skipped there and
    // not failed.
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Unmounts when the test body is left, also through a failed ASSERT. MNT_DETACH detaches the
    // mount even while something still uses it. The guard is made after the mount succeeded, so a
    // skipped run unmounts nothing.
    struct Unmount {
        std::string dir;
        ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
    } unmount{dir};

    std::unique_ptr<Project> p = new_project();
    const std::string path = dir + "/full.pyrel";
    ASSERT_TRUE(pyrelith::save_project_internal(ctx, *p, path, true));
    const std::string original = pyr_test::read_file(path);
    // 200 KiB of text against a 64 KiB file system, so the write must run out of room partway.
    p->settings.notes_text.assign(200 * 1024, 'n');  // larger than the file system
    pyrelith::undo_commit(p->undo, *p->graph);
    // A marker no save is expected to produce. If it is still there afterwards, the failed save
    // did not mark the project as clean.
    p->clean_state = -5;
    EXPECT_FALSE(pyrelith::save_project_internal(ctx, *p, path, true));
    EXPECT_EQ(pyr_test::read_file(path), original);
    EXPECT_EQ(p->clean_state, -5);
    // Nothing is left behind beside it.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    // The one entry is full.pyrel itself; a temporary file left by the failed write would make it
    // two.
    EXPECT_EQ(entries, 1u);
}

TEST_F(Project_Test, ReadOnlyCopyLeavesTheProjectWritable) {
    std::unique_ptr<Project> p = new_project();
    const std::string path = tmp / "exe/copy.pyrel";
    // A known value to compare with after the copy, so that any change to the clean state shows.
    p->clean_state = -1;
    ASSERT_TRUE(pyrelith::save_read_only_copy(ctx, *p, path));
    EXPECT_FALSE(p->settings.read_only);
    EXPECT_TRUE(p->path.empty());      // a copy is not the project's file
    EXPECT_EQ(p->clean_state, -1);     // and does not count as saving it
    pyrelith::Load_Result r = pyrelith::load_project_from_file(ctx, path);
    ASSERT_TRUE(r.project);
    // The flag is in the written file although the project in memory does not have it, so it is
    // set for the write and put back afterwards.
    EXPECT_TRUE(r.project->settings.read_only);
    // A project that was read-only stays so.
    r.project->settings.read_only = true;
    // Putting the flag back means restoring its former value. Simply clearing it would make this
    // project writable.
    ASSERT_TRUE(pyrelith::save_read_only_copy(ctx, *r.project, tmp / "exe/copy2.pyrel"));
    EXPECT_TRUE(r.project->settings.read_only);
}

std::shared_ptr<qam::Image> small_image() {
    std::shared_ptr<qam::Image> image = qam::image_new("thumb");
    // Eight by eight pixels of four bytes each, 256 bytes in one even colour.
    std::vector<uint8_t> pixels(8 * 8 * 4, 200);
    // Copy mode, because pixels is a local that is gone once the function returns.
    qam::image_add_layer(*image, "rgba", qam::Image_Format::RGBA_UNORM8, 8, 8, pixels, qam::Layer_Data_Mode::Copy);
    return image;
}

TEST_F(Project_Test, TheThumbnailIsEncodedOnceAndOldBytesSurviveUntilThen) {
    std::unique_ptr<Project> p = new_project();
    p->thumbnail.emplace();
    const std::vector<uint8_t> old_bytes = {0xFF, 0xD8, 9, 9, 0xFF, 0xD9};
    p->thumbnail->file_bytes = old_bytes;

    // New pixels still being made: the file keeps the bytes it had.
    p->thumbnail->image = small_image();
    const std::string path = tmp / "exe/thumb.pyrel";
    ASSERT_TRUE(pyrelith::dump_project(ctx, *p, path));
    EXPECT_EQ(serialize::thumbnail_preview_read_from_file(files, path).image, old_bytes);

    // Ready: encoded as JPEG once, and the same bytes in the file.
    p->thumbnail->flags |= pyrelith::thumbnail_ready;
    ASSERT_TRUE(pyrelith::dump_project(ctx, *p, path));
    const std::vector<uint8_t> jpeg = p->thumbnail->file_bytes;
    ASSERT_GT(jpeg.size(), 2u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // The image is let go after encoding, so later saves reuse file_bytes and do not encode a
    // second time.
    EXPECT_EQ(p->thumbnail->image, nullptr);
    EXPECT_EQ(serialize::thumbnail_preview_read_from_file(files, path).image, jpeg);
    // The temporary file of the encoding is gone.
    EXPECT_FALSE(qio::exists(files, "mem://project-thumbnail-0.jpg"));

    // Without the asset library new pixels cannot be encoded: the previous
    // image stays.
    p->thumbnail->image = small_image();
    // The missing library does not make the save fail. The thumbnail falls back to the JPEG from
    // the last encoding.
    ctx.assets = nullptr;
    ASSERT_TRUE(pyrelith::dump_project(ctx, *p, path));
    EXPECT_EQ(serialize::thumbnail_preview_read_from_file(files, path).image, jpeg);

    // No thumbnail: the slot is zero.
    p->thumbnail.reset();
    const std::optional<std::vector<uint8_t>> image = pyrelith::serialize_project_to_bytes(ctx, *p);
    ASSERT_TRUE(image);
    // Reads offset and length together as one 64-bit value, so both must be zero.
    EXPECT_EQ(qse::load_le<uint64_t>(image->data() + serialize::header_field::preview), 0u);
}

TEST_F(Project_Test, VariationStreamIsTheTaggedObject) {
    pyrelith::Variation_Export_Config c;
    // Given as 3, 1 and expected as 1, 3 below: the stream lists the ids in ascending order.
    c.excluded_nodes = {3, 1};
    const std::vector<uint8_t> bytes = pyrelith::dump_variation_export_config(c);
    qse::Reader r(bytes);
    const qse::Value first = r.read();
    ASSERT_TRUE(first.is<qse::Object>());
    std::vector<std::string> keys;
    // The reader moves forward through one stream. The elements of the array are taken from that
    // same reader inside the loop, before it goes on to the next key.
    while (auto e = r.iter_object(*first.get_if<qse::Object>())) {
        keys.emplace_back(*e->key.text());
        if (keys.back() == "excluded_nodes") {
            EXPECT_TRUE(e->value.is<qse::Array>());
            EXPECT_EQ(r.read(), qse::Value(int64_t{1}));
            EXPECT_EQ(r.read(), qse::Value(int64_t{3}));
        }
    }
    // The order is part of the check, not just the set of names.
    EXPECT_EQ(keys, (std::vector<std::string>{"total_variations", "save_project_copies", "randomize_first",
                                              "project_copy_directory", "project_copy_filename", "excluded_nodes"}));
}

TEST_F(Project_Test, PathsFromProjectFilesStayOnTheNativeFileSystem) {
    // Made canonical first, since the temporary folder may be reached through a symbolic link and
    // the function returns the resolved path.
    const std::string exe_root = fs::canonical(tmp / "exe").string();
    EXPECT_EQ(pyrelith::confined_data_path(files, "exe://copies/a.pyrel"), exe_root + "/copies/a.pyrel");
    EXPECT_EQ(pyrelith::confined_data_path(files, tmp / "exe/b.pyrel"), fs::weakly_canonical(tmp / "exe/b.pyrel").string());
    for (const std::string& bad : {std::string("exe://../outside"), std::string("/tmp/a/../../etc/x"),
                                  std::string("exe://a\\..\\b"), std::string("exe://a\nb"), std::string("exe://a\0b", 8),
                                  std::string("mem://x"), std::string("")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(pyrelith::confined_data_path(files, bad).has_value());
    }
}

}  // namespace project_test
}  // namespace
