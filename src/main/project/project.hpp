#pragma once
// The open project: the node graph with everything the graph itself does not
// hold (default camera, current camera and Render node, file path, timeline,
// settings, undo history, thumbnail, tags, the assets of Import nodes), and
// the project file: the graph container plus the project metadata.
//
// A project file is written whole into memory (the container's two passes)
// and handed to `qio::write_entire_file`, which writes native files to a
// temporary file in the same directory, syncs it and renames it over the
// target: a failed save leaves the previous file as it was and reports false.
//
// Reading treats the file as untrusted: the container checks its header and
// hash; metadata, tags and the preview record are located in 64-bit
// arithmetic and read as absent when they do not lie inside the image; an
// entry whose value kind does not fit its key is ignored; a number that is
// not finite (in the graph, the settings, the default camera or the
// thumbnail's frame rate) is refused and the load warns once for the file.
//
// Main thread only.

#include "graph/finite.hpp"
#include "graph/node.hpp"
#include "graph/registry.hpp"
#include "main/project/settings.hpp"
#include "serialize/format.hpp"
#include "serialize/reader.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qam {
struct Context;
struct Image;
}  // namespace qam
namespace qio {
struct Context;
}

namespace nodes {
struct Node_Simulation;
}

namespace pyrelith {

// ---------------------------------------------------------------- undo history

inline constexpr uint64_t default_undo_max_bytes = uint64_t(512) << 20;

// What a snapshot keeps of the project beside its graph: the settings and
// the tags, so that edits made in the Project Settings window are undone
// like graph edits and count as unsaved changes.
struct Undo_Project_Values {
    Project_Settings settings;
    std::vector<std::string> tags;
    friend bool operator==(const Undo_Project_Values&, const Undo_Project_Values&) = default;
};

struct Undo_Entry {
    std::vector<uint8_t> bytes;  // a project-file image of the graph
    uint32_t body_hash = 0;      // the image's header hash: equal graphs give equal hashes
    Undo_Project_Values values;
};

struct Undo_History {
    std::vector<Undo_Entry> entries;
    int64_t current = -1;  // index of the current snapshot, -1 when empty
    int64_t state = 0;     // moves with every commit, undo and redo
    double last_commit_time = 0;
    uint64_t total_size = 0;  // bytes of all snapshots
    int64_t max_entries = 1024;
    // Beside the entry cap: the oldest snapshots go while the snapshots
    // together hold more bytes than this (the current one always stays), so
    // a large scene cannot fill memory with a thousand copies of itself.
    uint64_t max_bytes = default_undo_max_bytes;
};

// Snapshots the graph with the project's values. A snapshot equal to the
// current one (same graph and values) is dropped (false); otherwise the
// snapshots after the current one go, the new one becomes current after at
// most `max_entries` earlier ones (fewer when they would hold more than
// `max_bytes`), and `state` moves.
bool undo_commit(Undo_History& undo, const graph::Graph_Context& graph, const Undo_Project_Values& values = {});
// Replaces the graph by the snapshot `delta` entries away from the current
// one (-1 undo, +1 redo), built over the old graph's registry, and, when
// `values` is given, the project's values by the snapshot's. False, with
// everything untouched, when there is no such entry or it cannot be read.
// The caller moves `state`.
bool undo_undo(Undo_History& undo, std::unique_ptr<graph::Graph_Context>& graph, int64_t delta,
               Undo_Project_Values* values = nullptr);
// Drops every snapshot; the state counter stays.
void undo_clear(Undo_History& undo);
// Takes the graph and values as they are now for the current snapshot,
// without a new step and without moving `state`: for changes the program
// made on its own (values held to what the device takes) that are not the
// user's edits. False, with nothing changed, when there is no current
// snapshot or the graph cannot be written.
bool undo_rebase(Undo_History& undo, const graph::Graph_Context& graph, const Undo_Project_Values& values = {});

// ---------------------------------------------------------------- variation export

// What the variation exporter runs with; projects carry it.
struct Variation_Export_Config {
    int64_t total_variations = 8;
    bool save_project_copies = false;
    bool randomize_first = true;
    std::string project_copy_directory;  // may hold variables; see `confined_data_path`
    std::string project_copy_filename;
    std::set<uint64_t> excluded_nodes;
    friend bool operator==(const Variation_Export_Config&, const Variation_Export_Config&) = default;
};

void reset_variation_export_config(Variation_Export_Config& config);
// The tagged value stream stored under "variation_export_config".
std::vector<uint8_t> dump_variation_export_config(const Variation_Export_Config& config);
// Reads such a stream over `config` (which the caller reset): known keys of
// the right kind set their field; anything else, or a stream that is no
// object, leaves the fields as they are. Texts holding NUL or control
// characters are not taken.
void load_variation_export_config(Variation_Export_Config& config, std::span<const uint8_t> bytes);

// A path that came from a project file (a variation's copy folder and file
// name, after variable expansion) is data: it is accepted only when it holds
// no NUL or control character and no ".." element, and names a file on the
// native file system (directly or through a mount that resolves to it, such
// as "exe://"). Gives the native path, or nothing.
std::optional<std::string> confined_data_path(qio::Context& files, std::string_view expanded);

// ---------------------------------------------------------------- thumbnail

inline constexpr uint32_t thumbnail_ready = 1;     // the image is decoded and can be shown
inline constexpr uint32_t thumbnail_flipbook = 4;  // the image is a grid of columns x rows frames
// Columns and rows of a thumbnail's grid lie in 1..this.
inline constexpr int64_t max_thumbnail_grid = 256;

struct Project_Thumbnail {
    int64_t frame_count = 1;
    double frame_rate = 60;
    int64_t columns = 1;
    int64_t rows = 1;
    uint32_t flags = 0;
    // The image as stored: the bytes read from the project file, or the last
    // encoding of `image`. Saved as they are while `image` is not ready.
    std::vector<uint8_t> file_bytes;
    // New pixels (the automatic thumbnail) not yet encoded; encoded once, as
    // JPEG, by the next save.
    std::shared_ptr<qam::Image> image;
};

// ---------------------------------------------------------------- project

// The smooth move of the viewport camera; zero in a new project.
// The camera turns about `pivot` from the start angles to the targets
// (degrees); the distance stays the start distance.
struct Camera_Transition {
    bool active = false;
    double start_time = 0;  // seconds of the toolkit clock
    std::array<double, 3> pivot{};
    double start_distance = 0, start_pitch = 0, start_yaw = 0, start_roll = 0;
    double target_distance = 0, target_pitch = 0, target_yaw = 0, target_roll = 0;
};

struct Project;

// Everything a project operation uses of the application state.
struct Project_Context {
    graph::Registry* registry = nullptr;
    qio::Context* files = nullptr;
    qam::Context* assets = nullptr;  // encodes thumbnails; without it new thumbnail pixels are not saved
    // The application's; filled by every load that succeeds, left alone by
    // one that fails.
    Variation_Export_Config* variation_export_config = nullptr;
    bool play_on_load = true;          // the preference "play_on_load"
    int64_t max_undo_history = 1024;   // the preference "max_undo_history"
    // Removes an Import node's model from the simulator; may be empty.
    void (*asset_unimport)(void* asset) = nullptr;
    // The graph a written file of `user_graph_project` holds when its live
    // graph is not the user's (a variation series draws values into the live
    // graph and keeps the user's graph as a graph image): every write of that
    // project takes this one instead; other projects keep their own. Empty:
    // the live graph is written.
    std::span<const uint8_t> user_graph_image;
    const Project* user_graph_project = nullptr;
};

// What identifies the contents of a file on disk without reading it: a
// rename over it (a save) gives another inode, a write in place another
// size or modification time. A change of the file's status alone (its
// permissions, its owner) leaves the contents and the stamp as they were.
struct File_Stamp {
    uint64_t device = 0, inode = 0;
    int64_t size = 0, modified_ns = 0;
    friend bool operator==(const File_Stamp&, const File_Stamp&) = default;
};
// The stamp of a file (through the file system's mounts); nothing when it
// does not exist or is not on the native file system.
std::optional<File_Stamp> file_stamp(qio::Context& files, std::string_view path);
// Whether the file's own permission bits keep the user from changing it:
// as its owner sees them when the user owns it or is root (whom the system
// lets write anyway: a file made read-only is still meant to be left
// alone), else as the system's access check for writing answers. False
// for what is not a regular file on the native file system; a folder or
// mount that refuses the write is the save's own failure to report.
bool write_protected(qio::Context& files, std::string_view path);
// The user id owning the regular native file at `path`; nothing for what
// `write_protected` never calls protected.
std::optional<uint32_t> file_owner(qio::Context& files, std::string_view path);

struct Project {
    std::unique_ptr<graph::Graph_Context> graph;
    // Changes whenever `graph` is replaced (undo, redo, a restored variation,
    // a new or opened project). A new context may reuse the old one's
    // address, so whoever keeps pointers into the graph across frames
    // compares this, not the address. Unique across projects of one run.
    uint64_t graph_generation = 0;
    // A Camera node outside the graph, used while no Camera node of the graph
    // is current. Null only while no camera type is registered.
    graph::Node* default_camera = nullptr;
    uint64_t current_camera_id = 0;       // 0, or an id naming no node: the default camera
    uint64_t current_render_node_id = 0;
    std::string path;  // empty until saved
    // `path` as this project last read or wrote it; nothing when unknown.
    std::optional<File_Stamp> file_stamp;
    bool playing = false;
    double play_position = 0;         // seconds
    double last_simulation_time = 0;  // seconds
    Project_Settings settings;
    Undo_History undo;
    int64_t clean_state = 0;
    std::string saved_by_version;  // "pyrelith_version" of the loaded file, then the running version after a save
    Camera_Transition camera_transition;
    int64_t viewport_tab = 0;
    std::optional<Project_Thumbnail> thumbnail;
    std::vector<std::string> tags;  // normalised
    std::map<uint64_t, void*> import_assets;  // Import node id -> simulator asset
    void (*asset_unimport)(void* asset) = nullptr;

