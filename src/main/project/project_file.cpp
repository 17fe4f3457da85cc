// Project files: the graph container plus the project metadata (version,
// settings, default camera, current camera and Render node, variation-export
// configuration), the tags text and the thumbnail's preview record.

#include "main/project/project.hpp"
#include "main/project/version.hpp"

#include "graph/context.hpp"
#include "graph/finite.hpp"
#include "qam/qam.hpp"
#include "qio/qio.hpp"
#include "qse/fatal.hpp"
#include "qts/log.hpp"
#include "serialize/writer.hpp"
#include "qts/utf8.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_set>

namespace pyrelith {

namespace {

// ---------------------------------------------------------------- struct values

int64_t load_int(const uint8_t* at, int size, bool is_signed) {
    // memcpy spares `at` any alignment demand. Going through a type of the field's own width
    // decides how the value widens: the byte 0xFF gives -1 when signed and 255 when not.
    switch (size) {
    case 1: return is_signed ? int64_t{*reinterpret_cast<const int8_t*>(at)} : int64_t{*at};
    case 2: {
        uint16_t v;
        std::memcpy(&v, at, 2);
        return is_signed ? int64_t{static_cast<int16_t>(v)} : int64_t{v};
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, at, 4);
        return is_signed ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
    }
    // Any other size is read as 8 bytes, so a caller must pass 1, 2, 4 or 8. At this width
    // is_signed has no effect: an unsigned value from 2^63 up comes out negative with the same
    // bits.
    default: {
        int64_t v;
        std::memcpy(&v, at, 8);
        return v;
    }
    }
}

// The counterpart of load_int. It keeps the low `size` bytes and needs no signedness, because the
// kept bits are the same either way: -1 in two bytes is 0xFFFF, which load_int reads back as -1
// when signed.
void store_int(uint8_t* at, int size, int64_t value) {
    switch (size) {
    case 1: *at = static_cast<uint8_t>(value); break;
    case 2: {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(at, &v, 2);
        break;
    }
    case 4: {
        const auto v = static_cast<uint32_t>(value);
        std::memcpy(at, &v, 4);
        break;
    }
    default: std::memcpy(at, &value, 8); break;
    }
}

template <class T, size_t N>
std::array<T, N> load_array(const uint8_t* at) {
    std::array<T, N> out;
    std::memcpy(out.data(), at, sizeof(T) * N);
    return out;
}

template <class T>
graph::Metadata_Entry_Value array_value(const uint8_t* at, int64_t count) {
    // Everything but 2 and 3 is read as four elements, so field_value must check that the count is
    // 2 to 4 before it calls this; a larger or smaller count would read the wrong span of memory.
    switch (count) {
    case 2: return load_array<T, 2>(at);
    case 3: return load_array<T, 3>(at);
    default: return load_array<T, 4>(at);
    }
}

// A field kind with no entry value comes from how a struct is declared, not from a file, so it
// ends the program. Being noreturn, it also lets field_value finish without a return.
[[noreturn]] void invalid_type(std::string_view field, graph::Type_Id type) {
    qse::fatal("invalid project serialization type: {}: {}", field, type ? type->name : "?");
}

// The entry value of one field; Struct gives no value.
graph::Metadata_Entry_Value field_value(const uint8_t* at, const graph::Field_Info& field) {
    const graph::Type_Id t = graph::base_type(field.type);
    switch (t->kind) {
    case graph::Type_Kind::Enum:
        // Enums are saved by name, not number, so renumbering the enumerators does not change what
        // a saved file means. Renaming one does: set_field looks the name up again and refuses one
        // it cannot find.
        return std::string(t->enum_info->name_of(load_int(at, t->enum_info->size, t->enum_info->is_signed)));
    case graph::Type_Kind::Text: return *reinterpret_cast<const std::string*>(at);
    case graph::Type_Kind::Bool: return *at != 0;
    case graph::Type_Kind::Signed: return load_int(at, static_cast<int>(t->size), true);
    case graph::Type_Kind::Unsigned:
        if (t->size == 8) return load_int(at, 8, false);
        break;
    case graph::Type_Kind::Float:
        // Only an 8-byte float has an entry value. A narrower one leaves the switch and reaches
        // invalid_type, as does an array whose length or element type is not handled below.
        if (t->size == 8) {
            double v;
            std::memcpy(&v, at, 8);
            return v;
        }
        break;
    case graph::Type_Kind::Array: {
        const graph::Type_Id e = graph::base_type(t->element);
        if (t->count < 2 || t->count > 4) break;
        if (e->kind == graph::Type_Kind::Bool) {
            // Each array length is a separate type in the entry value, so the flags are gathered
            // in a buffer of four and cut to length. For two flags, b[2] and b[3] stay false and
            // are not copied.
            std::array<bool, 4> b{};
            for (int64_t i = 0; i < t->count; ++i) b[static_cast<size_t>(i)] = at[i] != 0;
            if (t->count == 2) return std::array<bool, 2>{b[0], b[1]};
            if (t->count == 3) return std::array<bool, 3>{b[0], b[1], b[2]};
            return b;
        }
        if (e->kind == graph::Type_Kind::Signed && e->size == 8) return array_value<int64_t>(at, t->count);
        if (e->kind == graph::Type_Kind::Float && e->size == 8) return array_value<double>(at, t->count);
        break;
    }
    // The empty value marks the record as present. struct_to_metadata writes the record's fields
    // after it, and struct_from_metadata takes those fields only if this marker is among the
    // entries.
    case graph::Type_Kind::Struct: return std::monostate{};
    default: break;
    }
    invalid_type(field.name, field.type);
}

// Whether every number a value holds is finite.
bool value_is_finite(const graph::Metadata_Entry_Value& value) {
    // Doubles and arrays of doubles are tested; every other alternative holds no floating-point
    // number and counts as finite. The readers use this to tell an entry refused for its number
    // from one of the wrong kind.
    return std::visit(
        [](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, double>) {
                return static_cast<bool>(std::isfinite(v));
            } else if constexpr (requires { std::tuple_size<V>::value; }) {
                if constexpr (std::is_same_v<typename V::value_type, double>) return graph::all_finite(v);
            }
            return true;
        },
        value);
}

