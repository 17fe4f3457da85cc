// The project record, its file (round trip, damaged and hostile files,
// failed saves, the thumbnail) and the variation-export stream.

#include "project_fixture.hpp"

#include "graph/parameters.hpp"
#include "main/version.hpp"
#include "nodes/node_simulation.hpp"
#include "qam/image.hpp"
#include "qse/qse.hpp"
#include "serialize/preview.hpp"
#include "support/temp_dir.hpp"

#include <sys/mount.h>

#include <fstream>

namespace {

using main_test::Project_Test;
using pyrelith::Project;
namespace fs = std::filesystem;

// The braces pick the range constructor, since a string iterator does not convert to a byte; each
// char becomes one uint8_t.
std::vector<uint8_t> read_bytes(const std::string& path) {
    const std::string s = pyr_test::read_file(path);
    return {s.begin(), s.end()};
}

TEST_F(Project_Test, NewProjectStartsSavedWithDefaults) {
    // Both options are set before `new_project`, which takes them over when it builds the project:
    // the first into `playing`, the second into the undo cap and the reserved capacity.
    ctx.play_on_load = false;
    ctx.max_undo_history = 300;
    std::unique_ptr<Project> p = new_project();
    EXPECT_FALSE(pyrelith::has_unsaved_changes(*p));
    // -1 means no snapshot yet; the first commit becomes entry 0.
    EXPECT_EQ(p->undo.current, -1);
    EXPECT_TRUE(p->undo.entries.empty());
    // At least 300, since a vector may reserve more than it was asked for.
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
    // The graph has a single node, so its id plus one names none.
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
    // The outer spaces and the `#` go and the inner space becomes a hyphen, which gives
    // `big-fire`.
    pyrelith::project_add_tag(*p, "  big #fire ");
    pyrelith::project_add_tag(*p, "smoke");
    EXPECT_EQ(p->tags, (std::vector<std::string>{"big-fire", "smoke"}));
    pyrelith::project_add_tag(*p, "big fire");  // present: moves to the end
    EXPECT_EQ(p->tags, (std::vector<std::string>{"smoke", "big-fire"}));
    pyrelith::project_remove_tag(*p, "absent");
    EXPECT_EQ(p->tags.size(), 2u);
    // Removal normalises its argument in the same way, so this spelling finds `big-fire`.
    pyrelith::project_remove_tag(*p, " big #fire");
    EXPECT_EQ(p->tags, (std::vector<std::string>{"smoke"}));
}

TEST_F(Project_Test, ImportAssetsLeaveBeforeTheGraph) {
    // The callback captures nothing and reaches the test through these statics. They outlive the
    // test body, hence the `clear` below.
    static std::vector<std::pair<void*, size_t>> unimported;  // asset, nodes still in the graph
    static Project* current = nullptr;
    unimported.clear();
    // The node count at the time of the call shows the order: 1 means the graph was still whole, 0
    // that it had been emptied first.
    ctx.asset_unimport = [](void* asset) { unimported.emplace_back(asset, current->graph->nodes.size()); };
    std::unique_ptr<Project> p = new_project();
    current = p.get();
    add(*p, "Node_Constant");
    int asset = 0;
    p->import_assets[7] = &asset;
    // Takes the owning pointer by reference and leaves it null.
    pyrelith::delete_project(p);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(unimported.size(), 1u);
    EXPECT_EQ(unimported[0].first, &asset);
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
    // Has to come before the single quality fields below, as it overwrites the whole record.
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
    auto* cam = static_cast<main_test::Node_Camera*>(p->default_camera);
    // The registered camera type and the struct used in the cast must place this field at the same
    // offset, or the reads through `qcam` further down would look at the wrong bytes.
    ASSERT_EQ(graph::try_find_struct_field(cam->info->type, "exposed.position")->offset,
              graph::try_find_struct_field(graph::type_of<main_test::Node_Camera>(), "exposed.position")->offset);
    const std::array<double, 3> position = {1.5, -2, 3.25};
    // Written by parameter name here and read back as struct members after the load, so a mix-up
    // between names and fields would show.
    auto* pos = static_cast<double*>(graph::parameter_address(*cam, cam->info->parameter_name_map.at("exposed.position")));
    std::copy(position.begin(), position.end(), pos);
    const std::vector<std::pair<std::string, double>> scalars = {
        {"exposed.yaw", 30}, {"exposed.pitch", -10}, {"exposed.roll", 2},
        {"exposed.field_of_view", 60}, {"exposed.orthographic_width", 12}, {"distance", 9.5}};
    for (const auto& [name, v] : scalars)
        *static_cast<double*>(graph::parameter_address(*cam, cam->info->parameter_name_map.at(name))) = v;
    // Needs 61 bits and is odd, so it would come back changed if it passed through a double, which
    // holds 53 bits exactly.
    cam->id = 0x1234567890ABCDEFull;
    // Has the top bit set and names no node in the graph; the file must keep it as it is.
    p->current_camera_id = 0xFEDCBA0987654321ull;
    p->current_render_node_id = constant->id;
    // Assigned directly, without `project_add_tag`, to put an empty tag between two others; it has
    // to survive in its place.
    p->tags = {"smoke", "", "fire"};
    p->thumbnail.emplace();
    p->thumbnail->frame_count = 16;
    p->thumbnail->frame_rate = 30;
    p->thumbnail->columns = 4;
    p->thumbnail->rows = 4;
    p->thumbnail->flags = pyrelith::thumbnail_flipbook;
    // There is no `image` to encode, so the save writes these bytes as they stand and they need
    // not be a real picture.
    p->thumbnail->file_bytes = {0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    variation.total_variations = 12;
    variation.save_project_copies = true;
    variation.randomize_first = false;
    variation.project_copy_directory = "$(projectdir)/copies";
    variation.project_copy_filename = "$(project)_$(variation##)";
    // The largest id becomes -1 as the int64_t the stream stores, so this checks the conversion in
    // both directions.
    variation.excluded_nodes = {constant->id, 5, 0xFFFFFFFFFFFFFFFFull};
    // A copy, because the load below writes into `variation` itself through `ctx`.
    const pyrelith::Variation_Export_Config saved_variation = variation;

    const std::string path = tmp / "exe/scene.pyrel";
    ASSERT_TRUE(pyrelith::dump_project(ctx, *p, path));
    // Saving also stamps the project in memory, not just the file.
    EXPECT_EQ(p->saved_by_version, pyrelith::version_text);

    // Cleared so that the values compared later can only have come from the file.
    pyrelith::reset_variation_export_config(variation);
    // The same file as `path`, this time named through the exe mount.
    pyrelith::Load_Result r = pyrelith::load_project_from_file(ctx, "exe://scene.pyrel");
    ASSERT_EQ(r.error, serialize::Reader_Error::None);
    Project& q = *r.project;
    EXPECT_EQ(q.settings, changed_settings());
    EXPECT_EQ(q.tags, p->tags);
    EXPECT_EQ(q.saved_by_version, pyrelith::version_text);
    EXPECT_EQ(q.current_camera_id, p->current_camera_id);
    EXPECT_EQ(q.current_render_node_id, constant->id);
    EXPECT_EQ(q.default_camera->id, cam->id);
    auto* qcam = static_cast<main_test::Node_Camera*>(q.default_camera);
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
    // Only this bit is compared; the loaded flags may hold others.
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
    // Opens the container directly, without the project loader, so that a wrong key cannot be
    // hidden by a writer and a loader that make the same mistake.
    ASSERT_EQ(serialize::reader_init_from_bytes(reader, bytes), serialize::Reader_Error::None);
    const std::vector<graph::Metadata_Entry> entries = serialize::read_project_metadata(reader);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().key, "pyrelith_version");
    size_t settings_entries = 0;
    for (const graph::Metadata_Entry& e : entries) {
        if (e.key.starts_with("project.")) ++settings_entries;
        if (e.key == "project.export_quality.SDF_aa") {
            EXPECT_EQ(std::get<std::string>(e.value), "None");
        }
        if (e.key == "project.export_quality.SOIT_quality") {
            EXPECT_EQ(std::get<std::string>(e.value), "High");
        }
        if (e.key == "project.export_quality") {
            // Index 0 is the variant alternative without a value: the record is announced by its
            // key alone, and its fields follow as entries of their own.
            EXPECT_EQ(e.value.index(), 0u);
        }
    }
    // Includes the entry for `project.export_quality` itself, so adding a setting raises this
    // number.
    EXPECT_EQ(settings_entries, 35u);
    EXPECT_EQ(entries.back().key, "variation_export_config");
    // The home screen reads the same preview without loading the project.
    serialize::Thumbnail_Preview preview = serialize::thumbnail_preview_read_from_file(files, path);
    EXPECT_EQ(preview.image, p->thumbnail->file_bytes);
    EXPECT_EQ(preview.columns, 4u);
}

TEST_F(Project_Test, AFileWithoutMetadataLoadsWithDefaults) {
    graph::Graph_Context g(&registry);
    const std::vector<uint8_t> image = image_with_metadata(g, {});
    variation.total_variations = 99;  // every load starts from the defaults
    pyrelith::Load_Result r = pyrelith::load_project_from_bytes(ctx, image);
    ASSERT_EQ(r.error, serialize::Reader_Error::None);
    EXPECT_EQ(r.project->settings, pyrelith::Project_Settings{});
    // The version comes from a metadata key, and with no entries there is none to read.
    EXPECT_TRUE(r.project->saved_by_version.empty());
    EXPECT_EQ(r.project->current_camera_id, 0u);
    EXPECT_FALSE(r.project->thumbnail.has_value());
    EXPECT_TRUE(r.project->tags.empty());
    EXPECT_EQ(variation, pyrelith::Variation_Export_Config{});
}

TEST_F(Project_Test, WrongValueKindsOnKnownKeysAreIgnored) {
    graph::Graph_Context g(&registry);
    // Each entry has a known key with the wrong kind of value, a value out of shape, or an unknown
    // key. `loop_region` gets three numbers where the setting has two, and `Bogus` names no
    // enumerator.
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
    // Entries that cannot be used are skipped one by one and do not fail the load.
    ASSERT_EQ(r.error, serialize::Reader_Error::None);
    EXPECT_EQ(r.project->settings, pyrelith::Project_Settings{});
    EXPECT_EQ(r.project->current_render_node_id, 0u);
    EXPECT_EQ(r.project->current_camera_id, 0u);
    // The unusable id entry is passed over, and the default camera still has an id of its own.
    EXPECT_NE(r.project->default_camera->id, 0u);

    // Variation streams that are not what the writer makes.
    const std::vector<std::vector<uint8_t>> streams = {
        {}, {0xFF}, {18}, {17, 18, 18}, {16, 17, 18},
        [] {
            // Unlike the raw bytes before it, this stream comes from the real writer with the
            // right keys, so the loader gets as far as checking the kind of each value.
            qse::Writer w;
            w.begin_object();
            w.write("excluded_nodes");
            w.write(int64_t{4});  // not an array
            w.write("total_variations");
            w.write("many");
            w.write("project_copy_directory");
            // The escape ends before `n`, which is no hex digit, so the name holds one control
            // character. The result below must not take it over.
            w.write("bad\x01name");
            return w.take_data();
        }(),
    };
    for (const auto& s : streams) {
        // A new config for each stream, so that a field changed by one cannot pass to the next.
        pyrelith::Variation_Export_Config c;
        pyrelith::load_variation_export_config(c, s);
        EXPECT_EQ(c, pyrelith::Variation_Export_Config{});
    }
}

// A valid image with a u32 of the header or a byte changed; the hash is
// made valid again where the test is about something else.
std::vector<uint8_t> with_u32(std::vector<uint8_t> b, uint32_t at, uint32_t v, bool rehash) {
    qse::store_le<uint32_t>(b.data() + at, v);
    // Recomputed after the change, so that the load passes the hash check and reaches the altered
    // field.
    if (rehash) qse::store_le<uint32_t>(b.data() + serialize::header_field::hash, serialize::image_hash(b, serialize::header_size));
    return b;
}

TEST_F(Project_Test, DamagedFilesFailOrLoseOnlyWhatIsDamaged) {
    std::unique_ptr<Project> p = new_project();
    add(*p, "Node_Oscillator");
    p->settings = changed_settings();
    pyrelith::project_add_tag(*p, "tag");
    p->thumbnail.emplace();
    p->thumbnail->file_bytes = {0xFF, 0xD8, 0xFF, 0xD9};
    const std::optional<std::vector<uint8_t>> made = pyrelith::serialize_project_to_bytes(ctx, *p);
    ASSERT_TRUE(made);
    // A reference into `made`, which therefore has to stay alive and unchanged to the end of the
    // test.
    const std::vector<uint8_t>& good = *made;

    // Whole-file damage: refused with the container's error.
    std::vector<uint8_t> flipped = good;
    // Changes one bit and keeps the length, so only the hash can tell.
    flipped[good.size() / 2] ^= 0x10;
    // The expected error also fixes the order of the checks: the truncated file would fail its
    // hash too, but is reported as a short read. The section case has a valid hash, so the count
    // itself must be refused.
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
        // A failed load returns no project, not even a partly filled one.
        EXPECT_EQ(r.project, nullptr);
    }
    EXPECT_EQ(pyrelith::load_project_from_file(ctx, tmp / "exe/missing.pyrel").error,
              serialize::Reader_Error::Invalid_Path);

