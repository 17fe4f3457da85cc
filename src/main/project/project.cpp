/*
 * Builds, copies, restores and tears down the in-memory state of an open project. Undo works on
 * whole serialized images of the graph: a commit turns the graph into bytes, and an undo or redo
 * parses those bytes into a new graph that takes the old one's place. The history's `current`,
 * `total_size` and `entries` have to change together, and `state` is what the unsaved-changes test
 * compares with the project's `clean_state`. The rest reads and writes the variation-export
 * settings, checks paths and file attributes through the mounts of the file system, normalises
 * tags and picks the active camera.
 */
#include "main/project/project.hpp"

#include "main/project/preferences.hpp"

#include "graph/context.hpp"
#include "qio/qio.hpp"
#include "qse/qse.hpp"
#include "qts/qts.hpp"
#include "serialize/reader.hpp"
#include "serialize/writer.hpp"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pyrelith {

// ---------------------------------------------------------------- undo history

bool undo_commit(Undo_History& undo, const graph::Graph_Context& graph, const Undo_Project_Values& values) {
    // The graph is serialized before anything in the history changes, so a failed write leaves the
    // snapshots and the redo entries as they were.
    std::optional<std::vector<uint8_t>> image = serialize::write_graph_context_to_bytes(graph, false);
    if (!image || image->size() < serialize::header_size) {
        qts::log_debug("commit: failed");
        return false;
    }
    // The hash already stored in the image header stands in for comparing the images byte by byte.
    // The settings and tags are not part of this image, so they are compared separately.
    const uint32_t hash = qse::load_le<uint32_t>(image->data() + serialize::header_field::hash);
    if (undo.current >= 0 && static_cast<size_t>(undo.current) < undo.entries.size() &&
        undo.entries[static_cast<size_t>(undo.current)].body_hash == hash &&
        undo.entries[static_cast<size_t>(undo.current)].values == values)
        return false;
    // Redo entries beyond the current one are forgotten.
    while (static_cast<int64_t>(undo.entries.size()) > undo.current + 1) {
        // With four entries and `current` at 1, the loop runs while the size exceeds 2, so entries
        // 3 and 2 go, each taking its bytes off the total before it is popped.
        undo.total_size -= undo.entries.back().bytes.size();
        undo.entries.pop_back();
    }
    // Counted before the next line moves the buffer away; afterwards `image->size()` would be 0.
    undo.total_size += image->size();
    undo.entries.push_back({std::move(*image), hash, values});
    // Up to `max_entries` earlier snapshots stay before the new one.
    const int64_t limit = std::max<int64_t>(undo.max_entries, 0) + 1;
    size_t drop = 0;
    uint64_t kept_bytes = undo.total_size;
    // Counts what must go from the front without erasing yet, so the entries shift only once. With
    // `max_entries` 2 the limit is 3: a fourth snapshot gives `drop` 1 and `current` ends at 2.
    // The first condition keeps the new snapshot even when it alone exceeds `max_bytes`.
    while (undo.entries.size() - drop > 1 &&
           (static_cast<int64_t>(undo.entries.size() - drop) > limit || kept_bytes > undo.max_bytes)) {
        kept_bytes -= undo.entries[drop].bytes.size();
        ++drop;
    }
    undo.entries.erase(undo.entries.begin(), undo.entries.begin() + static_cast<std::ptrdiff_t>(drop));
    undo.total_size = kept_bytes;
    undo.current = static_cast<int64_t>(undo.entries.size()) - 1;
    ++undo.state;
    return true;
}

