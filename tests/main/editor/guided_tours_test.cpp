// The guided-tours panel and both tours inside the main window with the real
// panels, over headless frames: where the panel shows and how it closes, the
// header's proportion at any interface scale and its picture, an entry
// starting its tour (after the unsaved-changes question), both tours played
// to their last step by clicking the step windows' buttons, and a tour whose
// anchor never appears ending with its log line.

#include "editor/home/preview_files.hpp"
#include "main_window_fixture.hpp"

#include "asset_services.hpp"
#include "main/editor/home/home_screen.hpp"
#include "main/editor/main_window/commands.hpp"
#include "main/editor/main_window/guided_tours.hpp"
#include "main/editor/onboarding.hpp"
#include "main/editor/editor_panels.hpp"
#include "main/shell/app.hpp"
#include "main/shell/dialog.hpp"
#include "nodes/node_render.hpp"
#include "qui/window.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <variant>

namespace {
namespace guided_tours_test {

using qui::Rect;
using qui_onboarding::Entry;
using qui_onboarding::Item;

// The first value in [lo, hi] for which `pred` holds, given that it holds
// from some point on and `pred(hi)` holds.
int32_t first_true(int32_t lo, int32_t hi, const std::function<bool(int32_t)>& pred) {
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (pred(mid)) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

class Guided_Tours : public main_test::Main_Window_Test {
protected:
    static uint64_t root_id() { return qui::hash_label("#root_window", qui::fnv1a64_offset_basis); }
    // Widgets of the panel are labelled under the root window.
    static uint64_t panel_id(std::string_view label) { return qui::hash_label(label, root_id()); }
    qui_onboarding::Tour& tour() { return app->editor.tour; }

    // Two frames: a widget drawn before the one hovered last takes the
    // hover only once that one has let it go.
    bool hovered_at(int32_t x, int32_t y, uint64_t id) {
        d.move(x, y);
        frame();
        frame();
        return d.ui().hover_id == id;
    }
    // A point over the widget `id`, searched on a coarse grid over the right
    // part of the window where the panel sits; nothing when none is there.
    std::optional<std::array<int32_t, 2>> find(uint64_t id) {
        for (int32_t y = 40; y < 500; y += 6)
            for (int32_t x = 1030; x < 1280; x += 30)
                if (hovered_at(x, y, id)) return std::array<int32_t, 2>{x, y};
        return std::nullopt;
    }
    void click_at(std::array<int32_t, 2> p) {
        d.move(p[0], p[1]);
        frame();
        click();
    }

    // The header's rectangle, measured by where it takes the hover. The
    // close button sits in its top-right corner (at a large scale over its
    // whole height): the header's right edge is the button's.
    std::optional<Rect> header_rect() {
        const uint64_t header = panel_id("#header"), close = panel_id("close_onboarding");
        const std::optional<std::array<int32_t, 2>> in = find(header);
        if (!in) return std::nullopt;
        const auto [x, y] = *in;
        const int32_t top = first_true(0, y, [&](int32_t v) { return hovered_at(x, v, header); });
        const int32_t bottom = first_true(y, 800, [&](int32_t v) { return !hovered_at(x, v, header); });
        const int32_t left = first_true(900, x, [&](int32_t v) { return hovered_at(v, y, header); });
        const int32_t row = top + 2;
        const int32_t close_left = first_true(x, 1280, [&](int32_t v) { return !hovered_at(v, row, header); });
        if (!hovered_at(close_left, row, close)) return std::nullopt;
        const int32_t right = first_true(close_left, 1280, [&](int32_t v) { return !hovered_at(v, row, close); });
        return Rect{left, top, right - left, bottom - top};
    }

    // The window the current step is shown in: the open one drawn last with
    // the highest depth.
    const qui::Window* step_window() {
        const qui::Window* best = nullptr;
        for (const auto& [id, w] : d.ui().window_state)
            if (w && w->open && w->z_index > -1000 && w->last_update_frame >= d.ui().current_frame - 1 &&
                (!best || w->z_index > best->z_index))
                best = w;
        return best;
    }

    // Presses the step window's Next (Start, Finish) button with the mouse:
    // it is the right-hand cell of the window's bottom row. Whether the tour
    // moved on.
    bool press_next() {
        // A window fitted to its content takes its size and then its place
        // over its first frames: wait until it stays put.
        const qui::Window* w = step_window();
        for (int i = 0; i < 8; ++i) {
            const Rect was = w ? w->rect : Rect{};
            frame();
            w = step_window();
            if (w && w->rect.w > 0 && w->rect == was) break;
        }
        if (!w) return false;
        const int64_t before = tour().step;
        const Rect r = w->rect;
        std::vector<std::array<int32_t, 2>> points;
        if (next_offset) points.push_back({r.x + r.w - (*next_offset)[0], r.y + r.h - (*next_offset)[1]});
        for (int32_t dy = 8; dy < 60; dy += 6)
            for (int32_t dx = 16; dx < 100; dx += 14) points.push_back({r.x + r.w - dx, r.y + r.h - dy});
        for (const auto& p : points) {
            d.move(p[0], p[1]);
            frame();
            if (tour().step != before) return false;  // the step moved without the user
            if (d.ui().hover_id == 0) continue;
            click();
            if (tour().step == before + 1 || (!tour().running() && tour().action == 0)) {
                next_offset = std::array<int32_t, 2>{r.x + r.w - p[0], r.y + r.h - p[1]};
                return true;
            }
            if (!tour().running()) return false;  // skipped
        }
        return false;
    }

    struct Run {
        std::vector<int64_t> items;   // the Item steps whose window was answered, in order
        std::vector<int64_t> missing; // Item steps shown while their anchor was not registered
        std::function<void(int64_t step)> on_item;
    };
    // Plays the running tour to its end as a user would: every shown step
    // window is answered with its Next button; Click and Callback steps run
    // by themselves.
    void play(Run& run, int max_frames = 600) {
        for (int i = 0; i < max_frames && tour().running(); ++i) {
            const int64_t step = tour().step;
            frame();
            if (!tour().running() || tour().step != step) continue;
            const auto* item = std::get_if<Item>(&tour().sequence[size_t(step)]);
            if (!item || tour().failures > 0) continue;  // waits for its anchor or a click
            if (!item->rect.empty() && !app->editor.tour_anchors.find(item->rect)) run.missing.push_back(step);
            if (run.on_item) run.on_item(step);
            run.items.push_back(step);
            if (!press_next()) {
                ADD_FAILURE() << "the step window of step " << step << " (" << item->title << ") did not answer";
                return;
            }
        }
    }

    graph::Graph_Context& graph() { return *app->session.project->graph; }
    graph::Node* active() {
        for (graph::Node* n : graph().nodes)
            if (n->id == graph().active_node_id) return n;
        return nullptr;
    }

    std::optional<std::array<int32_t, 2>> next_offset;
    pyr_test::Log_Capture log;
};

// The Item steps of a sequence: what the step counter counts.
std::vector<int64_t> item_steps(qui_onboarding::Sequence s) {
    std::vector<int64_t> out;
    for (size_t i = 0; i < s.size(); ++i)
        if (std::holds_alternative<Item>(s[i])) out.push_back(int64_t(i));
    return out;
}

TEST_F(Guided_Tours, PanelOpensFromTheHelpMenuAndTheCommandClosesWithItsButtonAndNeverShowsOnTheHomeScreen) {
    frame();
    EXPECT_FALSE(app->editor.show_guided_tours);
    EXPECT_FALSE(find(panel_id("#header"))) << "hidden at start";

    const auto help = find_title("Help");
    ASSERT_TRUE(help);
    click();
    const auto menu = open_popup();
    ASSERT_TRUE(menu);
    const auto entry = find_entry(*menu->second, qui::hash_label("Guided Tours...", menu->first));
    ASSERT_TRUE(entry);
    click();
    EXPECT_TRUE(app->editor.show_guided_tours);
    frame();
    ASSERT_TRUE(find(panel_id("#header")));

    const auto close = find(panel_id("close_onboarding"));
    ASSERT_TRUE(close) << "the close button sits on the header";
    click();
    EXPECT_FALSE(app->editor.show_guided_tours);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_FALSE(app->editor.show_guided_tours) << "stays hidden";
    EXPECT_FALSE(find(panel_id("#header")));

    perform("show-onboarding");
    frame();
    EXPECT_TRUE(app->editor.show_guided_tours);
    EXPECT_TRUE(find(panel_id("#header")));

    app->editor.show_home_screen = true;
    frame();
    EXPECT_TRUE(app->editor.show_guided_tours) << "the flag is kept for the editor";
    EXPECT_FALSE(find(panel_id("#header"))) << "not drawn over the home screen";
}

TEST_F(Guided_Tours, HeaderKeepsTheProportionOfItsPictureAtEveryScale) {
    app->editor.show_guided_tours = true;
    for (double scale : {1.0, 1.37, 2.0}) {
        pyrelith::set_interface_scale(d.ui(), scale);
        frame();
        const std::optional<Rect> h = header_rect();
        ASSERT_TRUE(h) << scale;
        EXPECT_GT(h->w, 100) << scale;
        EXPECT_EQ(h->h, int32_t(0.4 * h->w)) << "scale " << scale << ": " << h->w << " x " << h->h;
    }
}

TEST_F(Guided_Tours, HeaderPictureIsDecodedOnceAndKeptWhileThePanelIsHidden) {
    qui_test::Asset_Services services;
    ASSERT_TRUE(services.ok);
    qui_renderer::Renderer& r = d.ui().renderer;
    services.attach(r);
    r.backend = &qui_test::capturing_backend();
    qui_test::captured().clear();

    std::vector<uint8_t> pixels(size_t(718) * 285 * 4, 0);
    for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = 200, pixels[i + 3] = 255;
    const std::vector<uint8_t> png = home_test::encode_png(718, 285, pixels);

    const auto panel_frame = [&] {
        d.frame([&](qui::Context& ctx) {
            if (qui::begin_window(ctx, "#panel_test", {1000, 40}, {280, 700}, qui::NO_TITLE)) {
                pyrelith::ui_guided_tours_panel(ctx, pyrelith::build_guided_tours_view(*app), png);
                qui::end_window(ctx);
            }
        });
    };
    panel_frame();
    ASSERT_EQ(qui_test::captured().size(), 1u);
    EXPECT_EQ(qui_test::captured()[0].width, 718);
    EXPECT_EQ(qui_test::captured()[0].height, 285);
    EXPECT_EQ(qui_test::captured()[0].pixels[0], 200);
    frame();  // hidden: nothing drawn
    panel_frame();
    panel_frame();
    EXPECT_EQ(qui_test::captured().size(), 1u) << "made on the first frame only";
    r.qts_ctx = r.qio_ctx = r.qam_ctx = nullptr;
}

TEST_F(Guided_Tours, EntryStartsItsTourAfterTheUnsavedChangesQuestion) {
    struct Case {
        std::string_view label;
        const qui_onboarding::Sequence* sequence;
        bool unsaved;
        int64_t answer;  // of the prompt: 1 Cancel, 2 Don't Save
        bool starts;
    };
    const Case cases[] = {
        {"Basic Overview", &pyrelith::onboarding_basic_overview_sequence, false, -1, true},
        {"Image Export", &pyrelith::onboarding_image_export_sequence, false, -1, true},
        {"Image Export", &pyrelith::onboarding_image_export_sequence, true, 1, false},
        {"Basic Overview", &pyrelith::onboarding_basic_overview_sequence, true, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + (c.unsaved ? " unsaved" : ""));
        pyrelith::new_project_internal(*app, false);
        tour() = {};
        app->editor.show_guided_tours = true;
        frame();
        pyrelith::Project* before = app->session.project.get();
        if (c.unsaved) before->clean_state = before->undo.state + 1;
        const auto entry = find(panel_id(c.label));
        ASSERT_TRUE(entry);
        click();
        if (c.unsaved) {
            ASSERT_TRUE(pyrelith::dialog_open(*app));
            EXPECT_EQ(app->editor.dialog_box.title, "Save Project");
            EXPECT_FALSE(tour().running()) << "nothing before the answer";
            pyrelith::dialog_press(*app, c.answer);
        }
        EXPECT_EQ(tour().running(), c.starts);
        if (!c.starts) {
            EXPECT_EQ(app->session.project.get(), before);
            continue;
        }
        EXPECT_EQ(tour().sequence.data(), c.sequence->data());
        EXPECT_EQ(tour().step, 0);
        EXPECT_NE(app->session.project.get(), before) << "a new project from the template";
        EXPECT_FALSE(app->editor.show_guided_tours) << "the panel hides for the tour";
    }
}

// The Learn list gets both tours in the panel's order, and the name a card
// carries back leads to that tour's sequence; other names to none.
TEST_F(Guided_Tours, HomeScreenListsBothToursAndTheirNamesLeadToTheSequences) {
    std::pmr::memory_resource& alloc = *std::pmr::new_delete_resource();
    qui_home_screen::Context home;  // its item texts need only the arena
    home.arena_block.reset(new std::byte[qui_home_screen::arena_size]);
    home.arena_capacity = qui_home_screen::arena_size;
    pyrelith::add_guided_tours(home, alloc);
    ASSERT_EQ(home.items.size(), 2u);
    const qui_home_screen::Item& basic = home.items[0];
    const qui_home_screen::Item& image = home.items[1];
    EXPECT_EQ(basic.kind, qui_home_screen::Item_Kind::Guided_Tour);
    EXPECT_EQ(basic.name, "Basic Overview");
    EXPECT_EQ(basic.description, "A basic overview of Pyrelith's user interface.");
    EXPECT_EQ(image.kind, qui_home_screen::Item_Kind::Guided_Tour);
    EXPECT_EQ(image.name, "Image Export");
    EXPECT_EQ(image.description, "An overview of how to export a flipbook or image sequence from a project.");
    EXPECT_EQ(pyrelith::guided_tour_by_name(basic.path), &pyrelith::onboarding_basic_overview_sequence);
    EXPECT_EQ(pyrelith::guided_tour_by_name(image.path), &pyrelith::onboarding_image_export_sequence);

    for (std::string_view other : {"", "Basic Overview", "image_export", "basic_overview "})
        EXPECT_EQ(pyrelith::guided_tour_by_name(other), nullptr) << other;
}

// Both tours on the real editor, from the panel's entry to the last step:
// every step window is shown on its registered anchor and answered.
TEST_F(Guided_Tours, BasicOverviewPlaysAllItsStepsOnTheRealPanels) {
    const qui_onboarding::Sequence seq = pyrelith::onboarding_basic_overview_sequence;
    app->editor.show_guided_tours = true;
    frame();
    const auto entry = find(panel_id("Basic Overview"));
    ASSERT_TRUE(entry);
    click();
    ASSERT_TRUE(tour().running());

    Run run;
    std::string active_at_details;
    run.on_item = [&](int64_t step) {
        if (step == 16 && active()) active_at_details = active()->info->label;
    };
    play(run);
    EXPECT_FALSE(tour().running());
    EXPECT_EQ(run.items, item_steps(seq));
    EXPECT_EQ(run.items.size(), 21u);
    EXPECT_TRUE(run.missing.empty()) << "first missing anchor at step " << run.missing.front();
    EXPECT_EQ(active_at_details, "Ground") << "the tour's click selected the Ground node";
    EXPECT_FALSE(log.has("Failure limit"));
}

// The jump steps act on the process's application state, as they do in the
// program: this run drives the editor over that App.
class Guided_Tours_On_The_Program_App : public Guided_Tours {
protected:
    Guided_Tours_On_The_Program_App() { app.reset(&pyrelith::app); }
    ~Guided_Tours_On_The_Program_App() override { (void)app.release(); }
    void TearDown() override {
        Guided_Tours::TearDown();
        app->session.project.reset();
        app->editor.tour = {};
        app->editor.selected_node_ids.clear();
        app->editor.panels->parameter_focus = {};
        app->gpu.window_ctx = nullptr;
    }
};

TEST_F(Guided_Tours_On_The_Program_App, ImageExportPlaysAllItsStepsOnTheRealPanels) {
    const qui_onboarding::Sequence seq = pyrelith::onboarding_image_export_sequence;
    // The program's window is 1700 pixels wide at first; in this 1280-wide
    // one the routing table of the Render node is wider than the Node
    // Details panel, so the panel is widened first, as a user would, by
    // dragging the divider between the columns.
    d.move(639, 300);
    frame();
    d.press();
    frame();
    d.move(380, 300);
    frame();
    d.release();
    frame();
    const qui::Rect* details = app->editor.tour_anchors.find("parameters");
    ASSERT_TRUE(details);
    ASSERT_GT(details->w, 850);
    pyrelith::onboarding_start(*app, seq);
    ASSERT_TRUE(tour().running());

    Run run;
    std::string active_at_render;
    bool expanded_at_routing = false;
    int64_t focus_at_first_frame = -1;
    run.on_item = [&](int64_t step) {
        graph::Node* n = active();
        if (step == 2 && n) active_at_render = n->info->label;
        if (step == 8 && n && n->info->label == "Render") expanded_at_routing = static_cast<nodes::Node_Render*>(n)->expanded;
        if (step == 12) focus_at_first_frame = app->editor.panels->parameter_focus.param_idx;
    };
    play(run);
    EXPECT_FALSE(tour().running());
    EXPECT_EQ(run.items, item_steps(seq));
    EXPECT_EQ(run.items.size(), 14u);
    EXPECT_TRUE(run.missing.empty()) << "first missing anchor at step " << run.missing.front();
    EXPECT_EQ(active_at_render, "Render") << "the jump made the Render node active";
    EXPECT_TRUE(expanded_at_routing) << "the tour's click expanded the routing rows";
    graph::Node* render = active();
    ASSERT_TRUE(render);
    EXPECT_EQ(focus_at_first_frame, render->info->parameter_name_map.at("first_frame"));
    EXPECT_FALSE(log.has("Failure limit"));
}

// Without a Render node the jump does nothing and the next step's anchor
// never appears: the tour ends after 17 missed lookups with its log line.
TEST_F(Guided_Tours, MissingAnchorEndsTheTourWithItsLogLine) {
    // The template the tour starts from: an empty graph.
    const std::string path = tmp / "empty.pyrel";
    ASSERT_TRUE(pyrelith::save_project_as(*app, path, false));
    app->preferences.template_project = path;
    pyrelith::onboarding_start(*app, pyrelith::onboarding_image_export_sequence);
    ASSERT_TRUE(tour().running());
    frame();
    for (graph::Node* n : graph().nodes) EXPECT_NE(n->info->label, "Render");
    ASSERT_TRUE(press_next()) << "Start";
    const uint64_t active_before = graph().active_node_id;
    int frames = 0;
    while (tour().running() && frames < 40) {
        frame();
        ++frames;
    }
    EXPECT_FALSE(tour().running());
    EXPECT_EQ(graph().active_node_id, active_before) << "the jump left the selection alone";
    EXPECT_LE(frames, 19) << "one frame for the jump, 17 misses";
    EXPECT_EQ(log.count("Failure limit (16) for rect lookup 'graph/nodes/Render' reached; abandoning sequence at 2"), 1u);
    for (int i = 0; i < 3; ++i) frame();  // and the editor goes on
}

}  // namespace guided_tours_test
}  // namespace
