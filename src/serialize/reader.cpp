#include "serialize/reader.hpp"

#include "graph/automation.hpp"
#include "graph/finite.hpp"
#include "graph/links.hpp"
#include "graph/parameters.hpp"
#include "qse/qse.hpp"
#include "qts/log.hpp"
#include "qts/numbers.hpp"
#include "serialize/metadata.hpp"
#include "serialize/storage.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

namespace serialize {

// The working state of one read: the checked image and what is left of the
// budget for resolving references.
struct Image_Reader {
    std::span<const uint8_t> data;
    uint64_t budget = 0;
    bool over_budget_logged = false;
    // Numbers that are not finite, refused wherever the image holds them:
    // into the caller's tally when it keeps one, else into `own_tally`,
    // which is logged once with the skipped kinds.
    graph::Non_Finite_Tally own_tally;
    graph::Non_Finite_Tally* non_finite = &own_tally;

    // Only the first refusal is described, so a file full of them costs no
    // formatting per number. Its line (and every skipped one's) may quote
    // names the file holds: none of them can end it.
    template <class... Args>
    void refuse(fmt::format_string<Args...> what, Args&&... args) {
        if (non_finite->count++ == 0)
            non_finite->first = qts::printable_text(fmt::format(what, std::forward<Args>(args)...));
    }

    // What the read skipped, by kind: the first case's line and how many
    // there were, logged once at the end, so that a crafted file cannot
    // flood the log with one line per record.
    struct Skipped {
        std::string first;
        uint64_t count = 0;
    };
    std::map<std::string_view, Skipped> skipped;  // keys are literals

    template <class... Args>
    void skip(std::string_view kind, fmt::format_string<Args...> line, Args&&... args) {
        Skipped& s = skipped[kind];
        if (s.count++ == 0) s.first = qts::printable_text(fmt::format(line, std::forward<Args>(args)...));
    }
    void log_skipped() {
        for (const auto& [kind, s] : skipped) {
            if (s.count == 1)
                qts::log_error("{}", s.first);
            else
                qts::log_error("{} (and {} more like it)", s.first, s.count - 1);
        }
        skipped.clear();
        own_tally.log_once("serialization");
    }

    bool charge(uint64_t n) {
        if (n <= budget) {
            budget -= n;
            return true;
        }
        if (!over_budget_logged) {
            over_budget_logged = true;
            qts::log_error("serialization: the image refers to more data than it can hold; the rest reads as empty");
        }
        return false;
    }

