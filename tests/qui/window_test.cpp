// Windows, popups, panels and scrollbars over the headless frame driver.

#include "frame_driver.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/window.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {
namespace window_test {

using qui::Rect;
using qui_test::Frame_Driver;
using namespace qui::window_flags;
using namespace qui::widget_result;

// A window by label; `parent` names the window it is begun inside, whose
// id seeds its own.
qui::Window& window(Frame_Driver& d, std::string_view label, std::string_view parent = {}) {
    const uint64_t seed = parent.empty() ? qui::fnv1a64_offset_basis
                                         : qui::hash_label(parent, qui::fnv1a64_offset_basis);
    return *d.ui().window_state.at(qui::hash_label(label, seed));
}

// One window with optional contents; returns whether it was open.
bool run_window(Frame_Driver& d, std::string_view label, Rect r, qui::Window_Flags flags,
                const std::function<void(qui::Context&)>& body = {}) {
    bool open = false;
    d.frame([&](qui::Context& ctx) {
        open = qui::begin_window(ctx, label, {r.x, r.y}, {r.w, r.h}, flags);
        if (!open) return;
        if (body) body(ctx);
        qui::end_window(ctx);
    });
    return open;
}

// Presses at `from` (after a frame there, as the platform layer delivers a
// press only where the pointer already is) and moves to `to`, held.
void press_and_drag(Frame_Driver& d, std::string_view label, Rect r, qui::Window_Flags flags,
                    std::array<int32_t, 2> from, std::array<int32_t, 2> to) {
    d.move(from[0], from[1]);
    run_window(d, label, r, flags);
    d.press();
    run_window(d, label, r, flags);
    d.move(to[0], to[1]);
    run_window(d, label, r, flags);
}

TEST(Windows, TitleDragFollowsTheMouseAndSnapsInsideOnRelease) {
    Frame_Driver d;
    const Rect r{100, 100, 300, 200};
    run_window(d, "Win", r, 0);
    press_and_drag(d, "Win", r, 0, {150, 110}, {-50, 90});
    EXPECT_EQ(window(d, "Win").rect, (Rect{-100, 80, 300, 200})) << "past the edge while held";
    d.release();
    run_window(d, "Win", r, 0);
    run_window(d, "Win", r, 0);
    EXPECT_EQ(window(d, "Win").rect, (Rect{0, 80, 300, 200}));

    // NO_MOVE keeps it where it is.
    press_and_drag(d, "Win", r, NO_MOVE, {200, 95}, {260, 140});
    EXPECT_EQ(window(d, "Win").rect, (Rect{0, 80, 300, 200}));
    d.release();
    run_window(d, "Win", r, NO_MOVE);
}

TEST(Windows, ResizeGripFollowsTheDragDownToTheMinimumSize) {
    Frame_Driver d;
    const Rect r{100, 100, 300, 200};
    run_window(d, "Sized", r, RESIZABLE);
    // The grip is the corner's inner part.
    press_and_drag(d, "Sized", r, RESIZABLE, {396, 296}, {446, 326});
    EXPECT_EQ(window(d, "Sized").rect, (Rect{100, 100, 350, 230}));
    d.move(0, 0);
    run_window(d, "Sized", r, RESIZABLE);
    EXPECT_EQ(window(d, "Sized").rect, (Rect{100, 100, 180, 120}));
    EXPECT_EQ(d.ui().io.mouse_cursor, qui::Mouse_Cursor::Nwse_Resize);
    d.release();
    run_window(d, "Sized", r, RESIZABLE);

    // At scale 2 the minimum doubles.
    d.ui().style.scale = 2.0;
    run_window(d, "Sized", r, RESIZABLE);
    const Rect now = window(d, "Sized").rect;
    // 180 x 120 centred on (190, 160) becomes 360 x 240 centred there.
    EXPECT_EQ(now, (Rect{10, 40, 360, 240})) << "the size follows the scale, the centre stays";
    press_and_drag(d, "Sized", r, RESIZABLE, {now.x + now.w - 4, now.y + now.h - 4}, {0, 0});
    EXPECT_EQ(window(d, "Sized").rect.w, 360);
    EXPECT_EQ(window(d, "Sized").rect.h, 240);
    d.release();
}

TEST(Windows, TheTopWindowTakesTheMouseAndAPressRaisesTheLowerOne) {
    Frame_Driver d;
    const auto both = [&](Frame_Driver& drv) {
        drv.frame([&](qui::Context& ctx) {
            for (auto [label, r] : {std::pair{"A", Rect{0, 0, 200, 200}}, std::pair{"B", Rect{100, 100, 200, 200}}})
                if (qui::begin_window(ctx, label, {r.x, r.y}, {r.w, r.h}, NO_TITLE)) qui::end_window(ctx);
        });
    };
    both(d);
    d.move(150, 150);
    both(d);
    EXPECT_EQ(d.ui().hover_window, &window(d, "B"));
    EXPECT_GT(window(d, "B").z_index, window(d, "A").z_index);
    d.move(50, 50);
    d.press();
    both(d);
    EXPECT_GT(window(d, "A").z_index, window(d, "B").z_index);
    d.release();
    d.move(150, 150);
    both(d);
    both(d);
    EXPECT_EQ(d.ui().hover_window, &window(d, "A"));
}

// Escape closes the window under the pointer as its close button does,
// unless something nearer takes the key: a widget being edited, a menu open
// over it (which closes alone), a modifier held; a window without a close
// button, or not under the pointer, stays.
TEST(Windows, EscapeClosesTheWindowUnderThePointerWhenNothingNearerTakesIt) {
    const Rect r{100, 100, 300, 200};
    struct Case {
        const char* what;
        qui::Window_Flags flags;
        std::array<int32_t, 2> pointer;
        bool active, menu, shift, closes;
    };
    const Case cases[] = {
        {"under the pointer", 0, {200, 200}, false, false, false, true},
        {"elsewhere", 0, {20, 20}, false, false, false, false},
        {"no close button", NO_CLOSE, {200, 200}, false, false, false, false},
        {"a widget active", 0, {200, 200}, true, false, false, false},
        {"a menu open", 0, {200, 200}, false, true, false, false},
        {"with Shift", 0, {200, 200}, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frame_Driver d;
        bool menu_open = c.menu;
        const auto draw = [&] {
            return run_window(d, "Prefs", r, c.flags, [&](qui::Context& ctx) {
                if (c.active) {
                    ctx.active_id = 42;
                    ctx.updated_active = true;
                }
                if (!menu_open) return;
                // A menu of the window, away from the pointer.
                qui::Window* m = qui::open_popup(ctx, "##menu");
                m->rect = {310, 110, 60, 40};
                if (qui::begin_window(ctx, "##menu", {310, 110}, {60, 40}, POPUP | NO_TITLE | NO_MOVE))
                    qui::end_window(ctx);
            });
        };
        d.move(c.pointer[0], c.pointer[1]);
        draw();
        draw();
        if (c.shift) d.key_down(qui::Key::Left_Shift);
        d.tap(qui::Key::Escape);
        draw();
        draw();
        EXPECT_EQ(window(d, "Prefs").open, !c.closes);
    }
}

TEST(Windows, AModalWindowBlocksTheWindowBeneathAndFadesItsCurtainIn) {
    Frame_Driver d;
    qui::Widget_Result button = 0;
    bool modal_hovered = false;
    const auto run = [&] {
        d.frame([&](qui::Context& ctx) {
            if (qui::begin_window(ctx, "Below", {0, 0}, {300, 300}, NO_TITLE)) {
                button = qui::update_widget(ctx, 77, {20, 20, 100, 30}, 0);
                qui::end_window(ctx);
            }
            if (qui::begin_window(ctx, "Dialog", {400, 300}, {200, 100}, MODAL | NO_TITLE)) {
                modal_hovered = ctx.pending_hover_window == &window(d, "Dialog");
                qui::end_window(ctx);
            }
        });
    };
    run();
    d.move(50, 30);
    d.advance(0.05);
    run();
    d.click();
    run();
    EXPECT_EQ(button & (LEFT_CLICK | ACTIVATED), 0);
    EXPECT_TRUE(modal_hovered);
    EXPECT_EQ(d.ui().hover_window, &window(d, "Dialog"));
    EXPECT_TRUE(window(d, "Dialog").open) << "a click outside a modal that is no popup keeps it";

    // The curtain: Modal_Background with its alpha scaled by the time open.
    const auto curtain_alpha = [&] {
        for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
            if (p.kind == qui_renderer::Prim_Kind::Rect && p.size.x == 100000.0f) return int(p.color.a);
        return -1;
    };
    const int full = d.ui().style.color(qui::Color_Id::Modal_Background).a;
    d.advance(0.2);
    run();
    EXPECT_EQ(curtain_alpha(), full);
}

TEST(Popups, AnOutsideClickClosesTheChainAndAClickInsideASubmenuKeepsItOpen) {
    pyr_test::Log_Capture logs;
    Frame_Driver d;
    bool open_menu = false, open_sub = false;
    bool menu_open = false, sub_open = false;
    const auto run = [&] {
        menu_open = sub_open = false;
        d.frame([&](qui::Context& ctx) {
            if (open_menu) qui::open_popup(ctx, "menu");
            open_menu = false;
            if (qui::begin_window(ctx, "menu", {100, 100}, {150, 200}, POPUP | NO_TITLE)) {
                menu_open = true;
                if (open_sub) qui::open_popup(ctx, "sub");
                open_sub = false;
                if (qui::begin_window(ctx, "sub", {250, 150}, {150, 100}, POPUP | NO_TITLE)) {
                    sub_open = true;
                    qui::end_window(ctx);
                }
                qui::end_window(ctx);
            }
        });
    };
    // Both start closed: a popup exists only once opened.
    run();
    window(d, "menu").open = false;
    window(d, "sub", "menu").open = false;
    run();
    EXPECT_FALSE(menu_open);

    // The click that opens the menu is not a click outside it.
    d.move(10, 10);
    d.press();
    open_menu = true;
    run();
    EXPECT_TRUE(menu_open);
    d.release();
    run();
    EXPECT_TRUE(window(d, "menu").open);

    // A click inside the menu opens the submenu.
    d.move(120, 160);
    d.press();
    open_sub = true;
    run();
    d.release();
    run();
    EXPECT_TRUE(window(d, "menu").open);
    EXPECT_TRUE(window(d, "sub", "menu").open);

    // A click inside the submenu keeps the whole chain.
    d.move(300, 200);
    run();
    d.click();
    run();
    run();
    EXPECT_TRUE(menu_open && sub_open);
    EXPECT_TRUE(window(d, "menu").open && window(d, "sub", "menu").open);

    // A click elsewhere closes both.
    d.move(600, 500);
    run();
    d.click();
    run();
    run();
    EXPECT_FALSE(menu_open);
    EXPECT_FALSE(window(d, "menu").open);
    EXPECT_FALSE(window(d, "sub", "menu").open);
    // Every begin was ended and no two elements shared an id.
    EXPECT_EQ(logs.count("not popped"), 0u);
    EXPECT_EQ(logs.count("Two widgets"), 0u);
}

TEST(Windows, AutoSizeFollowsTheContentOneFrameLaterAndStopsAtTheScreen) {
    Frame_Driver d(800, 600);
    int rows = 3;
    const auto run = [&] {
        run_window(d, "Auto", {50, 50, 0, 0}, AUTO_SIZE, [&](qui::Context& ctx) {
            const qui::Unit heights[] = {qui::Unit(40)};
            qui::layout(ctx, {}, heights, true);
            for (int i = 0; i < rows; ++i) qui::layout_next(ctx, true);
        });
    };
    run();
    run();
    run();
    const int32_t h3 = window(d, "Auto").rect.h;
    rows = 5;
    run();
    run();
    EXPECT_EQ(window(d, "Auto").rect.h - h3, 2 * (40 + d.ui().style.size(qui::Size_Id::Spacing_Y)));
    rows = 40;
    for (int i = 0; i < 4; ++i) run();
    EXPECT_EQ(window(d, "Auto").rect.h, 600);
}

// Bounds with a 38-pixel strip at the top, as an application keeps its
// title strip clear of windows.
constexpr Rect strip_bounds(int32_t w, int32_t h) { return {0, 38, w, h - 38}; }

// A window fitted to its content where the content meets the bounds: the
// scroll bars follow from the content alone and their room is added to the
// window, so it keeps one rectangle from the frame after the content is
// known, and on a side without a bar the body holds the whole content.
TEST(Windows, AnAutoSizedWindowKeepsStillWhereverItsContentMeetsTheBounds) {
    Frame_Driver d(800, 600);
    const qui::Style& st = d.ui().style;
    const int32_t bar = st.size(qui::Size_Id::Scrollbar_Size), pad = st.size(qui::Size_Id::Content_Padding_X);
    const int32_t title = st.size(qui::Size_Id::Title_Height);
    const Rect bounds = strip_bounds(800, 600);
    // The most content each side shows without a bar.
    const int32_t room_w = bounds.w - 2 * pad, room_h = bounds.h - title - 2 * pad;
    struct Case {
        int32_t w, h;
        bool vertical, horizontal;  // the bars it needs
    };
    const Case cases[] = {
        {300, 200, false, false},
        {300, room_h, false, false},
        {300, room_h + 1, true, false},
        {300, room_h + bar - 1, true, false},
        {room_w, 300, false, false},
        {room_w + 1, 300, false, true},
        {room_w - bar + 1, room_h + 1, true, true},   // the vertical bar's room makes it too wide
        {room_w - bar, room_h + 1, true, false},
        {room_w + 1, room_h - bar + 1, true, true},   // the horizontal bar's room makes it too tall
        {room_w + 1, room_h - bar, false, true},
        {3000, 3000, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string label = "Fitted " + std::to_string(n++);
        SCOPED_TRACE(label + ": " + std::to_string(c.w) + " x " + std::to_string(c.h));
        Rect body{};
        bool thumb_v = false, thumb_h = false;
        std::vector<Rect> rects;
        for (int i = 0; i < 32; ++i) {
            d.frame([&](qui::Context& ctx) {
                ctx.window_bounds = bounds;
                if (!qui::begin_window(ctx, label, {0, 0}, {0, 0}, AUTO_SIZE)) return;
                body = qui::current_layout(ctx).body;
                const qui::Unit widths[] = {qui::Unit(-c.w)}, heights[] = {qui::Unit(-c.h)};
                qui::layout(ctx, widths, heights, true);
                qui::layout_next(ctx, true);
                qui::end_window(ctx);
            });
            rects.push_back(window(d, label).rect);
        }
        // The bars drawn in the last frame: thumbs beside and under the body.
        const Rect r = rects.back();
        for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
            if (p.kind == qui_renderer::Prim_Kind::Rect_Rounded && p.color == st.color(qui::Color_Id::Widget)) {
                thumb_v |= p.position.x >= float(r.x + r.w - bar) && p.size.y > p.size.x;
                thumb_h |= p.position.y >= float(r.y + r.h - bar) && p.size.x > p.size.y;
            }
        for (size_t i = 2; i < rects.size(); ++i) ASSERT_EQ(rects[i], rects[1]) << "frame " << i;
        const int32_t want_w = std::min(bounds.w, c.w + 2 * pad + (c.vertical ? bar : 0));
        const int32_t want_h = std::min(bounds.h, c.h + 2 * pad + title + (c.horizontal ? bar : 0));
        EXPECT_EQ(r.w, want_w);
        EXPECT_EQ(r.h, want_h);
        EXPECT_GE(r.x, bounds.x);
        EXPECT_GE(r.y, bounds.y);
        EXPECT_LE(r.x + r.w, bounds.x + bounds.w);
        EXPECT_LE(r.y + r.h, bounds.y + bounds.h);
        if (!c.vertical) {
            EXPECT_GE(body.h, c.h) << "the whole height shows";
        }
        if (!c.horizontal) {
            EXPECT_GE(body.w, c.w) << "the whole width shows";
        }
        EXPECT_EQ(thumb_v, c.vertical);
        EXPECT_EQ(thumb_h, c.horizontal);
    }
}

// A window larger than the bounds is fitted inside them and its body
// scrolls; a rectangle the user chose stays while it fits, and is brought
// back inside when the bounds shrink or the UI scale grows. The
// application's backdrop (UNBOUNDED) keeps the strip.
TEST(Windows, WindowsAreFittedInsideTheBoundsAndKeepWhatFits) {
    Frame_Driver d(640, 480);
    Rect bounds = strip_bounds(640, 480);
    const auto run = [&](std::string_view label, Rect r, qui::Window_Flags flags, int32_t content) {
        d.frame([&](qui::Context& ctx) {
            ctx.window_bounds = bounds;
            if (!qui::begin_window(ctx, label, {r.x, r.y}, {r.w, r.h}, flags)) return;
            const qui::Unit heights[] = {qui::Unit(-content)};
            qui::layout(ctx, {}, heights, true);
            qui::layout_next(ctx, true);
            qui::end_window(ctx);
        });
    };
    const Rect big{-30, 0, 700, 500};
    run("Big", big, RESIZABLE, 1000);
    EXPECT_EQ(window(d, "Big").rect, (Rect{0, 38, 640, 442}));
    run("Big", big, RESIZABLE, 1000);
    EXPECT_EQ(window(d, "Big").panel.last_body_size[0], 640 - d.ui().style.size(qui::Size_Id::Scrollbar_Size))
        << "the body scrolls";

    // Where the user put it and how large they made it, while it fits.
    window(d, "Big").rect = {100, 100, 300, 200};
    for (int i = 0; i < 3; ++i) run("Big", big, RESIZABLE, 1000);
    EXPECT_EQ(window(d, "Big").rect, (Rect{100, 100, 300, 200}));
    d.ui().io.window_size = {350, 300};
    bounds = strip_bounds(350, 300);
    run("Big", big, RESIZABLE, 1000);
    EXPECT_EQ(window(d, "Big").rect, (Rect{50, 100, 300, 200})) << "moved back inside, its size kept";
    d.ui().style.scale = 2.0;
    run("Big", big, RESIZABLE, 1000);
    EXPECT_EQ(window(d, "Big").rect, (Rect{0, 38, 350, 262})) << "twice as large: fitted";
    d.ui().style.scale = 1.0;
    d.ui().io.window_size = {640, 480};
    bounds = strip_bounds(640, 480);

    run("Backdrop", {0, 0, 640, 480}, NO_TITLE | UNBOUNDED, 10);
    EXPECT_EQ(window(d, "Backdrop").rect, (Rect{0, 0, 640, 480}));

    // The grip grows a window no further than the bounds' far edges.
    const Rect small{300, 200, 200, 150};
    run("Grip", small, RESIZABLE, 10);
    d.move(496, 346);
    run("Grip", small, RESIZABLE, 10);
    d.press();
    run("Grip", small, RESIZABLE, 10);
    d.move(900, 900);
    run("Grip", small, RESIZABLE, 10);
    EXPECT_EQ(window(d, "Grip").rect, (Rect{300, 200, 340, 280}));
    d.release();
    run("Grip", small, RESIZABLE, 10);
    run("Grip", small, RESIZABLE, 10);
    EXPECT_EQ(window(d, "Grip").rect, (Rect{300, 200, 340, 280}));
}

// A window opened centred at a large scale, shrunk to the bounds and held
// under their strip, comes back to the centre its anchor gave it when the
// scale comes down, and to where it opened when the scale goes up again.
TEST(Windows, AWindowPlacedByItsAnchorKeepsThatCentreAcrossScaleChanges) {
    Frame_Driver d(640, 480);
    const auto run = [&](double scale) {
        d.ui().style.scale = scale;
        d.frame([&](qui::Context& ctx) {
            ctx.window_bounds = strip_bounds(640, 480);
            const int32_t w = int32_t(300 * scale), h = int32_t(250 * scale);
            if (qui::begin_window(ctx, "Centred", {0, 0}, {w, h}, 0)) qui::end_window(ctx);
        });
    };
    d.ui().style.scale = 2.0;
    qui::Window* w = qui::get_window_by_id(d.ui(), qui::hash_label("Centred", qui::fnv1a64_offset_basis), 0);
    w->pending_position = true;
    w->pending_anchor = qui::Anchor::Center;
    run(2.0);
    run(2.0);
    EXPECT_EQ(w->rect, (Rect{20, 38, 600, 442})) << "shrunk to the bounds' height and held under the strip";
    run(1.0);
    run(1.0);
    EXPECT_EQ(w->rect, (Rect{170, 115, 300, 250})) << "centred on the main window's middle, (320, 240)";
    run(2.0);
    EXPECT_EQ(w->rect, (Rect{20, 38, 600, 442}));

    // Moved by its owner, it keeps the centre it was moved to.
    run(1.0);
    w->rect = {40, 60, 300, 250};
    run(1.0);
    run(2.0);
    run(1.0);
    EXPECT_EQ(w->rect, (Rect{40, 60, 300, 250}));
}

// As the program's window changes size, a window its anchor placed stays
// centred in it, and a side the bounds shrank grows back to the caller's
// size where there is room again; one the user moved or resized stays where
// the user put it. (Preferences kept the centre of the size it opened in,
// 190 px right and 60 px low after 1280 x 720 -> 900 x 600, and at a large
// scale stayed shrunk to the small window.)
TEST(Windows, AWindowPlacedByItsAnchorStaysCentredAndRefitsAsTheMainWindowResizes) {
    Frame_Driver d(1280, 720);
    const auto run = [&](std::array<int32_t, 2> size, std::array<int32_t, 2> wanted) {
        d.ui().io.window_size = size;
        d.frame([&](qui::Context& ctx) {
            ctx.window_bounds = strip_bounds(size[0], size[1]);
            if (qui::begin_window(ctx, "Centred", {0, 0}, wanted, RESIZABLE)) qui::end_window(ctx);
        });
    };
    const auto open = [&] {
        qui::Window* w = qui::get_window_by_id(d.ui(), qui::hash_label("Centred", qui::fnv1a64_offset_basis), 0);
        w->rect = {};
        w->pending_position = true;
        w->pending_anchor = qui::Anchor::Center;
        return w;
    };
    qui::Window* w = open();
    struct Step {
        std::array<int32_t, 2> size;
        Rect expected;
    };
    // 700 x 500 wanted: centred at each size.
    for (const Step& s : {Step{{1280, 720}, {290, 110, 700, 500}}, Step{{900, 600}, {100, 50, 700, 500}},
                          Step{{1500, 850}, {400, 175, 700, 500}}}) {
        run(s.size, {700, 500});
        run(s.size, {700, 500});
        EXPECT_EQ(w->rect, s.expected) << s.size[0] << " x " << s.size[1];
    }
    // 1750 x 1250 wanted (a large scale): shrunk to the bounds, and grown
    // again as far as they allow.
    w->open = true;
    w = open();
    for (const Step& s : {Step{{1280, 720}, {0, 38, 1280, 682}}, Step{{900, 600}, {0, 38, 900, 562}},
                          Step{{1500, 850}, {0, 38, 1500, 812}}, Step{{1800, 1400}, {25, 75, 1750, 1250}}}) {
        run(s.size, {1750, 1250});
        run(s.size, {1750, 1250});
        EXPECT_EQ(w->rect, s.expected) << s.size[0] << " x " << s.size[1] << " at a large scale";
    }

    // Moved by its title bar, it stays where it was dragged.
    w = open();
    run({1280, 720}, {700, 500});
    run({1280, 720}, {700, 500});
    ASSERT_EQ(w->rect, (Rect{290, 110, 700, 500}));
    press_and_drag(d, "Centred", {0, 0, 700, 500}, RESIZABLE, {400, 120}, {300, 170});
    d.release();
    run({1280, 720}, {700, 500});
    ASSERT_EQ(w->rect, (Rect{190, 160, 700, 500}));
    run({1500, 850}, {700, 500});
    run({1500, 850}, {700, 500});
    EXPECT_EQ(w->rect, (Rect{190, 160, 700, 500})) << "where the user put it";

    // Resized by its grip, it keeps the size the user gave it.
    w = open();
    run({1280, 720}, {700, 500});
    run({1280, 720}, {700, 500});
    press_and_drag(d, "Centred", {0, 0, 700, 500}, RESIZABLE, {986, 606}, {936, 586});
    d.release();
    run({1280, 720}, {700, 500});
    ASSERT_EQ(w->rect, (Rect{290, 110, 650, 480}));
    run({900, 600}, {700, 500});
    run({900, 600}, {700, 500});
    EXPECT_EQ(w->rect, (Rect{250, 110, 650, 480})) << "pushed inside the smaller window, not centred";
}

// A press and drag on the title or grip that leaves the window where and as
// large as it was places nothing: a window larger than the main window fills
// the bounds, so its title cannot move it (the drag carries it past an edge
// and the bounds take it back), and it keeps following the main window's
// size. (Preferences at 250 % stayed 900 x 562 at 0,38 after 1152 x 648 ->
// 1500 x 850 -> 900 x 600 -> 1280 x 720, its section names cut.)
TEST(Windows, AHoldThatChangesNothingKeepsTheWindowAnchored) {
    Frame_Driver d(1152, 648);
    std::array<int32_t, 2> size{1152, 648};
    std::array<int32_t, 2> wanted{};
    const auto frame = [&] {
        d.ui().io.window_size = size;
        d.frame([&](qui::Context& ctx) {
            ctx.window_bounds = strip_bounds(size[0], size[1]);
            if (qui::begin_window(ctx, "Centred", {0, 0}, wanted, RESIZABLE)) qui::end_window(ctx);
        });
    };
    const auto resize_to = [&](std::array<int32_t, 2> s) {
        size = s;
        frame();
        frame();
    };
    // Placed centred in 1152 x 648, settled.
    const auto open = [&](std::array<int32_t, 2> want) {
        qui::Window* w = qui::get_window_by_id(d.ui(), qui::hash_label("Centred", qui::fnv1a64_offset_basis), 0);
        w->open = true;
        w->rect = {};
        w->pending_position = true;
        w->pending_anchor = qui::Anchor::Center;
        wanted = want;
        resize_to({1152, 648});
        return w;
    };
    struct Case {
        const char* what;
        std::array<int32_t, 2> want;
        std::array<int32_t, 2> from;
        std::vector<std::array<int32_t, 2>> path;
    };
    const Case cases[] = {
        {"a title dragged about in a window that fills the bounds", {1750, 1250}, {400, 50}, {{300, 40}, {200, 200}, {380, 5}}},
        {"a title pressed and let go", {1750, 1250}, {400, 50}, {}},
        {"a grip pulled outward at the bounds' corner", {1750, 1250}, {1150, 646}, {{1200, 700}}},
        {"a title dragged away and back", {700, 500}, {300, 80}, {{200, 140}, {300, 80}}},
        {"a grip pressed and let go", {700, 500}, {925, 573}, {}},
    };
    for (const Case& c : cases) {
        qui::Window* w = open(c.want);
        const Rect placed = w->rect;
        ASSERT_TRUE(w->anchored) << c.what;
        // Pressed at `from`, moved through `path` a frame each, released.
        d.move(c.from[0], c.from[1]);
        frame();
        d.press();
        frame();
        EXPECT_TRUE(w->held) << c.what << ": the press did not reach the title or grip";
        for (const auto& p : c.path) {
            d.move(p[0], p[1]);
            frame();
        }
        d.release();
        frame();
        frame();
        EXPECT_EQ(w->rect, placed) << c.what;
        d.move(5, 5);
        for (const auto& s : {std::array{1500, 850}, std::array{900, 600}, std::array{1280, 720}}) {
            resize_to(s);
            const Rect b = strip_bounds(s[0], s[1]);
            // Centred in the window, shrunk to the bounds where larger.
            const int32_t ww = std::min(c.want[0], b.w), wh = std::min(c.want[1], b.h);
            const int32_t x = std::clamp((s[0] - ww) / 2, b.x, b.x + b.w - ww);
            const int32_t y = std::clamp((s[1] - wh) / 2, b.y, b.y + b.h - wh);
            EXPECT_EQ(w->rect, (Rect{x, y, ww, wh})) << c.what << ", at " << s[0] << " x " << s[1];
        }
    }
}

// A window kept inside its parent's clip (CLIP_TO_PARENT) may reach past it;
// it takes the pointer only where it is shown, and what its parent draws
// beyond the clip takes hover and clicks as if it were not there. The frame's
// test record gives the part of it that is shown.
TEST(Windows, AWindowInsideItsParentsClipTakesThePointerOnlyWhereItIsShown) {
    Frame_Driver d(400, 300);
    qui::Test_State record;
    d.ui().test_state = &record;
    qui::Widget inner{}, below{};
    const auto draw = [&] {
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Main", {0, 0}, {400, 300}, NO_TITLE | NO_PADDING)) return;
            // An upper area 100 pixels tall with a column floating at its
            // right, twice as tall as the area.
            qui::push_clip_rect(ctx, {0, 0, 400, 100}, true, qui::widget_flags::SQUARE);
            if (qui::begin_window(ctx, "Column", {300, 20}, {80, 200}, NO_TITLE | NO_PADDING | CLIP_TO_PARENT)) {
                qui::layout_push_next(ctx, {300, 30, 80, 20});
                inner = qui::widget(ctx, "Inner", 0);
                qui::end_window(ctx);
            }
            qui::pop_clip(ctx);
            // The lower area's button, under the column's hidden part.
            qui::layout_push_next(ctx, {300, 150, 80, 30});
            below = qui::widget(ctx, "Below", 0);
            qui::end_window(ctx);
        });
    };
    draw();
    d.move(340, 40);
    draw();
    draw();
    EXPECT_EQ(d.ui().hover_window, &window(d, "Column", "Main"));
    EXPECT_EQ(d.ui().hover_id, inner.id);

    d.move(340, 165);
    draw();
    draw();
    EXPECT_EQ(d.ui().hover_window, &window(d, "Main"));
    EXPECT_EQ(d.ui().hover_id, below.id);
    d.click();
    draw();
    EXPECT_TRUE(below.result & LEFT_CLICK);

    const auto column = std::find_if(record.windows.begin(), record.windows.end(),
                                     [&](const qui::Test_State::Window& w) { return record.labels[w.id] == "Column"; });
    ASSERT_NE(column, record.windows.end());
    EXPECT_EQ(column->rect, (Rect{300, 20, 80, 80}));
    d.ui().test_state = nullptr;
}

TEST(Windows, ClosedAndUnknownWindowsPushNothing) {
    Frame_Driver d;
    bool shown = true;
    d.frame([&](qui::Context& ctx) {
        shown = qui::begin_window(ctx, "Ghost", {0, 0}, {100, 100}, NO_CREATE);
        EXPECT_TRUE(ctx.window_stack.empty());
    });
    EXPECT_FALSE(shown);
    EXPECT_TRUE(d.ui().window_state.empty());
    // The close button closes.
    run_window(d, "Closable", {100, 100, 200, 100}, 0);
    const int32_t title = d.ui().style.size(qui::Size_Id::Title_Height);
    d.move(100 + 200 - title / 2, 100 + title / 2);
    run_window(d, "Closable", {100, 100, 200, 100}, 0);
    d.click();
    run_window(d, "Closable", {100, 100, 200, 100}, 0);
    EXPECT_FALSE(run_window(d, "Closable", {100, 100, 200, 100}, 0));
}

// ------------------------------------------------------------------ panels

struct Panel_Run {
    Frame_Driver& d;
    qui::Panel panel;
    Rect rect{0, 0, 200, 300};
    int32_t content = 1000;
    qui::Window_Flags flags = 0;
    Rect body;  // the layout body of the last frame

