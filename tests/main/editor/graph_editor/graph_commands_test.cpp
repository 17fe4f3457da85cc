// The graph editor's commands, placement mode, minimap and tree rows driven
// headless over the real graph: each command performed as a key binding or
// a button would, then its one effect read back from the graph, the editor
// state and the canvas panel.

#include "graph_editor_fixture.hpp"

#include "main/editor/graph_editor/graph_clipboard.hpp"
#include "main/editor/graph_editor/graph_commands.hpp"
#include "main/editor/graph_editor/graph_tree.hpp"
#include "main/editor/graph_editor/minimap.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "qui/clipboard.hpp"
#include "qui/shortcuts.hpp"
#include "qui/window.hpp"

#include <cmath>

namespace graph_editor_test {
namespace {
namespace graph_commands_test {

namespace gg = qui_graph_graph;
using graph::Entity_Ptr;
using qui_graph_graph::Graph_Action_Kind;

// A global, since the callbacks ignore their first argument and have nowhere else to keep it. The
// fixture's constructor empties it so that no test sees what another copied.
std::string g_board;  // the platform clipboard of these tests

// Sets up two shape nodes, a and b, feeding the first two inputs of blend, with a test clipboard,
// a status bar and a pending-window string attached to the editor. A test issues a command by its
// name and draws a frame; the editor carries it out during that frame and takes it out of the
// performed set. A command still in that set afterwards was not accepted, which several tests rely
// on.
class Commands : public Graph_Editor_Test {
public:
    Commands() {
        qui::Context& ctx = d.ui();
        g_board.clear();
        ctx.io.set_clipboard = [](void*, std::string_view t) { g_board = t; };
        ctx.io.get_clipboard = [](void*) { return g_board; };
        options.status_bar = &status;
        options.pending_window = &pending_window;
        a = add("Node_Shape_Primitive", 100, 100);
        b = add("Node_Shape_Primitive", 100, 400);
        blend = add("Node_Shape_Blend", 500, 200);
        graph::link_pin(out(a), in(blend));
        graph::link_pin(out(b), in(blend, 1));
        frame();
        frame();
    }
    static graph::Output_Pin* out(graph::Node* n, size_t i = 0) { return n->outputs[i].get(); }
    static graph::Input_Pin* in(graph::Node* n, size_t i = 0) { return n->inputs[i].get(); }

    // Makes the canvas the panel the keys go to, as a press on it does.
    void focus_canvas() { d.ui().io.shortcuts.active_panel = state().canvas_panel; }
    // Writes the selection set directly, replacing what was there. A single node also becomes the
    // active one; with none or several the active id keeps its old value.
    void select(std::initializer_list<graph::Node*> nodes) {
        auto& sel = state().selection.selected;
        sel.clear();
        if (nodes.size() == 1) g->active_node_id = (*nodes.begin())->id;
        for (graph::Node* n : nodes) sel.insert(Entity_Ptr{n});
    }
    void perform(std::string_view command) {
        qui::perform_shortcut(d.ui(), command);
        frame();
    }
    bool selected(graph::Node* n) { return state().selection.selected.contains(Entity_Ptr{n}); }
    // Counts incoming links only, so the fixture's blend gives 2 while a and b give 0, although
    // their outputs are linked.
    size_t links_of(graph::Node* n) {
        size_t k = 0;
        for (auto& i : n->inputs) k += i->raw_links.size();
        return k;
    }
    std::array<int32_t, 2> scroll() { return state().canvas_panel->scroll; }

