/*
 * Moves the selected timeline keys between a node graph and the typed clipboard, and deletes or
 * selects keys in place. Copying and deleting share one walk over the graph's lanes and test each
 * key's address against the selection. A paste checks and decodes the clipboard records, shifts
 * them in time as a group and adds them as new key objects. Lanes own their keys through unique
 * pointers while the selection holds bare addresses, so code that frees or creates keys updates
 * the selection too.
 */
#include "main/editor/timeline/key_clipboard.hpp"

#include "graph/automation.hpp"
#include "qse/bytes.hpp"

#include <algorithm>
#include <cmath>

namespace pyrelith {

namespace {

// These limits name the last enumerator, so a mode or handle type appended after it is refused by
// `decode_copied_key` until they are changed.
constexpr uint32_t last_tangent_mode = static_cast<uint32_t>(curve::Tangent_Mode::Constant);
constexpr uint32_t last_handle_type = static_cast<uint32_t>(curve::Tangent_Handle_Type::Auto_Vectored);

// Offsets of the enumerations and numbers inside the key image.
constexpr size_t image_mode_offsets[] = {0, 24};
constexpr size_t image_handle_type_offset = 48;
// The image is three groups of 24 bytes: a 32-bit enumeration at 0, 24 and 48, then two doubles 8
// and 16 bytes further on. The last double ends at byte 72.
constexpr size_t image_number_offsets[] = {8, 16, 32, 40, 56, 64};

// Nodes in list order, automation entries in map order, lanes 0..3.
template <class Visit>
void for_each_lane(const graph::Graph_Context& graph, Visit&& visit) {
    // The visitor gets references into the graph. It may change a lane's keys, but adding or
    // removing nodes or automation entries would invalidate the loops.
    for (graph::Node* node : graph.nodes)
        for (auto& [param_idx, automation] : node->parameter_automation)
            for (size_t c = 0; c < automation.lanes.size(); ++c)
                visit(*node, param_idx, static_cast<int64_t>(c), automation.lanes[c]);
}

}  // namespace

void encode_copied_key(const Copied_Key& record, std::span<uint8_t, copied_key_size> out) {
    uint8_t* p = out.data();
    qse::store_le<uint64_t>(p, record.node_id);
    qse::store_le<int64_t>(p + 8, record.param_idx);
    qse::store_le<int64_t>(p + 16, record.component);
    curve::encode_key_image(record.key, out.subspan<24, curve::key_image_size>());
}

std::optional<Copied_Key> decode_copied_key(std::span<const uint8_t, copied_key_size> in) {
    const uint8_t* p = in.data();
    Copied_Key record;
    record.node_id = qse::load_le<uint64_t>(p);
    record.param_idx = qse::load_le<int64_t>(p + 8);
    record.component = qse::load_le<int64_t>(p + 16);
    // `paste_keys` indexes the lanes with this number and does not test it again.
    if (record.component < 0 || record.component > 3) return std::nullopt;

    const auto image = in.subspan<24, curve::key_image_size>();
    // The raw integers are tested first, so an out-of-range value never becomes an enumeration.
    for (size_t at : image_mode_offsets)
        if (qse::load_le<uint32_t>(image.data() + at) > last_tangent_mode) return std::nullopt;
    if (qse::load_le<uint32_t>(image.data() + image_handle_type_offset) > last_handle_type) return std::nullopt;
    for (size_t at : image_number_offsets)
        if (!std::isfinite(qse::load_le<double>(image.data() + at))) return std::nullopt;
    record.key = curve::decode_key_image(image);
    return record;
}

void copy_selected_keys(qui::Context& ctx, const graph::Graph_Context& graph, const Key_Selection& selection) {
    std::vector<uint8_t> bytes;
    bytes.reserve(16 * copied_key_size);
    for_each_lane(graph,
                  [&](const graph::Node& node, int64_t param_idx, int64_t component, const graph::Lane& lane) {
                      for (const auto& key : lane.keys) {
                          if (!qui_selection::is_selected(selection, key_id(key.get()))) continue;
                          // An offset is kept instead of a pointer, because the resize may move
                          // the buffer. The third key is written at byte 192.
                          const size_t at = bytes.size();
                          bytes.resize(at + copied_key_size);
                          encode_copied_key({node.id, param_idx, component, *key},
                                            std::span<uint8_t, copied_key_size>(bytes.data() + at, copied_key_size));
                      }
                  });
    qui::set_clipboard(ctx, copied_keys_clipboard_type, bytes);
}

void delete_selected_keys(graph::Graph_Context& graph, Key_Selection& selection) {
    for_each_lane(graph, [&](graph::Node&, int64_t, int64_t, graph::Lane& lane) {
        if (lane.keys.empty()) return;
        // Erasing keeps the remaining keys' order and frees the removed ones.
        const size_t removed = std::erase_if(lane.keys, [&](const std::unique_ptr<curve::Key>& key) {
            return qui_selection::is_selected(selection, key_id(key.get()));
        });
        // Only a lane emptied by this call is hidden; one that had no keys before keeps its flag.
        if (removed > 0 && lane.keys.empty()) lane.visible = false;
    });
    selection.selected.clear();
}

void ui_timeline_select_all_keys_for_param(Key_Selection& selection, const graph::Node& node, int64_t param_idx,
                                           int64_t component) {
    const auto it = node.parameter_automation.find(param_idx);
    if (it == node.parameter_automation.end()) return;
    for (size_t c = 0; c < it->second.lanes.size(); ++c) {
        if (component >= 0 && static_cast<size_t>(component) != c) continue;
        for (const auto& key : it->second.lanes[c].keys) selection.selected.append_unsorted(key_id(key.get()));
    }
    selection.selected.settle();
}

void paste_keys(qui::Context& ctx, graph::Graph_Context& graph, Key_Selection& selection, double mouse_time) {
    const qui::Clipboard_Value clip = qui::get_clipboard(ctx);
    if (clip.type != copied_keys_clipboard_type) return;
    if (clip.bytes.size() % copied_key_size != 0 || clip.bytes.size() / copied_key_size > max_pasted_keys) return;

    std::vector<Copied_Key> records;
    records.reserve(clip.bytes.size() / copied_key_size);
    for (size_t at = 0; at < clip.bytes.size(); at += copied_key_size) {
        auto record =
            decode_copied_key(std::span<const uint8_t, copied_key_size>(clip.bytes.data() + at, copied_key_size));
        if (record) records.push_back(*record);
    }

    selection.selected.clear();
    if (!records.empty()) {
        double t0 = records.front().key.position;
        for (const Copied_Key& r : records) t0 = std::min(t0, r.key.position);
        // Keys copied at 2 s and 5 s and pasted at 10 s get an offset of 8 and land at 10 s and 13
        // s. The earliest time is taken over all decoded records, also those skipped below for
        // want of a node.
        const double offset = std::max(mouse_time, 0.0) - t0;

        // Lanes are sorted once at the end rather than after every key, and
        // ids are settled into the selection once: a long list stays linear.
        std::vector<graph::Lane*> touched;
        graph::Node* node = nullptr;
        for (const Copied_Key& r : records) {
            // Copied records come in runs of one node, so the last node found is reused and the
            // search repeats only when the id changes.
            if (!node || node->id != r.node_id) {
                const auto found = std::find_if(graph.nodes.begin(), graph.nodes.end(),
                                                [&](const graph::Node* n) { return n->id == r.node_id; });
                node = found == graph.nodes.end() ? nullptr : *found;
            }
            if (!node) continue;
            const auto automation = node->parameter_automation.find(r.param_idx);
            if (automation == node->parameter_automation.end()) continue;
            const double position = r.key.position + offset;
            // Two finite numbers can still add up to infinity.
            if (!std::isfinite(position)) continue;

            auto key = std::make_unique<curve::Key>(r.key);
            key->position = position;
            key->value = std::clamp(key->value, 0.0, 1.0);
            selection.selected.append_unsorted(key_id(key.get()));
            graph::Lane& lane = automation->second.lanes[static_cast<size_t>(r.component)];
            lane.keys.push_back(std::move(key));
            touched.push_back(&lane);
        }
        // A lane is noted once per pasted key; sorting the pointers lets `unique` drop the
        // repeats. The pointers stay valid because only the key lists inside the lanes grow.
        std::sort(touched.begin(), touched.end());
        touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
        for (graph::Lane* lane : touched)
            if (lane->keys.size() >= 2) curve::sort_keys(lane->keys);
        selection.selected.settle();
    }
    // Comes after the sorting, since automatic tangents depend on a key's neighbours in lane
    // order.
    graph::auto_clamp_all_required_keys(graph);
}

}  // namespace pyrelith
