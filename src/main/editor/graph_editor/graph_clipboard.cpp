/*
 * Turns the selected nodes, groups and notes into a serialized image on the clipboard, and such an
 * image back into new items. Copy writes positions against the selection's lowest x and y, and
 * paste gives the reader the point to place them at. Paste reads into a separate graph context
 * first and moves the items over only when that succeeded, so a failed read adds nothing to the
 * graph. Cut is a copy followed by a delete; duplicate is a copy and a paste with the former
 * clipboard value put back.
 */
#include "main/editor/graph_editor/graph_clipboard.hpp"

#include "graph/context.hpp"
#include "qts/log.hpp"
#include "serialize/reader.hpp"
#include "serialize/writer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

namespace qui_graph_graph {
namespace {

// The selected items that are in the graph, each kind in the selection's
// order.
struct Selected_Items {
    std::vector<graph::Node*> nodes;
    std::vector<const graph::Group*> groups;
    std::vector<const graph::Note*> notes;
    bool empty() const { return nodes.empty() && groups.empty() && notes.empty(); }
};

// Collects the addresses of everything in the graph first, so that selection entries are only
// compared and an entry for a deleted item is dropped without being followed.
Selected_Items selected_items(const graph::Graph_Context& graph, const Graph_Selection& selection) {
    std::unordered_set<const void*> live;
    live.reserve(graph.nodes.size() + graph.groups.size() + graph.notes.size());
    for (const graph::Node* n : graph.nodes) live.insert(n);
    for (const auto& g : graph.groups) live.insert(g.get());
    for (const auto& n : graph.notes) live.insert(n.get());

    Selected_Items items;
    for (const graph::Entity_Ptr& e : qui_selection::get_selected_items(selection)) {
        if (const auto* n = std::get_if<graph::Node*>(&e); n && live.contains(*n)) items.nodes.push_back(*n);
        if (const auto* g = std::get_if<graph::Group*>(&e); g && live.contains(*g)) items.groups.push_back(*g);
        if (const auto* n = std::get_if<graph::Note*>(&e); n && live.contains(*n)) items.notes.push_back(*n);
    }
    return items;
}

// One pass of the image: nodes with the links among them, groups, notes.
void write_items(serialize::Project_Writer& w, const graph::Registry& registry, const Selected_Items& items,
                 std::array<double, 2> origin) {
    serialize::write_nodes(w, registry, items.nodes, origin);
    serialize::write_groups(w, items.groups, origin);
    serialize::write_notes(w, items.notes, origin);
}

}  // namespace

// Returns false and leaves the clipboard alone when nothing in the graph is selected or the image
// could not be written.
bool copy_selected_items(qui::Context& ctx, const graph::Graph_Context& graph, const graph::Registry& registry,
                         const Graph_Selection& selection) {
    const Selected_Items items = selected_items(graph, selection);
    if (items.empty()) return false;

    constexpr double inf = std::numeric_limits<double>::infinity();
    // Starts at infinity so that the first item sets both values. Each axis is taken separately:
    // items at (100, 40) and (60, 90) give (60, 40), which need not be the position of any item.
    std::array<double, 2> origin{inf, inf};
    auto lower = [&](const std::array<double, 2>& pos) {
        origin[0] = std::min(origin[0], pos[0]);
        origin[1] = std::min(origin[1], pos[1]);
    };
    for (const graph::Node* n : items.nodes) lower(n->pos);
    for (const graph::Group* g : items.groups) lower(g->pos);
    for (const graph::Note* n : items.notes) lower(n->pos);

    serialize::Project_Writer w = serialize::writer_prepare(false);
    // The items are passed to the writer once before writer_start_writing and once after it. Both
    // passes go through write_items with the same arguments so that they cannot differ.
    write_items(w, registry, items, origin);
    serialize::writer_start_writing(w);
    write_items(w, registry, items, origin);
    const bool written = serialize::write_end_writing(w);
    // Released before the result is tested, so the failure path frees the cache too.
    serialize::writer_destroy_cache(w);
    if (!written) {
        qts::log_error("Could not copy the selected graph items");
        return false;
    }
    qui::set_clipboard(ctx, copied_nodes_and_groups_type, w.image);
    return true;
}

void delete_selected_items(graph::Graph_Context& graph, Graph_Selection& selection) {
    // Items are looked up in the graph before they are freed, so an entry
    // naming something already gone frees nothing.
    for (const graph::Entity_Ptr& e : qui_selection::get_selected_items(selection)) {
        if (auto* const* note = std::get_if<graph::Note*>(&e)) {
            auto it = std::find_if(graph.notes.begin(), graph.notes.end(), [&](const auto& n) { return n.get() == *note; });
            if (it != graph.notes.end()) graph::remove_note(graph, *note);
        } else if (auto* const* group = std::get_if<graph::Group*>(&e)) {
            auto it =
                std::find_if(graph.groups.begin(), graph.groups.end(), [&](const auto& g) { return g.get() == *group; });
            if (it != graph.groups.end()) graph::remove_group(graph, *group);
        } else if (auto* const* node = std::get_if<graph::Node*>(&e)) {
            auto it = std::find(graph.nodes.begin(), graph.nodes.end(), *node);
            if (it == graph.nodes.end()) continue;
            // Taken out of the graph's list before it is freed, so the list never holds a dangling
            // pointer.
            graph.nodes.erase(it);
            graph::delete_node(*node);
        }
    }
    // Cleared only after the loop, as the remaining keys point at items that have just been freed.
    selection.selected.clear();
}

// Every early return hands back the default result, before anything has been added to the graph or
// the selection changed.
Paste_Result paste_items(qui::Context& ctx, graph::Graph_Context& graph, graph::Registry& registry,
                         Graph_Selection& selection, double x, double y) {
    Paste_Result result;
    // A scale of 0 in paste_position leads to infinities or NaN, which would otherwise end up in
    // the positions of the pasted items.
    if (!std::isfinite(x) || !std::isfinite(y)) return result;

    const qui::Clipboard_Value clip = qui::get_clipboard(ctx);
    if (clip.type != copied_nodes_and_groups_type) return result;
    if (clip.bytes.size() > max_paste_bytes) {
        qts::log_warn("The copied graph items ({} bytes) are larger than {} bytes; nothing was pasted",
                      clip.bytes.size(), max_paste_bytes);
        return result;
    }
    serialize::Project_Reader reader;
    if (const serialize::Reader_Error e = serialize::reader_init_from_bytes(reader, clip.bytes);
        e != serialize::Reader_Error::None) {
        qts::log_warn("The copied graph items could not be read ({}); nothing was pasted", qse::enum_name(e));
        return result;
    }
    serialize::Read_Result read = serialize::reader_to_graph_context(reader, registry, nullptr, {x, y});
    if (!read.context) {
        qts::log_warn("The copied graph items could not be read ({}); nothing was pasted", qse::enum_name(read.error));
        return result;
    }
    graph::Graph_Context& pasted = *read.context;

    // Pointers are noted before the lists are emptied. Moving the owning pointers of groups and
    // notes does not move the objects, so these stay valid.
    result.nodes = pasted.nodes;
    result.groups.reserve(pasted.groups.size());
    result.notes.reserve(pasted.notes.size());
    for (const auto& g : pasted.groups) result.groups.push_back(g.get());
    for (const auto& n : pasted.notes) result.notes.push_back(n.get());

    // Pasting the same items twice gives two independent copies.
    for (graph::Node* n : result.nodes) n->id = graph::random_node_id();

    graph.nodes.insert(graph.nodes.end(), pasted.nodes.begin(), pasted.nodes.end());
    // The nodes are raw pointers and now belong to the graph, so they must leave this list before
    // the temporary context is deleted.
    pasted.nodes.clear();
    for (auto& g : pasted.groups) graph.groups.push_back(std::move(g));
    for (auto& n : pasted.notes) graph.notes.push_back(std::move(n));

    // Images keep no drawing order, so the pasted nodes go on top, in their
    // order, where the user is looking.
    for (graph::Node* n : result.nodes) n->z_index = ++graph.z_counter;
    // Keeps the counter from falling. If it stood at 7, three pasted nodes took 8, 9 and 10 above.
    graph.z_counter = std::max(graph.z_counter, pasted.z_counter);
    graph::delete_context(pasted, false);

    // Over-limit types are pasted switched off rather than refused; the user
    // may enable one from the node menu.
    for (graph::Node* n : result.nodes) {
        if (n->info->max_instances <= 0) continue;
        // The pasted nodes are already in the graph and count one another. With a limit of 2, one
        // enabled node and two pasted ones, the first pasted node sees two others and is disabled;
        // the second then sees one and stays enabled.
        int64_t enabled_others = 0;
        for (const graph::Node* other : graph.nodes)
            if (other != n && other->info->type == n->info->type && !other->disabled) ++enabled_others;
        if (enabled_others + 1 > n->info->max_instances) n->disabled = true;
    }

    std::vector<graph::Entity_Ptr> keys;
    keys.reserve(result.nodes.size() + result.groups.size() + result.notes.size());
    for (graph::Node* n : result.nodes) keys.emplace_back(n);
    for (graph::Group* g : result.groups) keys.emplace_back(g);
    for (graph::Note* n : result.notes) keys.emplace_back(n);
    qui_selection::select_all<graph::Entity_Ptr>(selection, keys);

    result.ok = true;
    return result;
}

// Deletes only after the copy succeeded, so a failed copy loses nothing.
bool cut_selected_items(qui::Context& ctx, graph::Graph_Context& graph, const graph::Registry& registry,
                        Graph_Selection& selection) {
    if (!copy_selected_items(ctx, graph, registry, selection)) return false;
    delete_selected_items(graph, selection);
    return true;
}

Paste_Result duplicate_selected_items(qui::Context& ctx, graph::Graph_Context& graph, graph::Registry& registry,
                                      Graph_Selection& selection, double x, double y) {
    const qui::Clipboard_Value saved = qui::get_clipboard(ctx);
    // Returning early needs no restore, because a failed copy has not replaced the clipboard.
    if (!copy_selected_items(ctx, graph, registry, selection)) return {};
    Paste_Result result = paste_items(ctx, graph, registry, selection, x, y);
    // Put back whether or not the paste worked.
    qui::set_clipboard(ctx, saved.type, saved.bytes);
    return result;
}

// Converts window pixels to graph units; scale must not be 0. A mouse at 500 with the canvas
// origin at 100 and scale 2 gives 200.
std::array<double, 2> paste_position(std::array<double, 2> mouse, std::array<double, 2> canvas_origin,
                                     double scale) {
    return {(mouse[0] - canvas_origin[0]) / scale, (mouse[1] - canvas_origin[1]) / scale};
}

}  // namespace qui_graph_graph
