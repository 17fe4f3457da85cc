// The main window allocates nothing in a steady frame: what it needs from
// frame to frame (anchor list, menu titles, the feedback history, the
// performed-command lookups) keeps its storage. Counted by replacing the
// global allocation functions for this test program.

#include "main_window_fixture.hpp"

#include "graph/links.hpp"
#include "qui/shortcuts.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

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

}  // namespace
