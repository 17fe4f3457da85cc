/*
 * Every output routine here runs the same code in both passes and gets its room from
 * `place_in_blob`, `next_record` or `write_keys`, which count while preparing and hand out
 * addresses while writing. Contents are placed before the record that refers to them: strings,
 * arrays and metadata first, then the record with their references. `write_nodes` emits the node
 * records before the links, because links look node indices up in `w.nodes`. The passes share only
 * the counts in the `Project_Writer`; its string and node maps are emptied between them. A routine
 * must therefore make the same placements in the same order whether or not it received an address,
 * and the sticky `failed` flag turns later placements into empty results.
 */
#include "serialize/writer.hpp"

#include "graph/automation.hpp"
#include "graph/links.hpp"
#include "graph/parameters.hpp"
#include "qse/fatal.hpp"
#include "qse/qse.hpp"
#include "qts/log.hpp"
#include "serialize/metadata.hpp"
#include "serialize/storage.hpp"

#include <fmt/format.h>

#include <cstring>
#include <type_traits>
#include <variant>

namespace serialize {

namespace {

// Integer division drops the remainder, so `alignment` need not be a power of two but must not be
// zero. With alignment 8, 13 gives 20 / 8 * 8 = 16, and 16 stays 16.
uint64_t align_up(uint64_t v, uint64_t alignment) { return (v + alignment - 1) / alignment * alignment; }

bool preparing(const Project_Writer& w) { return w.state == Writer_State::Preparing; }

// A place in the image: its absolute offset and address; empty while
// preparing and whenever the writing pass would leave what was counted.
struct Place {
    // 32 bits are enough: `writer_start_writing` refuses a layout whose end lies beyond
    // `max_image_size`, so no address is handed out past that.
    uint32_t position = 0;
    // Callers test this for null before storing; a null means that there is nothing to fill in,
    // not that the call can be skipped.
    uint8_t* at = nullptr;
};

// `n` bytes in the blob at the cursor rounded up to `alignment` (counted
// from the blob's start).
Place place_in_blob(Project_Writer& w, uint64_t n, uint64_t alignment) {
    if (preparing(w)) {
        // The size grows by the same rounding that the cursor gets below, and both start at
        // `blob_reserved`, so the padding falls in the same places in both passes. At size 13, 16
        // bytes aligned to 8 start at 16 and leave the size at 32.
        w.blob.size = align_up(w.blob.size, alignment) + n;
        return {};
    }
    uint64_t relative = align_up(w.blob.cursor, alignment);
    w.blob.cursor = relative + n;
    // Checked before any address is formed, so a placement beyond the counted size cannot reach
    // the bytes behind the blob. The flag stays set and `write_end_writing` then drops the image.
    if (w.failed || relative + n > w.blob.size) {
        w.failed = true;
        return {};
    }
    uint64_t absolute = w.blob.offset + relative;
    return {static_cast<uint32_t>(absolute), w.image.data() + absolute};
}

// Index 0 is the reserved record of each section, so an empty slot's index can stand for "no
// record".
struct Slot {
    uint32_t index = 0;
    uint8_t* at = nullptr;
};

// The next record of a section.
Slot next_record(Project_Writer& w, Section s) {
    Section_Cursor& c = w.sections[s];
    if (preparing(w)) {
        // The count starts at 1 for the reserved record. After three calls it is 4, and the
        // writing pass hands out indices 1, 2 and 3; a fourth request finds 4 >= 4 and fails.
        ++c.count;
        return {};
    }
    uint64_t i = c.cursor++;
    if (w.failed || i >= c.count) {
        w.failed = true;
        return {};
    }
    // Records of a section lie back to back, so the address follows from the index alone.
    return {static_cast<uint32_t>(i), w.image.data() + c.offset + i * record_sizes[s]};
}

// The tag goes at byte 32, behind room for four 8-byte components, whatever the kind of value.
void store_value(uint8_t* at, const Parameter_Value& v) {
    std::memcpy(at, v.payload.data(), v.payload.size());
    qse::store_le<uint64_t>(at + 32, v.tag);
}

// N values of T must fit in the payload. Elements beyond N keep what `Parameter_Value` starts
// with.
template <class T, size_t N>
void store_numbers(Parameter_Value& v, const std::array<T, N>& values) {
    for (size_t i = 0; i < N; ++i) qse::store_le<T>(v.payload.data() + i * sizeof(T), values[i]);
}

template <size_t N>
void store_bools(Parameter_Value& v, const std::array<bool, N>& values) {
    for (size_t i = 0; i < N; ++i) v.payload[i] = values[i] ? 1 : 0;
}

// A metadata value as a stored value; texts and bytes go to the blob.
Parameter_Value to_stored_value(Project_Writer& w, const graph::Metadata_Entry_Value& value) {
    Parameter_Value v;
    // The tag is the position of the alternative in the variant, so the order of alternatives in
    // `Metadata_Entry_Value` is part of the stored format: inserting or reordering them changes
    // the tags of existing data.
    v.tag = value.index();
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // An empty value stores its tag alone.
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, bool>) {
                v.payload[0] = x ? 1 : 0;
            } else if constexpr (std::is_same_v<T, std::array<bool, 2>> || std::is_same_v<T, std::array<bool, 3>> ||
                                 std::is_same_v<T, std::array<bool, 4>>) {
                store_bools(v, x);
            } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
                qse::store_le<T>(v.payload.data(), x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // The call must also happen in the preparing pass, where the returned reference is
                // zero but the text's bytes get counted.
                store_ref(v.payload.data(), write_string(w, x));
            } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
                store_ref(v.payload.data(), write_raw_bytes(w, x));
            } else {
                // The remaining alternatives are arrays of numbers. A new alternative that is not
                // a `std::array` fails to compile here rather than being stored wrongly.
                store_numbers(v, x);
            }
        },
        value);
    return v;
}