// Overwrites the current entry in place. Redo entries stay, and the entry and byte limits are not
// applied again until the next commit.
bool undo_rebase(Undo_History& undo, const graph::Graph_Context& graph, const Undo_Project_Values& values) {
    if (undo.current < 0 || static_cast<size_t>(undo.current) >= undo.entries.size()) return false;
    std::optional<std::vector<uint8_t>> image = serialize::write_graph_context_to_bytes(graph, false);
    if (!image || image->size() < serialize::header_size) return false;
    Undo_Entry& entry = undo.entries[static_cast<size_t>(undo.current)];
    // The old size comes off while `entry.bytes` still holds the old image. The total already
    // includes it, so the unsigned subtraction does not wrap.
    undo.total_size = undo.total_size - entry.bytes.size() + image->size();
    entry.body_hash = qse::load_le<uint32_t>(image->data() + serialize::header_field::hash);
    entry.bytes = std::move(*image);
    entry.values = values;
    return true;
}

bool undo_undo(Undo_History& undo, std::unique_ptr<graph::Graph_Context>& graph, int64_t delta,
               Undo_Project_Values* values) {
    // The index is relative to `current`: with three entries and `current` at 2, a delta of -1
    // reads entry 1 and +1 is refused. A delta of 0 reloads the current snapshot.
    const int64_t target = undo.current + delta;
    if (target < 0 || target >= static_cast<int64_t>(undo.entries.size()) || !graph || !graph->registry)
        return false;
    const Undo_Entry& entry = undo.entries[static_cast<size_t>(target)];
    if (entry.bytes.empty()) {
        qts::log_error("empty undo entry");
        return false;
    }
    serialize::Project_Reader reader;
    if (serialize::reader_init_from_bytes(reader, entry.bytes) != serialize::Reader_Error::None) {
        qts::log_error("failed to serialize.reader_init_from_bytes");
        return false;
    }
    qts::log_debug("serialize.reader_to_graph_context");
    // The new graph is complete before the old one is touched, which is why each failure above and
    // below can simply return.
    serialize::Read_Result read = serialize::reader_to_graph_context(reader, *graph->registry);
    if (read.error != serialize::Reader_Error::None || !read.context) {
        qts::log_error("failed to serialize.reader_to_graph_context");
        return false;
    }
    // From here on, pointers into the old graph are invalid. Only the graph pointer is at hand, so
    // the project's `graph_generation` is left for the caller to move.
    graph::delete_context(*graph);
    graph = std::move(read.context);
    if (values) *values = entry.values;
    undo.current = target;
    return true;
}

void undo_clear(Undo_History& undo) {
    undo.entries.clear();
    undo.current = -1;
    undo.total_size = 0;
}

// ---------------------------------------------------------------- variation export

void reset_variation_export_config(Variation_Export_Config& config) { config = Variation_Export_Config{}; }

std::vector<uint8_t> dump_variation_export_config(const Variation_Export_Config& config) {
    qse::Writer w;
    w.begin_object();
    w.write("total_variations");
    w.write(config.total_variations);
    w.write("save_project_copies");
    w.write(config.save_project_copies);
    w.write("randomize_first");
    w.write(config.randomize_first);
    w.write("project_copy_directory");
    w.write(config.project_copy_directory);
    w.write("project_copy_filename");
    w.write(config.project_copy_filename);
    w.write("excluded_nodes");
    w.begin_array();
    // Ids are stored as signed integers and cast back on load, so an id of 2^63 or more is written
    // as a negative number and still returns unchanged. The set iterates in ascending order, so
    // equal configurations give equal bytes.
    for (uint64_t id : config.excluded_nodes) w.write(static_cast<int64_t>(id));
    w.end();
    w.end();
    return w.take_data();
}