    void frame() {
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 0, 800, 600});
            qui::begin_panel_raw(ctx, panel, 42, rect, flags);
            body = qui::current_layout(ctx).body;
            const qui::Unit h[] = {qui::Unit(-content)};
            qui::layout(ctx, {}, h, true);
            qui::layout_next(ctx, true);
            qui::end_panel(ctx, flags);
            qui::pop_layout(ctx);
        });
    }
};

TEST(Panels, TheScrollbarAppearsOneFrameAfterOverflowAndTheWheelScrollsSmoothly) {
    Frame_Driver d;
    Panel_Run p{d};
    const int32_t bar = d.ui().style.size(qui::Size_Id::Scrollbar_Size);
    const qui_renderer::Color thumb = d.ui().style.color(qui::Color_Id::Widget);
    const auto has_thumb = [&] {
        for (const auto& prim : qui_renderer::decode_draw_list(d.ui().draw_list()))
            if (prim.kind == qui_renderer::Prim_Kind::Rect_Rounded && prim.color == thumb) return true;
        return false;
    };
    p.frame();
    EXPECT_EQ(p.panel.content_size[1], 1000);
    EXPECT_FALSE(has_thumb()) << "no scrollbar before the content is known";
    p.frame();
    EXPECT_TRUE(has_thumb());
    EXPECT_EQ(p.panel.last_body_size[0], 200 - bar);

    d.move(100, 100);
    p.frame();
    d.ui().io.scroll_delta = {0, -40};  // one wheel step down
    p.frame();
    EXPECT_EQ(p.panel.scroll_target[1], 40);
    std::vector<int32_t> steps;
    for (int i = 0; i < 12 && p.panel.scroll[1] != 40; ++i) {
        p.frame();
        steps.push_back(p.panel.scroll[1]);
    }
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.front(), 12) << "30 % of the way per frame";
    EXPECT_EQ(steps.back(), 40) << "lands exactly";
    for (size_t i = 1; i < steps.size(); ++i) EXPECT_GT(steps[i], steps[i - 1]);

    // The target stops at the end of the content.
    const int32_t range = 1000 + 2 * 24 - 300;
    for (int i = 0; i < 40; ++i) {
        d.ui().io.scroll_delta = {0, -400};
        p.frame();
    }
    for (int i = 0; i < 20; ++i) p.frame();
    EXPECT_EQ(p.panel.scroll[1], range);
    EXPECT_EQ(p.panel.scroll_target[1], range);
}