    graph::Node *a = nullptr, *b = nullptr, *blend = nullptr;
    qui_status_bar::Status_Bar status;
    std::string pending_window;
};

// ---------------------------------------------------------------- the table

TEST_F(Commands, EveryCommandHasItsOneEffect) {
    // Each row is a command, the state it needs and its check. The closures capture by reference
    // and the nodes are members, so a row uses the a, b and blend made for its own round and not
    // those that existed when the table was built.
    struct Case {
        std::string_view command;
        std::function<void()> setup;
        std::function<void()> check;
    };
    gg::Graph_Action command_action;  // the action of the frame the command ran in
    const Case cases[] = {
        {"rename", [&] { select({blend}); }, [&] {
             EXPECT_EQ(state().renaming_node, blend);
             EXPECT_EQ(g->nodes.size(), 3u);
         }},
        {"delete", [&] { select({a, b}); }, [&] {
             EXPECT_EQ(g->nodes, (std::vector<graph::Node*>{blend}));
             EXPECT_EQ(links_of(blend), 0u);
         }},
        {"select-all", [&] {
             select({a});
             add_group(0, 0, 50, 50);
             add_note(0, 600, 60, 60, "n");
         }, [&] { EXPECT_EQ(state().selection.selected.size(), 5u); }},
        {"select-upstream", [&] { select({blend}); }, [&] {
             EXPECT_TRUE(selected(a) && selected(b) && selected(blend));
         }},
        {"select-downstream", [&] { select({a}); }, [&] {
             // The walk follows outputs from a and does not turn back at blend, so b, which also
             // feeds blend, stays unselected.
             EXPECT_TRUE(selected(a) && selected(blend));
             EXPECT_FALSE(selected(b));
         }},
        {"edit-parameters", [&] { select({blend}); }, [&] {
             EXPECT_EQ(pending_window, qui_graph_nodes::get_node_popout_window_title(*blend));
         }},
        {"search", [] {}, [&] {
             EXPECT_TRUE(qui::performed_shortcut(d.ui(), "search-node-graph"));
         }},
        {"create-comment", [&] { select({a, b}); }, [&] {
             // With nodes selected the group is made at once around them. With an empty selection
             // the same command starts placement mode instead, as the placement test below shows.
             ASSERT_EQ(g->groups.size(), 1u);
             EXPECT_EQ(state().comment_group, g->groups[0].get());
             EXPECT_TRUE(state().selection.selected.empty());
         }},
        {"create-note", [] {}, [&] {
             EXPECT_TRUE(state().creating);
             EXPECT_EQ(state().create_kind, int64_t(gg::Create_Kind::Note));
         }},
        {"cut", [&] { select({a}); }, [&] {
             EXPECT_EQ(g->nodes.size(), 2u);
             EXPECT_EQ(qui::get_clipboard_type(d.ui()), gg::copied_nodes_and_groups_type);
         }},
        {"copy", [&] { select({a}); }, [&] {
             EXPECT_EQ(g->nodes.size(), 3u);
             EXPECT_EQ(qui::get_clipboard_type(d.ui()), gg::copied_nodes_and_groups_type);
         }},
        {"paste", [&] {
             select({a});
             ASSERT_TRUE(gg::copy_selected_items(d.ui(), *g, registry, state().selection));
         }, [&] { EXPECT_EQ(g->nodes.size(), 4u); }},
        {"duplicate", [&] { select({a, b}); }, [&] {
             EXPECT_EQ(g->nodes.size(), 5u);
             EXPECT_EQ(g_board, "before") << "the clipboard keeps what it held";
         }},
        {"auto-arrange", [&] { select({a, b, blend}); }, [&] {
             // Both sources in one column left of the blend node they feed.
             EXPECT_EQ(a->pos[0], b->pos[0]);
             // Positions are in graph units but rectangles in screen pixels, so the width is
             // divided by the scale before the two are added. Node a feeds the first input and b
             // the second, hence a above b.
             EXPECT_LT(a->pos[0] + rect_of(a).w / state().scale, blend->pos[0]);
             EXPECT_LT(a->pos[1], b->pos[1]) << "ordered by the input they feed";
         }},
        {"autolink", [&] {
             graph::unlink_pin(out(a), in(blend));
             graph::unlink_pin(out(b), in(blend, 1));
             select({a, blend});
         }, [&] { EXPECT_EQ(links_of(blend), 1u); }},
        {"unlink", [&] { select({a, blend}); }, [&] {
             EXPECT_EQ(links_of(blend), 1u) << "the link from the unselected node stays";
             EXPECT_TRUE(out(a)->raw_links.empty());
         }},
        {"export-selected", [&] { select({a}); }, [&] {
             EXPECT_EQ(command_action.kind, Graph_Action_Kind::None) << "a node that cannot export";
         }},
        {"export-all", [&] { add("Node_Render", 800, 100); }, [&] {
             EXPECT_EQ(command_action.kind, Graph_Action_Kind::Export);
             ASSERT_EQ(command_action.nodes.size(), 1u);
             EXPECT_EQ(command_action.nodes[0]->info->label, "Render");
         }},
        {"reset-graph-zoom", [&] { gg::zoom_at(state(), 2.0, {640, 400}); }, [&] {
             EXPECT_EQ(state().zoom, 1.0);
         }},
        {"center-graph", [&] { state().canvas_panel->scroll = {-3000, 2000}; }, [&] {
             // What gets centred is the mean of the node centres, not their bounding box. The
             // halves are cut to whole pixels in the sum, and the tolerance of one pixel covers
             // that.
             std::array<int64_t, 2> sum{};
             for (graph::Node* n : g->nodes) {
                 const Rect r = rect_of(n);
                 sum[0] += r.x + r.w / 2, sum[1] += r.y + r.h / 2;
             }
             EXPECT_NEAR(double(sum[0]) / 3, canvas.x + canvas.w / 2, 1.0);
             EXPECT_NEAR(double(sum[1]) / 3, canvas.y + canvas.h / 2, 1.0);
         }},
        {"center-graph-on-selection", [&] {
             select({blend});
             state().canvas_panel->scroll = {-3000, 2000};
         }, [&] {
             EXPECT_EQ(centre(rect_of(blend))[0], canvas.w / 2);
             EXPECT_EQ(centre(rect_of(blend))[1], canvas.h / 2);
         }},
        {"toggle-selected-nodes", [&] {
             a->on = false;
             select({a, blend});
         }, [&] { EXPECT_TRUE(a->on && blend->on); }},
    };
    ASSERT_EQ(std::size(cases), 22u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // A fresh graph of three nodes for every command.
        state().selection.selected.clear();
        // The selection and the active id are emptied and a frame drawn before the nodes are
        // removed, so neither still names a node that is about to go. Groups and notes are cleared
        // below as well, because earlier rows leave theirs behind and some rows count them.
        g->active_node_id = 0;
        frame();
        while (!g->nodes.empty()) remove(g->nodes.back());
        g->groups.clear();
        g->notes.clear();
        state().creating = false;
        a = add("Node_Shape_Primitive", 100, 100);
        b = add("Node_Shape_Primitive", 100, 400);
        blend = add("Node_Shape_Blend", 500, 200);
        graph::link_pin(out(a), in(blend));
        graph::link_pin(out(b), in(blend, 1));
        gg::zoom_at(state(), 1.0, {0, 0});
        g_board = "before";
        pending_window.clear();
        frame();
        // The order matters: the row's state is drawn once, then the canvas gets the keys, since
        // key commands are not carried out without them, and only then is the command issued.
        c.setup();
        frame();
        focus_canvas();
        qui::perform_shortcut(d.ui(), c.command);
        frame();
        command_action = last_action;
        frame();  // the centring and zoom show in the next frame's rectangles
        c.check();
        EXPECT_FALSE(d.ui().io.shortcuts.performed.contains(c.command)) << "consumed";
    }
}

TEST_F(Commands, DuplicateWithNothingSelectedLeavesGraphAndClipboardAlone) {
    g_board = "the user's text";
    focus_canvas();
    perform("duplicate");
    EXPECT_EQ(g->nodes.size(), 3u);
    EXPECT_EQ(g_board, "the user's text");
    EXPECT_TRUE(state().selection.selected.empty());

    // With a selection it places copies and still restores the clipboard.
    select({a});
    frame();
    move({700, 600});
    focus_canvas();
    perform("duplicate");
    ASSERT_EQ(g->nodes.size(), 4u);
    EXPECT_EQ(g_board, "the user's text");
    // The copy goes under the mouse. The scale is 1 here, so the graph point is the mouse position
    // less the canvas origin.
    const std::array<int32_t, 2> o = state().origin;
    EXPECT_NEAR(g->nodes.back()->pos[0], 700 - o[0], 1e-9);
    EXPECT_NEAR(g->nodes.back()->pos[1], 600 - o[1], 1e-9);
}

TEST_F(Commands, KeyCommandsWaitForTheCanvasButButtonCommandsDoNot) {
    select({a, b});
    frame();
    d.ui().io.shortcuts.active_panel = nullptr;
    perform("delete");
    EXPECT_EQ(g->nodes.size(), 3u) << "another panel has the keys";
    EXPECT_TRUE(d.ui().io.shortcuts.performed.contains("delete")) << "left for its owner";
    // The refused delete is still waiting in the set. It is dropped by hand, because the canvas
    // gets the keys further down and could then carry it out.
    d.ui().io.shortcuts.performed.clear();

    state().canvas_panel->scroll = {5000, 5000};
    perform("center-graph-on-selection");
    EXPECT_NE(scroll()[0], 5000);

    // A binding reaches the command only with the canvas focused.
    qui::add_shortcut(d.ui(), "ctrl+a", "select-all");
    // Focus comes from a click this time, and Ctrl is held across the frame that handles A, so the
    // whole path from key binding to command is run.
    click_at({1200, 780});  // empty canvas: the canvas takes the keys
    d.key_down(qui::Key::Left_Ctrl);
    d.tap(qui::Key::A);
    frame();
    d.key_up(qui::Key::Left_Ctrl);
    frame();
    EXPECT_EQ(state().selection.selected.size(), 3u);
}

TEST_F(Commands, ConditionsThatFailLeaveTheCommandUnconsumed) {
    select({a, b});
    frame();
    focus_canvas();
    // Rename needs a single node and two are selected, so it does nothing and stays in the set,
    // where another owner can still take it.
    perform("rename");
    EXPECT_EQ(state().renaming_node, nullptr);
    EXPECT_TRUE(d.ui().io.shortcuts.performed.contains("rename"));
    d.ui().io.shortcuts.performed.clear();

    state().selection.selected.clear();
    frame();
    const auto before = scroll();
    perform("center-graph-on-selection");
    EXPECT_EQ(scroll(), before);
    EXPECT_TRUE(d.ui().io.shortcuts.performed.contains("center-graph-on-selection"));
}

TEST_F(Commands, StatusBarShowsTheCreateKeysWhileTheCanvasHasThem) {
    qui::add_shortcut(d.ui(), "c", "create-comment");
    qui::add_shortcut(d.ui(), "h", "create-note");
    focus_canvas();
    status.clear();
    frame();
    // The canvas's own mouse hints come first; the create keys follow.
    ASSERT_GE(status.size(), 2u);
    // The size check above keeps this unsigned subtraction from wrapping round. The labels come
    // from the bindings, with c shown as C.
    const size_t k = status.size() - 2;
    EXPECT_EQ(status[k].label, "C");
    EXPECT_EQ(status[k].text, "Create Comment");
    EXPECT_EQ(status[k + 1].label, "H");
    EXPECT_EQ(status[k + 1].text, "Create Note");
}

TEST_F(Commands, CommentAroundSelectedNodesLeavesMarginAndHeaderRoom) {
    select({a, b, blend});
    frame();
    focus_canvas();
    perform("create-comment");
    ASSERT_EQ(g->groups.size(), 1u);
    const graph::Group& gr = *g->groups[0];
    const double scale = state().scale;
    const Rect rb = rect_of(blend), rbb = rect_of(b);
    const int32_t header = d.ui().style.size(qui::Size_Id::Height);
    // Different nodes set the edges: a gives the top at 100, blend the right side from 500 and b
    // the bottom from 400. The left edge is 100 - 16 = 84. The top goes up by the header height as
    // well, so the header does not cover a. Node sizes are divided by the scale because rectangles
    // are in screen pixels.
    EXPECT_DOUBLE_EQ(gr.pos[0], 100 - 16);
    EXPECT_DOUBLE_EQ(gr.pos[1], 100 - header - 16);
    EXPECT_DOUBLE_EQ(gr.pos[0] + gr.size[0], 500 + rb.w / scale + 16);
    EXPECT_DOUBLE_EQ(gr.pos[1] + gr.size[1], 400 + rbb.h / scale + 16);
    EXPECT_TRUE(state().edit_comment_request);
}

// ---------------------------------------------------------------- placement

TEST_F(Commands, PlacementCreatesOnReleaseAndEndsOnEscapeOrOutsidePress) {
    add_note(900, 50, 60, 60, "first");
    add_note(900, 150, 60, 60, "second");
    focus_canvas();
    perform("create-note");
    ASSERT_TRUE(state().creating);
    // Commands of the canvas wait while placing.
    select({a});
    frame();
    // Something to paste is put on the clipboard, so a paste that ran while placing would show as
    // a fourth node. The waiting command is cleared afterwards, or it could run once placing ends.
    ASSERT_TRUE(gg::copy_selected_items(d.ui(), *g, registry, state().selection));
    focus_canvas();
    perform("paste");
    EXPECT_EQ(g->nodes.size(), 3u);
    d.ui().io.shortcuts.performed.clear();

    click_at({700, 600});
    EXPECT_FALSE(state().creating);
    ASSERT_EQ(g->notes.size(), 3u);
    const graph::Note& n = *g->notes.back();
    EXPECT_EQ(n.text, "Note 3");
    const std::array<int32_t, 2> o = state().origin;
    EXPECT_DOUBLE_EQ(n.pos[0], 700 - o[0]);
    EXPECT_DOUBLE_EQ(n.pos[1], 600 - o[1]);
    EXPECT_EQ(n.size, (std::array<double, 2>{60, 60}));
    EXPECT_EQ(state().edited_note, &n);

    // A dragged group takes the band's rectangle.
    state().selection.selected.clear();
    // The selection must be empty here, because with nodes selected the command would wrap them at
    // once and not start placing.
    frame();
    focus_canvas();
    perform("create-comment");
    ASSERT_TRUE(state().creating);
    drag_to({200, 300}, {600, 700});
    release();
    ASSERT_EQ(g->groups.size(), 1u);
    EXPECT_DOUBLE_EQ(g->groups[0]->size[0], 400);
    EXPECT_DOUBLE_EQ(g->groups[0]->size[1], 400);

    focus_canvas();
    perform("create-note");
    ASSERT_TRUE(state().creating);
    d.tap(qui::Key::Escape);
    frame();
    EXPECT_FALSE(state().creating);
    frame();
    EXPECT_EQ(g->notes.size(), 3u);
}

// ---------------------------------------------------------------- minimap

class Minimap : public Commands {
public:
    Minimap() {
        options.minimap = {&show, &scale, &location};
        frame();
    }
    Rect box() { return gg::minimap_rect(d.ui(), canvas, scale, qui::Anchor::Bottom_Right); }
    bool show = true;
    double scale = 1.0;
    pyrelith::Anchor location = pyrelith::Anchor::Bottom_Right;
};

TEST_F(Minimap, BoxSitsInTheCornerAtItsScale) {
    // At full scale the box is 192 by 112, kept 16 from the edges, so its corner is at (1072,
    // 672). The scale has a floor: 0.05 gives 19 by 11, which is a tenth of the full size and not
    // a twentieth.
    EXPECT_EQ(box(), (Rect{1280 - 16 - 192, 800 - 16 - 112, 192, 112}));
    EXPECT_EQ(gg::minimap_rect(d.ui(), canvas, 0.05, qui::Anchor::Top_Left), (Rect{16, 16, 19, 11}));
}

TEST_F(Minimap, PressOutsideTheViewCentresItThereAndDragPans) {
    const Rect r = box();
    const Rect inner{r.x + 16, r.y + 16, r.w - 32, r.h - 32};
    // The fit maps a graph point to the minimap as point times scale plus origin. It is taken
    // before the scroll changes and used after, so the test relies on it not depending on the
    // view.
    const auto fit = gg::minimap_fit(state(), *g, inner);
    ASSERT_TRUE(fit);
    // Zoomed out far so the view rectangle is small inside the minimap.
    state().canvas_panel->scroll = {-20000, -20000};
    frame();
    // The graph point under the press: the blend node's centre.
    const Rect nb = rect_of(blend);
    const double e = state().scale;
    const float gx = float(blend->pos[0] + nb.w / e * 0.5), gy = float(blend->pos[1] + nb.h / e * 0.5);
    const std::array<int32_t, 2> at{int32_t(gx * fit->scale + fit->origin[0]), int32_t(gy * fit->scale + fit->origin[1])};
    press_at(at);
    frame();
    // The view's centre is now (about) that graph point.
    const auto s0 = scroll();
    const double cx = (s0[0] + canvas.w / 2.0) / e, cy = (s0[1] + canvas.h / 2.0) / e;
    // The press point was cut to whole minimap pixels, and one such pixel is 1 / fit->scale graph
    // units, so the view's centre can be off by that much; the extra 1 leaves room for the scroll
    // being in whole pixels too.
    EXPECT_NEAR(cx, gx, 1.0 / fit->scale + 1);
    EXPECT_NEAR(cy, gy, 1.0 / fit->scale + 1);
    // Dragging by 10 minimap pixels pans by 10 × e / s screen pixels.
    move({at[0] + 10, at[1]});
    frame();
    EXPECT_NEAR(scroll()[0] - s0[0], 10 * e / fit->scale, 1.0);
    EXPECT_EQ(scroll()[1], s0[1]);
    release();
    EXPECT_EQ(g->nodes.size(), 3u);
}

TEST_F(Minimap, PressInsideTheViewGrabsItWithoutAJump) {
    const Rect r = box();
    const auto fit = gg::minimap_fit(state(), *g, {r.x + 16, r.y + 16, r.w - 32, r.h - 32});
    ASSERT_TRUE(fit);
    // The canvas shows the whole graph: the view rectangle holds the
    // minimap's content, and its centre is inside it.
    const auto s0 = scroll();
    const double e = state().scale;
    // The centre of the view in graph units, mapped through the fit. It lies inside the view
    // rectangle, so the press grabs it and the scroll stays the same until the mouse moves.
    const std::array<int32_t, 2> at{int32_t(float(s0[0] + canvas.w / 2) / float(e) * fit->scale + fit->origin[0]),
                                    int32_t(float(s0[1] + canvas.h / 2) / float(e) * fit->scale + fit->origin[1])};
    press_at(at);
    EXPECT_EQ(scroll(), s0);
    move({at[0], at[1] + 6});
    EXPECT_EQ(scroll()[0], s0[0]);
    EXPECT_NEAR(scroll()[1] - s0[1], 6 * e / fit->scale, 1.0);
    release();
    // A double click inside it centres the view on the click point.
    const std::array<int32_t, 2> off{at[0] + 8, at[1]};
    // Taken after the drag, which moved the view down only, so its centre still has the x of at. A
    // click 8 minimap pixels to the right then moves the scroll by 8 * e / fit->scale. The
    // tolerance is one minimap pixel measured in screen pixels, plus one.
    const auto s1 = scroll();
    double_click_at(off);
    EXPECT_NEAR(scroll()[0] - s1[0], 8 * e / fit->scale, e / fit->scale + 1);
}

TEST_F(Minimap, EmptyGraphDrawsTheFrameAndIgnoresPresses) {
    while (!g->nodes.empty()) remove(g->nodes.back());
    add_group(0, 0, 100, 100);  // groups and notes alone have nothing to fit
    add_note(200, 0, 60, 60, "n");
    frame();
    const Rect r = box();
    EXPECT_FALSE(gg::minimap_fit(state(), *g, {r.x + 16, r.y + 16, r.w - 32, r.h - 32}));
    const auto before = scroll();
    // With no nodes there is no fit, so neither the press nor the drag has a graph point to move
    // the view to.
    press_at({r.x + r.w / 2, r.y + r.h / 2});
    move({r.x + r.w / 2 + 20, r.y + r.h / 2 + 5});
    release();
    EXPECT_EQ(scroll(), before);
    EXPECT_TRUE(state().creating == false && g->groups.size() == 1u);
}

// ---------------------------------------------------------------- tree rows

class Tree : public Commands {
public:
    // Draws the canvas and the tree in one frame over the same state, the tree second and to the
    // right of a canvas 980 wide. The action is cleared first so that it reflects this frame
    // alone.
    void tree_frame() {
        options.action = {};
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 0, 980, 800});
            gg::graph(ctx, *g, options, search, search_active);
            qui::pop_layout(ctx);
            gg::graph_tree(ctx, state(), *g, tree_rect, search);
        });
    }
    // Row i of the top level (rows are Height tall from the top).
    std::array<int32_t, 2> row_point(int i) {
        // Rows follow each other at their height plus the vertical spacing, and half of that step
        // lands inside row i.
        const int32_t h = d.ui().style.size(qui::Size_Id::Height) + d.ui().style.size(qui::Size_Id::Spacing_Y);
        return {tree_rect.x + 60, tree_rect.y + i * h + h / 2};
    }
    void tree_move(std::array<int32_t, 2> p) {
        d.move(p[0], p[1]);
        tree_frame();
    }
    Rect tree_rect{1000, 0, 280, 800};
};