    // Shell slots beyond the image: read as absent, the rest loads.
    const uint32_t huge = 0xFFFFFFF0u;
    const struct {
        const char* name;
        // A slot is two u32 values, the offset first and the count or length 4 bytes later; the
        // cases damage one or the other.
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
        pyrelith::Load_Result r = pyrelith::load_project_from_bytes(ctx, with_u32(good, s.at, huge, true));
        ASSERT_EQ(r.error, serialize::Reader_Error::None);
        EXPECT_EQ(r.project->graph->nodes.size(), 1u);
        // The expectations come from the start of the case name, so a renamed or added case has to
        // keep the prefixes `metadata`, `preview` and `tags`. Each comparison also checks that the
        // two undamaged parts did load.
        const bool metadata = std::string_view(s.name).starts_with("metadata");
        EXPECT_EQ(r.project->settings == changed_settings(), !metadata);
        EXPECT_EQ(r.project->thumbnail.has_value(), !std::string_view(s.name).starts_with("preview"));
        EXPECT_EQ(r.project->tags.empty(), std::string_view(s.name).starts_with("tags"));
    }
}

TEST_F(Project_Test, AFailedSaveKeepsTheFileAndTheUnsavedState) {
    std::unique_ptr<Project> p = new_project();
    const std::string path = tmp / "exe/kept.pyrel";
    // This first save gives the project its path and makes it clean, the state the failed save is
    // measured against.
    ASSERT_TRUE(pyrelith::save_project_internal(ctx, *p, path, true));
    const std::string original = pyr_test::read_file(path);
    add(*p, "Node_Math");
    // Adding a node does not by itself count as a change; the commit moves the counter that
    // `has_unsaved_changes` goes by.
    pyrelith::undo_commit(p->undo, *p->graph);
    ASSERT_TRUE(pyrelith::has_unsaved_changes(*p));

    // A folder that does not exist.
    EXPECT_FALSE(pyrelith::save_project_internal(ctx, *p, tmp / "exe/no/such/dir/x.pyrel", true));
    EXPECT_TRUE(pyrelith::has_unsaved_changes(*p));
    // The new path is taken over only when the save succeeds, so the project still belongs to its
    // old file.
    EXPECT_EQ(p->path, path);
}