Array write_u32_array(Project_Writer& w, std::span<const uint32_t> values) {
    // An empty array takes no room, not even padding, and is stored as a zero reference. This
    // holds in both passes, so the counts agree.
    if (values.empty()) return {};
    Place p = place_in_blob(w, values.size() * 4, 4);
    if (!p.at) return {};
    for (size_t i = 0; i < values.size(); ++i) qse::store_le<uint32_t>(p.at + 4 * i, values[i]);
    return {p.position, static_cast<uint32_t>(values.size())};
}

// Both tangents are written with the same layout, `tangent_size` apart: mode at 0, four zero bytes
// at 4 that bring the doubles to 8-byte steps, time offset at 8 and value offset at 16.
void store_key_record(uint8_t* at, const curve::Key& key) {
    qse::store_le<uint32_t>(at + key_record::version, 1);
    qse::store_le<uint32_t>(at + key_record::handle_type, static_cast<uint32_t>(key.handle_type));
    for (size_t t = 0; t < 2; ++t) {
        uint8_t* p = at + key_record::tangents + t * key_record::tangent_size;
        qse::store_le<uint32_t>(p, static_cast<uint32_t>(key.tangents[t].mode));
        qse::store_le<uint32_t>(p + 4, 0);
        qse::store_le<double>(p + 8, key.tangents[t].delta_time);
        qse::store_le<double>(p + 16, key.tangents[t].delta_value);
    }
    qse::store_le<double>(at + key_record::value, key.value);
    qse::store_le<double>(at + key_record::time, key.position);
}

double clamp01(double n) {
    // Written as a negated comparison so that NaN, which fails every ordering test, also becomes
    // 0.
    if (!(n > 0)) return 0;
    return n > 1 ? 1 : n;
}

// The per-parameter maps of a node are keyed by plain integers. Entries outside the type's
// parameter range are filtered with this before the index is used to look up a parameter or a
// record.
bool valid_index(const graph::Node& node, int64_t index) { return index >= 0 && index < node.info->parameter_count; }

// One Object of a ranges stream: the parameter's name and one {lower, upper}
// per component.
void write_components_bounds(qse::Writer& out, const graph::Node& node, int64_t index,
                             const std::array<graph::Range, 4>& ranges) {
    out.begin_object();
    out.write("name");
    out.write(graph::get_parameter_info(*node.info, index).name);
    out.write("ranges");
    out.begin_array();
    // The component count must not exceed 4, the size of `ranges`.
    int n = graph::get_parameter_component_count(node, index);
    for (int c = 0; c < n; ++c) out.write(qse::Float2{ranges[c].lower, ranges[c].upper});
    out.end();
    out.end();
}

// The map is walked in ascending index order, so both passes produce the same bytes. Entries with
// an index out of range are left out; if none remain, the stream still holds an empty array.
std::vector<uint8_t> ranges_stream(const graph::Node& node, const std::map<int64_t, std::array<graph::Range, 4>>& map) {
    qse::Writer out;
    out.begin_array();
    for (const auto& [index, ranges] : map)
        if (valid_index(node, index)) write_components_bounds(out, node, index, ranges);
    out.end();
    return out.take_data();
}