    // `count` elements of `element_size` bytes at `offset`; empty when they
    // do not lie inside the image or the budget is spent.
    std::span<const uint8_t> view(uint64_t offset, uint64_t count, uint64_t element_size) {
        if (count == 0 || element_size == 0) return {};
        if (!qse::range_ok(data.size(), offset, count, element_size)) return {};
        const uint64_t n = count * element_size;
        if (!charge(n)) return {};
        return data.subspan(static_cast<size_t>(offset), static_cast<size_t>(n));
    }
    std::span<const uint8_t> view(Ref r, uint64_t element_size) { return view(r.offset, r.length, element_size); }
    std::string_view text(Ref r) {
        auto v = view(r, 1);
        return {reinterpret_cast<const char*>(v.data()), v.size()};
    }
};

namespace {

// A node as a log line names it: its own name, else its type's, quoted.
std::string node_name(const graph::Node& node) {
    return qts::quoted(!node.label.empty() || !node.info ? node.label : node.info->label);
}

// A position or size read from a file held to the canvas, with a line
// saying what was stored and what is kept when that is not the same.
void hold_to_canvas_logged(std::array<double, 2>& v, std::string_view owner, std::string_view what) {
    const std::array<double, 2> stored = v;
    graph::hold_to_canvas(v);
    if (v != stored)
        qts::log_warn("serialization: {}: {} stored as {} x {} was held to {} x {}", owner, what, stored[0], stored[1],
                      v[0], v[1]);
}


using qse::load_le;

constexpr uint64_t budget_floor = uint64_t(64) << 20;
constexpr uint64_t budget_factor = 16;

// ---------------------------------------------------------------- sections

struct Section_View {
    uint64_t offset = 0;
    uint64_t count = 0;
};

Section_View section_of(const Project_Reader& reader, Section s) {
    const uint8_t* h = reader.header.data() + header_field::section(s);
    Section_View v{load_le<uint32_t>(h), load_le<uint32_t>(h + 4)};
    if (!qse::range_ok(reader.data.size(), v.offset, v.count, record_sizes[s])) return {};
    return v;
}

const uint8_t* record_at(const Project_Reader& reader, const Section_View& v, Section s, uint64_t index) {
    return reader.data.data() + v.offset + index * record_sizes[s];
}

// ---------------------------------------------------------------- metadata

// A metadata entry read in place: views into the image.
struct Entry_View {
    std::string_view key;
    uint64_t tag = Tag_None;
    const uint8_t* payload = nullptr;  // 32 bytes inside the image
    std::span<const uint8_t> data;     // texts and bytes; empty when the reference does not fit
};

std::vector<Entry_View> read_entries(Image_Reader& r, Ref array) {
    std::vector<Entry_View> out;
    auto records = r.view(array, metadata_record::size);
    out.reserve(records.size() / metadata_record::size);
    for (size_t i = 0; i < records.size(); i += metadata_record::size) {
        const uint8_t* at = records.data() + i;
        Entry_View e;
        e.key = r.text(load_ref(at + metadata_record::key));
        e.payload = at + metadata_record::value;
        e.tag = load_le<uint64_t>(e.payload + 32);
        if (e.tag == Tag_String || e.tag == Tag_Bytes) e.data = r.view(load_ref(e.payload), 1);
        out.push_back(e);
    }
    return out;
}

const Entry_View* find_entry(const std::vector<Entry_View>& entries, std::string_view key) {
    for (const Entry_View& e : entries)
        if (e.key == key) return &e;
    return nullptr;
}

template <size_t N>
std::array<bool, N> load_bools(const uint8_t* p) {
    std::array<bool, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = p[i] != 0;
    return out;
}

template <class T, size_t N>
std::array<T, N> load_numbers(const uint8_t* p) {
    std::array<T, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = load_le<T>(p + i * sizeof(T));
    return out;
}

std::optional<bool> get_bool(const Entry_View& e) {
    if (e.tag != Tag_Bool) return std::nullopt;
    return e.payload[0] != 0;
}

std::optional<int64_t> get_i64(const Entry_View* e) {
    if (!e || e->tag != Tag_I64) return std::nullopt;
    return load_le<int64_t>(e->payload);
}

std::optional<std::string_view> get_text(const Entry_View& e) {
    if (e.tag != Tag_String) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(e.data.data()), e.data.size());
}

std::span<const uint8_t> get_bytes(const Entry_View* e) {
    if (!e || e->tag != Tag_Bytes) return {};
    return e->data;
}

graph::Metadata_Entry to_metadata_entry(const Entry_View& e) {
    graph::Metadata_Entry out;
    out.key = std::string(e.key);
    const uint8_t* p = e.payload;
    switch (e.tag) {
    case Tag_Bool: out.value = p[0] != 0; break;
    case Tag_Bool2: out.value = load_bools<2>(p); break;
    case Tag_Bool3: out.value = load_bools<3>(p); break;
    case Tag_Bool4: out.value = load_bools<4>(p); break;
    case Tag_I64: out.value = load_le<int64_t>(p); break;
    case Tag_I64x2: out.value = load_numbers<int64_t, 2>(p); break;
    case Tag_I64x3: out.value = load_numbers<int64_t, 3>(p); break;
    case Tag_I64x4: out.value = load_numbers<int64_t, 4>(p); break;
    case Tag_F64: out.value = load_le<double>(p); break;
    case Tag_F64x2: out.value = load_numbers<double, 2>(p); break;
    case Tag_F64x3: out.value = load_numbers<double, 3>(p); break;
    case Tag_F64x4: out.value = load_numbers<double, 4>(p); break;
    case Tag_String: out.value = std::string(reinterpret_cast<const char*>(e.data.data()), e.data.size()); break;
    case Tag_Bytes: out.value = std::vector<uint8_t>(e.data.begin(), e.data.end()); break;
    default: break;
    }
    return out;
}

// ---------------------------------------------------------------- keys

bool key_is_finite(const curve::Key& key) {
    return std::isfinite(key.position) && std::isfinite(key.value) && std::isfinite(key.tangents[0].delta_time) &&
           std::isfinite(key.tangents[0].delta_value) && std::isfinite(key.tangents[1].delta_time) &&
           std::isfinite(key.tangents[1].delta_value);
}

curve::Key convert_key(const uint8_t* at) {
    curve::Key key;
    key.handle_type = static_cast<curve::Tangent_Handle_Type>(load_le<uint32_t>(at + key_record::handle_type));
    for (size_t t = 0; t < 2; ++t) {
        const uint8_t* p = at + key_record::tangents + t * key_record::tangent_size;
        key.tangents[t].mode = static_cast<curve::Tangent_Mode>(load_le<uint32_t>(p));
        key.tangents[t].delta_time = load_le<double>(p + 8);
        key.tangents[t].delta_value = load_le<double>(p + 16);
    }
    key.value = load_le<double>(at + key_record::value);
    key.position = load_le<double>(at + key_record::time);
    return key;
}

void append_keys(Image_Reader& r, Ref array, curve::Key_List& keys) {
    auto records = r.view(array, record_sizes[Section_Keys]);
    keys.reserve(keys.size() + records.size() / record_sizes[Section_Keys]);
    for (size_t i = 0; i < records.size(); i += record_sizes[Section_Keys]) {
        curve::Key key = convert_key(records.data() + i);
        if (key_is_finite(key))
            keys.push_back(std::make_unique<curve::Key>(key));
        else
            r.refuse("a key of an automation lane");
    }
}

std::vector<double> f64_array(std::span<const uint8_t> bytes) {
    std::vector<double> out(bytes.size() / 8);
    for (size_t i = 0; i < out.size(); ++i) out[i] = load_le<double>(bytes.data() + 8 * i);
    return out;
}

// The node's curves from its metadata: raw 72-byte keys, or in images older
// than "curvedata_keys_version" parallel position and value arrays with one
// interpolation for the whole curve.
void read_curvedata_metadata(Image_Reader& r, graph::Node& node, const std::vector<Entry_View>& entries) {
    if (find_entry(entries, "curvedata_keys_version")) {
        for (size_t n = 0; n < node.curve_datas.size(); ++n) {
            const Entry_View* e = find_entry(entries, fmt::format("curvedata_keys_ver_{}", n));
            if (!e || e->tag != Tag_Bytes) continue;
            curve::Key_List& keys = node.curve_datas[n].keys;
            keys.clear();
            const size_t count = e->data.size() / curve::key_image_size;
            keys.reserve(count);
            for (size_t k = 0; k < count; ++k) {
                const curve::Key key = curve::decode_key_image(std::span<const uint8_t, curve::key_image_size>(
                    e->data.data() + k * curve::key_image_size, curve::key_image_size));
                if (key_is_finite(key))
                    keys.push_back(std::make_unique<curve::Key>(key));
                else
                    r.refuse("a key of the curve {} of a node", n);
            }
        }
        return;
    }
    for (size_t n = 0; n < node.curve_datas.size(); ++n) {
        curve::Key_List& keys = node.curve_datas[n].keys;
        curve::clear_keys_array(keys);
        const std::vector<double> positions =
            f64_array(get_bytes(find_entry(entries, fmt::format("curvedata_key_positions_{}", n))));
        const std::vector<double> values =
            f64_array(get_bytes(find_entry(entries, fmt::format("curvedata_key_values_{}", n))));
        const int64_t interpolation =
            get_i64(find_entry(entries, fmt::format("curve_data_interpolation_{}", n))).value_or(0);
        const size_t count = std::min(positions.size(), values.size());
        // The keys add_key_to_array gives when the points are added one by
        // one (Auto_Clamped, handles -3 and 3, Bezier: the modes it crosses
        // over are all the first key's), made at once and sorted once.
        keys.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            if (!std::isfinite(positions[i]) || !std::isfinite(values[i])) {
                r.refuse("a key of the curve {} of a node", n);
                continue;
            }
            auto key = std::make_unique<curve::Key>();
            key->position = positions[i];
            key->value = values[i];
            key->handle_type = curve::Tangent_Handle_Type::Auto_Clamped;
            key->tangents[0].delta_time = -3;
            key->tangents[1].delta_time = 3;
            const uint8_t low = static_cast<uint8_t>(interpolation & 0xFF);
            if (low < 3) {
                // Constant 0 -> Constant, Linear 1 -> Linear, Cosine 2 -> Smooth.
                key->tangents[0].mode = key->tangents[1].mode = static_cast<curve::Tangent_Mode>(3 - low);
            }
            keys.push_back(std::move(key));
        }
        curve::sort_keys(keys);
        curve::auto_clamp_required_keys(keys);
    }
}