TEST_F(Tree, DeleteFromARowMenuIsCarriedOutAfterThePass) {
    // The first row, then the last one while its node is selected.
    for (int row : {0, 1}) {
    SCOPED_TRACE(row);
    // The first round deletes a from row 0, which leaves b and blend, so blend is at row 1 in the
    // second. It is selected there to check that the deletion drops it from the selection as well.
    graph::Node* victim = row == 0 ? a : blend;
    if (row == 1) select({blend});
    tree_frame();
    tree_move(row_point(row));
    d.press(qui::Mouse_Button::Right);
    tree_frame();
    d.release(qui::Mouse_Button::Right);
    tree_frame();
    // The menu opened at the mouse, its first item under it.
    const qui::Window* menu = nullptr;
    for (const auto& [id, w] : d.ui().window_state)
        if (w && w->popup && w->open) menu = w;
    ASSERT_NE(menu, nullptr);
    const std::array<int32_t, 2> item{menu->rect.x + 20, menu->rect.y + d.ui().style.size(qui::Size_Id::Menu_Item_Height) / 2};
    tree_move(item);
    tree_frame();  // the menu has its size and the hover
    d.press();
    tree_frame();
    d.release();
    tree_frame();
    tree_frame();
    // The node is gone by now, so victim is only compared and never followed.
    EXPECT_EQ(std::count(g->nodes.begin(), g->nodes.end(), victim), 0);
    EXPECT_FALSE(selected(victim));
    if (row == 0) {
        EXPECT_EQ(g->nodes, (std::vector<graph::Node*>{b, blend}));
        EXPECT_EQ(links_of(blend), 1u);
    } else {
        EXPECT_EQ(g->nodes, (std::vector<graph::Node*>{b}));
        EXPECT_TRUE(out(b)->raw_links.empty());
    }
    }
}