// The value stored for an automated parameter: its value at time 0. The
// field is set for the moment and then restored byte for byte.
Parameter_Value value_at_time_zero(Project_Writer& w, graph::Node& node, int64_t index,
                                   const graph::Automation& automation) {
    // Without a normalized form the curve's values cannot be applied to the field, so the field's
    // present value is stored instead.
    if (!graph::parameter_takes_normalized_values(node, index)) return write_parameter(w, node, index);
    const graph::Parameter_Info& p = graph::get_parameter_info(*node.info, index);
    std::array<uint8_t, 64> saved{};
    const size_t size = static_cast<size_t>(p.type->size);
    // A field that does not fit the save buffer could not be restored, so it is left untouched and
    // its present value is stored.
    if (size > saved.size()) return write_parameter(w, node, index);
    void* field = graph::parameter_address(node, index);
    // Raw bytes are saved rather than normalized values, because converting to normalized and back
    // could round or clamp the original.
    std::memcpy(saved.data(), field, size);
    int n = graph::get_parameter_component_count(node, index);
    for (int c = 0; c < n; ++c) {
        const graph::Lane& lane = automation.lanes[static_cast<size_t>(c)];
        // A component without keys is not driven by the curve and keeps its present value.
        if (lane.keys.empty()) continue;
        double v = curve::get_key_value_at_position(lane.keys, lane.loop_mode, 0, 0);
        // Curves may run outside 0 to 1, for example where a tangent overshoots; 1.3 is applied as
        // 1 and -0.2 as 0.
        graph::set_component_from_normalized_f64(node, index, c, clamp01(v));
    }
    // The value must be read between setting and restoring the field. An added early return before
    // the restore would leave the live graph changed.
    Parameter_Value value = write_parameter(w, node, index);
    std::memcpy(field, saved.data(), size);
    return value;
}

// All four lanes are stored even when the parameter has fewer components, which matches the four
// lane references in the automation record.
Array write_automation_metadata(Project_Writer& w, const graph::Automation& a) {
    std::array<bool, 4> visible{};
    std::array<int64_t, 4> loop_modes{};
    for (size_t c = 0; c < 4; ++c) {
        visible[c] = a.lanes[c].visible;
        loop_modes[c] = static_cast<int64_t>(a.lanes[c].loop_mode);
    }
    const graph::Metadata_Entry entries[] = {
        {"disabled", a.disabled},
        {"visible_lanes", visible},
        {"lane_loop_modes", loop_modes},
    };
    return write_graph_metadata_entry_array(w, entries);
}