// ---------------------------------------------------------------- streams

// Leaves the reader at `level` (after a nested value the caller did not read
// to its end).
void skip_to_level(qse::Reader& q, int64_t level) {
    while (q.level > level)
        if (q.read().is<qse::Error>()) return;
}

// "name" -> the parameter's index in the node's type (the stored name as it
// is), "ranges" -> up to four Float2 {lower, upper}.
std::pair<int64_t, std::array<graph::Range, 4>> read_components_bounds(Image_Reader& r, qse::Reader& q,
                                                                       const qse::Object& object,
                                                                       const graph::Node& node) {
    int64_t index = -1;
    std::array<graph::Range, 4> ranges{};
    while (auto entry = q.iter_object(object)) {
        auto key = entry->key.text();
        if (!key) continue;
        if (*key == "name") {
            index = -1;
            auto name = entry->value.text();
            if (name && r.charge(name->size())) {
                auto it = node.info->parameter_name_map.find(*name);
                if (it != node.info->parameter_name_map.end()) index = it->second;
            }
        } else if (*key == "ranges") {
            const auto* array = entry->value.get_if<qse::Array>();
            if (!array) continue;
            size_t c = 0;
            for (;;) {
                qse::Value v = q.read();
                if (v.is<qse::End>() || v.is<qse::Error>()) break;
                if (const auto* f = v.get_if<qse::Float2>(); f && c < ranges.size()) {
                    // A component whose range is not finite keeps the full range.
                    const graph::Range range{(*f)[0], (*f)[1]};
                    if (std::isfinite(range.lower) && std::isfinite(range.upper)) {
                        ranges[c++] = range;
                    } else {
                        r.refuse("a randomization or modulation range");
                        ranges[c++] = graph::Range{0, 1};
                    }
                }
                skip_to_level(q, array->level);
            }
        }
    }
    return {index, ranges};
}

// A ranges stream (randomisation or modulation bounds) into the node's map.
void read_ranges(Image_Reader& r, graph::Node& node, const Entry_View& e,
                 std::map<int64_t, std::array<graph::Range, 4>>& map, bool override_kind) {
    if (e.tag != Tag_Bytes || e.data.empty()) return;
    qse::Reader q(e.data);
    const qse::Value first = q.read();
    if (!first.is<qse::Array>()) return;
    const int64_t level = q.level;
    for (;;) {
        qse::Value v = q.read();
        if (v.is<qse::End>() || v.is<qse::Error>()) break;
        if (const auto* object = v.get_if<qse::Object>()) {
            auto [index, ranges] = read_components_bounds(r, q, *object, node);
            if (index >= 0) {
                if (override_kind && !graph::parameter_takes_normalized_values(node, index))
                    r.skip("randomization",
                           "serialization: dropped the randomization of parameter {}, which has no normalized form",
                           graph::get_parameter_info(*node.info, index).name);
                else
                    map[index] = ranges;
            }
        }
        skip_to_level(q, level);
    }
}

// Moves a position by the origin. A zero component is not added, so that a
// stored -0.0 reads back as -0.0 and an image round-trips byte for byte.
void add_origin(std::array<double, 2>& pos, std::array<double, 2> origin) {
    for (size_t c = 0; c < 2; ++c)
        if (origin[c] != 0) pos[c] += origin[c];
}

// What a node costs the read's budget: the memory it holds. Its own struct
// (a type's size reaches kilobytes: Color: Gradient keeps a table of 256
// baked colours in it), its curves, and an allowance for each parameter and
// pin (their entries in the node's maps and the pins themselves) and for the
// rest of the node, each above what a new node of any built-in type takes.
uint64_t node_footprint(const graph::Node& node) {
    const uint64_t parts =
        static_cast<uint64_t>(node.info->parameter_count) + node.inputs.size() + node.outputs.size();
    const uint64_t own = node.info->type ? static_cast<uint64_t>(node.info->type->size) : 0;
    return 1024 + own + sizeof(graph::Curve_Data) * node.curve_datas.size() + 256 * parts;
}

void load_notes(Image_Reader& r, graph::Graph_Context& context, Ref reference, std::array<double, 2> origin) {
    auto bytes = r.view(reference, 1);
    if (bytes.empty()) return;
    qse::Reader q(bytes);
    if (!q.read().is<qse::Array>()) return;
    const int64_t level = q.level;
    for (;;) {
        qse::Value v = q.read();
        if (v.is<qse::End>() || v.is<qse::Error>()) break;
        if (const auto* object = v.get_if<qse::Object>()) {
            auto note = std::make_unique<graph::Note>();
            while (auto entry = q.iter_object(*object)) {
                auto key = entry->key.text();
                if (!key) continue;
                if (*key == "text") {
                    if (auto text = entry->value.text(); text && r.charge(text->size())) note->text = *text;
                } else if (*key == "pos" || *key == "size") {
                    const auto* f = entry->value.get_if<qse::Float2>();
                    if (!f) continue;
                    if (!std::isfinite((*f)[0]) || !std::isfinite((*f)[1])) {
                        r.refuse("the {} of a note", *key);
                        continue;
                    }
                    (*key == "pos" ? note->pos : note->size) = {(*f)[0], (*f)[1]};
                }
            }
            add_origin(note->pos, origin);
            hold_to_canvas_logged(note->pos, "a note", "position");
            hold_to_canvas_logged(note->size, "a note", "size");
            context.notes.push_back(std::move(note));
        }
        skip_to_level(q, level);
    }
}

// ---------------------------------------------------------------- node metadata

