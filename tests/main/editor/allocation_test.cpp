// The main window allocates nothing in a steady frame: what it needs from
// frame to frame (anchor list, menu titles, the feedback history, the
// performed-command lookups, the viewport tabs' node choices and labels)
// keeps its storage. Counted by replacing the global allocation functions
// for this test program.

#include "main_window_fixture.hpp"

#include "graph/links.hpp"
#include "main/editor/viewport/render_tab.hpp"
#include "main/example/example_graph.hpp"
#include "main/project/project.hpp"
#include "nodes/node_render.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qui/shortcuts.hpp"
#include "qui/test_state.hpp"

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>

namespace {
std::atomic<bool> counting{false};
std::atomic<int64_t> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

class Allocations : public main_test::Main_Window_Test {
protected:
    // Allocations made by the main window in `frames` frames.
    int64_t counted_frames(int frames) {
        int64_t total = 0;
        for (int i = 0; i < frames; ++i) {
            d.frame([&](qui::Context& ctx) {
                allocations = 0;
                counting = true;
                // A panel's hints, as every frame adds them again.
                qui_status_bar::add_item(&app->editor.status_bar, "MiddleClick", "Pan");
                qui_status_bar::add_item(&app->editor.status_bar, "Ctrl+MouseWheel", "Zoom Horizontally");
                pyrelith::ui_main(ctx, *app);
                counting = false;
                total += allocations;
            });
        }
        return total;
    }
};

TEST_F(Allocations, SteadyFramesAllocateNothing) {
    // A graph in the graph editor: nodes, a link between them, a comment group.
    graph::Node* shape = add("Node_Shape_Primitive");
    graph::Node* blend = add("Node_Shape_Blend");
    blend->pos = {300, 40};
    graph::link_pin(shape->outputs[0].get(), blend->inputs[0].get());
    graph::Group* group = graph::add_group(*app->session.project->graph);
    group->pos = {-20, -40};
    app->session.project->graph->active_node_id = shape->id;
    app->editor.input_feedback = true;
    app->editor.input_flash = true;
    app->editor.show_guided_tours = true;
    d.move(400, 300);
    for (qui::Key k : {qui::Key::F, qui::Key::Y, qui::Key::B}) {
        d.tap(k);
        frame();
    }
    counted_frames(3);  // the lists grow to their size
    EXPECT_EQ(counted_frames(5), 0);

    // The count sees allocations: a performed command's first entry is one.
    int64_t performed = 0;
    d.frame([&](qui::Context& ctx) {
        allocations = 0;
        counting = true;
        qui::perform_shortcut(ctx, "a-command-with-a-long-name-for-the-heap");
        counting = false;
        performed = allocations;
        pyrelith::ui_main(ctx, *app);
    });
    EXPECT_GT(performed, 0);
}

// At 250 % in a 900 x 600 window the editor's words are cut short ("Node
// De..."); with the pointer resting on one, the toolkit's tooltip shows the
// whole word at the frame's end. Steady frames allocate nothing for the
// cuts, the look for words cut alike or that tooltip: counted from the
// main window's frame to the end of the frame step.
TEST_F(Allocations, CutWordsAndTheirTooltipAllocateNothing) {
    size_and_scale(900, 600, 250);
    qui::Test_State record;
    d.ui().test_state = &record;
    frame();
    frame();
    std::optional<qui::Rect> tab;
    for (const qui::Test_State::Text& t : record.texts)
        if (t.cut && t.whole == "Node Details") tab = t.rect;
    d.ui().test_state = nullptr;
    ASSERT_TRUE(tab) << "the Node Details tab is cut at 250 % in 900 x 600";
    d.move(tab->x + tab->w / 2, tab->y + tab->h / 2);
    frame();
    d.advance(0.6);
    const auto tooltip_open = [&] {
        qui::Context& ctx = d.ui();
        const uint64_t id = qui::hash_label("#tooltip", qui::hash_label("#cut_text", qui::fnv1a64_offset_basis));
        const auto it = ctx.window_state.find(id);
        return it != ctx.window_state.end() && it->second->open;
    };
    const auto counted = [&](int frames) {
        int64_t total = 0;
        for (int i = 0; i < frames; ++i) {
            d.frame([&](qui::Context& ctx) {
                allocations = 0;
                counting = true;
                pyrelith::ui_main(ctx, *app);
            });
            counting = false;
            total += allocations;
        }
        return total;
    };
    counted(3);
    ASSERT_TRUE(tooltip_open());
    EXPECT_EQ(counted(5), 0);
    EXPECT_TRUE(tooltip_open());
}

// The viewport's Render and Export tabs over the example's graph: the
// preview with its top bar, settings column and statistics, the node and
// pass menus open, and the Export tab's notices and its choice of Render
// node. Opening a menu may allocate once; the frames after it do not.
class Tab_Allocations : public Allocations {
protected:
    void SetUp() override {
        Allocations::SetUp();
        app->gpu.simulator = std::make_unique<pyrelith_simulator::Context>();
        app->preferences.show_viewport_stats = true;
        app->preferences.show_viewport_render_settings = true;
        pyrelith::example::Graph_Builder b{app->services.registry, *app->session.project->graph};
        e = pyrelith::example::build_example_graph(b, {16, 4, 32, 24, 1});
        ASSERT_TRUE(b.ok);
        d.move(2, 790);
    }
    void TearDown() override {
        d.ui().test_state = nullptr;
        app->gpu.simulator.reset();
        Allocations::TearDown();
    }
    // Allocations in steady frames, after a few that let lists grow.
    int64_t steady() {
        counted_frames(4);
        return counted_frames(5);
    }
    // Clicks the widget whose shown label is `name`, found in a frame
    // recorded for it; false when no such widget is drawn.
    bool click_on(std::string_view name) {
        d.ui().test_state = &record;
        frame();
        d.ui().test_state = nullptr;
        for (const qui::Test_State::Widget& w : record.widgets) {
            const auto it = record.labels.find(w.id);
            if (it == record.labels.end() || it->second != name || w.rect.w <= 0 || w.rect.h <= 0) continue;
            d.move(w.rect.x + w.rect.w / 2, w.rect.y + w.rect.h / 2);
            frame();
            click();
            return true;
        }
        return false;
    }
    // Adds switched-on Render nodes with these labels; the last one.
    graph::Node* add_renders(std::initializer_list<std::string_view> labels) {
        graph::Node* n = nullptr;
        for (std::string_view label : labels) {
            n = add("Node_Render");
            n->on = true;
            n->label = label;
        }
        return n;
    }
    bool menu_open() { return open_popup().has_value(); }