TEST(Panels, TheWheelGoesToTheEnclosingPanelOnceTheInnerOneIsAtItsEnd) {
    pyr_test::Log_Capture logs;
    Frame_Driver d;
    qui::Panel outer;
    const auto frame = [&] {
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 0, 800, 600});
            qui::begin_panel_raw(ctx, outer, 1, {0, 0, 400, 400}, 0);
            const qui::Unit h[] = {qui::Unit(-200)};
            qui::layout(ctx, {}, h, true);
            qui::begin_panel(ctx, "inner", 0);
            const qui::Unit ih[] = {qui::Unit(-600)};
            qui::layout(ctx, {}, ih, true);
            qui::layout_next(ctx, true);
            qui::end_panel(ctx, 0);
            qui::layout(ctx, {}, std::initializer_list<qui::Unit>{qui::Unit(-1200)}, true);
            qui::layout_next(ctx, true);
            qui::end_panel(ctx, 0);
            qui::pop_layout(ctx);
        });
    };
    frame();
    frame();
    qui::Panel* in = d.ui().panel_state.begin()->second;
    ASSERT_EQ(d.ui().panel_state.size(), 1u);
    d.move(100, 100);  // over the inner panel
    frame();
    d.ui().io.scroll_delta = {0, -40};
    frame();
    EXPECT_EQ(in->scroll_target[1], 40);
    EXPECT_EQ(outer.scroll_target[1], 0);
    // Scrolled to its end, the inner panel passes the wheel on.
    in->scroll_target[1] = in->scroll[1] = 600 + 48 - 200;
    frame();
    d.ui().io.scroll_delta = {0, -40};
    frame();
    EXPECT_EQ(outer.scroll_target[1], 40);
    EXPECT_EQ(logs.count("not popped"), 0u);
    EXPECT_EQ(logs.count("Two widgets"), 0u);
}

