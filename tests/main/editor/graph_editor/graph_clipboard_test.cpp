// Copy, cut, paste, duplicate and delete of graph items over the
// application's own node types and a clipboard kept in the fixture.

#include "main/editor/graph_editor/graph_clipboard.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/registry.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_types.hpp"
#include "serialize/reader.hpp"
#include "serialize/writer.hpp"
#include "support/bare_node_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {
namespace graph_clipboard_test {

namespace gg = qui_graph_graph;
using graph::Entity_Ptr;

// Each test gets a registry filled with the application's node types, a graph over it, a selection
// and a clipboard that is just the string board. Copy and paste reach board through the context's
// two callbacks, so a test can assign board to play another program and compare it afterwards to
// see whether anything was written. The graph is built over a pointer to the registry, so the
// registry is declared first and outlives it.
class Graph_Clipboard : public ::testing::Test {
protected:
    void SetUp() override {
        nodes::registry_init(registry);
        graph = std::make_unique<graph::Graph_Context>(&registry);
        ctx = qui::create_context();
        // The callbacks capture nothing and find the fixture through udata, so it has to be set
        // before either of them runs.
        ctx->io.udata = this;
        ctx->io.set_clipboard = [](void* u, std::string_view t) { static_cast<Graph_Clipboard*>(u)->board = t; };
        ctx->io.get_clipboard = [](void* u) { return static_cast<Graph_Clipboard*>(u)->board; };
    }
    void TearDown() override { graph.reset(); }

    // Makes a node from the registry and puts it in the fixture's graph, or in into when that is
    // given, as the limit test does to keep its source apart. The node is added without being
    // selected, so the selection holds just what the test put there.
    template <class T>
    T* add(std::array<double, 2> pos, graph::Graph_Context* into = nullptr) {
        T* n = graph::new_node<T>(registry);
        n->pos = pos;
        graph::add_node_without_selecting(into ? *into : *graph, n);
        return n;
    }
    graph::Group* add_group(std::array<double, 2> pos, std::array<double, 2> size) {
        graph::Group* g = graph::add_group(*graph);
        g->pos = pos;
        g->size = size;
        return g;
    }
    // The graph holds notes by unique_ptr, so the returned pointer stays good when later notes
    // make the vector grow.
    graph::Note* add_note(std::string text, std::array<double, 2> pos, std::array<double, 2> size) {
        graph->notes.push_back(std::make_unique<graph::Note>(graph::Note{std::move(text), pos, size}));
        return graph->notes.back().get();
    }
    // Replaces the selection instead of adding to it. Items are not looked up in the graph, so a
    // test can also select pointers to items that were deleted.
    void select(std::initializer_list<Entity_Ptr> items) {
        selection.selected.clear();
        for (const Entity_Ptr& e : items) qui_selection::select(selection, e);
    }
    std::set<Entity_Ptr> selected() const {
        auto s = qui_selection::get_selected_items(selection);
        return {s.begin(), s.end()};
    }
    static std::set<Entity_Ptr> items_of(const gg::Paste_Result& r) {
        std::set<Entity_Ptr> s;
        for (auto* n : r.nodes) s.insert(n);
        for (auto* g : r.groups) s.insert(g);
        for (auto* n : r.notes) s.insert(n);
        return s;
    }
    // Goes through the typed encoding of qui and not straight into board, so paste gets past the
    // decoding and has to judge the type and the bytes themselves.
    void put_typed(uint64_t type, std::span<const uint8_t> bytes) { qui::set_clipboard(*ctx, type, bytes); }