// A file system too small for the new file: the old one stays whole.
TEST_F(Project_Test, AFullFileSystemKeepsTheOldFile) {
    const std::string dir = tmp / "small";
    fs::create_directories(dir);
    // Mounting needs privileges that a test run often lacks, so the test is skipped there instead
    // of failing.
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    // A destructor, so that the unmount also happens when an ASSERT returns early, and before the
    // fixture removes the directory. MNT_DETACH detaches the mount at once, even if something in
    // it is still open.
    struct Unmount {
        std::string dir;
        ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
    } unmount{dir};

    std::unique_ptr<Project> p = new_project();
    const std::string path = dir + "/full.pyrel";
    ASSERT_TRUE(pyrelith::save_project_internal(ctx, *p, path, true));
    const std::string original = pyr_test::read_file(path);
    // 200 KiB of text against 64 KiB of space: the write has to fail partway, not when the file is
    // opened.
    p->settings.notes_text.assign(200 * 1024, 'n');  // larger than the file system
    pyrelith::undo_commit(p->undo, *p->graph);
    // The counter starts at 0 and goes up, so no save would set -5; finding it again shows that
    // the failed save left the field alone.
    p->clean_state = -5;
    EXPECT_FALSE(pyrelith::save_project_internal(ctx, *p, path, true));
    EXPECT_EQ(pyr_test::read_file(path), original);
    EXPECT_EQ(p->clean_state, -5);
    // Nothing is left behind beside it.
    size_t entries = 0;
    // A directory iterator also lists names with a leading dot, so a hidden temporary file would
    // be counted.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(Project_Test, ReadOnlyCopyLeavesTheProjectWritable) {
    std::unique_ptr<Project> p = new_project();
    const std::string path = tmp / "exe/copy.pyrel";
    // Differs from the counter, which is 0 here, so the project counts as unsaved and a normal
    // save would change this field.
    p->clean_state = -1;
    ASSERT_TRUE(pyrelith::save_read_only_copy(ctx, *p, path));
    EXPECT_FALSE(p->settings.read_only);
    EXPECT_TRUE(p->path.empty());      // a copy is not the project's file
    EXPECT_EQ(p->clean_state, -1);     // and does not count as saving it
    pyrelith::Load_Result r = pyrelith::load_project_from_file(ctx, path);
    ASSERT_TRUE(r.project);
    EXPECT_TRUE(r.project->settings.read_only);
    // A project that was read-only stays so.
    r.project->settings.read_only = true;
    ASSERT_TRUE(pyrelith::save_read_only_copy(ctx, *r.project, tmp / "exe/copy2.pyrel"));
    // The flag goes back to what it was before the copy; simply clearing it would pass the first
    // half of this test and fail here.
    EXPECT_TRUE(r.project->settings.read_only);
}