TEST(Panels, ScrollbarTrackArrowsAndThumbDrag) {
    Frame_Driver d;
    Panel_Run p{d};
    p.frame();
    p.frame();
    const int32_t bar = d.ui().style.size(qui::Size_Id::Scrollbar_Size);
    const int32_t x = 200 - bar + bar / 2;
    const int32_t range = 1048 - 300;
    // Arrows step by 60.
    d.move(x, 300 - 4);
    p.frame();
    d.click();
    p.frame();
    EXPECT_EQ(p.panel.scroll_target[1], 60);
    d.move(x, 4);
    p.frame();
    d.click();
    p.frame();
    EXPECT_EQ(p.panel.scroll_target[1], 0);

    // A click halfway down the track centres the thumb on it.
    for (int i = 0; i < 20; ++i) p.frame();
    d.move(x, 150);
    p.frame();
    d.click();
    p.frame();
    for (int i = 0; i < 20; ++i) p.frame();
    const qui::Scrollbar_Rects r =
        qui::get_scrollbar_rects(d.ui(), p.panel, range, {0, 0}, {200 - bar, 300}, {200, 1048}, true, 0);
    EXPECT_NEAR(r.thumb.y + r.thumb.h / 2, 150, 2);

    // Dragging the thumb moves the content by content / track per pixel.
    const int32_t before = p.panel.scroll_target[1];
    d.move(x, r.thumb.y + 5);
    p.frame();
    d.press();
    p.frame();
    d.move(x, r.thumb.y + 5 + 20);
    p.frame();
    EXPECT_EQ(p.panel.scroll_target[1], before + 20 * 1048 / (300 - 2 * bar));
    d.release();
    p.frame();
}