    graph::Registry registry;
    std::unique_ptr<graph::Graph_Context> graph;
    std::unique_ptr<qui::Context> ctx;
    gg::Graph_Selection selection;
    std::string board;
};

TEST_F(Graph_Clipboard, PastedItemsKeepTheirLayoutWithTheTopLeftCornerAtThePastePoint) {
    // Each case copies some of these items and pastes them at (1000, 2000):
    // every pasted item sits where it was, less the copied items' top-left
    // corner (x and y minimised apart), plus the paste point.
    auto* camera = add<nodes::Node_Camera>({100, 50});
    graph::Group* group = add_group({80, 70}, {400, 200});
    group->comment = "Lights";
    group->color_idx = 3;
    graph::Note* note = add_note("remember", {120, 30}, {150, 90});

    struct Case {
        const char* what;
        std::vector<Entity_Ptr> items;
        std::array<double, 2> corner;
    };
    // The corner need not belong to one item. For all three, x is the smallest of 100, 80 and 120
    // and y the smallest of 50, 70 and 30, so it is (80, 30), with x from the group and y from the
    // note. The camera node then goes to (100 - 80 + 1000, 50 - 30 + 2000), which is (1020, 2020).
    const Case cases[] = {
        {"a note alone", {note}, {120, 30}},
        {"a group alone", {group}, {80, 70}},
        {"a node alone", {camera}, {100, 50}},
        {"all three", {camera, group, note}, {80, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The previous round's paste left its own items selected, so the selection is rebuilt from
        // the originals. Otherwise later cases would copy pasted items, whose corner is a
        // different one.
        selection.selected.clear();
        for (const Entity_Ptr& e : c.items) qui_selection::select(selection, e);
        ASSERT_TRUE(gg::copy_selected_items(*ctx, *graph, registry, selection));
        const size_t nodes_before = graph->nodes.size();

        const gg::Paste_Result r = gg::paste_items(*ctx, *graph, registry, selection, 1000, 2000);
        ASSERT_TRUE(r.ok);
        auto expect_at = [&](std::array<double, 2> was, std::array<double, 2> now) {
            EXPECT_EQ(now[0], was[0] - c.corner[0] + 1000);
            EXPECT_EQ(now[1], was[1] - c.corner[1] + 2000);
        };
        const bool has_camera = std::ranges::count(c.items, Entity_Ptr{camera}) > 0;
        const bool has_group = std::ranges::count(c.items, Entity_Ptr{group}) > 0;
        const bool has_note = std::ranges::count(c.items, Entity_Ptr{note}) > 0;
        ASSERT_EQ(r.nodes.size(), has_camera ? 1u : 0u);
        ASSERT_EQ(r.groups.size(), has_group ? 1u : 0u);
        ASSERT_EQ(r.notes.size(), has_note ? 1u : 0u);
        if (has_camera) {
            expect_at(camera->pos, r.nodes[0]->pos);
            EXPECT_TRUE(graph::node_is<nodes::Node_Camera>(r.nodes[0]));
        }
        if (has_group) {
            expect_at(group->pos, r.groups[0]->pos);
            EXPECT_EQ(r.groups[0]->size, group->size);
            EXPECT_EQ(r.groups[0]->comment, "Lights");
            EXPECT_EQ(r.groups[0]->color_idx, 3);
        }
        if (has_note) {
            expect_at(note->pos, r.notes[0]->pos);
            EXPECT_EQ(r.notes[0]->size, note->size);
            EXPECT_EQ(r.notes[0]->text, "remember");
        }
        // The items are in the graph, and they alone are selected.
        EXPECT_EQ(graph->nodes.size(), nodes_before + r.nodes.size());
        for (auto* n : r.nodes) EXPECT_EQ(std::ranges::count(graph->nodes, n), 1);
        for (auto* g : r.groups)
            EXPECT_EQ(std::ranges::count_if(graph->groups, [&](const auto& p) { return p.get() == g; }), 1);
        for (auto* n : r.notes)
            EXPECT_EQ(std::ranges::count_if(graph->notes, [&](const auto& p) { return p.get() == n; }), 1);
        EXPECT_EQ(selected(), items_of(r));
    }
    // The originals did not move.
    EXPECT_EQ(camera->pos, (std::array<double, 2>{100, 50}));
    EXPECT_EQ(group->pos, (std::array<double, 2>{80, 70}));
    EXPECT_EQ(note->pos, (std::array<double, 2>{120, 30}));
}

TEST_F(Graph_Clipboard, PastedNodesGetNewIdsAndGoAboveEveryNode) {
    auto* a = add<nodes::Node_Camera>({0, 0});
    auto* b = add<nodes::Node_Camera_Utility_Look_At>({200, 0});
    a->z_index = 40;  // raised by a click
    // The z index was written directly, so the counter is raised by hand to keep it at the highest
    // index in use. Left lower, it would number the pasted nodes from there and could put them
    // below a.
    graph->z_counter = 40;
    select({a, b});
    ASSERT_TRUE(gg::copy_selected_items(*ctx, *graph, registry, selection));

    // Seeded with the originals' ids, so a failed insert exposes both a copy that kept its
    // source's id and a second paste that repeats the ids of the first.
    std::set<uint64_t> ids = {a->id, b->id};
    std::vector<graph::Node*> pasted;
    for (int i = 0; i < 2; ++i) {
        const gg::Paste_Result r = gg::paste_items(*ctx, *graph, registry, selection, 10.0 * i, 0);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.nodes.size(), 2u);
        for (graph::Node* n : r.nodes) {
            EXPECT_TRUE(ids.insert(n->id).second) << "id " << n->id << " was seen before";
            pasted.push_back(n);
        }
    }
    // Each paste lands above everything drawn before it, and the counter
    // stays the highest z index handed out.
    EXPECT_EQ(pasted[0]->z_index, 41);
    EXPECT_EQ(pasted[1]->z_index, 42);
    EXPECT_EQ(pasted[2]->z_index, 43);
    EXPECT_EQ(pasted[3]->z_index, 44);
    EXPECT_EQ(graph->z_counter, 44);
}

TEST_F(Graph_Clipboard, OnlyLinksBetweenCopiedNodesAreCarried) {
    // A feeds B; C feeds D, which is not copied.
    auto* a = add<nodes::Node_Camera_Utility_Look_At>({0, 0});
    auto* b = add<nodes::Node_Camera>({300, 0});
    auto* c = add<nodes::Node_Camera_Utility_Look_At>({0, 300});
    auto* d = add<nodes::Node_Camera>({300, 300});
    ASSERT_TRUE(graph::try_link_pin(registry, a->outputs[0].get(), b->inputs[0].get(), false).can_link);
    ASSERT_TRUE(graph::try_link_pin(registry, c->outputs[0].get(), d->inputs[0].get(), false).can_link);
    select({a, b, c});
    ASSERT_TRUE(gg::copy_selected_items(*ctx, *graph, registry, selection));

    const gg::Paste_Result r = gg::paste_items(*ctx, *graph, registry, selection, 500, 500);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.nodes.size(), 3u);
    // Finds pasted nodes by position, so the test does not rely on the order of r.nodes. The
    // copied corner is (0, 0), so pasting at (500, 500) adds 500 to each coordinate: b from (300,
    // 0) lands at (800, 500) and c from (0, 300) at (500, 800).
    auto pasted_at = [&](std::array<double, 2> pos) -> graph::Node* {
        for (graph::Node* n : r.nodes)
            if (n->pos == pos) return n;
        ADD_FAILURE() << "no pasted node at " << pos[0] << ", " << pos[1];
        return nullptr;
    };
    graph::Node* a2 = pasted_at({500, 500});
    graph::Node* b2 = pasted_at({800, 500});
    graph::Node* c2 = pasted_at({500, 800});
    ASSERT_TRUE(a2 && b2 && c2);
    // A link is recorded at both of its pins, so both ends are checked, and each must name the
    // pasted partner and not the original.
    ASSERT_EQ(a2->outputs[0]->raw_links.size(), 1u);
    EXPECT_EQ(a2->outputs[0]->raw_links[0], b2->inputs[0].get());
    ASSERT_EQ(b2->inputs[0]->raw_links.size(), 1u);
    EXPECT_EQ(b2->inputs[0]->raw_links[0], a2->outputs[0].get());
    // The link from c ended at a node that was not copied, so the copy of c must come out unlinked
    // and not attached to the original d.
    EXPECT_TRUE(c2->outputs[0]->raw_links.empty());
    // The originals keep exactly their own links.
    EXPECT_EQ(a->outputs[0]->raw_links.size(), 1u);
    EXPECT_EQ(b->inputs[0]->raw_links.size(), 1u);
    ASSERT_EQ(c->outputs[0]->raw_links.size(), 1u);
    EXPECT_EQ(c->outputs[0]->raw_links[0], d->inputs[0].get());
    EXPECT_EQ(d->inputs[0]->raw_links.size(), 1u);
}

TEST_F(Graph_Clipboard, TypesOverTheirLimitArePastedDisabled) {
    // The Simulation node's limit is 1. Each case pastes copies of the
    // source's Simulation nodes (in order) into a graph holding `present`.
    struct Case {
        const char* what;
        std::vector<bool> present_disabled;  // one entry per Simulation node already there
        int copied;
        std::vector<bool> pasted_disabled;  // expected, in paste order
    };
    // Only enabled nodes count against the limit, so a disabled one already present leaves room
    // for one more. When two arrive and one fits, the first in paste order is disabled and the
    // last stays enabled, giving {true, false}; with an enabled one already there neither fits,
    // giving {true, true}.
    const Case cases[] = {
        {"one into a graph with an enabled one", {false}, 1, {true}},
        {"one into a graph with a disabled one", {true}, 1, {false}},
        {"one into an empty graph", {}, 1, {false}},
        {"two into an empty graph", {}, 2, {true, false}},
        {"two into a graph with an enabled one", {false}, 2, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The copied nodes live in a graph of their own. Copied from the destination, the
        // originals would still be there and count against the limit.
        graph::Graph_Context source(&registry);
        std::vector<Entity_Ptr> copied;
        for (int i = 0; i < c.copied; ++i) copied.emplace_back(add<nodes::Node_Simulation>({100.0 * i, 0}, &source));
        selection.selected.clear();
        for (const Entity_Ptr& e : copied) qui_selection::select(selection, e);
        ASSERT_TRUE(gg::copy_selected_items(*ctx, source, registry, selection));

        graph = std::make_unique<graph::Graph_Context>(&registry);
        std::vector<graph::Node*> present;
        for (bool disabled : c.present_disabled) {
            present.push_back(add<nodes::Node_Simulation>({0, 500}));
            present.back()->disabled = disabled;
        }
        const gg::Paste_Result r = gg::paste_items(*ctx, *graph, registry, selection, 0, 0);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.nodes.size(), c.pasted_disabled.size());
        for (size_t i = 0; i < r.nodes.size(); ++i) EXPECT_EQ(r.nodes[i]->disabled, c.pasted_disabled[i]) << i;
        for (size_t i = 0; i < present.size(); ++i) EXPECT_EQ(present[i]->disabled, c.present_disabled[i]);
    }
}

TEST_F(Graph_Clipboard, DeleteRemovesTheSelectedItemsAndTheirLinksAndEmptiesTheSelection) {
    auto* a = add<nodes::Node_Camera_Utility_Look_At>({0, 0});
    auto* b = add<nodes::Node_Camera>({300, 0});
    auto* c = add<nodes::Node_Camera>({600, 0});
    ASSERT_TRUE(graph::try_link_pin(registry, a->outputs[0].get(), b->inputs[0].get(), false).can_link);
    graph::Group* keep_group = add_group({0, 0}, {10, 10});
    graph::Group* gone_group = add_group({5, 5}, {10, 10});
    graph::Note* gone_note = add_note("x", {0, 0}, {1, 1});
    // The selection mixes the three kinds and leaves a node and a group behind, so the test sees
    // what goes and what must stay. Node a feeds b, which stays, so removing a also has to clear
    // b's input; otherwise that pin would keep a pointer into a node that is gone.
    select({a, c, gone_group, gone_note});

    gg::delete_selected_items(*graph, selection);
    EXPECT_EQ(graph->nodes, std::vector<graph::Node*>{b});
    ASSERT_EQ(graph->groups.size(), 1u);
    EXPECT_EQ(graph->groups[0].get(), keep_group);
    EXPECT_TRUE(graph->notes.empty());
    EXPECT_TRUE(b->inputs[0]->raw_links.empty());
    EXPECT_TRUE(selected().empty());

    // Entries naming items already gone free nothing and copy nothing (the
    // pointers are compared, never followed).
    board = "kept";
    select({a, gone_group, gone_note});
    // Nothing selected is still in the graph, so the copy reports false, and the marker text in
    // board shows that it wrote no empty payload over the clipboard.
    EXPECT_FALSE(gg::copy_selected_items(*ctx, *graph, registry, selection));
    EXPECT_EQ(board, "kept");
    gg::delete_selected_items(*graph, selection);
    EXPECT_EQ(graph->nodes, std::vector<graph::Node*>{b});
    EXPECT_EQ(graph->groups.size(), 1u);
}

TEST_F(Graph_Clipboard, CutCopiesThenDeletesAndDoesNothingWithoutASelection) {
    auto* a = add<nodes::Node_Camera>({0, 0});
    auto* b = add<nodes::Node_Camera>({300, 0});

    board = "earlier text";
    selection.selected.clear();
    EXPECT_FALSE(gg::cut_selected_items(*ctx, *graph, registry, selection));
    EXPECT_EQ(board, "earlier text");
    EXPECT_EQ(graph->nodes.size(), 2u);

    select({a});
    EXPECT_TRUE(gg::cut_selected_items(*ctx, *graph, registry, selection));
    EXPECT_EQ(graph->nodes, std::vector<graph::Node*>{b});
    EXPECT_TRUE(selected().empty());
    // The cut has deleted the node, so the paste can only be built from what the clipboard holds.
    // A single item is its own top-left corner and lands exactly on the paste point.
    const gg::Paste_Result r = gg::paste_items(*ctx, *graph, registry, selection, 7, 9);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.nodes.size(), 1u);
    EXPECT_TRUE(graph::node_is<nodes::Node_Camera>(r.nodes[0]));
    EXPECT_EQ(r.nodes[0]->pos, (std::array<double, 2>{7, 9}));
}