namespace {

bool has_control_characters(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where `char` is signed, a UTF-8 byte such as 0xC3 would be -61 and count as below 0x20;
        // the cast keeps non-ASCII text acceptable.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

}  // namespace

void load_variation_export_config(Variation_Export_Config& config, std::span<const uint8_t> bytes) {
    qse::Reader r(bytes);
    const qse::Value first = r.read();
    // Points into `first`, which therefore has to live as long as the loop below.
    const qse::Object* object = first.get_if<qse::Object>();
    if (!object) return;
    while (std::optional<qse::Reader::Entry> e = r.iter_object(*object)) {
        const std::optional<std::string_view> key = e->key.text();
        if (!key) continue;
        const qse::Value& v = e->value;
        if (*key == "randomize_first") {
            if (const bool* b = v.get_if<bool>()) config.randomize_first = *b;
        } else if (*key == "total_variations") {
            if (const int64_t* i = v.get_if<int64_t>()) config.total_variations = *i;
        } else if (*key == "save_project_copies") {
            if (const bool* b = v.get_if<bool>()) config.save_project_copies = *b;
        } else if (*key == "project_copy_directory" || *key == "project_copy_filename") {
            const std::optional<std::string_view> text = v.text();
            if (!text || has_control_characters(*text)) continue;
            (*key == "project_copy_directory" ? config.project_copy_directory : config.project_copy_filename) =
                std::string(*text);
        } else if (*key == "excluded_nodes") {
            const qse::Array* array = v.get_if<qse::Array>();
            if (!array) continue;
            // Cleared only once the value is known to be an array, so a value of another kind
            // keeps the earlier set. If the key occurs twice, the later array replaces the earlier
            // one.
            config.excluded_nodes.clear();
            for (;;) {
                // Elements come from the same reader that `iter_object` advances. Scalars of
                // another kind are skipped, while the end or an error stops the loop; ids taken
                // before a stop are kept.
                const qse::Value item = r.read();
                if (const int64_t* id = item.get_if<int64_t>()) {
                    config.excluded_nodes.insert(static_cast<uint64_t>(*id));
                } else if (item.is<qse::End>() || item.is<qse::Error>()) {
                    break;
                } else if (item.is<qse::Object>() || item.is<qse::Array>()) {
                    break;  // iter_object skips what is left of nested levels
                }
            }
        }
    }
}

std::optional<std::string> confined_data_path(qio::Context& files, std::string_view expanded) {
    if (expanded.empty() || has_control_characters(expanded)) return std::nullopt;
    // No ".." element, in either slash direction.
    size_t start = 0;
    // Whole elements are compared, so "a/../b" is refused at its second element while "a..b"
    // passes. With `<=`, the empty element after a trailing slash is visited too: for "out/"
    // `start` becomes 4, then 5, and the loop ends.
    while (start <= expanded.size()) {
        size_t end = expanded.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = expanded.size();
        if (expanded.substr(start, end - start) == "..") return std::nullopt;
        start = end + 1;
    }
    std::optional<std::string> native = absolute_path(files, expanded);
    // The check is made on the resolved path: a mount prefix may appear in the input, but what
    // comes out must start at the root and hold no scheme.
    if (!native || native->empty() || native->front() != '/' || native->find("://") != std::string::npos)
        return std::nullopt;
    return native;
}

std::optional<File_Stamp> file_stamp(qio::Context& files, std::string_view path) {
    const std::optional<std::string> native = absolute_path(files, path);
    if (!native || native->empty() || native->front() != '/') return std::nullopt;
    struct stat st {};
    if (::stat(native->c_str(), &st) != 0) return std::nullopt;
    // The seconds are widened before the multiplication, so 2 s and 5 ns become 2000000005. `stat`
    // follows symbolic links, so the stamp describes the link's target.
    return File_Stamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool write_protected(qio::Context& files, std::string_view path) {
    const std::optional<std::string> native = absolute_path(files, path);
    if (!native || native->empty() || native->front() != '/') return false;
    struct stat st {};
    if (::stat(native->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uid_t user = ::geteuid();
    // For root an access check would succeed regardless of the bits, so the owner's write bit is
    // read directly: mode 0444 gives true, 0644 false.
    if (user == 0 || user == st.st_uid) return (st.st_mode & S_IWUSR) == 0;
    // `AT_EACCESS` checks with the effective user id, matching `geteuid` above. Only `EACCES`
    // counts, so a read-only file system (`EROFS`) gives false.
    return ::faccessat(AT_FDCWD, native->c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

std::optional<uint32_t> file_owner(qio::Context& files, std::string_view path) {
    const std::optional<std::string> native = absolute_path(files, path);
    if (!native || native->empty() || native->front() != '/') return std::nullopt;
    struct stat st {};
    if (::stat(native->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return uint32_t(st.st_uid);
}

// ---------------------------------------------------------------- project

Project::~Project() {
    // The simulator's copies of Import models go first: they refer to the
    // nodes of the graph.
    for (auto& [id, asset] : import_assets)
        if (asset_unimport && asset) asset_unimport(asset);
    import_assets.clear();
    thumbnail.reset();
    tags.clear();
    path.clear();
    if (graph) {
        graph::delete_context(*graph);
        graph.reset();
    }
    // This node lives outside the graph, so deleting the context does not free it.
    if (default_camera) {
        graph::delete_node(default_camera);
        default_camera = nullptr;
    }
    undo_clear(undo);
}

void bump_graph_generation(Project& project) {
    // Main thread only, like every project operation.
    static uint64_t last_generation = 0;
    // Incremented before use, so the first project gets 1 and 0 remains the value of a project
    // that was never given a generation.
    project.graph_generation = ++last_generation;
}

std::unique_ptr<Project> new_project_with_graph(const Project_Context& ctx,
                                                std::unique_ptr<graph::Graph_Context> graph) {
    auto project = std::make_unique<Project>();
    project->graph = std::move(graph);
    bump_graph_generation(*project);
    project->settings = Project_Settings{};
    project->playing = ctx.play_on_load;
    // Copied into the project because the destructor has no context to take it from.
    project->asset_unimport = ctx.asset_unimport;
    // The graph's own registry is preferred, so that the default camera has the same type as the
    // graph's cameras; `get_current_camera` compares the two.
    const graph::Registry* registry = project->graph ? project->graph->registry : ctx.registry;
    if (!registry) registry = ctx.registry;
    if (registry) {
        auto it = registry->node_string_type_map.find("Node_Camera");
        if (it != registry->node_string_type_map.end()) project->default_camera = graph::new_node(*registry, it->second);
    }
    project->undo.max_entries = ctx.max_undo_history;
    // The clamp affects only the reservation: a preference of 1000000 reserves 65536 entries, and
    // a negative one reserves none instead of turning into a huge `size_t`.
    project->undo.entries.reserve(static_cast<size_t>(std::clamp<int64_t>(ctx.max_undo_history, 0, 65536)));
    return project;
}

void delete_project(std::unique_ptr<Project>& project) { project.reset(); }

Undo_Project_Values undo_project_values(const Project& project) { return {project.settings, project.tags}; }

void restore_undo_project_values(Project& project, Undo_Project_Values values) {
    project.settings = std::move(values.settings);
    project.tags = std::move(values.tags);
}

// For example, "  #my tag " is trimmed to "#my tag" and becomes "my-tag". Trimming comes first, so
// "# a" gives "-a". Normalising a result again does not change it, which lets `project_add_tag`
// pass its tag through `project_remove_tag`.
std::string normalize_tag(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '#') continue;
        out.push_back(c == ' ' ? '-' : c);
    }
    return out;
}

void project_remove_tag(Project& project, std::string_view text) {
    const std::string tag = normalize_tag(text);
    auto it = std::find(project.tags.begin(), project.tags.end(), tag);
    if (it != project.tags.end()) project.tags.erase(it);
}

void project_add_tag(Project& project, std::string_view text) {
    // Makes its own copy first, so `text` may refer to a tag that the removal erases.
    std::string tag = normalize_tag(text);
    project_remove_tag(project, tag);
    project.tags.push_back(std::move(tag));
}

// An id that names a node of another type falls back to the default camera, as does one whose node
// is gone. The type to match is read from the default camera, so without one no graph camera is
// found and the result is null.
graph::Node* get_current_camera(const Project& project) {
    if (project.graph && project.current_camera_id != 0)
        for (graph::Node* n : project.graph->nodes)
            if (n->id == project.current_camera_id && n->info && project.default_camera &&
                n->info->type == project.default_camera->info->type)
                return n;
    return project.default_camera;
}

}  // namespace pyrelith