    pyrelith::example::Example_Nodes e;
    qui::Test_State record;
};

// The Scene tab over the same graph: its emitter's shapes are checked for
// their stack depth every frame, for the notice.
TEST_F(Tab_Allocations, TheSceneTabsSteadyFramesAllocateNothing) {
    ASSERT_EQ(app->session.project->viewport_tab, 0);
    EXPECT_EQ(steady(), 0);
}

TEST_F(Tab_Allocations, TheRenderTabsSteadyFramesAllocateNothing) {
    perform("switch-tab-to-render");
    frame();
    ASSERT_EQ(app->session.project->viewport_tab, 1);
    // The preview, a mapped pass, the settings column and statistics.
    e.render->preview_capture_type = e.render->rows.front()->src.type;
    EXPECT_EQ(steady(), 0);
    EXPECT_GT(app->editor.viewport_rect.w, 0) << "the preview is shown";
    // A pass no row maps: the warning button beside the menus.
    e.render->preview_capture_type = nodes::Capture_Type::Depth;
    EXPECT_EQ(steady(), 0);

    // Three Render nodes, the example's current: its menu lists all three,
    // the unnamed ones by their place ("Render 1", "Render 3").
    const graph::Node* third = add_renders({"Second Pass", ""});
    app->session.project->current_render_node_id = e.render->id;
    ASSERT_TRUE(click_on("Render 1"));
    ASSERT_TRUE(menu_open());
    EXPECT_EQ(steady(), 0);
    ASSERT_TRUE(click_on("Render 3")) << "the menu lists the third node by its place";
    EXPECT_FALSE(menu_open());
    EXPECT_EQ(app->session.project->current_render_node_id, third->id);
    // The third node has no camera or scene: the bar over the empty state.
    EXPECT_EQ(steady(), 0);

    // The pass menu with its search box, for the node now current.
    const auto* current = graph::node_cast<nodes::Node_Render>(pyrelith::get_current_render_node(*app->session.project));
    ASSERT_NE(current, nullptr);
    ASSERT_TRUE(click_on(nodes::node_render_capture_type_string(current->preview_capture_type)));
    ASSERT_TRUE(menu_open());
    EXPECT_EQ(steady(), 0);
}

TEST_F(Tab_Allocations, TheExportTabsSteadyFramesAllocateNothing) {
    perform("switch-tab-to-export");
    frame();
    ASSERT_EQ(app->session.project->viewport_tab, 2);
    // The example's only Render node, without a directory or a pass: what
    // is missing.
    e.render->directory.clear();
    while (!e.render->rows.empty()) nodes::node_render_remove_row(*e.render, e.render->rows.back().get());
    EXPECT_EQ(steady(), 0);

    // Several Render nodes and none active: the choice of them, unnamed
    // ones by their type's label.
    add_renders({"", "Second Pass", ""});
    ASSERT_EQ(app->session.project->graph->active_node_id, 0u);
    EXPECT_EQ(steady(), 0);
    // Its buttons are live: a click makes the node active.
    ASSERT_TRUE(click_on("Second Pass"));
    const graph::Node* active = nullptr;
    for (const graph::Node* n : app->session.project->graph->nodes)
        if (n->id == app->session.project->graph->active_node_id) active = n;
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->label, "Second Pass");
}

}  // namespace
