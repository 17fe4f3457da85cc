/*
 * Answers, for each kind of export node, the questions on which Render, VDB Export and Particles
 * Export nodes differ: which files they write, what refuses a start and which frames they cover. A
 * constant table holds one row of function pointers per kind; export_node_kind picks the row whose
 * type test accepts a node, and callers then go through that row without knowing the concrete
 * type. The adapters cast their node unchecked, so a row may only be used on a node its own test
 * accepted. Checks answer with a default report when they have no objection and with a Refused one
 * otherwise. Paths are expanded from the path variables anew on each call, and the overwrite
 * checks build them with the same helpers as the path functions.
 */
#include "main/export/export_kinds.hpp"

#include "main/export/export.hpp"
#include "main/export/pack.hpp"
#include "main/export/particles_export.hpp"
#include "main/project/project.hpp"
#include "graph/context.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_volume.hpp"
#include "qts/qts.hpp"
#include "qts/utf8.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

namespace pyrelith {

using nodes::Node_Export_Particles;
using nodes::Node_Export_VDB;
using nodes::Node_Render;

namespace {

// The last member of the report is left empty: a refusal offers nothing beyond its heading and
// text.
Export_Report refusal(std::string_view heading, std::string text) {
    return {Export_Status::Refused, std::string(heading), std::move(text), {}};
}
// The start's three forms of refusal.
Export_Report cannot_export(std::string text) { return refusal("Cannot export", std::move(text)); }
Export_Report render_cannot_export(std::string text) { return refusal("Render node cannot export", std::move(text)); }
Export_Report cannot_export_links(std::string text) { return refusal("Cannot Export", std::move(text)); }

// A path that confined_data_path does not resolve becomes the empty path, which does not exist, so
// it counts as no file rather than as an error.
bool file_exists(Export_Session& session, const std::string& path) {
    return !path.empty() && std::filesystem::exists(confined_data_path(session.files(), path).value_or(""));
}

template <class T>
bool is(const graph::Node* n) {
    return graph::node_is<T>(n);
}
// Returns a reference into the node, so a caller can replace the setting through the table as well
// as read it.
template <class T>
std::string& directory_of(graph::Node& n) {
    return static_cast<T&>(n).directory;
}
template <class T>
std::string& filename_of(graph::Node& n) {
    return static_cast<T&>(n).filename;
}
// The kinds that hold their frame count in `num_frames`.
template <class T>
std::array<double, 3> frame_numbers_of(const graph::Node& n) {
    // The order is first frame, count, stride; render_frame_numbers must keep the same order
    // because both fill the same table column.
    const auto& t = static_cast<const T&>(n);
    return {t.first_frame.value, t.num_frames.value, t.stride_frames.value};
}
// The kinds that count the frames they took in `num_exported_frames`.
template <class T, int64_t (*count)(const T&)>
std::array<int64_t, 2> frames_taken_of(const graph::Node& n) {
    // Frames taken so far come first, the total second. The counting function is a template
    // argument, so each instance is a plain function that fits the table's pointer.
    const auto& t = static_cast<const T&>(n);
    return {t.num_exported_frames, count(t)};
}
Export_Report no_refusal(const graph::Node&) { return {}; }
Export_Report no_link_refusal(graph::Node&) { return {}; }

// ---------------------------------------------------------------- Render

bool layered_exr(const Node_Render& node) {
    return node.file_type == nodes::Exported_Image_File_Type::Exr && node.exr_type != nodes::EXR_Type::Single_Layer;
}
// A destination takes part in the export once at least one of its channels has a link; unlinked
// rows are skipped by the checks and by the command-line naming.
bool row_counted(const nodes::Node_Render_Row& row) {
    return std::ranges::any_of(row.dst.channels, [](const auto& c) { return !c.links.empty(); });
}

void render_command_line_setup(graph::Node& n, size_t index, std::string_view own_filename) {
    auto& r = static_cast<Node_Render&>(n);
    // Has to be tested before the type is overwritten below, or the log would never mention the
    // change.
    if (r.file_type == nodes::Exported_Image_File_Type::Exr)
        qts::log_info("Render node {} {} is set to EXR; the command-line export writes it as PNG", index,
                      qts::quoted(r.label));
    r.file_type = nodes::Exported_Image_File_Type::Png;
    r.literal_directory = true;
    // Nobody tunes the depth range for the frames of a run: each depth
    // image takes the depths its frame holds, in 16 bits.
    r.depth_over_frame_range = true;
    // As PNG every destination is a file of its own, told apart by its name
    // (in the node's own form of it, when it has one).
    if (std::ranges::count_if(r.rows, [](const auto& row) { return row_counted(*row); }) >= 2)
        r.filename = own_filename.find("$(safename)") != std::string::npos ? "output_$(safename)_#####"
                                                                                     : "output_$(name)_#####";
}

void vdb_command_line_setup(graph::Node& n, size_t, std::string_view) { static_cast<Node_Export_VDB&>(n).literal_directory = true; }

std::string render_path(Export_Session& session, const graph::Node& n, int64_t frame, int64_t destination,
                        std::string* error) {
    const auto& render = static_cast<const Node_Render&>(n);
    // Without rows the result is empty and the error is left untouched, so a caller must not read
    // a message out of it.
    if (render.rows.empty()) return {};
    // Clamps to an existing row: with three rows, destination 7 gives row 2 and -1 gives row 0.
    // The empty case has returned above, so the upper bound is never negative.
    const size_t row = size_t(std::clamp<int64_t>(destination, 0, int64_t(render.rows.size()) - 1));
    nodes::Export_Path p = render_node_filename(session, render, &render.rows[row]->dst.name, frame);
    if (error) *error = p.error;
    return p.ok() ? p.path : std::string();
}

// Every file the export would write: all frames of every destination, or
// the one layered file per frame.
bool render_would_overwrite(Export_Session& session, const graph::Node& n) {
    const auto& node = static_cast<const Node_Render&>(n);
    if (node.rows.empty()) return false;
    const int64_t count = render_node_frame_count(node);
    // Frames count from 0 in steps of 1 unless the node uses absolute frames. With first 10,
    // stride 5 and a count of 3 the loop below asks for frames 10, 15 and 20. The stride is held
    // at 1 or more so that each step names a later frame.
    const int64_t first = node.absolute_frames ? round_count(node.first_frame.value) : 0;
    const int64_t stride = node.absolute_frames ? std::max<int64_t>(1, round_count(node.stride_frames.value)) : 1;
    const bool flipbook = node.export_mode == nodes::Export_Image_Mode::Flipbook;
    // A flipbook is looked up under its first frame only, whatever the count is.
    for (int64_t i = 0; i < (flipbook ? 1 : count); ++i) {
        for (const auto& row : node.rows) {
            // Unlinked rows are passed over only when each destination has its own file; a layered
            // file is looked for regardless of its rows' links.
            if (!layered_exr(node) && !row_counted(*row)) continue;
            const nodes::Export_Path p =
                render_node_filename(session, node, layered_exr(node) ? nullptr : &row->dst.name, first + i * stride);
            if (p.ok() && file_exists(session, p.path)) return true;
            // The layered path is built without a destination name, so further rows would only
            // repeat the same lookup.
            if (layered_exr(node)) break;
        }
    }
    return false;
}

Export_Report render_check_settings(const graph::Node& n) {
    const auto& r = static_cast<const Node_Render&>(n);
    const bool layered = layered_exr(r);
    std::set<std::string> names;
    int64_t counted = 0;
    for (const auto& row : r.rows) {
        // Layered files still need a linked destination, so the row is counted before the name
        // rules, which matter only for separate files, are skipped.
        if (!row_counted(*row)) continue;
        ++counted;
        if (layered) continue;
        // Two equal names would expand to the same path. An empty name passes this test the first
        // time and is refused on the next line, so the duplicate message never carries an empty
        // name.
        if (!names.insert(row->dst.name).second) return render_cannot_export("Duplicate destination name: " + row->dst.name);
        if (row->dst.name.empty()) return render_cannot_export("Connected destination with no name set");
    }
    if (counted == 0) return render_cannot_export("No destination mappings");
    // Without the name in the template, several destinations would write over one another in the
    // same frame. One destination, or a layered file, needs no such variable.
    if (counted >= 2 && !layered && r.filename.find("$(name)") == std::string::npos &&
        r.filename.find("$(safename)") == std::string::npos)
        return render_cannot_export("Multiple destinations with no $(name) or $(safename) in filename");
    // A stride or frame count below 1 would divide by zero or export nothing forever.
    if (round_count(r.stride_frames.value) < 1 || render_node_frame_count(r) < 0)
        return render_cannot_export("The stride and the number of frames must be at least 1.");
    return {};
}

Export_Report render_check_links(graph::Node& r) {
    // The Scene is looked for first, so a node that lacks both links is told about the Scene
    // alone.
    if (!graph::find_first_node_recursive<nodes::Node_Scene>(&r))
        return cannot_export_links("One of the Render nodes is not connected to a Scene node.");
    if (!graph::find_first_node_recursive<nodes::Node_Camera>(&r))
        return cannot_export_links("One of the Render nodes is not connected to a Camera Node.");
    return {};
}

// Render nodes keep their count in unbounded_num_frames, which is why they cannot use
// frame_numbers_of.
std::array<double, 3> render_frame_numbers(const graph::Node& n) {
    const auto& r = static_cast<const Node_Render&>(n);
    return {r.first_frame.value, r.unbounded_num_frames.value, r.stride_frames.value};
}

std::pair<double, double> render_frame_range(const graph::Node& n) {
    return nodes::node_render_get_frame_range(static_cast<const Node_Render&>(n));
}

// ---------------------------------------------------------------- VDB Export

std::string vdb_path(Export_Session& session, const graph::Node& n, int64_t frame, int64_t, std::string* error) {
    const std::map<std::string, std::string> v = path_variables(session);
    const nodes::Path_Variables vars(v.begin(), v.end());
    nodes::Export_Path p = nodes::node_export_vdb_get_filename(static_cast<const Node_Export_VDB&>(n), frame, vars);
    if (error) *error = p.error;
    return p.ok() ? p.path : std::string();
}

bool vdb_would_overwrite(Export_Session& session, const graph::Node& n) {
    const auto& v = static_cast<const Node_Export_VDB&>(n);
    const int64_t first = v.absolute_frames ? round_count(v.first_frame.value) : 0;
    const int64_t stride = v.absolute_frames ? std::max<int64_t>(1, round_count(v.stride_frames.value)) : 1;
    // A count of zero or less runs no step and reports nothing to overwrite. A template that fails
    // to expand yields an empty path, which file_exists answers with false.
    for (int64_t i = 0; i < round_count(v.num_frames.value); ++i)
        if (file_exists(session, vdb_path(session, v, first + i * stride, 0, nullptr))) return true;
    return false;
}

Export_Report vdb_check_links(graph::Node& n) {
    if (!graph::find_first_node_recursive<nodes::Node_Volume>(&n))
        return cannot_export_links("One of the VDB Export nodes is not connected to a Volume node.");
    return {};
}

int64_t vdb_frame_count(const Node_Export_VDB& v) { return round_count(v.num_frames.value); }

// The first and last frame a VDB Export node writes.
std::pair<double, double> vdb_frame_range(const graph::Node& n) {
    const auto& v = static_cast<const Node_Export_VDB&>(n);
    const double first = double(round_count(v.first_frame.value));
    // The end includes the whole stride of the last frame: first 10, count 3 and stride 5 give 10
    // to 24, although the last frame reached by stepping is 20.
    return {first, double(round_count(v.num_frames.value)) * double(round_count(v.stride_frames.value)) + first - 1};
}

// ---------------------------------------------------------------- Particles Export

std::string particles_path(Export_Session& session, const graph::Node& n, int64_t frame, int64_t, std::string* error) {
    return particles_export_filename(session, static_cast<const Node_Export_Particles&>(n), frame, error);
}

bool particles_would_overwrite(Export_Session& session, const graph::Node& n) {
    return particles_export_would_overwrite(session, static_cast<const Node_Export_Particles&>(n));
}

Export_Report particles_check_settings(const graph::Node& n) {
    // A stride below 1 would divide by zero; a negative count would never end.
    const auto& p = static_cast<const Node_Export_Particles&>(n);
    if (particles_export_stride(p) < 1 || particles_export_frame_count(p) < 0)
        return cannot_export("The stride and the number of frames must be at least 1.");
    return {};
}

void particles_command_line_setup(graph::Node& n, size_t, std::string_view) {
    // A single-file cache's one archive is named as the first of the series
    // by the name rule itself ("output_00000").
    static_cast<Node_Export_Particles&>(n).literal_directory = true;
}

std::pair<double, double> particles_frame_range(const graph::Node& n) {
    return particles_export_frame_range(static_cast<const Node_Export_Particles&>(n));
}

// The rows are filled by position, so a new member in Export_Node_Kind needs its value at the same
// place in all three. Kinds without a check of their own use no_refusal or no_link_refusal, so
// callers need no null test.
const std::array<Export_Node_Kind, 3> kinds{{
    {EXPORT_RENDER, is<Node_Render>, "ExportImage", directory_of<Node_Render>, filename_of<Node_Render>, true,
     render_command_line_setup, render_path, render_would_overwrite, render_check_settings, render_check_links,
     render_frame_numbers, render_frame_range, frames_taken_of<Node_Render, render_node_frame_count>},
    {EXPORT_VDB, is<Node_Export_VDB>, "ExportVdb", directory_of<Node_Export_VDB>, filename_of<Node_Export_VDB>, true,
     vdb_command_line_setup, vdb_path, vdb_would_overwrite, no_refusal, vdb_check_links, frame_numbers_of<Node_Export_VDB>,
     vdb_frame_range, frames_taken_of<Node_Export_VDB, vdb_frame_count>},
    {EXPORT_PARTICLES, is<Node_Export_Particles>, "ExportParticles", directory_of<Node_Export_Particles>,
     filename_of<Node_Export_Particles>, false, particles_command_line_setup, particles_path, particles_would_overwrite,
     particles_check_settings, no_link_refusal, frame_numbers_of<Node_Export_Particles>, particles_frame_range,
     frames_taken_of<Node_Export_Particles, particles_export_frame_count>},
}};

}  // namespace

std::span<const Export_Node_Kind> export_node_kinds() { return kinds; }

// The pointer refers to the constant table and stays valid for the whole run; null means the node
// is not an export node.
const Export_Node_Kind* export_node_kind(const graph::Node* node) {
    for (const Export_Node_Kind& k : kinds)
        if (k.is(node)) return &k;
    return nullptr;
}

// A null name asks for the path without a destination, as for a layered file. The variables are
// read on every call, so one whose value changes can give a different path later.
nodes::Export_Path render_node_filename(Export_Session& session, const Node_Render& node, const std::string* name,
                                        int64_t frame) {
    const std::map<std::string, std::string> v = path_variables(session);
    const nodes::Path_Variables vars(v.begin(), v.end());
    return nodes::node_render_get_filename(node, name, frame, vars);
}

}  // namespace pyrelith