TEST(Panels, ScrolledContentShadowReachesFullOpacityAfterTwentyPixels) {
    Frame_Driver d;
    Panel_Run p{d};
    p.frame();
    p.frame();
    const auto shadow_alpha = [&]() {
        for (const auto& prim : qui_renderer::decode_draw_list(d.ui().draw_list()))
            if (prim.kind == qui_renderer::Prim_Kind::Rect_Textured && prim.texture == 3 && prim.size.y == 28.0f)
                return int(prim.color.a);
        return -1;
    };
    EXPECT_EQ(shadow_alpha(), -1);
    for (auto [scroll, alpha] : {std::pair{10, 25}, std::pair{20, 50}, std::pair{200, 50}}) {
        p.panel.scroll = p.panel.scroll_target = {0, scroll};
        p.frame();
        EXPECT_EQ(shadow_alpha(), alpha) << scroll;
    }
    p.flags = NO_SHADOW;
    p.frame();
    EXPECT_EQ(shadow_alpha(), -1);
}

TEST(Panels, PaddingAndScrollbarFlagsShapeTheBody) {
    Frame_Driver d;
    const int32_t bar = d.ui().style.size(qui::Size_Id::Scrollbar_Size);
    struct Case {
        qui::Window_Flags flags;
        int32_t content;
        Rect body;
    };
    const Case cases[] = {
        {0, 100, {24, 24, 200 - 48, 300 - 48}},
        {0, 1000, {24, 24, 200 - bar - 48, 300 - 48}},
        {NO_PADDING, 1000, {0, 0, 200 - bar, 300}},
        {NO_PADDING | NO_VERTICAL_SCROLLBAR, 1000, {0, 0, 200, 300}},
        {NO_PADDING | FORCE_VERTICAL_SCROLLBAR | FORCE_HORIZONTAL_SCROLLBAR, 10, {0, 0, 200 - bar, 300 - bar}},
    };
    for (const Case& c : cases) {
        Panel_Run p{d};
        p.flags = c.flags;
        p.content = c.content;
        p.frame();
        p.frame();
        EXPECT_EQ(p.body, c.body) << std::hex << c.flags << " " << std::dec << c.content;
    }
}

}  // namespace window_test
}  // namespace