TEST_F(Graph_Clipboard, DuplicateLeavesTheClipboardAsItWas) {
    auto* a = add<nodes::Node_Camera>({40, 60});
    graph::Note* note = add_note("n", {100, 60}, {10, 10});

    // Whatever the clipboard held before: text, another typed value, graph
    // items copied earlier, or nothing.
    auto* other = add<nodes::Node_Simulation>({0, 900});
    select({other});
    ASSERT_TRUE(gg::copy_selected_items(*ctx, *graph, registry, selection));
    const std::string earlier_items = board;
    const std::vector<uint8_t> bytes = {1, 2, 3};
    put_typed(qui::clipboard_type_id("test.other.v1"), bytes);
    const std::string other_typed = board;
    const std::string before[] = {"some text", other_typed, earlier_items, ""};

    for (const std::string& was : before) {
        SCOPED_TRACE(was.substr(0, 30));
        board = was;
        select({a, note});
        const size_t nodes_before = graph->nodes.size(), notes_before = graph->notes.size();
        const gg::Paste_Result r = gg::duplicate_selected_items(*ctx, *graph, registry, selection, 500, 600);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(board, was);
        ASSERT_EQ(r.nodes.size(), 1u);
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_EQ(r.nodes[0]->pos, (std::array<double, 2>{500, 600}));
        // The node at (40, 60) is the top-left corner, so the note at (100, 60) keeps its offset
        // of 60 in x and lands at 500 + 60.
        EXPECT_EQ(r.notes[0]->pos, (std::array<double, 2>{560, 600}));
        EXPECT_EQ(graph->nodes.size(), nodes_before + 1);
        EXPECT_EQ(graph->notes.size(), notes_before + 1);
        EXPECT_EQ(selected(), items_of(r));
    }

    // Nothing selected: nothing is copied, pasted or put back.
    board = earlier_items;
    // The clipboard holds good graph items here, so a duplicate that went on to paste without
    // having copied would add a node. The unchanged count rules that out.
    selection.selected.clear();
    const size_t nodes_before = graph->nodes.size();
    const gg::Paste_Result none = gg::duplicate_selected_items(*ctx, *graph, registry, selection, 0, 0);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(board, earlier_items);
    EXPECT_EQ(graph->nodes.size(), nodes_before);
}