TEST_F(Tree, DragReordersTheGraphsNodeList) {
    tree_frame();
    // The three nodes fill rows 0 to 2, so row 3 is the space below the last one, and dropping
    // there moves a to the end.
    const auto from = row_point(0), to = row_point(3);
    tree_move(from);
    d.press();
    tree_frame();
    tree_move({from[0], (from[1] + to[1]) / 2});
    tree_move(to);
    tree_frame();
    d.release();
    tree_frame();
    EXPECT_EQ(g->nodes, (std::vector<graph::Node*>{b, blend, a}));
}

TEST_F(Tree, SearchFiltersTopRowsAndTheDotSelects) {
    blend->label = "mixer";
    a->label = "first";
    tree_frame();
    search = "mix";
    tree_frame();
    // Only one row: the dot at its right end selects that node alone.
    const auto p = row_point(0);
    // The rows close up when filtered: blend is the third node, but as the one match it is now at
    // row 0.
    const std::array<int32_t, 2> dot{tree_rect.x + tree_rect.w - 12, p[1]};
    tree_move(dot);
    d.press();
    tree_frame();
    d.release();
    tree_frame();
    tree_frame();
    EXPECT_TRUE(selected(blend));
    EXPECT_EQ(state().selection.selected.size(), 1u);
    EXPECT_EQ(g->active_node_id, blend->id);
}

}  // namespace graph_commands_test
}  // namespace
}  // namespace graph_editor_test