// Sets a field from a value whose kind fits it exactly; false otherwise.
// Numbers that are not finite never fit: the field keeps its value.
bool set_field(uint8_t* at, graph::Type_Id type, const graph::Metadata_Entry_Value& value) {
    // Nothing is converted: an int64 entry does not fit a Float field, even where the number would
    // be exact. Each refusal returns before the field is written, so the value it had, usually a
    // default, stands.
    const graph::Type_Id t = graph::base_type(type);
    switch (t->kind) {
    case graph::Type_Kind::Enum: {
        const auto* name = std::get_if<std::string>(&value);
        if (!name) return false;
        // A name the enum does not know gives no value, and the field is left alone rather than
        // set to some fallback.
        const std::optional<int64_t> v = t->enum_info->value_of(*name);
        if (!v) return false;
        store_int(at, t->enum_info->size, *v);
        return true;
    }
    case graph::Type_Kind::Text:
        if (const auto* s = std::get_if<std::string>(&value)) {
            *reinterpret_cast<std::string*>(at) = *s;
            return true;
        }
        return false;
    case graph::Type_Kind::Bool:
        if (const bool* b = std::get_if<bool>(&value)) {
            *reinterpret_cast<bool*>(at) = *b;
            return true;
        }
        return false;
    case graph::Type_Kind::Signed:
        if (const auto* i = std::get_if<int64_t>(&value); i && t->size == 8) {
            std::memcpy(at, i, 8);
            return true;
        }
        return false;
    case graph::Type_Kind::Float:
        if (const auto* d = std::get_if<double>(&value); d && t->size == 8 && std::isfinite(*d)) {
            std::memcpy(at, d, 8);
            return true;
        }
        return false;
    case graph::Type_Kind::Array: {
        const graph::Type_Id e = graph::base_type(t->element);
        bool done = false;
        std::visit(
            [&](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                // Only the std::array alternatives have a tuple_size, so text, bytes and single
                // values skip this block and leave `done` false. An array must match in both
                // length and element type: three doubles offered to a field of two are refused
                // whole, not cut.
                if constexpr (requires { std::tuple_size<V>::value; }) {
                    using E = typename V::value_type;
                    constexpr int64_t n = std::tuple_size<V>::value;
                    if (n != t->count) return;
                    if constexpr (std::is_same_v<E, bool>) {
                        if (e->kind != graph::Type_Kind::Bool) return;
                        for (int64_t i = 0; i < n; ++i) at[i] = v[static_cast<size_t>(i)] ? 1 : 0;
                    } else if constexpr (std::is_same_v<E, int64_t>) {
                        if (e->kind != graph::Type_Kind::Signed || e->size != 8) return;
                        std::memcpy(at, v.data(), sizeof(E) * n);
                    } else {
                        if (e->kind != graph::Type_Kind::Float || e->size != 8 || !graph::all_finite(v)) return;
                        std::memcpy(at, v.data(), sizeof(E) * n);
                    }
                    done = true;
                }
            },
            value);
        return done;
    }
    case graph::Type_Kind::Struct: return true;  // its fields follow under its own prefix
    default: return false;
    }
}

}  // namespace

