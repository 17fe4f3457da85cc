// The graph editor's menus over the headless frame driver with the real
// registry: every menu action on live items, and again with its item
// deleted in the frame the action is chosen; the add-node search (order,
// keys, the empty list); the dropped-link menu making a linked node; the
// comment and note editors.

#include "graph_editor_fixture.hpp"

#include "main/editor/graph_editor/graph_menus.hpp"
#include "main/shell/shortcuts.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/context.hpp"
#include "qui/interaction.hpp"
#include "qui/shortcuts.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cctype>

namespace graph_editor_test {

namespace {
namespace graph_menus_test {

using qui::Size_Id;

class Menus : public Graph_Editor_Test {
protected:
    // A frame of the editor with `before` run first in the same frame (as
    // another panel deleting items before the editor draws).
    void frame_with(const std::function<void()>& before) {
        options.action = {};
        d.frame([&](qui::Context& ctx) {
            if (before) before();
            qui::push_layout(ctx, canvas);
            qui_graph_graph::graph(ctx, *g, options, search, search_active);
            qui::pop_layout(ctx);
        });
    }
    void right_click(std::array<int32_t, 2> p) {
        click_at(p, qui::Mouse_Button::Right);
        frame();  // the menu sizes itself to its rows
    }
    qui::Window* menu(std::string_view label) {
        // The editor's windows live in its canvas panel's id scope.
        qui::Context& ctx = d.ui();
        const uint64_t panel = qui::get_id_string(ctx, "#node_graph");
        return qui::get_window_by_id(ctx, qui::hash_label(label, panel), qui::NO_CREATE);
    }
    bool is_open(std::string_view label) {
        qui::Window* w = menu(label);
        return w && w->open;
    }
    std::array<int32_t, 2> row(std::string_view label, int32_t i) {
        qui::Window* w = menu(label);
        EXPECT_TRUE(w && w->open) << label;
        if (!w) return {0, 0};
        const int32_t h = d.ui().style.size(Size_Id::Menu_Item_Height);
        return {w->rect.x + w->rect.w / 2, w->rect.y + i * h + h / 2};
    }
    // Chooses row `i` of the open menu; `before` runs in the frame of the
    // release that chooses it.
    void choose(std::string_view label, int32_t i, const std::function<void()>& before = {}) {
        move(row(label, i));
        d.press();
        frame();
        d.release();
        frame_with(before);
        frame();
    }
    std::array<int32_t, 2> header(const graph::Group* gr) {
        const Rect r = rect_of(gr);
        return {r.x + r.w / 2, r.y + 5};
    }
    void remove_group(graph::Group* gr) { graph::remove_group(*g, gr); }
    void remove_note(graph::Note* nt) { graph::remove_note(*g, nt); }
    size_t links_of(const graph::Pin* p) { return p->raw_links.size(); }
};

// Each entry: the items, the menu opened where, the row chosen, what it did;
// then the same with the item the menu acts on deleted in the frame the row
// is chosen: nothing happens (and under the sanitizers nothing freed is read).
TEST_F(Menus, ActionTableOnLiveAndDeletedItems) {
    struct Case {
        std::string_view name;
        std::string_view menu;
        int32_t row;
        // Builds the items; returns the point to right-click.
        std::function<std::array<int32_t, 2>()> setup;
        std::function<void()> remove;  // deletes the item the menu acts on
        std::function<void(bool deleted)> check;
    };
    graph::Node *a = nullptr, *b = nullptr, *blend = nullptr;
    graph::Group* group = nullptr;
    graph::Note* note = nullptr;
    const auto drop_items = [&] {
        while (!g->nodes.empty()) remove(g->nodes.back());
        while (!g->groups.empty()) remove_group(g->groups.back().get());
        while (!g->notes.empty()) remove_note(g->notes.back().get());
    };
    const auto select_only = [&](graph::Entity_Ptr e) {
        state().selection.selected.clear();
        state().selection.selected.insert(e);
        auto* n = std::get_if<graph::Node*>(&e);
        g->active_node_id = n ? (*n)->id : 0;
        state().last_active_node_id = g->active_node_id;
    };
    const Case cases[] = {
        {"group: Set Comment Text", "#group_menu", 0,
         [&] {
             group = add_group(200, 200, 400, 300);
             group->comment = "Smoke";
             frame();
             return header(group);
         },
         [&] { remove_group(group); },
         [&](bool deleted) {
             EXPECT_EQ(is_open("#set_group_comment"), !deleted);
             if (!deleted) { EXPECT_EQ(state().comment_text, "Smoke"); }
         }},
        {"group: Select Content", "#group_menu", 1,
         [&] {
             group = add_group(200, 200, 500, 400);
             a = add("Node_Shape_Primitive", 300, 300);
             add("Node_Shape_Primitive", 900, 300);  // outside
             frame();
             return header(group);
         },
         [&] { remove_group(group); },
         [&](bool deleted) {
             const auto& sel = state().selection.selected;
             if (deleted) {
                 EXPECT_FALSE(qui_selection::is_selected(state().selection, graph::Entity_Ptr{a}));
                 return;
             }
             EXPECT_EQ(sel.size(), 2u);
             EXPECT_TRUE(qui_selection::is_selected(state().selection, graph::Entity_Ptr{a}));
             EXPECT_TRUE(qui_selection::is_selected(state().selection, graph::Entity_Ptr{group}));
         }},
        {"input pin: Link Selected", "#input_pin_menu", 0,
         [&] {
             a = add("Node_Shape_Primitive", 100, 100);
             blend = add("Node_Shape_Blend", 600, 200);
             frame();
             select_only(graph::Entity_Ptr{a});
             frame();
             return input_grip(blend->inputs[0].get());
         },
         [&] { remove(blend); },
         [&](bool deleted) { EXPECT_EQ(links_of(a->outputs[0].get()), deleted ? 0u : 1u); }},
        {"input pin: Unlink All", "#input_pin_menu", 1,
         [&] {
             a = add("Node_Shape_Primitive", 100, 100);
             b = add("Node_Shape_Primitive", 100, 400);
             blend = add("Node_Shape_Blend", 600, 200);
             graph::link_pin(a->outputs[0].get(), blend->inputs[0].get());
             graph::link_pin(b->outputs[0].get(), blend->inputs[1].get());
             frame();
             return input_grip(blend->inputs[0].get());
         },
         [&] { remove(a); },
         [&](bool deleted) {
             if (!deleted) { EXPECT_EQ(links_of(a->outputs[0].get()), 0u); }
             EXPECT_EQ(links_of(b->outputs[0].get()), 1u) << "the other input keeps its link";
         }},
        {"input pin: Remove Pin", "#input_pin_menu", 2,
         [&] {
             blend = add("Node_Shape_Blend", 600, 200);
             graph::add_parameter_pin(*blend, 0);
             frame();
             return input_grip(blend->inputs.back().get());
         },
         [&] { remove(blend); },
         [&](bool deleted) {
             if (!deleted) { EXPECT_TRUE(blend->parameter_pins.empty()); }
             EXPECT_EQ(state().menu_pin, nullptr);
         }},
        {"output pin: Unlink All", "#output_pin_menu", 1,
         [&] {
             a = add("Node_Shape_Primitive", 100, 100);
             blend = add("Node_Shape_Blend", 600, 200);
             graph::link_pin(a->outputs[0].get(), blend->inputs[0].get());
             graph::link_pin(a->outputs[0].get(), blend->inputs[1].get());
             frame();
             return output_grip(a->outputs[0].get());
         },
         [&] { remove(a); },
         [&](bool deleted) {
             EXPECT_EQ(links_of(blend->inputs[0].get()), 0u);
             EXPECT_EQ(links_of(blend->inputs[1].get()), 0u);
             if (deleted) { EXPECT_EQ(g->nodes.size(), 1u); }
         }},
        {"output pin: Link Selected", "#output_pin_menu", 0,
         [&] {
             a = add("Node_Shape_Primitive", 100, 100);
             blend = add("Node_Shape_Blend", 600, 200);
             frame();
             select_only(graph::Entity_Ptr{blend});
             frame();
             return output_grip(a->outputs[0].get());
         },
         [&] { remove(a); },
         [&](bool deleted) { EXPECT_EQ(links_of(blend->inputs[0].get()), deleted ? 0u : 1u); }},
        {"node: Enable", "#node_menu", 0,
         [&] {
             a = add("Node_Simulation", 100, 100);
             b = add("Node_Simulation", 100, 400);
             a->disabled = true;
             frame();
             select_only(graph::Entity_Ptr{a});
             frame();
             return title_point(a);
         },
         [&] { remove(a); },
         [&](bool deleted) {
             // One Simulation at most: enabling one disables the other.
             if (!deleted) { EXPECT_FALSE(a->disabled); }
             EXPECT_EQ(b->disabled, !deleted);
         }},
        {"node: Edit Note", "#node_menu", 0,
         [&] {
             note = add_note(200, 200, 300, 200, "$b{hello}");
             frame();
             select_only(graph::Entity_Ptr{note});
             frame();
             const Rect r = rect_of(note);
             return std::array<int32_t, 2>{r.x + r.w / 2, r.y + r.h / 2};
         },
         [&] { remove_note(note); },
         [&](bool deleted) { EXPECT_EQ(is_open("Edit Note"), !deleted); }},
    };
    for (const bool deleted : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (deleted ? " (deleted)" : ""));
            drop_items();
            d.tap(qui::Key::Escape);
            frame();
            frame();
            const std::array<int32_t, 2> at = c.setup();
            right_click(at);
            ASSERT_TRUE(is_open(c.menu));
            choose(c.menu, c.row, deleted ? c.remove : std::function<void()>{});
            c.check(deleted);
            // Close whatever the action opened.
            d.press();
            d.move(1, 1);
            frame();
            d.release();
            frame();
        }
    }
    drop_items();
    frame();
}

TEST_F(Menus, RightClickChoosesTheMenuAndPlacementSuppressesIt) {
    graph::Group* group = add_group(200, 200, 400, 300);
    graph::Node* n = add("Node_Shape_Primitive", 800, 200);
    frame();
    frame();  // the view centres on the graph in its first frame: rectangles settle in the next
    right_click(header(group));
    EXPECT_TRUE(is_open("#group_menu"));
    right_click(title_point(n));
    EXPECT_TRUE(is_open("#node_menu"));
    EXPECT_FALSE(is_open("#group_menu"));
    right_click({1100, 700});
    EXPECT_TRUE(is_open("#empty_space_menu"));
    d.tap(qui::Key::Escape);
    frame();
    frame();
    EXPECT_FALSE(is_open("#empty_space_menu"));

    // Two buttons released together, or placement mode: no menu.
    move({1100, 700});
    d.press(qui::Mouse_Button::Left);
    d.press(qui::Mouse_Button::Right);
    frame();
    d.release(qui::Mouse_Button::Left);
    d.release(qui::Mouse_Button::Right);
    frame();
    EXPECT_FALSE(is_open("#empty_space_menu"));
    // Placement mode as the "create-note" command starts it.
    d.ui().io.shortcuts.active_panel = state().canvas_panel;
    qui::perform_shortcut(d.ui(), "create-note");
    frame();
    ASSERT_TRUE(state().creating);
    right_click({1100, 700});
    EXPECT_FALSE(is_open("#empty_space_menu"));
}

// Command rows with the default key bindings: each label shows whole, left
// of its key, with a gap, and the key inside the menu ("Create Comment"
// beside "Ctrl+G", not under it), in the empty-space menu and in the node
// menu of two selected Render nodes ("Export Selected" beside
// "Ctrl+Shift+E").
TEST_F(Menus, CommandRowsShowTheirLabelAndKeyApart) {
    pyrelith::init_shortcuts(d.ui());
    graph::Node* a = add("Node_Render", 200, 200);
    graph::Node* b = add("Node_Render", 200, 400);
    frame();
    frame();
    struct Row {
        int32_t index;
        std::string_view label, key;
    };
    // The rows of a menu that is open now.
    const auto check_rows = [&](std::string_view menu_label, std::span<const Row> rows) {
        ASSERT_TRUE(is_open(menu_label)) << menu_label;
        const qui::Window& w = *menu(menu_label);
        const int32_t h = d.ui().style.size(Size_Id::Menu_Item_Height);
        const auto prims = qui_renderer::decode_draw_list(d.ui().draw_list());
        for (const Row& row : rows) {
            SCOPED_TRACE(row.label);
            const float top = float(w.rect.y + row.index * h), bottom = top + float(h);
            std::vector<std::pair<float, float>> quads;  // left, right, in the order drawn
            for (const auto& p : prims)
                if (p.kind == qui_renderer::Prim_Kind::Rect_Textured && p.position.y >= top &&
                    p.position.y + p.size.y <= bottom && p.position.x >= float(w.rect.x) - 1 &&
                    p.position.x < float(w.rect.x + w.rect.w))
                    quads.emplace_back(p.position.x, p.position.x + p.size.x);
            // One quad a character, spaces too; the menu draws over the
            // canvas, so its row's are the last ones.
            const size_t nl = row.label.size(), nk = row.key.size();
            ASSERT_GE(quads.size(), nl + nk) << "the label whole and the key";
            quads.erase(quads.begin(), quads.end() - std::ptrdiff_t(nl + nk));
            EXPECT_GE(quads[0].first, float(w.rect.x)) << "the label starts inside the menu";
            for (size_t k = 1; k < nl; ++k) EXPECT_GT(quads[k].first, quads[k - 1].first) << "the label whole, in order";
            float label_right = 0, key_left = 1e9f, key_right = 0;
            for (size_t k = 0; k < nl; ++k) label_right = std::max(label_right, quads[k].second);
            for (size_t k = nl; k < quads.size(); ++k)
                key_left = std::min(key_left, quads[k].first), key_right = std::max(key_right, quads[k].second);
            EXPECT_GE(key_left - label_right, 4.0f) << "the key overlaps or touches the label";
            EXPECT_LE(key_right, float(w.rect.x + w.rect.w)) << "the key runs out of the menu";
        }
    };

    right_click({900, 600});
    frame();  // a menu past the window's edge moves inside it, and shows there
    const Row empty_space[] = {
        {0, "Paste", "Ctrl+V"}, {1, "Select All", "Ctrl+A"}, {2, "Create Comment", "Ctrl+G"}, {3, "Create Note", "H"}};
    check_rows("#empty_space_menu", empty_space);
    d.tap(qui::Key::Escape);
    frame();
    frame();

    const graph::Entity_Ptr both[] = {graph::Entity_Ptr{a}, graph::Entity_Ptr{b}};
    qui_selection::select_all(state().selection, std::span<const graph::Entity_Ptr>(both));
    right_click(title_point(a));
    frame();
    // Cut, Copy, Autolink, Create Comment, Select, Align, Auto Arrange,
    // Export Selected, Delete.
    const Row node[] = {{0, "Cut", "Ctrl+X"}, {3, "Create Comment", "Ctrl+G"}, {7, "Export Selected", "Ctrl+Shift+E"}};
    check_rows("#node_menu", node);
}

// ---------------------------------------------------------------- add-node search

// The letters of the query in order, case aside: a reference of the fuzzy
// match written without the toolkit.
bool letters_in_order(std::string_view query, std::string_view label) {
    size_t at = 0;
    for (char q : query) {
        const auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
        while (at < label.size() && lower(label[at]) != lower(q)) ++at;
        if (at == label.size()) return false;
        ++at;
    }
    return true;
}

TEST_F(Menus, SearchFollowsRegistrationOrderAndEnterAddsTheHighlightedMatch) {
    // The expected order comes from the registry's walk, not the menu.
    std::vector<std::string> expected;
    for (graph::Type_Id t : registry.registration_order) {
        const std::string& label = graph::find_node_traits(registry, t)->info->label;
        if (letters_in_order("emit", label)) expected.push_back(label);
    }
    std::vector<qui_graph_graph::Add_Node_Match> matches;
    qui_graph_graph::add_node_search_matches(*g, "emit", matches);
    ASSERT_EQ(matches.size(), expected.size());
    ASSERT_GE(matches.size(), 2u);
    for (size_t i = 0; i < matches.size(); ++i) EXPECT_EQ(matches[i].info->label, expected[i]);
    EXPECT_EQ(matches[0].info->label, "Emitter: Volume");
    EXPECT_EQ(matches[1].info->label, "Emitter: Particles");
    EXPECT_EQ(matches[0].ranges.size(), 1u) << "\"emit\" is one run";

    // Types at their limit are left out.
    add("Node_Simulation", 100, 100);
    qui_graph_graph::add_node_search_matches(*g, "simulation", matches);
    EXPECT_TRUE(matches.empty());

    const std::array<int32_t, 2> at{900, 600};
    right_click(at);
    ASSERT_TRUE(is_open("#empty_space_menu"));
    d.type(U"emit");
    frame();
    frame();
    EXPECT_EQ(state().add_node_search, "emit");
    const int64_t count = int64_t(expected.size());
    for (int64_t i = 1; i < count; ++i) {
        d.tap(qui::Key::Down);
        frame();
        EXPECT_EQ(state().add_node_search_selected, i);
    }
    d.tap(qui::Key::Down);
    frame();
    EXPECT_EQ(state().add_node_search_selected, 0) << "wraps past the last match";
    d.tap(qui::Key::Up);
    frame();
    EXPECT_EQ(state().add_node_search_selected, count - 1) << "Up on the first match highlights the last";
    for (int i = 0; i < 2; ++i) {
        d.tap(qui::Key::Down);
        frame();
    }
    EXPECT_EQ(state().add_node_search_selected, 1);
    const size_t before = g->nodes.size();
    d.tap(qui::Key::Return);
    frame();
    frame();
    ASSERT_EQ(g->nodes.size(), before + 1);
    const graph::Node* made = g->nodes.back();
    EXPECT_EQ(made->info->label, expected[1]);
    EXPECT_EQ(g->active_node_id, made->id);
    EXPECT_EQ(rect_of(made).x, at[0]);
    EXPECT_EQ(rect_of(made).y, at[1]);
    EXPECT_FALSE(is_open("#empty_space_menu"));
}

TEST_F(Menus, SearchKeysPastTheTenthRowAndWithNoMatches) {
    right_click({900, 600});
    d.type(U"e");
    frame();
    std::vector<qui_graph_graph::Add_Node_Match> matches;
    qui_graph_graph::add_node_search_matches(*g, "e", matches);
    ASSERT_GT(matches.size(), 11u);
    for (size_t i = 0; i + 1 < matches.size(); ++i) {
        d.tap(qui::Key::Down);
        frame();
    }
    EXPECT_EQ(state().add_node_search_selected, int64_t(matches.size()) - 1) << "beyond the ten rows drawn";
    d.tap(qui::Key::Return);
    frame();
    ASSERT_EQ(g->nodes.size(), 1u);
    EXPECT_EQ(g->nodes[0]->info, matches.back().info);

    // No match: the keys keep the index at 0 and Enter adds nothing.
    right_click({300, 200});
    ASSERT_TRUE(is_open("#empty_space_menu"));
    d.type(U"zqxj");
    frame();
    for (qui::Key k : {qui::Key::Up, qui::Key::Up, qui::Key::Down}) {
        d.tap(k);
        frame();
        EXPECT_EQ(state().add_node_search_selected, 0);
    }
    d.tap(qui::Key::Return);
    frame();
    frame();
    EXPECT_EQ(g->nodes.size(), 1u);
    EXPECT_TRUE(is_open("#empty_space_menu")) << "Enter on no match leaves the menu as it is";
}

TEST_F(Menus, CategoryRowAddsANodeAtTheRightClick) {
    right_click({700, 60});
    // Row order: four commands, the search box, then the categories:
    // "Shape" is a submenu, "Collider" (one type) is a plain row.
    const int32_t collider_row = 4 + 1 + 2;
    choose("#empty_space_menu", collider_row);
    ASSERT_EQ(g->nodes.size(), 1u);
    EXPECT_EQ(registry.node_traits.at(g->nodes[0]->info->type).name, "Node_Collider");
    EXPECT_EQ(rect_of(g->nodes[0]).x, 700);
    EXPECT_EQ(rect_of(g->nodes[0]).y, 60);
    EXPECT_FALSE(is_open("#empty_space_menu"));
}

// A new node goes to the nearest free place inside the view: not over the
// node under the right click, not past the canvas's edge; while the step
// holds the graph the row stays enabled and the node arrives after it.
TEST_F(Menus, NewNodesLandInFreeSpaceInsideTheViewAndWaitForTheStep) {
    const int32_t collider_row = 4 + 1 + 2;
    const auto overlaps = [](Rect a, Rect b) {
        return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    };
    const auto inside = [&](Rect r) {
        return r.x >= canvas.x && r.y >= canvas.y && r.x + r.w <= canvas.x + canvas.w && r.y + r.h <= canvas.y + canvas.h;
    };
    graph::Node* existing = add("Node_Shape_Primitive", 400, 300);
    frame();
    frame();
    const Rect taken = rect_of(existing);
    struct Case {
        const char* what;
        std::array<int32_t, 2> at;
    } cases[] = {
        {"just left of another node, which it would cover", {taken.x - 40, taken.y + 10}},
        {"at the right edge", {canvas.w - 20, 300}},
        {"at the bottom right corner", {canvas.w - 5, canvas.h - 5}},
    };
    for (const Case& c : cases) {
        const size_t before = g->nodes.size();
        right_click(c.at);
        frame();  // a menu at the window's edge moves inside it
        ASSERT_TRUE(is_open("#empty_space_menu")) << c.what;
        choose("#empty_space_menu", collider_row);
        ASSERT_EQ(g->nodes.size(), before + 1) << c.what;
        const graph::Node* made = g->nodes.back();
        const Rect r = rect_of(made);
        for (const graph::Node* other : g->nodes) {
            if (other != made) {
                EXPECT_FALSE(overlaps(r, rect_of(other))) << c.what;
            }
        }
        EXPECT_TRUE(inside(r)) << c.what << ": " << r.x << "," << r.y << " " << r.w << "x" << r.h;
        EXPECT_LT(std::abs(r.x - c.at[0]) + std::abs(r.y - c.at[1]), 600) << c.what << ": near where it was asked for";
    }

    // Held: the row is offered, the node waits, and arrives exactly once.
    std::vector<qui_graph_graph::Structure_Edit> deferred;
    options.defer_structure_edit = [&](qui_graph_graph::Structure_Edit e) { deferred.push_back(std::move(e)); };
    options.hold_structure = true;
    const size_t before = g->nodes.size();
    right_click({200, 600});
    choose("#empty_space_menu", collider_row);
    EXPECT_EQ(g->nodes.size(), before);
    ASSERT_EQ(deferred.size(), 1u);
    options.hold_structure = false;
    for (auto& e : deferred) e(*g);
    frame();
    ASSERT_EQ(g->nodes.size(), before + 1);
    EXPECT_EQ(g->active_node_id, g->nodes.back()->id);
    for (auto& e : deferred) e(*g);
    EXPECT_EQ(g->nodes.size(), before + 1);
}

// ---------------------------------------------------------------- dropped link

TEST_F(Menus, DroppedOutputMenuMakesALinkedNodeCentredOnTheDrop) {
    graph::Node* constant = add("Node_Constant", 100, 100);
    frame();
    frame();
    graph::Output_Pin* out = constant->outputs[0].get();
    const std::array<int32_t, 2> drop{800, 500};
    drag_to(output_grip(out), drop);
    release();
    frame();
    ASSERT_EQ(state().dropped_output_pin, out);
    ASSERT_TRUE(is_open("#dropped_output_pin_menu"));
    choose("#dropped_output_pin_menu", 0);
    ASSERT_EQ(g->nodes.size(), 2u);
    const graph::Node* made = g->nodes.back();
    ASSERT_EQ(out->raw_links.size(), 1u);
    const graph::Pin* linked = out->raw_links[0];
    EXPECT_EQ(linked->parent, made);
    const Rect pin = rect_of(linked);
    EXPECT_NEAR(pin.y + pin.h / 2, drop[1], 1) << "the linked input's row is centred on the drop point";
    EXPECT_EQ(rect_of(made).x, drop[0]);
    EXPECT_EQ(state().dropped_output_pin, nullptr) << "the menu closed";

    // Again from the new node's output, whose node is deleted in the frame
    // a row is chosen: nothing is made or linked.
    graph::Node* source = g->nodes.back();
    ASSERT_FALSE(source->outputs.empty());
    drag_to(output_grip(source->outputs[0].get()), {300, 650});
    release();
    frame();
    ASSERT_TRUE(is_open("#dropped_output_pin_menu"));
    choose("#dropped_output_pin_menu", 0, [&] { remove(source); });
    EXPECT_EQ(g->nodes.size(), 1u);
    EXPECT_TRUE(out->raw_links.empty());
    EXPECT_EQ(state().dropped_output_pin, nullptr);
}

// ---------------------------------------------------------------- comment and note editors

TEST_F(Menus, CommentEditorCommitsTrimmedTextOnEnterOrTheConfirmButton) {
    graph::Group* group = add_group(200, 300, 400, 300);
    group->comment = "Smoke";
    frame();
    right_click(header(group));
    choose("#group_menu", 0);
    ASSERT_TRUE(is_open("#set_group_comment"));
    EXPECT_EQ(state().comment_text, "Smoke");
    // The box starts with its text selected: typing replaces it.
    d.type(U"  Smoke plume  ");
    frame();
    EXPECT_EQ(group->comment, "Smoke") << "nothing is stored before the commit";
    d.tap(qui::Key::Return);
    frame();
    frame();
    EXPECT_EQ(group->comment, "Smoke plume");
    EXPECT_FALSE(is_open("#set_group_comment"));

    right_click(header(group));
    choose("#group_menu", 0);
    ASSERT_TRUE(is_open("#set_group_comment"));
    d.type(U" Fire ");
    frame();
    // The confirm button sits right of the editor.
    const qui::Window* editor = menu("#set_group_comment");
    const qui::Window* buttons = menu("#submit_buttons");
    ASSERT_NE(buttons, nullptr);
    EXPECT_GE(buttons->rect.x, editor->rect.x + editor->rect.w);
    press_at({buttons->rect.x + buttons->rect.w / 2, buttons->rect.y + buttons->rect.h / 2});
    release();
    frame();
    EXPECT_EQ(group->comment, "Fire");
    EXPECT_FALSE(is_open("#set_group_comment"));
}

TEST_F(Menus, NoteEditorVanishesWithItsNote) {
    graph::Note* note = add_note(200, 200, 300, 200, "text");
    frame();
    qui_graph_graph::Graph_Editor_State& s = state();
    s.edited_note = note;
    s.edit_note_request = true;
    frame();
    ASSERT_TRUE(is_open("Edit Note"));
    d.type(U"!");
    frame();
    frame_with([&] { remove_note(note); });
    EXPECT_FALSE(is_open("Edit Note"));
    d.type(U"more");
    d.tap(qui::Key::Return);
    frame();
    frame();
    EXPECT_TRUE(g->notes.empty());
}

TEST_F(Menus, SetColorRecoloursEverySelectedGroup) {
    graph::Group* a = add_group(100, 100, 300, 200);
    graph::Group* b = add_group(100, 400, 300, 200);
    graph::Group* c = add_group(500, 400, 300, 200);
    graph::Group* other = add_group(900, 100, 200, 200);
    frame();
    for (graph::Group* gr : {a, b, c}) state().selection.selected.insert(graph::Entity_Ptr{gr});
    right_click(header(a));
    ASSERT_TRUE(is_open("#group_menu"));
    move(row("#group_menu", 2));  // "Set Color" opens its swatches
    frame();
    frame();
    frame();
    // The swatch window: the open popup above the group menu.
    qui::Context& ctx = d.ui();
    const qui::Window* menu_window = menu("#group_menu");
    const qui::Window* swatches = nullptr;
    for (const auto& [id, w] : ctx.window_state)
        if (w->open && w->popup && w->z_index > menu_window->z_index) swatches = w;
    ASSERT_NE(swatches, nullptr);
    // Index 5: row 1, column 1 of four columns of 20 with 6 between, inset 6.
    const int32_t k = 5, step = 20 + 6;
    const std::array<int32_t, 2> at{swatches->rect.x + 6 + (k % 4) * step + 10,
                                    swatches->rect.y + 6 + (k / 4) * step + 10};
    move({at[0], menu_window->rect.y + 2 * ctx.style.size(Size_Id::Menu_Item_Height) + 5});  // along the row
    move(at);
    d.press();
    frame();
    d.release();
    frame();
    for (graph::Group* gr : {a, b, c}) EXPECT_EQ(gr->color_idx, k);
    EXPECT_EQ(other->color_idx, 0) << "not selected";
    EXPECT_FALSE(is_open("#group_menu")) << "a swatch closes the menus";
}

TEST_F(Menus, StatusBarHintsFollowPlacementMode) {
    qui_status_bar::Status_Bar bar;
    options.status_bar = &bar;
    const auto hints = [&] {
        std::vector<std::string> out;
        for (size_t i = 0; i < bar.size(); ++i) out.push_back(std::string(bar[i].label) + "=" + std::string(bar[i].text));
        return out;
    };
    move({600, 400});
    EXPECT_EQ(hints(), (std::vector<std::string>{"Ctrl+Click=Select Multiple", "MouseWheel=Zoom In/Out",
                                                 "MiddleClick=Pan", "RightClick=Add Node"}));
    for (const auto& [kind, word] : {std::pair<int64_t, std::string>{0, "Group"}, {1, "Note"}}) {
        bar.clear();
        state().creating = true;
        state().create_kind = kind;
        frame();
        EXPECT_EQ(hints(), (std::vector<std::string>{"MouseWheel=Zoom In/Out", "MiddleClick=Pan",
                                                     "LeftClick(+Drag)=Create " + word}));
    }
    state().creating = false;
    bar.clear();
    move({1500, 400});  // outside the canvas
    EXPECT_TRUE(bar.empty());
    options.status_bar = nullptr;
}

}  // namespace graph_menus_test
}  // namespace

}  // namespace graph_editor_test