// A stored z index: truncated toward zero and kept inside the field's range.
int32_t to_z_index(double z) {
    if (std::isnan(z)) return 0;
    if (z <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (z >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(z);
}

// Whether an entry's numbers are finite (entries of other tags have none
// the reader can see).
bool entry_is_finite(const Entry_View& e) {
    int components = 0;
    switch (e.tag) {
    case Tag_F64: components = 1; break;
    case Tag_F64x2: components = 2; break;
    case Tag_F64x3: components = 3; break;
    case Tag_F64x4: components = 4; break;
    default: return true;
    }
    for (int c = 0; c < components; ++c)
        if (!std::isfinite(load_le<double>(e.payload + 8 * c))) return false;
    return true;
}

void restore_node_metadata(Image_Reader& r, graph::Node& node, Ref metadata, std::array<double, 2> origin) {
    std::vector<Entry_View> entries = read_entries(r, metadata);
    // An entry holding a number that is not finite is dropped before anyone
    // reads it: its field keeps its default.
    std::erase_if(entries, [&](const Entry_View& e) {
        if (entry_is_finite(e)) return false;
        r.refuse("the node metadata entry {}", e.key);
        return true;
    });
    read_curvedata_metadata(r, node, entries);

    if (node.vtable && node.vtable->read_metadata) {
        std::vector<graph::Metadata_Entry> list;
        list.reserve(entries.size());
        for (const Entry_View& e : entries) list.push_back(to_metadata_entry(e));
        Metadata_User user{nullptr, &r};
        graph::Metadata_Handler handler{&graph_metadata_vtable, &list, &user, r.non_finite};
        node.vtable->read_metadata(&node, &handler);
    }

    for (const Entry_View& e : entries) {
        const std::string_view key = e.key;
        if (key == "on" || key == "visible") {
            node.on = get_bool(e).value_or(false);
        } else if (key == "disabled") {
            node.disabled = get_bool(e).value_or(false);
        } else if (key == "label") {
            node.label = std::string(get_text(e).value_or(""));
        } else if (key == "pos") {
            if (e.tag == Tag_F64x3) {
                auto p = load_numbers<double, 3>(e.payload);
                node.pos = {p[0], p[1]};
                node.z_index = to_z_index(p[2]);
            } else {
                node.pos = {0, 0};
                node.z_index = 0;
            }
        } else if (key == "parameter_randomization") {
            read_ranges(r, node, e, node.parameter_randomization, true);
        } else if (key == "parameter_modulation_bounds") {
            read_ranges(r, node, e, node.parameter_modulation_bounds, false);
        } else if (key.size() >= 4 && key.starts_with("plo.")) {
            auto n = qts::parse_integer_literal(key.substr(4));
            if (n && *n >= 0) node.parameter_label_overrides[*n] = std::string(get_text(e).value_or(""));
        }
    }
    add_origin(node.pos, origin);
    hold_to_canvas_logged(node.pos, node_name(node), "position");
}

// ---------------------------------------------------------------- parameters

// The stored value into the parameter's field, when its tag is the one the
// field's storage takes.
void apply_value(Image_Reader& r, graph::Node& node, int64_t index, const uint8_t* value, std::string_view name) {
    const uint64_t tag = load_le<uint64_t>(value + 32);
    if (tag == Tag_None) return;  // a linked parameter keeps its default
    const graph::Parameter_Info& p = graph::get_parameter_info(*node.info, index);
    const detail::Storage storage = detail::storage_of(p);
    if (storage.tag == Tag_None || tag != storage.tag) {
        r.skip("tag", "serialization: parameter {} was stored with tag {}, but its field takes tag {}; skipped", name,
               tag, static_cast<uint64_t>(storage.tag));
        return;
    }
    uint8_t* field = static_cast<uint8_t*>(graph::parameter_address(node, index));
    switch (storage.tag) {
    case Tag_Bool:
    case Tag_Bool2:
    case Tag_Bool3:
    case Tag_Bool4:
        for (int c = 0; c < storage.components; ++c) reinterpret_cast<bool*>(field)[c] = value[c] != 0;
        break;
    case Tag_F64:
    case Tag_F64x2:
    case Tag_F64x3:
    case Tag_F64x4:
        // A component that is not finite keeps its default.
        for (int c = 0; c < storage.components; ++c) {
            const double x = load_le<double>(value + 8 * c);
            if (!std::isfinite(x)) {
                r.refuse("the value of parameter {}", name);
                continue;
            }
            std::memcpy(field + 8 * c, &x, sizeof x);
        }
        // A count past what a frame can afford (a billion solver iterations)
        // is read as the most it may be; the log says what was stored and
        // what is kept.
        {
            std::array<double, 4> stored{};
            std::memcpy(stored.data(), field, 8 * size_t(storage.components));
            if (graph::hold_parameter_to_limits(node, index)) {
                std::array<double, 4> held{};
                std::memcpy(held.data(), field, 8 * size_t(storage.components));
                const size_t n = size_t(storage.components);
                qts::log_warn("serialization: {}: parameter {} stored as {} was held to {}", node_name(node),
                              qts::printable_text(name),
                              fmt::join(stored.begin(), stored.begin() + n, " x "),
                              fmt::join(held.begin(), held.begin() + n, " x "));
            }
        }
        break;
    case Tag_I64: {
        const uint64_t bits = load_le<uint64_t>(value);
        std::memcpy(field, &bits, sizeof bits);
        break;
    }
    case Tag_String: {
        const std::string_view text = r.text(load_ref(value));
        const graph::Type_Id base = graph::base_type(p.type);
        if (base->kind == graph::Type_Kind::Enum) {
            if (auto v = base->enum_info->value_of(text))
                graph::set_parameter_int(node, index, *v);
            else
                r.skip("enum", "serialization: missing enum: {} {}", p.type->name, text);
        } else {
            *reinterpret_cast<std::string*>(field) = std::string(text);
        }
        break;
    }
    default: break;
    }
}

struct Parameter_Entry {
    int64_t index = -1;
    uint64_t node = 0;  // the node record the parameter record was matched to
    bool set = false;
};

// What the read dropped, one line per kind with its count, in the words
// the load's issue box shows.
std::string dropped_lines(const std::map<std::string_view, Image_Reader::Skipped>& skipped, uint64_t nameless,
                          uint64_t links) {
    struct Words {
        std::string_view kind, one, many;
    };
    static constexpr Words words[] = {
        {"match", "1 parameter value did not belong to its node and was dropped.",
         "{} parameter values did not belong to their nodes and were dropped."},
        {"find", "1 parameter its node's type does not have was dropped.",
         "{} parameters their nodes' types do not have were dropped."},
        {"tag", "1 parameter value of the wrong kind was dropped.",
         "{} parameter values of the wrong kind were dropped."},
        {"enum", "1 choice its parameter does not offer was dropped; the parameter keeps its default.",
         "{} choices their parameters do not offer were dropped; those parameters keep their defaults."},
        {"pin", "1 pin of a parameter that takes none was dropped.",
         "{} pins of parameters that take none were dropped."},
        {"automation", "1 automation of a parameter that takes none was dropped.",
         "{} automations of parameters that take none were dropped."},
        {"randomization", "1 randomisation of a parameter that takes none was dropped.",
         "{} randomisations of parameters that take none were dropped."},
        {"node", "1 automation of a node that did not load was dropped.",
         "{} automations of nodes that did not load were dropped."},
    };
    std::string out;
    const auto line = [&](uint64_t n, std::string_view one, std::string_view many) {
        if (n == 0) return;
        out += n == 1 ? std::string(one) : fmt::format(fmt::runtime(many), n);
        out += '\n';
    };
    line(nameless, "1 node without a type was dropped.", "{} nodes without a type were dropped.");
    for (const Words& w : words)
        if (auto it = skipped.find(w.kind); it != skipped.end()) line(it->second.count, w.one, w.many);
    line(links, "1 link that could not be made was dropped.", "{} links that could not be made were dropped.");
    return out;
}

}  // namespace

// ---------------------------------------------------------------- metadata handler

curve::Key_List read_keys_for_handler(graph::Metadata_Handler* handler, const graph::Metadata_Entry_Value& value) {
    curve::Key_List keys;
    auto* user = handler ? static_cast<Metadata_User*>(handler->user_data) : nullptr;
    const int64_t* packed = std::get_if<int64_t>(&value);
    if (!user || !user->reader || !packed) return keys;
    const uint64_t bits = static_cast<uint64_t>(*packed);
    append_keys(*user->reader, {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)}, keys);
    return keys;
}