    Project() = default;
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;
    // Removes the Import assets, then frees the thumbnail, tags and path,
    // the graph, the default camera and the undo snapshots, in that order.
    ~Project();
};

// A project around a graph (which it takes over): default settings, the
// preference "play_on_load", a default camera, an empty undo history with
// room for "max_undo_history" snapshots, no unsaved changes.
std::unique_ptr<Project> new_project_with_graph(const Project_Context& ctx,
                                                std::unique_ptr<graph::Graph_Context> graph);
// Gives the project a graph generation no project of this run has had.
void bump_graph_generation(Project& project);
// Frees the project (see ~Project) and clears the pointer.
void delete_project(std::unique_ptr<Project>& project);

// The values of the project an undo snapshot keeps (see Undo_Project_Values).
Undo_Project_Values undo_project_values(const Project& project);
// Puts a snapshot's values back into the project.
void restore_undo_project_values(Project& project, Undo_Project_Values values);

// Unsaved changes: the undo state moved since the last save or load.
inline bool has_unsaved_changes(const Project& project) { return project.clean_state != project.undo.state; }

// Tags: spaces trimmed from both ends, inner spaces become "-", "#" removed.
std::string normalize_tag(std::string_view text);
void project_remove_tag(Project& project, std::string_view text);
// Adding a tag that is present moves it to the end.
void project_add_tag(Project& project, std::string_view text);

// The camera the viewport looks through: the graph's Camera node with
// `current_camera_id`, else the default camera.
graph::Node* get_current_camera(const Project& project);

// ---------------------------------------------------------------- files

// The whole project file in memory; empty when the image cannot be made
// (also when the context's `user_graph_image` for this project cannot be
// read: the live graph is then not written in its place). New thumbnail pixels are encoded here,
// once, before the writer's passes.
std::optional<std::vector<uint8_t>> serialize_project_to_bytes(const Project_Context& ctx, Project& project);
// Writes the project file (replacing `path` only once the new file is
// complete and synced). Sets `saved_by_version`; false when nothing was
// written, with the system's reason in `error` when the write failed (0 when
// the image could not be made).
bool dump_project(const Project_Context& ctx, Project& project, std::string_view path, int* error = nullptr);

// Saves the project under `path`. As the current file (`set_as_current`):
// on success the project counts as saved and takes the path; on failure
// nothing of it changes. As a copy: only the file is written.
bool save_project_internal(const Project_Context& ctx, Project& project, std::string_view path, bool set_as_current,
                           int* error = nullptr);
// Writes a copy marked read-only; the project keeps its own read-only flag.
bool save_read_only_copy(const Project_Context& ctx, Project& project, std::string_view path);

struct Load_Result {
    std::unique_ptr<Project> project;  // null unless error is None
    serialize::Reader_Error error = serialize::Reader_Error::None;
    // Records of the file the read left out (serialize::Read_Result::dropped);
    // a project that lost any starts with unsaved changes.
    uint64_t dropped = 0;
};

// Reads and checks a file and builds a project (Invalid_Path when it cannot
// be read). `issues` receives what the graph reader could not place: the
// node types it does not know, then a line per kind of record it dropped
// with their count.
Load_Result load_project_from_file(const Project_Context& ctx, std::string_view path, std::string* issues = nullptr);
Load_Result load_project_from_bytes(const Project_Context& ctx, std::span<const uint8_t> bytes,
                                    std::string* issues = nullptr);
// From a checked container: the graph, then settings, tags, the entries
// of known keys, the default camera, the thumbnail, the upgrade of older
// files and the first undo snapshot. Resets and fills the application's
// variation-export configuration.
Load_Result load_project_internal(const Project_Context& ctx, const serialize::Project_Reader& reader,
                                  std::string* issues = nullptr);

// Settings records as metadata entries: one entry per field, key = prefix +
// field name; a nested record is an entry without value followed by its own
// fields under key + ".". A field of a type entries cannot hold stops the
// program ("invalid project serialization type: ...").
void struct_to_metadata(std::vector<graph::Metadata_Entry>& out, const void* address, graph::Type_Id type,
                        const std::string& prefix);
// Sets the fields named by entries under the prefix whose value kind fits the
// field exactly (enumerations by name); other entries are ignored. A nested
// record's fields are taken only when the record's own entry is there; of
// several entries for one field the last that fits wins. Numbers that are not
// finite never fit; they are counted into `non_finite` when it is given.
// Linear in the number of entries.
void struct_from_metadata(std::span<const graph::Metadata_Entry> entries, void* address, graph::Type_Id type,
                          const std::string& prefix, graph::Non_Finite_Tally* non_finite = nullptr);

// ---------------------------------------------------------------- step and upgrade

// Once per frame: advances the play position while playing (to the
// simulation time, or by one simulation step when the simulation time
// moved), wraps it inside the loop region, then evaluates the graph there.
void step_project(Project& project, bool sync_timeline_to_sim, double simulation_time);

// The graph's one Simulation node that is switched on and not disabled; null
// when there is none or more than one. Its `timestep` is the timeline's
// frame rate.
nodes::Node_Simulation* single_enabled_simulation(const graph::Graph_Context& graph);

// Whether a stored version text sorts before "1.1.0" (byte-wise; empty is older).
bool version_is_older_than_1_1_0(std::string_view version);
// The fix-ups of files written by earlier versions: the value migration
// for files older than "1.1.0", and randomisation of "seed" parameters when
// the file lacked "post_parameter_randomization".
void upgrade_project(Project& project, bool had_post_parameter_randomization);
// Whether a label names a seed: "seed" as a whole word, any case.
bool label_names_seed(std::string_view label);

}  // namespace pyrelith