// The node record comes before its parameter records because they store its index, while its
// parameter array refers to records that do not exist yet. The array relies on the indices
// predicted below.
void write_node(Project_Writer& w, const graph::Registry& registry, graph::Node& node, std::array<double, 2> origin) {
    const graph::Node_Info& info = *node.info;
    const graph::Node_Traits* traits = graph::find_node_traits(registry, info.type);
    // The stored type name comes from the traits, so a node of an unregistered type has nothing to
    // be identified by, and the program stops.
    if (!traits) qse::fatal("write_nodes: node type {} is not registered", info.label);
    const int64_t count = info.parameter_count;
    // The index the node's first parameter record will get.
    const uint64_t first_parameter = w.sections[Section_Parameters].cursor;
    // The prediction holds because the loop at the end takes exactly one parameter record per
    // index, in order, and nothing before it takes any. With the cursor at 12 and three
    // parameters, the records are 12, 13 and 14. While preparing, the cursor stays at 1; the
    // numbers are unused then and only the array length counts.
    auto record_of = [&](int64_t index) {
        return static_cast<uint32_t>(first_parameter + static_cast<uint64_t>(index));
    };

    // Bounds overrides, ascending by parameter index.
    Array bounds{};
    {
        std::vector<std::pair<int64_t, graph::Range>> overrides;
        // Filtered into a list first, because the number of valid entries sets the size of the
        // block placed below.
        for (const auto& [index, range] : node.bounds_overrides)
            if (valid_index(node, index)) overrides.emplace_back(index, range);
        if (!overrides.empty()) {
            // Aligned to 8 for the doubles in each record.
            Place p = place_in_blob(w, overrides.size() * bounds_override_record::size, 8);
            if (p.at) {
                for (size_t i = 0; i < overrides.size(); ++i) {
                    uint8_t* at = p.at + i * bounds_override_record::size;
                    qse::store_le<uint32_t>(at + bounds_override_record::parameter, record_of(overrides[i].first));
                    qse::store_le<double>(at + bounds_override_record::lower, overrides[i].second.lower);
                    qse::store_le<double>(at + bounds_override_record::upper, overrides[i].second.upper);
                }
                bounds = {p.position, static_cast<uint32_t>(overrides.size())};
            }
        }
    }

    String type = write_string(w, traits->name);
    std::vector<uint32_t> indices;
    indices.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) indices.push_back(record_of(i));
    Array parameters = write_u32_array(w, indices);
    indices.clear();
    // Favorites name parameter records, not parameter indices, so they go through `record_of` like
    // the full list above.
    for (const auto& [index, flag] : node.parameter_favorites)
        if (valid_index(node, index)) indices.push_back(record_of(index));
    Array favorites = write_u32_array(w, indices);

    // Node metadata, in the order readers of older versions expect.
    std::vector<graph::Metadata_Entry> entries;
    entries.push_back({"curvedata_keys_version", int64_t{1}});
    for (size_t n = 0; n < node.curve_datas.size(); ++n) {
        const curve::Key_List& keys = node.curve_datas[n].keys;
        // Keys of a node's own curves travel as packed images inside the metadata, unlike
        // automation keys, which go to the keys section. Key k starts at k * `key_image_size`, so
        // the byte count also gives the number of keys.
        std::vector<uint8_t> bytes(keys.size() * curve::key_image_size);
        for (size_t k = 0; k < keys.size(); ++k)
            curve::encode_key_image(*keys[k],
                                    std::span<uint8_t, curve::key_image_size>(bytes.data() + k * curve::key_image_size,
                                                                              curve::key_image_size));
        entries.push_back({fmt::format("curvedata_keys_ver_{}", n), std::move(bytes)});
    }
    // The node type's hook adds its own entries to the same list. It runs once per pass and must
    // add the same entries each time, or the counts will differ. The handler carries the writer,
    // so that the hook can place keys through `write_keys_for_handler`; both objects live only for
    // this call.
    if (node.vtable && node.vtable->write_metadata) {
        Metadata_User user{&w, nullptr};
        graph::Metadata_Handler handler{&graph_metadata_vtable, &entries, &user};
        node.vtable->write_metadata(&node, &handler);
    }
    entries.push_back({"label", node.label});
    entries.push_back({"comment", std::string()});
    // Stored relative to `origin`: a node at (120, 80) with origin (100, 50) gets (20, 30, 0).
    entries.push_back({"pos", std::array<double, 3>{node.pos[0] - origin[0], node.pos[1] - origin[1], 0}});
    entries.push_back({"disabled", node.disabled});
    entries.push_back({"on", node.on});
    for (const auto& [index, text] : node.parameter_label_overrides)
        entries.push_back({fmt::format("plo.{}", index), text});
    // The entry is left out altogether when there is nothing to record, which keeps it apart from
    // a stored empty stream.
    if (!node.parameter_randomization.empty())
        entries.push_back({"parameter_randomization", ranges_stream(node, node.parameter_randomization)});
    if (!node.parameter_modulation_bounds.empty())
        entries.push_back({"parameter_modulation_bounds", ranges_stream(node, node.parameter_modulation_bounds)});
    Array metadata = write_graph_metadata_entry_array(w, entries);

    Slot record = next_record(w, Section_Nodes);
    if (record.at) {
        qse::store_le<uint32_t>(record.at + node_record::version, 1);
        qse::store_le<uint64_t>(record.at + node_record::id, node.id);
        store_ref(record.at + node_record::type, type);
        store_ref(record.at + node_record::parameters, parameters);
        store_ref(record.at + node_record::favorites, favorites);
        store_ref(record.at + node_record::bounds_overrides, bounds);
        store_ref(record.at + node_record::metadata, metadata);
    }
    // Needed by `write_links` for both ends of a link. While preparing this stores 0, which is
    // harmless because the map is cleared before the writing pass.
    w.nodes[&node] = record.index;

    for (int64_t index = 0; index < count; ++index) {
        const graph::Parameter_Override kind = graph::get_parameter_override(node, index);
        Parameter_Value value;
        if (kind == graph::Parameter_Override::Automation) {
            const graph::Automation& automation = node.parameter_automation.at(index);
            Array automation_metadata = write_automation_metadata(w, automation);
            std::array<Array, 4> lanes;
            // A lane without keys gives a reference of length 0, so its length and not its offset
            // tells that it is empty.
            for (size_t c = 0; c < 4; ++c) lanes[c] = write_keys(w, automation.lanes[c].keys);
            // The parameter's own record is taken further down in this same iteration, so the
            // cursor already shows the index it will get. Taking a parameter record in between
            // would make the automation point at the wrong one.
            const uint64_t parameter_record_index = w.sections[Section_Parameters].cursor;
            Slot a = next_record(w, Section_Automations);
            if (a.at) {
                qse::store_le<uint32_t>(a.at + automation_record::version, 1);
                qse::store_le<uint32_t>(a.at + automation_record::parameter,
                                        static_cast<uint32_t>(parameter_record_index));
                for (size_t c = 0; c < 4; ++c) store_ref(a.at + automation_record::lanes + 8 * c, lanes[c]);
                store_ref(a.at + automation_record::metadata, automation_metadata);
            }
            value = value_at_time_zero(w, node, index, automation);
        } else if (kind == graph::Parameter_Override::Pin) {
            // A driven parameter's own value means nothing; it is stored
            // only when nothing reaches the pin.
            const graph::Input_Pin* pin = node.parameter_pins.at(index);
            bool linked = false;
            // A raw link counts only if it resolves to something, so a pin whose links all lead
            // nowhere still gets its own value stored.
            for (graph::Pin* peer : pin->raw_links)
                if (graph::resolve_link(peer, false)) linked = true;
            // For a linked pin `value` keeps its default state, but the record is still written,
            // since each parameter must take up its predicted index.
            if (!linked) value = write_parameter(w, node, index);
        } else {
            value = write_parameter(w, node, index);
        }
        String name = write_string(w, graph::get_parameter_info(info, index).name);
        Slot p = next_record(w, Section_Parameters);
        if (p.at) {
            qse::store_le<uint32_t>(p.at + parameter_record::version, 1);
            qse::store_le<uint32_t>(p.at + parameter_record::node, record.index);
            store_ref(p.at + parameter_record::name, name);
            store_value(p.at + parameter_record::value, value);
            qse::store_le<uint32_t>(p.at + parameter_record::override_kind, static_cast<uint32_t>(kind));
        }
    }
}