// ---------------------------------------------------------------- names

std::string_view current_type_name(std::string_view stored) {
    if (stored == "Node_Particles_Manager") return "Node_Particle_Manager";
    if (stored == "Node_Combinator") return "Node_Combine";
    return stored;
}

std::string current_parameter_name(std::string_view type_name, std::string_view stored) {
    if (type_name == "Node_Oscillator") {
        if (stored == "waveform1") return "waveforms.0";
        if (stored == "waveform2") return "waveforms.1";
        if (stored == "waveform3") return "waveforms.2";
    } else if (type_name == "Node_Camera") {
        for (std::string_view old : {"position", "projection", "field_of_view", "pitch", "roll", "yaw",
                                     "orthographic_width"})
            if (stored == old) return fmt::format("exposed.{}", stored);
    } else if (type_name == "Node_Color_Gradient") {
        if (stored == "interpolation_color_space") return "color_gradient.color_space";
    } else if (type_name == "Node_Shading") {
        if (stored == "adv_parameters.scattering_radius") return "scattering_radius";
    } else if (type_name == "Node_Volume") {
        constexpr std::string_view prefix = "modulation_";
        if (stored.size() >= 13 && stored.starts_with(prefix) && stored.back() >= '0' && stored.back() <= '9') {
            const int digit = stored.back() - '0';
            const std::string_view field = stored.substr(prefix.size(), stored.size() - prefix.size() - 2);
            return fmt::format("modulations.{}.{}", digit, field);
        }
    } else if (type_name == "Node_Render") {
        if (stored == "sizes.flipbook_row_col") return "sizes.flipbook_col_row";
    }
    return std::string(stored);
}

// ---------------------------------------------------------------- layout

namespace {

// The blob: after the sections, up to the end of the image; its first
// bytes are reserved.
struct Blob_Span {
    std::span<const uint8_t> image;
    uint64_t start = 0, end = 0;