// Flattens a struct depth first, each record's own entry ahead of its fields. With the prefix
// "project." and a struct field a that holds b, it appends "project.a" with an empty value and
// then "project.a.b". Entries are added to `out`; what it already holds stays.
void struct_to_metadata(std::vector<graph::Metadata_Entry>& out, const void* address, graph::Type_Id type,
                        const std::string& prefix) {
    const graph::Type_Id t = graph::base_type(type);
    if (!t || t->kind != graph::Type_Kind::Struct) return;
    const auto* base = static_cast<const uint8_t*>(address);
    for (const graph::Field_Info& field : t->fields) {
        std::string key = prefix + std::string(field.name);
        out.push_back({key, field_value(base + field.offset, field)});
        // Called for every field without testing its kind: for anything but a struct the call
        // returns at once. The offset must be added here, since the nested fields count theirs
        // from the start of their own record.
        struct_to_metadata(out, base + field.offset, field.type, key + ".");
    }
}

namespace {

// A field named by a dotted path below a record.
struct Field_At {
    // Counted from the start of the outermost record, as the sum of the offsets along the path.
    uint64_t offset = 0;
    graph::Type_Id type = nullptr;
};

// Walks the path field by field. With `records`, every record the path passes
// through must have an entry of its own there (its path, as a key).
std::optional<Field_At> resolve_field(graph::Type_Id record, std::string_view path,
                                      const std::unordered_set<std::string_view>* records) {
    // For the path "a.b", the first round finds a, adds its offset and steps into its type; the
    // second finds b, adds its offset and returns, as no dot is left. If a sits at 16 and b at 8
    // within it, the result is 24. An unknown name in any round gives nothing.
    Field_At at;
    graph::Type_Id t = record;
    size_t start = 0;
    for (;;) {
        const size_t dot = path.find('.', start);
        const std::string_view name = path.substr(start, dot == std::string_view::npos ? dot : dot - start);
        const graph::Field_Info* found = nullptr;
        for (const graph::Field_Info& field : t->fields)
            if (field.name == name) {
                found = &field;
                break;
            }
        if (!found) return std::nullopt;
        at.offset += found->offset;
        at.type = found->type;
        // Returns before the `records` test, so the last name of a path needs no entry of its own.
        // That is what lets a record's own entry resolve.
        if (dot == std::string_view::npos) return at;
        t = graph::base_type(found->type);
        // A path that goes on below a plain field, such as a number, names nothing.
        if (t->kind != graph::Type_Kind::Struct) return std::nullopt;
        // The key is the whole path so far, not just the last name: "a.b.c" asks for "a" and then
        // for "a.b".
        if (records && !records->contains(path.substr(0, dot))) return std::nullopt;
        start = dot + 1;
    }
}

}  // namespace

void struct_from_metadata(std::span<const graph::Metadata_Entry> entries, void* address, graph::Type_Id type,
                          const std::string& prefix, graph::Non_Finite_Tally* non_finite) {
    // `address` must point to a live object of `type`, since text fields are assigned to as
    // existing strings. Fields that no entry names keep their values, so the caller sets the
    // defaults before the call.
    const graph::Type_Id t = graph::base_type(type);
    if (!t || t->kind != graph::Type_Kind::Struct) return;
    auto* base = static_cast<uint8_t*>(address);
    auto rest_of = [&](const graph::Metadata_Entry& entry) -> std::optional<std::string_view> {
        const std::string_view key = entry.key;
        // The view returned points into the entry's own key, and `records` stores such views. The
        // entries must therefore stay unchanged until both passes are over.
        if (!key.starts_with(prefix)) return std::nullopt;
        return key.substr(prefix.size());
    };
    // The nested records that have an entry: a nested field is taken only
    // below its record's entry. One pass to find them and one to set the
    // fields, each entry resolved once, so that a file repeating a record's
    // entry many times reads in linear time.
    std::unordered_set<std::string_view> records;
    for (const graph::Metadata_Entry& entry : entries) {
        const std::optional<std::string_view> rest = rest_of(entry);
        if (!rest) continue;
        // No set is passed here, because it is still being filled: a record's entry may come after
        // its fields in the file, and the order must not decide whether they are taken.
        const std::optional<Field_At> field = resolve_field(t, *rest, nullptr);
        if (field && graph::base_type(field->type)->kind == graph::Type_Kind::Struct) records.insert(*rest);
    }
    // In file order, so the last entry of a field whose value fits wins.
    for (const graph::Metadata_Entry& entry : entries) {
        const std::optional<std::string_view> rest = rest_of(entry);
        if (!rest) continue;
        const std::optional<Field_At> field = resolve_field(t, *rest, &records);
        if (!field) continue;
        // Only a value that is not finite is tallied. An entry of the wrong kind, or an enum name
        // that is not known, is passed over without a word.
        if (!set_field(base + field->offset, field->type, entry.value) && non_finite && !value_is_finite(entry.value))
            non_finite->refuse(entry.key);
    }
}