std::shared_ptr<qam::Image> small_image() {
    std::shared_ptr<qam::Image> image = qam::image_new("thumb");
    // 8 x 8 pixels of four bytes each make 256 bytes, all with the value 200.
    std::vector<uint8_t> pixels(8 * 8 * 4, 200);
    // Copy mode lets the layer outlive `pixels`, which is gone when the function returns.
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
    // Fatal, because the next lines index the first two bytes.
    ASSERT_GT(jpeg.size(), 2u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // The image is released once its bytes are stored, so a later save has nothing to encode
    // again.
    EXPECT_EQ(p->thumbnail->image, nullptr);
    EXPECT_EQ(serialize::thumbnail_preview_read_from_file(files, path).image, jpeg);
    // The temporary file of the encoding is gone.
    EXPECT_FALSE(qio::exists(files, "mem://project-thumbnail-0.jpg"));

    // Without the asset library new pixels cannot be encoded: the previous
    // image stays.
    p->thumbnail->image = small_image();
    // Only the context loses the library; `TearDown` closes the fixture's own `assets` member and
    // still works.
    ctx.assets = nullptr;
    ASSERT_TRUE(pyrelith::dump_project(ctx, *p, path));
    EXPECT_EQ(serialize::thumbnail_preview_read_from_file(files, path).image, jpeg);

    // No thumbnail: the slot is zero.
    p->thumbnail.reset();
    const std::optional<std::vector<uint8_t>> image = pyrelith::serialize_project_to_bytes(ctx, *p);
    ASSERT_TRUE(image);
    // Reads the offset and the count as one 64-bit number, so zero means that both are zero.
    EXPECT_EQ(qse::load_le<uint64_t>(image->data() + serialize::header_field::preview), 0u);
}

TEST_F(Project_Test, VariationStreamIsTheTaggedObject) {
    pyrelith::Variation_Export_Config c;
    // Given out of order on purpose: the stream must hold the ids in ascending order, 1 before 3.
    c.excluded_nodes = {3, 1};
    const std::vector<uint8_t> bytes = pyrelith::dump_variation_export_config(c);
    qse::Reader r(bytes);
    // This read returns only the start of the object; its keys and values are still in the stream
    // for `iter_object`.
    const qse::Value first = r.read();
    ASSERT_TRUE(first.is<qse::Object>());
    std::vector<std::string> keys;
    while (auto e = r.iter_object(*first.get_if<qse::Object>())) {
        keys.emplace_back(*e->key.text());
        if (keys.back() == "excluded_nodes") {
            EXPECT_TRUE(e->value.is<qse::Array>());
            // The reader is a single cursor, so the two elements have to be read here, before the
            // loop asks for the next key.
            EXPECT_EQ(r.read(), qse::Value(int64_t{1}));
            EXPECT_EQ(r.read(), qse::Value(int64_t{3}));
        }
    }
    // Compares the order as well as the names, so moving a field in the writer fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"total_variations", "save_project_copies", "randomize_first",
                                              "project_copy_directory", "project_copy_filename", "excluded_nodes"}));
}