    bool holds(uint64_t offset, uint64_t count, uint64_t element_size) const {
        return offset >= start + blob_reserved && offset <= end &&
               qse::range_ok(end - offset, 0, count, element_size);
    }
    bool aligned(uint64_t offset, uint64_t alignment) const { return (offset - start) % alignment == 0; }
    // A text as the writer places it: in the blob with its zero byte after
    // it, or {0, 0}.
    bool text(Ref r) const {
        if (r.offset == 0 && r.length == 0) return true;
        return holds(r.offset, uint64_t{r.length} + 1, 1) && image[r.offset + uint64_t{r.length}] == 0;
    }
    bool bytes(Ref r) const { return (r.offset == 0 && r.length == 0) || holds(r.offset, r.length, 1); }
    // A text that holds no zero byte either (a key, the tags): one that does
    // runs into the text after it.
    bool name(Ref r) const {
        if (!text(r)) return false;
        const uint8_t* at = image.data() + r.offset;
        return r.length == 0 || std::find(at, at + r.length, uint8_t{0}) == at + r.length;
    }
};

// The project metadata array: 8-aligned in the blob, every entry's key and
// text or bytes in the blob and its tag a known one. The writer places the
// keys right after the array (the first one there unless it shares an
// earlier text), so an array longer or shorter than the one written ends
// somewhere else than where its first key begins.
bool metadata_array_ok(const Blob_Span& blob, Ref array) {
    if (array.offset == 0 && array.length == 0) return true;
    if (array.length == 0 || !blob.aligned(array.offset, 8) ||
        !blob.holds(array.offset, array.length, metadata_record::size))
        return false;
    const uint64_t end = array.offset + uint64_t{array.length} * metadata_record::size;
    for (uint64_t at = array.offset; at < end; at += metadata_record::size) {
        const uint8_t* e = blob.image.data() + at;
        const Ref key = load_ref(e + metadata_record::key);
        if (!blob.name(key) || key.length == 0) return false;
        if (at == array.offset && key.offset != end && key.offset >= array.offset) return false;
        const uint64_t tag = load_le<uint64_t>(e + metadata_record::value + 32);
        if (tag > Tag_Bytes) return false;
        const Ref value = load_ref(e + metadata_record::value);
        if (tag == Tag_String && !blob.text(value)) return false;
        if (tag == Tag_Bytes && !blob.bytes(value)) return false;
    }
    return true;
}

// The preview record: one, 8-aligned in the blob, its image in the blob,
// its reserved and padding bytes zero and its flag 0 or 1.
bool preview_ok(const Blob_Span& blob, Ref preview) {
    if (preview.offset == 0 && preview.length == 0) return true;
    if (preview.length != 1 || !blob.aligned(preview.offset, 8) ||
        !blob.holds(preview.offset, 1, preview_record_size))
        return false;
    const uint8_t* p = blob.image.data() + preview.offset;
    if (!blob.bytes(load_ref(p + 24)) || p[48] > 1) return false;
    return std::all_of(p + 32, p + 48, [](uint8_t b) { return b == 0; }) &&
           std::all_of(p + 49, p + 56, [](uint8_t b) { return b == 0; });
}

// The notes stream: one Array read whole to its End, which is its last byte.
bool notes_ok(const Blob_Span& blob, Ref notes) {
    if (notes.offset == 0 && notes.length == 0) return true;
    if (!blob.holds(notes.offset, notes.length, 1) || notes.length < 2) return false;
    qse::Reader q(blob.image.subspan(notes.offset, notes.length));
    if (!q.read().is<qse::Array>()) return false;
    while (q.level > 0)
        if (q.read().is<qse::Error>()) return false;
    return q.offset == int64_t{notes.length};
}

// The header's description of the image checked against the image. The
// hash covers the body but not the header, so a header field that went
// wrong is caught only here: sections back to back from the end of the
// header, each holding at least its reserved record; the blob after them
// beginning with its reserved bytes; the extension area after that, inside
// the image with its size word; every reference of the header in the blob
// and read whole; and the node records naming their types in the blob the
// sections leave (a wrong count of the last section moves where the blob
// begins).
bool layout_agrees(std::span<const uint8_t> image) {
    const uint8_t* h = image.data();
    const uint64_t total = image.size();
    if (total < header_size || load_le<uint32_t>(h + header_field::header_size) != header_size) return false;
    uint64_t at = header_size;
    std::array<Section_View, section_count> sections{};
    for (size_t s = 0; s < section_count; ++s) {
        const uint8_t* field = h + header_field::section(s);
        sections[s] = {load_le<uint32_t>(field), load_le<uint32_t>(field + 4)};
        if (sections[s].offset != at || sections[s].count == 0 ||
            !qse::range_ok(total, at, sections[s].count, record_sizes[s]))
            return false;
        at += sections[s].count * record_sizes[s];
    }
    // Images made by hand (older names put after everything) may hold bytes
    // past the extension area; the blob's references may reach them.
    const uint64_t extension = load_le<uint32_t>(h + header_field::extension_offset);
    if (extension % 4 != 0 || extension < at + blob_reserved || !qse::range_ok(total, extension, 4)) return false;
    const uint64_t extension_size = load_le<uint32_t>(h + extension);
    if (extension_size < 4 || extension_size % 4 != 0 || !qse::range_ok(total, extension, extension_size))
        return false;
    const Blob_Span blob{image, at, total};
    if (!std::all_of(h + at, h + at + blob_reserved, [](uint8_t b) { return b == 0; })) return false;
    if (!metadata_array_ok(blob, load_ref(h + header_field::project_metadata)) ||
        !preview_ok(blob, load_ref(h + header_field::preview)) || !blob.name(load_ref(h + header_field::tags)) ||
        !notes_ok(blob, load_ref(h + header_field::notes)))
        return false;
    const Section_View& nodes = sections[Section_Nodes];
    for (uint64_t i = 1; i < nodes.count; ++i)
        if (!blob.bytes(load_ref(h + nodes.offset + i * record_sizes[Section_Nodes] + node_record::type))) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------- reading

Reader_Error reader_init_from_bytes(Project_Reader& reader, std::span<const uint8_t> bytes) {
    reader = Project_Reader{};
    if (bytes.size() < 28) return Reader_Error::Short_Read;
    if (std::memcmp(bytes.data(), image_magic.data(), image_magic.size()) != 0) return Reader_Error::Invalid_Header;
    const uint64_t total = load_le<uint32_t>(bytes.data() + header_field::total_size);
    if (total > bytes.size()) return Reader_Error::Short_Read;
    const std::span<const uint8_t> image = bytes.first(static_cast<size_t>(total));
    const uint64_t stored_header_size = load_le<uint32_t>(bytes.data() + header_field::header_size);
    if (stored_header_size > total) return Reader_Error::Invalid_Header;
    const uint32_t hash = load_le<uint32_t>(bytes.data() + header_field::hash);
    if (hash != 0 && image_hash(image, stored_header_size) != hash) return Reader_Error::Hash_Corruption;
    const uint8_t* v = bytes.data() + header_field::version;
    const bool current = v[0] == 1 && v[1] == 0 && v[2] == 0 && v[3] == 0;
    const bool older = v[0] == 0 && v[1] == 7 && v[2] == 5 && v[3] == 0;
    if (!current && !older) return Reader_Error::Old_Format;

    Project_Reader checked;
    checked.data = image;
    const uint64_t copied = std::min<uint64_t>(stored_header_size, header_size);
    std::memcpy(checked.header.data(), image.data(), static_cast<size_t>(copied));
    if (!layout_agrees(image)) return Reader_Error::Invalid_Header;
    reader = checked;
    return Reader_Error::None;
}

Read_Result reader_to_graph_context(const Project_Reader& reader, graph::Registry& registry, std::string* message,
                                    std::array<double, 2> origin, graph::Non_Finite_Tally* non_finite) {
    if (load_le<uint32_t>(reader.header.data() + header_field::header_size) == 0 || reader.data.empty())
        return {nullptr, Reader_Error::Short_Read};

    Image_Reader r;
    if (non_finite) r.non_finite = non_finite;
    r.data = reader.data;
    r.budget = budget_factor * reader.data.size() + budget_floor;
    auto context = std::make_unique<graph::Graph_Context>(&registry);

    const Section_View nodes = section_of(reader, Section_Nodes);
    const Section_View automations = section_of(reader, Section_Automations);
    const Section_View parameters = section_of(reader, Section_Parameters);
    const Section_View links = section_of(reader, Section_Links);
    const Section_View groups = section_of(reader, Section_Groups);

    std::vector<graph::Node*> node_table(static_cast<size_t>(nodes.count), nullptr);
    std::vector<std::string_view> type_names(static_cast<size_t>(nodes.count));
    std::vector<Parameter_Entry> parameter_table(static_cast<size_t>(parameters.count));
    std::vector<uint64_t> created;  // node record indices, in record order
    std::vector<std::string> unknown;
    uint64_t nameless = 0;  // node records without a type name

    // Nodes.
    for (uint64_t i = 1; i < nodes.count; ++i) {
        const uint8_t* record = record_at(reader, nodes, Section_Nodes, i);
        const std::string_view name = current_type_name(r.text(load_ref(record + node_record::type)));
        if (name.empty()) {
            qts::log_debug("Unknown_Type: Node Index {}", i);
            ++nameless;
            continue;
        }
        auto type = registry.node_string_type_map.find(name);
        if (type == registry.node_string_type_map.end()) {
            qts::log_debug("Unknown_Type: Node Index {} {}", i, qts::printable_text(name));
            unknown.emplace_back(name);
            continue;
        }
        graph::Node* node =
            graph::new_node_for_restore(registry, type->second, load_le<uint64_t>(record + node_record::id));
        graph::add_node_without_selecting(*context, node);
        // A node record is 56 bytes, the node it makes kilobytes: without
        // this, a small image of bare records would take gigabytes.
        if (!r.charge(node_footprint(*node))) {
            r.log_skipped();
            qts::log_error("serialization: the image describes more nodes than it can hold; not loaded");
            return {nullptr, Reader_Error::Invalid_Data};
        }
        node_table[i] = node;
        type_names[i] = type->first;
        created.push_back(i);
        restore_node_metadata(r, *node, load_ref(record + node_record::metadata), origin);
    }

    // Parameters, favourites and bounds overrides.
    for (uint64_t i : created) {
        graph::Node& node = *node_table[i];
        const graph::Node_Info& info = *node.info;
        const uint8_t* record = record_at(reader, nodes, Section_Nodes, i);

        auto list = r.view(load_ref(record + node_record::parameters), 4);
        for (size_t k = 0; k < list.size(); k += 4) {
            const uint32_t pi = load_le<uint32_t>(list.data() + k);
            if (pi == 0 || pi >= parameters.count) continue;
            const uint8_t* p = record_at(reader, parameters, Section_Parameters, pi);
            const std::string_view stored = r.text(load_ref(p + parameter_record::name));
            if (load_le<uint32_t>(p + parameter_record::node) != i) {
                r.skip("match", "serialization: unable to match parameter to node {}", stored);
                continue;
            }
            const std::string name = current_parameter_name(type_names[i], stored);
            auto it = info.parameter_name_map.find(name);
            if (it == info.parameter_name_map.end()) {
                r.skip("find", "serialization: unable to find parameter {}", name);
                continue;
            }
            const int64_t index = it->second;
            parameter_table[pi] = {index, i, true};
            if (load_le<uint32_t>(p + parameter_record::override_kind) ==
                static_cast<uint32_t>(graph::Parameter_Override::Pin)) {
                if (!graph::parameter_takes_normalized_values(node, index))
                    r.skip("pin", "serialization: dropped the pin of parameter {}, which has no normalized form", name);
                else if (!node.parameter_pins.contains(index))
                    graph::add_parameter_pin(node, index);
            }
            apply_value(r, node, index, p + parameter_record::value, name);
        }

        // A record of another node's parameter never applies here.
        auto own = [&](uint32_t pi) -> const Parameter_Entry* {
            if (pi == 0 || pi >= parameter_table.size()) return nullptr;
            const Parameter_Entry& e = parameter_table[pi];
            return e.set && e.index >= 0 && e.node == i ? &e : nullptr;
        };
        node.parameter_favorites.clear();
        auto favorites = r.view(load_ref(record + node_record::favorites), 4);
        for (size_t k = 0; k < favorites.size(); k += 4)
            if (const Parameter_Entry* e = own(load_le<uint32_t>(favorites.data() + k)))
                node.parameter_favorites[e->index] = true;
        node.bounds_overrides.clear();
        auto bounds = r.view(load_ref(record + node_record::bounds_overrides), bounds_override_record::size);
        for (size_t k = 0; k < bounds.size(); k += bounds_override_record::size) {
            const uint8_t* b = bounds.data() + k;
            const Parameter_Entry* e = own(load_le<uint32_t>(b + bounds_override_record::parameter));
            if (!e) continue;
            const graph::Range range{load_le<double>(b + bounds_override_record::lower),
                                     load_le<double>(b + bounds_override_record::upper)};
            if (std::isfinite(range.lower) && std::isfinite(range.upper))
                node.bounds_overrides[e->index] = range;
            else
                r.refuse("the bounds of parameter {}", node.info->parameters[static_cast<size_t>(e->index)].name);
        }
    }

    // Automation.
    for (uint64_t ai = 1; ai < automations.count; ++ai) {
        const uint8_t* a = record_at(reader, automations, Section_Automations, ai);
        const uint32_t pi = load_le<uint32_t>(a + automation_record::parameter);
        graph::Node* node = nullptr;
        if (pi != 0 && pi < parameters.count) {
            const uint32_t ni =
                load_le<uint32_t>(record_at(reader, parameters, Section_Parameters, pi) + parameter_record::node);
            if (ni < node_table.size()) node = node_table[ni];
        }
        if (!node) {
            r.skip("node", "serialization: missing node");
            continue;
        }
        const Parameter_Entry& entry = parameter_table[pi];
        if (!entry.set || entry.index < 0) continue;
        if (!graph::parameter_takes_normalized_values(*node, entry.index)) {
            r.skip("automation", "serialization: dropped the automation of parameter {}, which has no normalized form",
                   graph::get_parameter_info(*node->info, entry.index).name);
            continue;
        }
        graph::Automation automation;
        for (const Entry_View& e : read_entries(r, load_ref(a + automation_record::metadata))) {
            if (e.key == "visible_lanes" && e.tag == Tag_Bool4) {
                for (size_t c = 0; c < 4; ++c) automation.lanes[c].visible = e.payload[c] != 0;
            } else if (e.key == "lane_loop_modes" && e.tag == Tag_I64x4) {
                for (size_t c = 0; c < 4; ++c)
                    automation.lanes[c].loop_mode =
                        static_cast<curve::Key_Loop_Mode>(load_le<int64_t>(e.payload + 8 * c) & 0xFF);
            } else if (e.key == "disabled") {
                automation.disabled = get_bool(e).value_or(false);
            }
        }
        for (size_t c = 0; c < 4; ++c) {
            curve::Key_List& keys = automation.lanes[c].keys;
            append_keys(r, load_ref(a + automation_record::lanes + 8 * c), keys);
            // A lane's keys are fractions of the parameter's range; one past
            // either end (a hand-made or damaged file) is taken to that end,
            // as a pasted key is, so the curve between keys stays in range.
            bool clamped = false;
            for (auto& key : keys) {
                const double v = std::clamp(key->value, 0.0, 1.0);
                clamped = clamped || v != key->value;
                key->value = v;
            }
            if (clamped) curve::auto_clamp_required_keys(keys);
        }
        node->parameter_automation[entry.index] = std::move(automation);
    }

    for (uint64_t i : created) node_table[i]->vtable->update(node_table[i]);

    uint64_t links_dropped = 0;
    // Links, through the normal link rules: a file cannot bring in a
    // self-link or a link a pin does not accept. Cycles are broken in one
    // pass once all links are in: a walk per link would make a long chain
    // quadratic to read.
    for (uint64_t li = 1; li < links.count; ++li) {
        const uint8_t* l = record_at(reader, links, Section_Links, li);
        const uint32_t from = load_le<uint32_t>(l + link_record::from_node);
        const uint32_t to = load_le<uint32_t>(l + link_record::to_node);
        if (from >= node_table.size() || to >= node_table.size() || !node_table[from] || !node_table[to]) continue;
        const std::string_view from_name = r.text(load_ref(l + link_record::from_name));
        const std::string_view to_name = r.text(load_ref(l + link_record::to_name));
        const std::vector<Entry_View> link_metadata = read_entries(r, load_ref(l + link_record::metadata));
        // The output the link leaves from: the one at the stored index when
        // it carries the stored label (outputs made at run time may share a
        // label), else the first with that label.
        graph::Output_Pin* output = nullptr;
        const auto& outputs = node_table[from]->outputs;
        if (std::optional<int64_t> o = get_i64(find_entry(link_metadata, link_output_key));
            o && *o >= 0 && static_cast<uint64_t>(*o) < outputs.size()) {
            const graph::Output_Pin* pin = outputs[static_cast<size_t>(*o)].get();
            if (pin->info && pin->info->label == from_name) output = outputs[static_cast<size_t>(*o)].get();
        }
        if (!output)
            for (const auto& pin : outputs)
                if (pin->info && pin->info->label == from_name) {
                    output = pin.get();
                    break;
                }
        graph::Input_Pin* input = nullptr;
        if (const Entry_View* e = find_entry(link_metadata, link_parameter_key); e && get_text(*e)) {
            // A link to a parameter pin goes to that parameter's pin, never
            // to another one with the same label.
            const graph::Node& target = *node_table[to];
            auto it = target.info->parameter_name_map.find(current_parameter_name(type_names[to], *get_text(*e)));
            if (it != target.info->parameter_name_map.end())
                if (auto pin = target.parameter_pins.find(it->second); pin != target.parameter_pins.end())
                    input = pin->second;
        } else {
            input = graph::find_input_pin_by_label(*node_table[to], to_name);
        }
        if (!output || !input) {
            qts::log_debug("serialization: skipped the link {} -> {}: no such pin", qts::printable_text(from_name),
                           qts::printable_text(to_name));
            ++links_dropped;
            continue;
        }
        graph::Link_Check check = graph::try_link_pin(registry, output, input, true, false);
        if (!check.can_link) {
            qts::log_debug("serialization: skipped the link {} -> {}: {}", qts::printable_text(from_name),
                           qts::printable_text(to_name), check.reason);
            ++links_dropped;
        }
    }
    {
        std::vector<graph::Node*> restored;
        restored.reserve(created.size());
        for (uint64_t i : created) restored.push_back(node_table[i]);
        if (size_t n = graph::unlink_cycles(restored)) {
            qts::log_debug("serialization: dropped {} links that closed a cycle", n);
            links_dropped += n;
        }
    }

    // Groups.
    for (uint64_t gi = 1; gi < groups.count; ++gi) {
        const uint8_t* g = record_at(reader, groups, Section_Groups, gi);
        graph::Group* group = graph::add_group_with_comment(*context, r.text(load_ref(g + group_record::comment)));
        group->color_idx = load_le<int32_t>(g + group_record::color_idx);
        const std::array<double, 2> pos{load_le<double>(g + group_record::pos),
                                        load_le<double>(g + group_record::pos + 8)};
        const std::array<double, 2> size{load_le<double>(g + group_record::size),
                                         load_le<double>(g + group_record::size + 8)};
        if (graph::all_finite(pos))
            group->pos = pos;
        else
            r.refuse("the position of a group");
        add_origin(group->pos, origin);
        if (graph::all_finite(size))
            group->size = size;
        else
            r.refuse("the size of a group");
        hold_to_canvas_logged(group->pos, "a comment group", "position");
        hold_to_canvas_logged(group->size, "a comment group", "size");
    }

    load_notes(r, *context, load_ref(reader.header.data() + header_field::notes), origin);

    for (uint64_t i : created) graph::check_and_update_bounds_overrides(*node_table[i]);
    Read_Result result{std::move(context), Reader_Error::None};
    result.dropped = unknown.size() + nameless + links_dropped;
    for (const auto& [kind, s] : r.skipped) result.dropped += s.count;
    result.dropped_text = dropped_lines(r.skipped, nameless, links_dropped);
    r.log_skipped();

    // Each unknown type is put in front of the ones before it.
    std::string unknown_text;
    for (auto it = unknown.rbegin(); it != unknown.rend(); ++it)
        unknown_text += fmt::format("Tried to load node of unknown type: {}\n", qts::printable_text(*it));
    if (!unknown_text.empty()) qts::log_warn("{}", unknown_text);
    if (message) *message = std::move(unknown_text);
    return result;
}

Read_Result read_graph_context_from_bytes(std::span<const uint8_t> bytes, graph::Registry& registry,
                                          std::string* message, std::array<double, 2> origin) {
    Project_Reader reader;
    if (Reader_Error e = reader_init_from_bytes(reader, bytes); e != Reader_Error::None) return {nullptr, e};
    return reader_to_graph_context(reader, registry, message, origin);
}

std::vector<graph::Metadata_Entry> read_project_metadata(const Project_Reader& reader) {
    Image_Reader r;
    r.data = reader.data;
    r.budget = budget_factor * reader.data.size() + budget_floor;
    std::vector<graph::Metadata_Entry> out;
    for (const Entry_View& e : read_entries(r, load_ref(reader.header.data() + header_field::project_metadata)))
        out.push_back(to_metadata_entry(e));
    return out;
}

std::string read_tags(const Project_Reader& reader) {
    Image_Reader r;
    r.data = reader.data;
    r.budget = reader.data.size();
    return std::string(r.text(load_ref(reader.header.data() + header_field::tags)));
}

}  // namespace serialize