// A pin without info yields an empty label, which `write_string` stores like any other text.
std::string_view label_of(const graph::Pin& pin) { return pin.info ? std::string_view(pin.info->label) : ""; }

// The parameter an input pin exposes, or null for a type's own input pins.
const graph::Parameter_Info* linked_parameter(const graph::Pin& input) {
    // `param_idx` counts from 1 for parameter pins, so 3 means parameter index 2, and 0 or less
    // means that the pin exposes no parameter.
    if (!input.parent || !input.info || input.info->param_idx <= 0) return nullptr;
    const int64_t index = input.info->param_idx - 1;
    auto it = input.parent->parameter_pins.find(index);
    // The node's own table must point back to this very pin; a matching index alone is not enough.
    if (it == input.parent->parameter_pins.end() || it->second != &input) return nullptr;
    return &graph::get_parameter_info(*input.parent->info, index);
}

// Links are collected from output pins only, so a link is not written a second time from its input
// side. All nodes must have been written first, because a link may lead to a node later in the
// list.
void write_links(Project_Writer& w, std::span<graph::Node* const> nodes) {
    std::vector<graph::Metadata_Entry> entries;
    for (graph::Node* node : nodes) {
        const uint32_t from = w.nodes[node];
        for (size_t o = 0; o < node->outputs.size(); ++o) {
            const auto& output = node->outputs[o];
            for (size_t i = 0; i < output->raw_links.size(); ++i) {
                const graph::Pin* input = output->raw_links[i];
                auto it = w.nodes.find(input->parent);
                // When only some nodes of a graph are written, a link can lead to a node outside
                // them. It is still stored, with 0, the reserved record, as its target.
                const uint32_t to = it == w.nodes.end() ? 0 : it->second;
                String from_name = write_string(w, label_of(*output));
                String to_name = write_string(w, label_of(*input));
                // Output pins and parameter pins may share a label; the
                // output's index and the parameter's name tell the reader
                // which pins the link was between.
                entries.clear();
                entries.push_back({std::string(link_output_key), static_cast<int64_t>(o)});
                if (const graph::Parameter_Info* p = linked_parameter(*input))
                    entries.push_back({std::string(link_parameter_key), p->name});
                Array metadata = write_graph_metadata_entry_array(w, entries);
                Slot s = next_record(w, Section_Links);
                // The skip comes after the strings and metadata, so they are counted in the
                // preparing pass too.
                if (!s.at) continue;
                qse::store_le<uint32_t>(s.at + link_record::from_node, from);
                store_ref(s.at + link_record::from_name, from_name);
                qse::store_le<uint32_t>(s.at + link_record::to_node, to);
                store_ref(s.at + link_record::to_name, to_name);
                store_ref(s.at + link_record::metadata, metadata);
            }
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- passes

Project_Writer writer_prepare(bool no_deduplication) {
    Project_Writer w;
    w.no_deduplication = no_deduplication;
    w.strings.reserve(4096);
    w.nodes.reserve(1024);
    return w;
}

void writer_start_writing(Project_Writer& w) {
    // The cached references are the zero ones of the preparing pass. If they were kept,
    // `write_string` would return them without placing any text, and the blob would end short of
    // its count.
    w.strings.clear();
    w.nodes.clear();
    w.state = Writer_State::Writing;

    uint64_t offset = header_size;
    bool fits = !w.failed;
    // The image is laid out as header, sections in index order, blob, then extension.
    for (size_t s = 0; s < section_count; ++s) {
        Section_Cursor& c = w.sections[s];
        c.offset = offset;
        // Record 0 of each section is skipped and stays zero.
        c.cursor = 1;
        // Tested before multiplying, so that a huge count cannot overflow the 64-bit product and
        // appear to fit.
        if (c.count > max_image_size) fits = false;
        else offset += c.count * record_sizes[s];
    }
    w.blob.offset = offset;
    w.blob.cursor = blob_reserved;
    if (w.blob.size > max_image_size) fits = false;
    else offset = align_up(offset + w.blob.size, 4);
    w.extension.offset = offset;
    w.extension.cursor = 1;
    offset += w.extension.count * 4;

    if (!fits || offset > max_image_size) {
        qts::log_error("serialization: the project image would exceed {} bytes; it cannot be written", max_image_size);
        // The state is already Writing, so a caller that goes on with its second pass gets empty
        // results instead of counting again.
        w.failed = true;
        w.image.clear();
        return;
    }
    // Zero filling matters: reserved records, padding and fields that are not set explicitly, such
    // as those of an unused tag, all read as zero.
    w.image.assign(static_cast<size_t>(offset), 0);
    qse::store_le<uint32_t>(w.image.data() + header_field::total_size, static_cast<uint32_t>(offset));
}

bool write_end_writing(Project_Writer& w) {
    bool ok = w.state == Writer_State::Writing && !w.failed;
    // Cursor and count both include the reserved record, so equality means that every counted
    // record was taken. Too many requests set `failed` earlier; this catches too few.
    for (const Section_Cursor& c : w.sections) ok = ok && c.cursor == c.count;
    ok = ok && w.blob.cursor == w.blob.size && w.extension.cursor == w.extension.count;
    ok = ok && w.image.size() >= header_size;
    if (!ok) {
        // A layout that was too large has already been logged and left the image empty, so it is
        // not reported a second time.
        if (!w.failed || !w.image.empty())
            qts::log_error("serialization: the writing pass did not fill the counted image; nothing was written");
        w.failed = true;
        // Swapping with a temporary gives the memory back, whereas `clear` would keep the
        // capacity.
        std::vector<uint8_t>().swap(w.image);
        return false;
    }
    uint8_t* h = w.image.data();
    const uint64_t total = w.image.size();
    // The stored length is the cursor, which includes the reserved record: three nodes give a
    // length of 4.
    for (size_t s = 0; s < section_count; ++s)
        store_ref(h + header_field::section(s),
                  {static_cast<uint32_t>(w.sections[s].offset), static_cast<uint32_t>(w.sections[s].cursor)});
    qse::store_le<uint32_t>(h + header_field::extension_offset, static_cast<uint32_t>(w.extension.offset));
    if (w.extension.offset + 4 <= total) qse::store_le<uint32_t>(h + w.extension.offset, 4);
    std::memcpy(h + header_field::magic, image_magic.data(), image_magic.size());
    qse::store_le<uint32_t>(h + header_field::version, image_version);
    qse::store_le<uint32_t>(h + header_field::total_size, static_cast<uint32_t>(total));
    qse::store_le<uint32_t>(h + header_field::header_size, header_size);
    // Computed after the contents and the other header fields are in place. Anything that fills
    // the image must run before this function.
    qse::store_le<uint32_t>(h + header_field::hash, image_hash(w.image, header_size));
    return true;
}

void writer_destroy_cache(Project_Writer& w) {
    // Swapping releases the buckets as well as the entries.
    decltype(w.strings)().swap(w.strings);
    decltype(w.nodes)().swap(w.nodes);
}

void write_graph_context(Project_Writer& w, const graph::Graph_Context& context) {
    if (!context.registry) qse::fatal("write_graph_context: the graph context has no registry");
    write_nodes(w, *context.registry, context.nodes, {0, 0});
    // Borrowed pointers for the length of this call; the context keeps ownership of its groups and
    // notes.
    std::vector<const graph::Group*> groups;
    groups.reserve(context.groups.size());
    for (const auto& g : context.groups) groups.push_back(g.get());
    write_groups(w, groups, {0, 0});
    std::vector<const graph::Note*> notes;
    notes.reserve(context.notes.size());
    for (const auto& n : context.notes) notes.push_back(n.get());
    write_notes(w, notes, {0, 0});
}

// The context must not change between the two identical calls, since the first one fixes the size
// of everything the second may write.
std::optional<std::vector<uint8_t>> write_graph_context_to_bytes(const graph::Graph_Context& context,
                                                                 bool no_deduplication) {
    Project_Writer w = writer_prepare(no_deduplication);
    write_graph_context(w, context);
    writer_start_writing(w);
    write_graph_context(w, context);
    if (!write_end_writing(w)) return std::nullopt;
    // `image` is a member and would be copied by a plain return, so the move is spelled out.
    return std::move(w.image);
}

// ---------------------------------------------------------------- contents

void write_nodes(Project_Writer& w, const graph::Registry& registry, std::span<graph::Node* const> nodes,
                 std::array<double, 2> origin) {
    // Completes the node index map for the whole list before any link is written.
    for (graph::Node* node : nodes) write_node(w, registry, *node, origin);
    write_links(w, nodes);
}

void write_groups(Project_Writer& w, std::span<const graph::Group* const> groups, std::array<double, 2> origin) {
    for (const graph::Group* g : groups) {
        // Placed ahead of the slot test so that the text is counted while preparing.
        String comment = write_string(w, g->comment);
        Slot s = next_record(w, Section_Groups);
        if (!s.at) continue;
        qse::store_le<uint32_t>(s.at + group_record::version, 1);
        store_ref(s.at + group_record::comment, comment);
        qse::store_le<int32_t>(s.at + group_record::color_idx, static_cast<int32_t>(g->color_idx));
        qse::store_le<double>(s.at + group_record::pos, g->pos[0] - origin[0]);
        qse::store_le<double>(s.at + group_record::pos + 8, g->pos[1] - origin[1]);
        qse::store_le<double>(s.at + group_record::size, g->size[0]);
        qse::store_le<double>(s.at + group_record::size + 8, g->size[1]);
    }
}

// Notes are one stream in the blob rather than records of a section. With no notes the stream
// still holds an empty array. The header has a single reference to it, so a second call in the
// same pass would replace the first one's notes and leave their bytes unused in the blob.
void write_notes(Project_Writer& w, std::span<const graph::Note* const> notes, std::array<double, 2> origin) {
    qse::Writer out;
    out.begin_array();
    for (const graph::Note* note : notes) {
        out.begin_object();
        out.write("text");
        out.write(note->text);
        out.write("pos");
        out.write(qse::Float2{note->pos[0] - origin[0], note->pos[1] - origin[1]});
        out.write("size");
        out.write(qse::Float2{note->size[0], note->size[1]});
        out.end();
    }
    out.end();
    Array stream = write_raw_bytes(w, out.data());
    write_header_reference(w, header_field::notes, stream);
}

// With deduplication, a repeated text returns the reference of its first placement: "gain" takes 5
// bytes once and nothing afterwards. The cache must work in both passes, since the preparing pass
// has to leave out the same repeats. Empty text is placed as well and takes one byte.
String write_string(Project_Writer& w, std::string_view text) {
    // The map's transparent hash lets the view be looked up without building a `std::string`.
    if (!w.no_deduplication)
        if (auto it = w.strings.find(text); it != w.strings.end()) return it->second;
    Place p = place_in_blob(w, text.size() + 1, 1);
    String result{};
    if (p.at) {
        // An empty view may have no address at all.
        if (!text.empty()) std::memcpy(p.at, text.data(), text.size());
        p.at[text.size()] = 0;
        // The length leaves out the terminating zero.
        result = {p.position, static_cast<uint32_t>(text.size())};
    }
    if (!w.no_deduplication) w.strings.emplace(std::string(text), result);
    return result;
}

// Bytes are not deduplicated; equal contents are placed each time.
Array write_raw_bytes(Project_Writer& w, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return {};
    Place p = place_in_blob(w, bytes.size(), 1);
    if (!p.at) return {};
    std::memcpy(p.at, bytes.data(), bytes.size());
    return {p.position, static_cast<uint32_t>(bytes.size())};
}

uint32_t write_aligned_bytes(Project_Writer& w, std::span<const uint8_t> bytes, uint32_t alignment) {
    if (bytes.empty()) return 0;
    // An alignment of 0 is taken as 1, because `align_up` divides by it.
    Place p = place_in_blob(w, bytes.size(), alignment == 0 ? 1 : alignment);
    if (!p.at) return 0;
    std::memcpy(p.at, bytes.data(), bytes.size());
    return p.position;
}

Array write_graph_metadata_entry_array(Project_Writer& w, std::span<const graph::Metadata_Entry> entries) {
    if (entries.empty()) return {};
    // The record array is placed first and the keys, texts and bytes of its entries follow it in
    // the blob. Its room must be taken as one block before the loop, since the loop moves the
    // cursor.
    Place array = place_in_blob(w, entries.size() * metadata_record::size, 8);
    for (size_t i = 0; i < entries.size(); ++i) {
        String key = write_string(w, entries[i].key);
        Parameter_Value value = to_stored_value(w, entries[i].value);
        // Comes after the key and value, whose blob bytes must be counted even when there is no
        // array to fill.
        if (!array.at) continue;
        uint8_t* at = array.at + i * metadata_record::size;
        store_ref(at + metadata_record::key, key);
        store_value(at + metadata_record::value, value);
    }
    if (!array.at) return {};
    return {array.position, static_cast<uint32_t>(entries.size())};
}

// Takes all keys as one run of adjacent records, so a single reference covers them. The reference
// holds the absolute byte offset of the first key, not its record index, and the number of keys.
Array write_keys(Project_Writer& w, const curve::Key_List& keys) {
    Section_Cursor& c = w.sections[Section_Keys];
    const uint64_t n = keys.size();
    if (preparing(w)) {
        c.count += n;
        return {};
    }
    const uint64_t first = c.cursor;
    c.cursor += n;
    // The whole run is checked before the first key is stored, so nothing is written partially.
    if (w.failed || first + n > c.count) {
        w.failed = true;
        return {};
    }
    uint8_t* at = w.image.data() + c.offset + first * record_sizes[Section_Keys];
    for (uint64_t k = 0; k < n; ++k) store_key_record(at + k * record_sizes[Section_Keys], *keys[k]);
    return {static_cast<uint32_t>(c.offset + first * record_sizes[Section_Keys]), static_cast<uint32_t>(n)};
}

// Lets a node's metadata hook keep a key reference in an integer entry: offset in the low 32 bits,
// length in the high 32. Offset 4096 with 3 keys gives 3 * 2^32 + 4096 = 12884905984. Without a
// writer, and while preparing, the result is 0; an integer takes no blob bytes, so the differing
// value does not disturb the counts.
graph::Metadata_Entry_Value write_keys_for_handler(graph::Metadata_Handler* handler, const curve::Key_List& keys) {
    auto* user = handler ? static_cast<Metadata_User*>(handler->user_data) : nullptr;
    if (!user || !user->writer) return int64_t{0};
    Array a = write_keys(*user->writer, keys);
    return static_cast<int64_t>(uint64_t{a.offset} | (uint64_t{a.length} << 32));
}

// The tag from `storage_of` decides how the raw field is read, so it must agree with the field's
// real layout.
Parameter_Value write_parameter(Project_Writer& w, const graph::Node& node, int64_t index) {
    const graph::Parameter_Info& p = graph::get_parameter_info(*node.info, index);
    const uint8_t* field = static_cast<const uint8_t*>(graph::parameter_address(node, index));
    const detail::Storage storage = detail::storage_of(p);
    Parameter_Value v;
    v.tag = storage.tag;
    switch (storage.tag) {
    case Tag_F64:
    case Tag_F64x2:
    case Tag_F64x3:
    case Tag_F64x4:
        for (int c = 0; c < storage.components; ++c) {
            double x;
            // Copied through a local because `field` is a plain byte pointer, with no promise of
            // alignment or type.
            std::memcpy(&x, field + 8 * c, sizeof x);
            qse::store_le<double>(v.payload.data() + 8 * c, x);
        }
        break;
    case Tag_Bool:
    case Tag_Bool2:
    case Tag_Bool3:
    case Tag_Bool4:
        // Any nonzero byte is stored as 1, so the image holds only 0 and 1 for booleans.
        for (int c = 0; c < storage.components; ++c) v.payload[c] = field[c] != 0 ? 1 : 0;
        break;
    case Tag_I64: {  // a bit set: its 64 bits
        uint64_t bits;
        std::memcpy(&bits, field, sizeof bits);
        qse::store_le<uint64_t>(v.payload.data(), bits);
        break;
    }
    case Tag_String: {
        const graph::Type_Id base = graph::base_type(p.type);
        // Enumerations and texts share the string tag, so the base type tells them apart. Only a
        // text field may be read as a `std::string`.
        if (base->kind == graph::Type_Kind::Enum) {
            // By name, so that reordered enumerations still load.
            std::string_view name = base->enum_info->name_of(graph::get_parameter_int(node, index));
            store_ref(v.payload.data(), write_string(w, name));
        } else {
            // A node type can supply the text to store in place of the live field; a null result
            // falls back to the field itself.
            const std::string* saved = node.vtable && node.vtable->saved_text ? node.vtable->saved_text(&node, index)
                                                                               : nullptr;
            store_ref(v.payload.data(), write_string(w, saved ? *saved : *reinterpret_cast<const std::string*>(field)));
        }
        break;
    }
    // Kinds for which `storage_of` returns `Tag_None` end here, which stops the program instead of
    // storing a parameter without its value.
    default: qse::fatal("Unhandled data type for writer: {}", p.type ? p.type->name : "nothing");
    }
    return v;
}

void write_header_reference(Project_Writer& w, uint32_t header_offset, Ref reference) {
    if (preparing(w) || w.failed) return;
    // The 8-byte reference must lie wholly inside the header, otherwise the call does nothing. The
    // sum is made in 64 bits because 4294967292 + 8 would wrap to 4 in 32 bits and pass the test.
    if (uint64_t{header_offset} + 8 > header_size || w.image.size() < header_size) return;
    store_ref(w.image.data() + header_offset, reference);
}

}  // namespace serialize