TEST_F(Graph_Clipboard, APayloadThatCannotBeReadPastesNothingAndReportsFailure) {
    auto* a = add<nodes::Node_Camera>({0, 0});
    graph::Note* note = add_note("big", {0, 0}, {1, 1});
    select({a});
    ASSERT_TRUE(gg::copy_selected_items(*ctx, *graph, registry, selection));
    const std::vector<uint8_t> good = qui::get_clipboard(*ctx).bytes;
    ASSERT_GT(good.size(), 200u);

    // A valid image just over the size cap: a note holding that much text.
    note->text.assign(gg::max_paste_bytes, 'x');
    select({note});
    ASSERT_TRUE(gg::copy_selected_items(*ctx, *graph, registry, selection));
    const std::vector<uint8_t> oversized = qui::get_clipboard(*ctx).bytes;
    ASSERT_GT(oversized.size(), gg::max_paste_bytes);
    // The reader itself accepts this image, so when paste turns it down the size cap is the reason
    // and not damaged content.
    ASSERT_TRUE(serialize::read_graph_context_from_bytes(oversized, registry).context);
    note->text = "big";

    std::vector<uint8_t> truncated(good.begin(), good.begin() + long(good.size() / 2));
    std::vector<uint8_t> flipped = good;
    flipped[good.size() - 40] ^= 0x5a;
    std::vector<uint8_t> garbage(4096);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 131 + 7);
    std::vector<uint8_t> foreign_header = good;
    foreign_header[0] = 'Q';
    // Simulation nodes far beyond the reader's budget: its header passes,
    // only building the graph fails.
    const std::vector<uint8_t> too_many = pyr_test::bare_node_image("Node_Simulation", 100000, true);
    serialize::Project_Reader checked;
    ASSERT_EQ(serialize::reader_init_from_bytes(checked, too_many), serialize::Reader_Error::None);

    const uint64_t items = gg::copied_nodes_and_groups_type;
    struct Case {
        const char* what;
        uint64_t type;
        std::vector<uint8_t> bytes;
    };
    // The first two cases fail on the type, though the second carries a good image. The others
    // have the right type and fail on the bytes.
    const Case cases[] = {
        {"plain text", qui::CLIPBOARD_TEXT, {'h', 'i'}},
        {"good image under another type", qui::clipboard_type_id("test.other.v1"), good},
        {"empty", items, {}},
        {"garbage", items, garbage},
        {"truncated", items, truncated},
        {"a damaged byte", items, flipped},
        {"a foreign header", items, foreign_header},
        {"over the size cap", items, oversized},
        {"nodes beyond the reader's budget", items, too_many},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_typed(c.type, c.bytes);
        select({a, note});
        // A failed paste must leave everything as it was. The selection is set again for every
        // case and read back afterwards, because a paste that cleared it before reading the
        // payload would still return an empty result.
        const std::vector<graph::Node*> nodes_before = graph->nodes;
        const gg::Paste_Result r = gg::paste_items(*ctx, *graph, registry, selection, 0, 0);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.nodes.empty() && r.groups.empty() && r.notes.empty());
        EXPECT_EQ(graph->nodes, nodes_before);
        EXPECT_EQ(graph->notes.size(), 1u);
        EXPECT_EQ(selected(), (std::set<Entity_Ptr>{a, note}));
    }

    // The good image still pastes, but not at a point that is not finite.
    put_typed(items, good);
    // The good image is on the clipboard, so only the point can cause the refusal; NaN is tried in
    // x and infinity in y. The paste point is added to each item's position, so such a value would
    // spread to all of them. The last paste shows that the refusals left the clipboard usable.
    EXPECT_FALSE(gg::paste_items(*ctx, *graph, registry, selection, std::nan(""), 0).ok);
    EXPECT_FALSE(gg::paste_items(*ctx, *graph, registry, selection, 0, INFINITY).ok);
    EXPECT_EQ(graph->nodes.size(), 1u);
    EXPECT_TRUE(gg::paste_items(*ctx, *graph, registry, selection, 0, 0).ok);
    EXPECT_EQ(graph->nodes.size(), 2u);
}