TEST_F(Project_Test, PathsFromProjectFilesStayOnTheNativeFileSystem) {
    // The temporary directory may lie behind a symbolic link, and the function returns resolved
    // paths, so the expected prefix is resolved too.
    const std::string exe_root = fs::canonical(tmp / "exe").string();
    // Neither `copies` nor the file exists: a path may name something still to be created.
    EXPECT_EQ(pyrelith::confined_data_path(files, "exe://copies/a.pyrel"), exe_root + "/copies/a.pyrel");
    // An absolute native path is accepted as well. `weakly_canonical` is used because `canonical`
    // fails on a file that does not exist.
    EXPECT_EQ(pyrelith::confined_data_path(files, tmp / "exe/b.pyrel"), fs::weakly_canonical(tmp / "exe/b.pyrel").string());
    // Refused are climbing out with `..` in a mount or a native path, backslashes as separators,
    // control characters, a mount that is not on disk, and an empty path. The length 8 covers the
    // seven characters up to `a` and the zero byte; without it the string would end at `a`.
    for (const std::string& bad : {std::string("exe://../outside"), std::string("/tmp/a/../../etc/x"),
                                  std::string("exe://a\\..\\b"), std::string("exe://a\nb"), std::string("exe://a\0b", 8),
                                  std::string("mem://x"), std::string("")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(pyrelith::confined_data_path(files, bad).has_value());
    }
}

}  // namespace