namespace {

// ---------------------------------------------------------------- default camera

// The pose the project keeps of its default camera: field paths of the camera
// node and the value kind each must have.
struct Camera_Field {
    std::string_view key;   // after "default-camera."
    std::string_view path;  // in the camera node
    int components;         // 1: f64, 3: [3]f64
};
// Both project_entries and load_project_internal go through this table, which keeps saving and
// loading in step. The keys are part of the file format: after a change to one, entries saved
// under the old key match nothing and are skipped. The paths may follow the camera node's layout
// freely.
constexpr Camera_Field camera_fields[] = {
    {"position", "exposed.position", 3},
    {"yaw", "exposed.yaw", 1},
    {"pitch", "exposed.pitch", 1},
    {"roll", "exposed.roll", 1},
    {"field_of_view", "exposed.field_of_view", 1},
    {"orthographic_width", "exposed.orthographic_width", 1},
    {"distance", "distance", 1},
};

// Looks the field up by path in the node's type information. The type test is what makes the
// double pointer valid: with components 3 the caller reads or writes v[0] to v[2], with 1 only
// v[0]. A null result means the camera, the path or the expected type is not there, and callers
// skip that field.
double* camera_field(graph::Node* camera, const Camera_Field& f) {
    if (!camera || !camera->info) return nullptr;
    const std::optional<graph::Field_Ref> ref = graph::try_find_struct_field(camera->info->type, f.path);
    if (!ref) return nullptr;
    const graph::Type_Id t = graph::base_type(ref->type);
    const bool fits = f.components == 1 ? (t->kind == graph::Type_Kind::Float && t->size == 8)
                                        : (t->kind == graph::Type_Kind::Array && t->count == 3 &&
                                           graph::base_type(t->element)->kind == graph::Type_Kind::Float &&
                                           graph::base_type(t->element)->size == 8);
    if (!fits) return nullptr;
    return reinterpret_cast<double*>(reinterpret_cast<uint8_t*>(camera) + ref->offset);
}

// ---------------------------------------------------------------- thumbnail

std::optional<std::vector<uint8_t>> encode_jpeg(const Project_Context& ctx, qam::Image& image) {
    if (!ctx.assets || !ctx.files) return std::nullopt;
    // Gives each call a path of its own, so two encodings at once do not write over each other:
    // the first uses the number 0, the next 1.
    static std::atomic<uint64_t> counter{0};
    const std::string path = "mem://project-thumbnail-" + std::to_string(counter.fetch_add(1)) + ".jpg";
    qam::Resource* request = qam::write_file(*ctx.assets, path, &image, "JPG", 90, 0);
    const bool ok = qam::write(request);
    qam::dispose(request);
    std::optional<std::vector<uint8_t>> bytes;
    if (ok) bytes = qio::read_entire_file(*ctx.files, path);
    // Runs whether or not the write succeeded, and only after the bytes are copied out, so no
    // temporary image is left behind. An empty result is then treated as a failure, which keeps
    // the previous thumbnail.
    qio::remove(*ctx.files, path);
    if (bytes && bytes->empty()) bytes.reset();
    return bytes;
}

// The bytes the preview record will hold, made once before the writer's two
// passes. New pixels are encoded when they are ready; until then, and when
// encoding fails, the thumbnail keeps the bytes it was loaded with.
const std::vector<uint8_t>* thumbnail_bytes(const Project_Context& ctx, Project& project) {
    // Null means that no preview is written. Otherwise the pointer leads into the project's own
    // thumbnail, so the thumbnail must not be replaced or changed until both writer passes are
    // done.
    if (!project.thumbnail) return nullptr;
    Project_Thumbnail& t = *project.thumbnail;
    if (t.image && (t.flags & thumbnail_ready)) {
        if (std::optional<std::vector<uint8_t>> jpeg = encode_jpeg(ctx, *t.image)) {
            // From here the encoded bytes stand for the thumbnail and the pixels are let go, so
            // the next save reuses the bytes instead of encoding again. On failure the pixels
            // stay, and the next save tries once more.
            t.file_bytes = std::move(*jpeg);
            t.image.reset();
        } else {
            qts::log_error("The project thumbnail could not be encoded; the previous one is kept");
        }
    }
    return t.file_bytes.empty() ? nullptr : &t.file_bytes;
}

std::string join_tags(const std::vector<std::string>& tags) {
    std::string out;
    // The space is the separator that split_tags cuts at, so a tag comes back as one only if it
    // holds no space itself.
    for (size_t i = 0; i < tags.size(); ++i) {
        if (i) out += ' ';
        out += tags[i];
    }
    return out;
}

std::vector<graph::Metadata_Entry> project_entries(const Project_Context& ctx, const Project& project) {
    std::vector<graph::Metadata_Entry> entries;
    entries.reserve(64);
    entries.push_back({"pyrelith_version", std::string(version_text)});
    struct_to_metadata(entries, &project.settings, graph::type_of<Project_Settings>(), "project.");
    if (graph::Node* camera = project.default_camera) {
        for (const Camera_Field& f : camera_fields) {
            const double* v = camera_field(camera, f);
            if (!v) continue;
            graph::Metadata_Entry_Value value;
            if (f.components == 3)
                value = std::array<double, 3>{v[0], v[1], v[2]};
            else
                value = *v;
            entries.push_back({"default-camera." + std::string(f.key), std::move(value)});
        }
        // Ids are unsigned but are stored as signed integers; the loader casts them back, which
        // restores the same bits.
        entries.push_back({"default-camera.id", static_cast<int64_t>(camera->id)});
    }
    entries.push_back({"default-camera.current_camera_id", static_cast<int64_t>(project.current_camera_id)});
    entries.push_back({"current_render_node_id", static_cast<int64_t>(project.current_render_node_id)});
    // The loader looks only at whether this entry is present, not at its value, and hands the
    // answer to upgrade_project. Leaving it out would make a new file look like one saved without
    // it.
    entries.push_back({"post_parameter_randomization", true});
    // With no configuration in the context the defaults are written, so the entry is there in
    // either case.
    const Variation_Export_Config defaults;
    entries.push_back({"variation_export_config",
                       dump_variation_export_config(ctx.variation_export_config ? *ctx.variation_export_config
                                                                                 : defaults)});
    return entries;
}

// One writer pass; both passes make exactly the same calls.
void serialize_project(serialize::Project_Writer& w, const graph::Graph_Context& graph, const Project& project,
                       const std::string& tags, std::span<const graph::Metadata_Entry> entries,
                       const std::vector<uint8_t>* thumbnail) {
    qts::log_debug("write graph context");
    serialize::write_graph_context(w, graph);
    // Data is written first and the header reference after it, because the reference is made from
    // the place the data was given. The metadata and the preview below follow the same order.
    serialize::write_header_reference(w, serialize::header_field::tags, serialize::write_string(w, tags));
    qts::log_debug("write metadata");
    const serialize::Array metadata = serialize::write_graph_metadata_entry_array(w, entries);
    serialize::write_header_reference(w, serialize::header_field::project_metadata, metadata);
    // With no bytes the preview reference is not written at all, and the frame count, rate and
    // grid are left out with it.
    if (thumbnail && project.thumbnail) {
        const Project_Thumbnail& t = *project.thumbnail;
        serialize::Preview_Record record;
        record.version = 1;
        record.frame_count = static_cast<uint32_t>(t.frame_count);
        record.frames_per_second = t.frame_rate;
        record.columns = static_cast<uint32_t>(t.columns);
        record.rows = static_cast<uint32_t>(t.rows);
        // The image bytes have to go first: the record carries a reference to them, and it is
        // encoded only once that reference is known.
        record.image = serialize::write_raw_bytes(w, *thumbnail);
        record.flag = (t.flags & thumbnail_flipbook) ? 1 : 0;
        const uint32_t at = serialize::write_aligned_bytes(w, serialize::encode_preview_record(record), 8);
        serialize::write_header_reference(w, serialize::header_field::preview, {at, 1});
    }
}

// A graph built only to be written, freed with its nodes.
struct Graph_Stand_In {
    // The destructor's body runs before this member is destroyed, so delete_context frees the
    // nodes while the context still exists. Copying is deleted because two owners would free the
    // same nodes twice.
    std::unique_ptr<graph::Graph_Context> graph;
    Graph_Stand_In() = default;
    Graph_Stand_In(const Graph_Stand_In&) = delete;
    Graph_Stand_In& operator=(const Graph_Stand_In&) = delete;
    ~Graph_Stand_In() {
        if (graph) graph::delete_context(*graph);
    }
};

// The steady clock does not jump when the system time is set, so a measured span cannot come out
// negative.
double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// ---------------------------------------------------------------- writing

std::optional<std::vector<uint8_t>> serialize_project_to_bytes(const Project_Context& ctx, Project& project) {
    if (!project.graph) return std::nullopt;
    // The user's graph, when the live one is not (a variation series runs),
    // is rebuilt from its image for the file; it never touches the project.
    Graph_Stand_In stand_in;
    // The snapshot belongs to one project. Any other project saved with the same context writes
    // its live graph.
    if (!ctx.user_graph_image.empty() && ctx.user_graph_project == &project) {
        graph::Registry* registry = project.graph->registry ? project.graph->registry : ctx.registry;
        if (registry) stand_in.graph = serialize::read_graph_context_from_bytes(ctx.user_graph_image, *registry).context;
        // Falling back to the live graph would put a variation into the user's file in place of
        // their own graph, so the save is given up instead.
        if (!stand_in.graph) {
            qts::log_error("The project's own graph could not be read back from its snapshot; nothing is written");
            return std::nullopt;
        }
    }
    const graph::Graph_Context& graph = stand_in.graph ? *stand_in.graph : *project.graph;
    // The thumbnail, entries and tags are made once, ahead of the writer, so both passes get
    // identical input. Encoding the image or reading the configuration inside serialize_project
    // could give the second pass data of another size than the first.
    const std::vector<uint8_t>* thumbnail = thumbnail_bytes(ctx, project);
    const std::vector<graph::Metadata_Entry> entries = project_entries(ctx, project);
    const std::string tags = join_tags(project.tags);

    serialize::Project_Writer w = serialize::writer_prepare(false);
    serialize_project(w, graph, project, tags, entries, thumbnail);
    serialize::writer_start_writing(w);
    serialize_project(w, graph, project, tags, entries, thumbnail);
    const bool ok = serialize::write_end_writing(w);
    // Released before the result is tested, so a failed write frees the cache as well.
    serialize::writer_destroy_cache(w);
    if (!ok) return std::nullopt;
    project.saved_by_version = std::string(version_text);
    return std::move(w.image);
}

bool dump_project(const Project_Context& ctx, Project& project, std::string_view path, int* error) {
    // Cleared first, so that after a failure a caller can tell the causes apart: if serialization
    // fails the file system is not reached, and the code stays 0.
    if (error) *error = 0;
    qts::log_debug("dump project");
    const auto t0 = std::chrono::steady_clock::now();
    std::optional<std::vector<uint8_t>> image = serialize_project_to_bytes(ctx, project);
    const double serialization = ms_since(t0);
    const auto t1 = std::chrono::steady_clock::now();
    // The tests run from left to right, so without a complete image the path is not opened and a
    // file already there keeps its content.
    const bool ok = image && ctx.files && qio::write_entire_file(*ctx.files, path, *image, error);
    qts::log_info("time to save project: serialization {:.3f} ms; write file {:.3f} ms", serialization, ms_since(t1));
    if (!ok) qts::log_error("The project could not be saved to '{}'", qts::printable_text(path));
    return ok;
}

bool save_project_internal(const Project_Context& ctx, Project& project, std::string_view path, bool set_as_current,
                           int* error) {
    const bool ok = dump_project(ctx, project, path, error);
    // A copy, or a failed save, leaves the path and the clean state alone. The project then still
    // counts as changed against its own file, and a later save still goes to the old path.
    if (!set_as_current || !ok) return ok;
    project.clean_state = project.undo.state;
    project.path = std::string(path);
    return true;
}

bool save_read_only_copy(const Project_Context& ctx, Project& project, std::string_view path) {
    // The flag is changed on the open project because project_entries reads the settings from
    // there. It is put back after success and failure alike, and to its earlier value rather than
    // to false, since the project may itself be read-only. Passing false for set_as_current keeps
    // the project tied to its own file.
    const bool was_read_only = project.settings.read_only;
    project.settings.read_only = true;
    const bool ok = save_project_internal(ctx, project, path, false);
    project.settings.read_only = was_read_only;
    return ok;
}

// ---------------------------------------------------------------- reading

Load_Result load_project_from_file(const Project_Context& ctx, std::string_view path, std::string* issues) {
    // A context without file access and a file that cannot be read give the same error. Errors in
    // the content come from load_project_from_bytes.
    if (!ctx.files) return {nullptr, serialize::Reader_Error::Invalid_Path};
    std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(*ctx.files, path);
    if (!bytes) return {nullptr, serialize::Reader_Error::Invalid_Path};
    return load_project_from_bytes(ctx, *bytes, issues);
}

Load_Result load_project_from_bytes(const Project_Context& ctx, std::span<const uint8_t> bytes, std::string* issues) {
    serialize::Project_Reader reader;
    if (const serialize::Reader_Error e = serialize::reader_init_from_bytes(reader, bytes);
        e != serialize::Reader_Error::None)
        return {nullptr, e};
    return load_project_internal(ctx, reader, issues);
}

namespace {

std::optional<Project_Thumbnail> read_thumbnail(const serialize::Project_Reader& reader,
                                                graph::Non_Finite_Tally& non_finite) {
    const std::span<const uint8_t> data = reader.data;
    const serialize::Ref at = serialize::load_ref(reader.header.data() + serialize::header_field::preview);
    // A length of 0 means the file has no preview. The offset comes from the file, so the range is
    // checked against the data before the record is decoded; a bad one costs the thumbnail, not
    // the load.
    if (at.length == 0 || !qse::range_ok(data.size(), at.offset, at.length, serialize::preview_record_size))
        return std::nullopt;
    const serialize::Preview_Record record = serialize::decode_preview_record(
        std::span<const uint8_t, serialize::preview_record_size>(data.data() + at.offset,
                                                                 serialize::preview_record_size));
    Project_Thumbnail t;
    t.frame_count = record.frame_count;
    if (std::isfinite(record.frames_per_second))
        t.frame_rate = record.frames_per_second;
    else
        non_finite.refuse("the frame rate of the thumbnail");
    // The grid comes from the file: a count outside 1..256 would divide the
    // preview by zero or by a grid no capture makes.
    t.columns = std::clamp<int64_t>(int64_t(record.columns), 1, max_thumbnail_grid);
    // A row count of 0 becomes 1 and one of 300 becomes 256. The count is widened to 64 bits
    // before clamping, so a large unsigned value does not turn negative and end up as 1.
    t.rows = std::clamp<int64_t>(int64_t(record.rows), 1, max_thumbnail_grid);
    if (record.flag & 1) t.flags |= thumbnail_flipbook;
    // The image has a reference of its own and needs its own range check. If that fails, the
    // thumbnail keeps its grid and frame data but no bytes, and thumbnail_bytes then writes no
    // preview until new pixels are encoded.
    if (record.image.length > 0 && qse::range_ok(data.size(), record.image.offset, record.image.length))
        t.file_bytes.assign(data.begin() + record.image.offset,
                            data.begin() + record.image.offset + record.image.length);
    return t;
}

std::vector<std::string> split_tags(std::string_view text) {
    std::vector<std::string> out;
    // Without this test, empty text would yield one empty tag, and a project saved with no tags
    // would load with one. Elsewhere every space cuts: "a b" gives two tags, while two spaces in a
    // row give an empty one between them.
    if (text.empty()) return out;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(' ', start);
        out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

Load_Result load_project_internal(const Project_Context& ctx, const serialize::Project_Reader& reader,
                                  std::string* issues) {
    qts::log_debug("load project");
    if (!ctx.registry) return {nullptr, serialize::Reader_Error::Invalid_Data};
    // The file's variation settings (the defaults where it has none) reach
    // the application's only once the whole read has succeeded: a file
    // refused half way leaves the open project's as they were.
    Variation_Export_Config variations;
    // Numbers that are not finite, from the graph and the project's own
    // entries alike: one warning for the file.
    graph::Non_Finite_Tally non_finite;
    serialize::Read_Result graph =
        serialize::reader_to_graph_context(reader, *ctx.registry, issues, {0, 0}, &non_finite);
    if (graph.error != serialize::Reader_Error::None) {
        // Logged on this way out too, as the graph may have had numbers refused before the read
        // failed.
        non_finite.log_once("serialization");
        return {nullptr, graph.error};
    }

    // The new project brings its default settings and camera; the entries read below are laid over
    // it, so whatever the file lacks keeps the new project's value.
    std::unique_ptr<Project> project = new_project_with_graph(ctx, std::move(graph.context));
    const std::vector<graph::Metadata_Entry> entries = serialize::read_project_metadata(reader);
    struct_from_metadata(entries, &project->settings, graph::type_of<Project_Settings>(), "project.", &non_finite);
    project->tags = split_tags(serialize::read_tags(reader));

    bool had_post_parameter_randomization = false;
    for (const graph::Metadata_Entry& e : entries) {
        if (e.key == "pyrelith_version") {
            if (const auto* s = std::get_if<std::string>(&e.value)) project->saved_by_version = *s;
        } else if (e.key == "current_render_node_id") {
            if (const auto* i = std::get_if<int64_t>(&e.value)) project->current_render_node_id = static_cast<uint64_t>(*i);
        } else if (e.key == "variation_export_config") {
            // The configuration is read only from a bytes value; an entry of any other kind leaves
            // the defaults in place.
            const auto* bytes = std::get_if<std::vector<uint8_t>>(&e.value);
            if (bytes) load_variation_export_config(variations, *bytes);
        } else if (e.key == "post_parameter_randomization") {
            had_post_parameter_randomization = true;
        }
    }

    // The default camera: the last entry of each key wins.
    int64_t camera_id = 0, current_camera_id = 0;
    constexpr std::string_view camera_prefix = "default-camera.";
    for (const graph::Metadata_Entry& e : entries) {
        if (!std::string_view(e.key).starts_with(camera_prefix)) continue;
        const std::string_view rest = std::string_view(e.key).substr(camera_prefix.size());
        if (rest == "id" || rest == "current_camera_id") {
            // Both ids are only collected here and applied after the loop, where 0 stands for not
            // given. An entry that is not an integer leaves the earlier value.
            if (const auto* i = std::get_if<int64_t>(&e.value)) (rest == "id" ? camera_id : current_camera_id) = *i;
            continue;
        }
        for (const Camera_Field& f : camera_fields) {
            if (rest != f.key) continue;
            double* v = camera_field(project->default_camera, f);
            if (!v) continue;
            // Tested before the kind, so a number that is not finite is tallied even if its entry
            // would not have fitted the field. Unlike struct_from_metadata, this loop writes
            // through the pointer itself and must do its own checks.
            if (!value_is_finite(e.value)) {
                non_finite.refuse(e.key);
            } else if (f.components == 3) {
                // The 24 bytes are three doubles of 8 bytes each; camera_field has already
                // confirmed that the field is an array of that shape.
                if (const auto* p = std::get_if<std::array<double, 3>>(&e.value)) std::memcpy(v, p->data(), 24);
            } else if (const auto* d = std::get_if<double>(&e.value)) {
                *v = *d;
            }
        }
    }
    if (project->default_camera) {
        if (camera_id != 0) project->default_camera->id = static_cast<uint64_t>(camera_id);
        // Called after the id and the whole pose are in place, so the node updates from the loaded
        // values and not from a mix of loaded and default ones.
        if (project->default_camera->vtable && project->default_camera->vtable->update)
            project->default_camera->vtable->update(project->default_camera);
    }
    if (current_camera_id != 0) project->current_camera_id = static_cast<uint64_t>(current_camera_id);

    // Must come before log_once, since reading the thumbnail can add a refused frame rate to the
    // tally.
    if (std::optional<Project_Thumbnail> t = read_thumbnail(reader, non_finite)) project->thumbnail = std::move(t);
    non_finite.log_once("serialization");

    // Has to run before the undo commit below: the first undo state is then the upgraded project,
    // and undoing cannot lead back to one that was not upgraded.
    upgrade_project(*project, had_post_parameter_randomization);

    // The order matters: the history is emptied, the loaded project becomes its first state, and
    // that state is then recorded as the clean one, so a fully read project opens as unchanged.
    undo_clear(project->undo);
    undo_commit(project->undo, *project->graph, undo_project_values(*project));
    project->clean_state = project->undo.state;
    // What the read left out is not in the project: it no longer matches
    // its file, and a save would write it without those records.
    if (graph.dropped > 0) {
        // Any number other than the current state marks the project as changed; with the state at
        // 5, the clean state becomes 4.
        project->clean_state = project->undo.state - 1;
        if (issues) *issues += graph.dropped_text;
    }
    if (ctx.variation_export_config) *ctx.variation_export_config = variations;
    // Success can still come with a dropped count above 0, so a caller that cares about losses has
    // to look at the count as well as the error.
    return {std::move(project), serialize::Reader_Error::None, graph.dropped};
}

}  // namespace pyrelith