TEST(Graph_Clipboard_Type, IsAFixedConstant) {
    // Another process (or build) must recognise the payload: the id is the
    // FNV-1a-64 of its versioned name, computed here independently.
    uint64_t h = 0xcbf29ce484222325ull;
    // FNV-1a XORs the byte in first and multiplies afterwards, and the unsigned product wraps
    // modulo 2 to the 64th. The cast to uint8_t matters where char is signed, since a negative
    // value would be extended over the upper bits.
    for (char c : std::string_view("pyrelith.graph.copied_items.v1")) h = (h ^ uint8_t(c)) * 0x100000001b3ull;
    EXPECT_EQ(gg::copied_nodes_and_groups_type, h);
    EXPECT_NE(gg::copied_nodes_and_groups_type, qui::CLIPBOARD_TEXT);
}

TEST(Graph_Clipboard_Position, IsTheGraphPointUnderTheMouse) {
    struct Case {
        std::array<double, 2> mouse, origin;
        double scale;
        std::array<double, 2> expected;
    };
    // The point is (mouse - origin) / scale on each axis. At scale 2 the mouse is (200, 150)
    // pixels from the origin, which is (100, 75) in the graph. In the last case it is left of and
    // above the origin: (50 - 100) / 1.25 is -40 and (20 - 50) / 1.25 is -24. These quotients are
    // exact in double, so plain equality holds.
    const Case cases[] = {
        {{300, 200}, {100, 50}, 1.0, {200, 150}},
        {{300, 200}, {100, 50}, 2.0, {100, 75}},
        {{300, 200}, {100, 50}, 0.5, {400, 300}},
        {{50, 20}, {100, 50}, 1.25, {-40, -24}},
    };
    for (const Case& c : cases) EXPECT_EQ(gg::paste_position(c.mouse, c.origin, c.scale), c.expected);
}

}  // namespace graph_clipboard_test
}  // namespace