namespace {
namespace window_test {

TEST(Panels, MiddleDragAndEdgeAutoScroll) {
    Frame_Driver d;
    Panel_Run p{d};
    p.flags = MIDDLE_DRAG_SCROLL | AUTO_SCROLL_ON_DRAG;
    p.frame();
    p.frame();
    // The content follows a middle drag at once.
    d.move(100, 200);
    p.frame();
    d.press(qui::Mouse_Button::Middle);
    p.frame();
    d.move(100, 170);
    p.frame();
    EXPECT_EQ(p.panel.scroll[1], 30);
    EXPECT_EQ(p.panel.scroll_target[1], 30);
    d.release(qui::Mouse_Button::Middle);
    p.frame();
    EXPECT_EQ(d.ui().drag_scroll_target, nullptr);

    // A left drag leaving the panel scrolls a tenth of the distance per
    // frame and keeps the press point on the content.
    d.move(100, 100);
    p.frame();
    d.press();
    p.frame();
    d.move(100, 355);  // 55 pixels below the panel
    p.frame();
    p.frame();
    EXPECT_EQ(p.panel.scroll_target[1], 30 + 10);
    EXPECT_EQ(d.ui().io.mouse_pressed_pos[1], 100 - 10);
    d.release();
    p.frame();
    p.frame();
    EXPECT_EQ(p.panel.scroll_target[1], 40) << "no scrolling once released";
}

TEST(Panels, TabOnTheLastWidgetFocusesTheFirstAndScrollsItIntoView) {
    Frame_Driver d;
    qui::Panel panel;
    std::array<qui::Widget_Result, 3> results{};
    const auto frame = [&] {
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 0, 800, 600});
            qui::begin_panel_raw(ctx, panel, 7, {0, 0, 200, 150}, 0);
            const qui::Unit h[] = {qui::Unit(40)};
            qui::layout(ctx, {}, h, true);
            for (size_t i = 0; i < 3; ++i) {
                const Rect cell = qui::layout_next(ctx, true);
                results[i] = qui::update_widget(ctx, 100 + i, cell, qui::KEEP_FOCUS);
            }
            qui::end_panel(ctx, 0);
            qui::pop_layout(ctx);
        });
    };
    frame();
    frame();
    panel.scroll = panel.scroll_target = {0, 40 * 3 + 8 * 2 + 48 - 150};  // at the end
    frame();
    const Rect last{24, 24 + 2 * 48 - panel.scroll[1], 150, 40};
    d.move(last.x + 10, last.y + 10);
    frame();
    d.click();
    frame();
    EXPECT_EQ(d.ui().active_id, 102u);
    d.tap(qui::Key::Tab);
    frame();
    frame();
    EXPECT_TRUE(results[0] & ACTIVATED);
    EXPECT_EQ(d.ui().active_id, 100u);
    // Scrolled just far enough for its top to meet the panel's top edge.
    EXPECT_EQ(panel.scroll_target[1], 24);
}

}  // namespace window_test
}  // namespace
