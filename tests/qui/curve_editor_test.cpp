// The curve editor and its generator over the headless frame driver:
// adding, selecting, dragging and deleting keys, tangent handles, the
// menus, the generator's preview and Apply, curve files through the editor,
// and keys freed under a live selection.

#include "asset_services.hpp"
#include "qio/qio.hpp"
#include "qui/composite/curve_editor.hpp"
#include "qui/composite/curve_generator.hpp"
#include "qui/composite/dialog_box.hpp"
#include "qui/composite/owned_state.hpp"
#include "qui/icons.hpp"
#include "qui/window.hpp"
#include "support/temp_dir.hpp"
#include "widget_fixture.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>

namespace {
namespace curve_editor_test {

using curve::Key;
using curve::Key_List;
using curve::Tangent_Handle_Type;
using curve::Tangent_Mode;
using qui::Key_Set;
using qui::Rect;
using qui_renderer::Prim_Kind;
using qui_test::of_kind;
namespace ce = qui_curve_editor;

// An opaque colour given to the editor for its curve. The preview test also finds the drawn key
// icons by this exact value.
constexpr qui_renderer::Color curve_color{255, 128, 0, 255};

// Fixture that owns the key list and draws the editor on it, one frame per step(). Each step()
// stores the editor's rectangle in r, and at(), key_point() and the mouse helpers turn curve
// points into pixels with it. So a test calls step() before it aims at anything, and again after
// it changes the keys itself.
class Curve_Editor : public qui_test::Widget_Test {
protected:
    Curve_Editor() {
        io.sys_mount = qio::mount_unlocked(io, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, qio::MOUNT_SYS, {});
        d.ui().qio_ctx = &io;
        saved_procs = ce::file_procs();
        // The lambda captures nothing, so it can reach only static members: that is why chosen and
        // expect_curve_filter are static.
        ce::file_procs().open_file = [](qui::Context&, std::string_view title, std::span<const qio::File_Filter> f) {
            EXPECT_EQ(title, "Open Curve");
            expect_curve_filter(f);
            return chosen;
        };
        ce::file_procs().save_file = [](qui::Context&, std::string_view title, std::span<const qio::File_Filter> f) {
            EXPECT_EQ(title, "Save Curve");
            expect_curve_filter(f);
            return chosen;
        };
        // A borrowed pointer: the dialog stays owned by the fixture. The destructor's body
        // restores the old procs before the members are destroyed, so the pointer is gone from the
        // shared state before the dialog is.
        ce::file_procs().error_dialog = dialog.get();
    }
    ~Curve_Editor() override {
        ce::file_procs() = saved_procs;
        // The driver is inherited and therefore outlives io, keys and dialog. State held by its ui
        // is finalized here, while those members still exist, and before fini ends the context
        // that qio_ctx points to.
        qui::run_finalizers(d.ui());
        qio::fini(io);
    }
    // A function of its own because ASSERT_EQ needs to return void, while the choosers that call
    // it return a path. The fatal size check also keeps f[0] from being read on an empty span.
    static void expect_curve_filter(std::span<const qio::File_Filter> f) {
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].name, "Quorvax Curve");
        EXPECT_EQ(f[0].spec, std::vector<std::string>{"qvzcurve"});
    }

    // Replaces the whole list with keys at the given (position, value) pairs. Pointers and
    // references to earlier keys must be fetched again afterwards. The editor's own state, such as
    // its selection, is not reset here.
    void set_keys(std::initializer_list<std::pair<double, double>> points) {
        curve::clear_keys_array(*keys);
        for (auto [p, v] : points) curve::add_key_to_array(*keys, false, p, v);
    }
    // Runs one frame and keeps the editor's rectangle. Negative units are sizes in pixels, so the
    // usual cell is 200 by 100. With scroll set, the same editor is drawn inside the panel
    // instead, under the same label.
    void step() {
        frame([&](qui::Context& ctx) {
            if (scroll) return editor_in_panel(ctx, *scroll);
            const qui::Unit w[] = {qui::Unit(-width)}, h[] = {qui::Unit(-100)};
            qui::layout(ctx, w, h, true);
            ce::curve_editor(ctx, "curve", *keys, curve_color);
            r = ctx.last_rect;
        });
    }
    // Under a header row, a panel 150 pixels high scrolled by `by`, holding
    // the editor and enough below it to scroll; what the panel shows and
    // the primitives' words the editor emitted are kept.
    void editor_in_panel(qui::Context& ctx, int32_t by) {
        qui::layout(ctx, {}, {qui::Unit(-80)}, true);
        qui::layout_next(ctx, true);
        qui::layout(ctx, {qui::Unit(-300)}, {qui::Unit(-150)}, true);
        // The panel is looked up before begin_panel so that the new offset already holds for this
        // frame. Position and target get the same value, which leaves no scrolling still to be
        // done between them.
        qui::Panel& p = *qui::get_panel_by_id(ctx, qui::get_id_string(ctx, "scrolled"));
        p.scroll[1] = p.scroll_target[1] = by;
        qui::begin_panel(ctx, "scrolled", 0);
        // Right after begin_panel the top of the clip stack is the panel's own clip, the limit
        // that the scrolled test measures primitives against.
        panel_clip = ctx.clip_stack.back();
        const qui::Unit w[] = {qui::Unit(-width)}, h[] = {qui::Unit(-100)};
        qui::layout(ctx, w, h, true);
        // The byte size divided by 4 gives a position in 32-bit words, the measure that a decoded
        // primitive's word field uses. The two marks form a half-open range: a primitive belongs
        // to the editor if its word is at least the first and below the second.
        editor_words[0] = uint32_t(ctx.draw_list().primitive_size / 4);
        ce::curve_editor(ctx, "curve", *keys, curve_color);
        editor_words[1] = uint32_t(ctx.draw_list().primitive_size / 4);
        r = ctx.last_rect;
        qui::layout(ctx, {}, {qui::Unit(-300)}, true);
        qui::layout_next(ctx, true);
        qui::end_panel(ctx, 0);
    }
    // The pixel of a point of the unit square.
    std::array<int, 2> at(double position, double value) {
        // Values grow upwards but pixels grow downwards, hence 1 - value. In the 200 by 100 cell,
        // (0.25, 0.75) lies 50 pixels right of and 25 pixels below the top left corner.
        return {r.x + int(std::trunc(position * r.w)), r.y + int(std::trunc((1 - value) * r.h))};
    }
    // The index follows the list's present order, which is by position once the editor has run, so
    // it may name another key after a drag or a flip.
    std::array<int, 2> key_point(size_t i) { return at((*keys)[i]->position, (*keys)[i]->value); }
    // Pointer move, press and release each get a frame of their own, so the editor sees the hover
    // before the press and the button held for a frame before it is let go. The pointer stays at
    // the spot afterwards.
    void click(std::array<int, 2> p, qui::Mouse_Button b = qui::Mouse_Button::Left) {
        d.move(p[0], p[1]);
        step();
        d.press(b);
        step();
        d.release(b);
        step();
    }
    void double_click(std::array<int, 2> p) {
        // One press that reports a count of 2 stands for the double click; no first single click
        // is sent.
        d.click_count = 2;
        click(p);
        d.click_count = 1;  // the driver keeps the last count it was given
    }
    void chord(std::initializer_list<qui::Key> held, qui::Key key) {
        // The held keys go down before the tap and come up only after its frame, so that frame
        // sees the modifiers. An empty list makes this a plain key press.
        for (qui::Key k : held) d.key_down(k);
        d.tap(key);
        step();
        for (qui::Key k : held) d.key_up(k);
        step();
    }
    // Presses at a point, then applies the moves one frame at a time. Each move is relative to the
    // place reached before it: {6, 0} followed by {100, 0} ends 106 pixels right of the press.
    void drag(std::array<int, 2> from, std::initializer_list<std::array<int, 2>> moves) {
        d.move(from[0], from[1]);
        step();
        d.press();
        step();
        int x = from[0], y = from[1];
        for (auto m : moves) {
            x += m[0], y += m[1];
            d.move(x, y);
            step();
        }
        d.release();
        step();
    }
    // Rebuilds the id that the editor gets for the label "curve" inside the window "Widgets". It
    // has to hash the same labels in the same order as the frame does, since the ids of the menus
    // and the generator window are derived from it.
    uint64_t editor_id() {
        return qui::hash_label("curve", qui::hash_label("Widgets", qui::fnv1a64_offset_basis));
    }
    qui::Window* window(uint64_t id) {
        // A window that was never created and one that exists but is closed both give null, so
        // callers can treat null as "not open".
        auto it = d.ui().window_state.find(id);
        return it == d.ui().window_state.end() || !it->second->open ? nullptr : it->second;
    }
    // Opens the editor's menu on empty space and chooses entry `row`.
    void menu(int row, std::array<int, 2> where) {
        // The spot must be clear of keys, because a right click on a key opens a different menu.
        // Rows used by the tests: 0 generator, 1 load, 2 save, 3 flip horizontally, 4 flip
        // vertically.
        click(where, qui::Mouse_Button::Right);
        step();  // the menu takes its size
        qui::Window* m = window(qui::hash_label("#context_menu", editor_id()));
        // A failure here ends only this helper; the test that called it carries on with its next
        // line.
        ASSERT_NE(m, nullptr) << "the editor menu is open";
        const int h = d.ui().style.size(qui::Size_Id::Menu_Item_Height);
        // Aims at the middle of the row: row 3 is clicked 3 * h + h / 2 below the menu's top.
        click({m->rect.x + 10, m->rect.y + row * h + h / 2});
    }
    // A copy of the points in list order. It stays usable for comparison after the keys themselves
    // have been freed or moved.
    std::vector<std::pair<double, double>> points() {
        std::vector<std::pair<double, double>> out;
        for (const auto& k : *keys) out.emplace_back(k->position, k->value);
        return out;
    }

    qio::Context io;
    ce::File_Procs saved_procs{};
    // The answer the replaced file choosers give; nullopt stands for a cancelled chooser. Being
    // static, it keeps its value from one test to the next, so a test sets it before it opens a
    // chooser.
    static inline std::optional<std::string> chosen;
    std::unique_ptr<qui_dialog::Dialog> dialog = std::make_unique<qui_dialog::Dialog>();
    std::unique_ptr<Key_List> keys = std::make_unique<Key_List>();
    // At 200 pixels one pixel is 0.005 of position; with the height of 100 it is 0.01 of value.
    // The expected results of the drags follow from these two scales.
    int width = 200;
    Rect r;
    std::optional<int32_t> scroll;  // the editor sits in a scrolled panel
    Rect panel_clip;
    // Written only when the editor is drawn in the panel; it stays zero for the plain layout.
    std::array<uint32_t, 2> editor_words{};
    pyr_test::Temp_Dir tmp;
};

TEST_F(Curve_Editor, AddingKeys) {
    struct Case {
        const char* what;
        int gesture;  // 0 double click, 1 Shift+click, 2 plain click
        bool on_key;
        size_t keys_after;
    };
    // The last two cases make sure that a gesture which adds nothing leaves the list alone: a
    // single click on empty space, and a double click that lands on an existing key.
    const Case cases[] = {{"double click", 0, false, 3},
                          {"Shift+click", 1, false, 3},
                          {"plain click", 2, false, 2},
                          {"double click on a key", 0, true, 2}};
    for (const Case& c : cases) {
        set_keys({{0.1, 0.2}, {0.9, 0.8}});
        step();
        // The empty spot is chosen to fall on whole pixels, 50 and 25, so turning the pixel back
        // into a curve point loses nothing and the added key can be compared without a tolerance.
        // It lies between the two keys, which makes its index 1.
        const auto spot = c.on_key ? key_point(0) : at(0.25, 0.75);
        if (c.gesture == 0) double_click(spot);
        if (c.gesture == 1) {
            d.key_down(qui::Key::Left_Shift);
            click(spot);
            d.key_up(qui::Key::Left_Shift);
        }
        if (c.gesture == 2) click(spot);
        ASSERT_EQ(keys->size(), c.keys_after) << c.what;
        if (c.keys_after == 3) {
            // Exactly under the mouse, and the list is sorted.
            EXPECT_DOUBLE_EQ((*keys)[1]->position, 0.25) << c.what;
            EXPECT_DOUBLE_EQ((*keys)[1]->value, 0.75) << c.what;
            EXPECT_EQ((*keys)[1]->handle_type, Tangent_Handle_Type::Auto_Clamped);
        }
    }
}

TEST_F(Curve_Editor, SelectAllThenDeleteLeavesOneKey) {
    set_keys({{0.1, 0.2}, {0.4, 0.5}, {0.6, 0.1}, {0.9, 0.8}});
    step();
    click(at(0.5, 0.95));  // focus: a press inside the editor
    chord({qui::Key::Left_Ctrl}, qui::Key::A);
    // The state is found through the id stack, so the editor's id is pushed for the lookup and
    // popped before returning. The lambda returns a reference, so st is the editor's live
    // selection and not a copy.
    auto& st = [&]() -> ce::Editor_State& {
        qui::push_id_raw(d.ui(), editor_id());
        auto& s = ce::editor_state(d.ui());
        qui::pop_id(d.ui());
        return s;
    }();
    EXPECT_EQ(qui_selection::get_selected_items(st.selection).size(), 4u);
    chord({}, qui::Key::Delete);
    EXPECT_EQ(keys->size(), 1u);
    chord({qui::Key::Left_Ctrl}, qui::Key::A);
    chord({}, qui::Key::Delete);
    EXPECT_EQ(keys->size(), 1u) << "the last key stays";

    // Without focus (the last press was outside), the keys are left alone.
    set_keys({{0.1, 0.2}, {0.9, 0.8}});
    step();
    // Fifty pixels beyond the lower right corner. This press takes the focus away, so the
    // shortcuts that follow must not reach the editor.
    click({r.x + r.w + 50, r.y + r.h + 50});
    chord({qui::Key::Left_Ctrl}, qui::Key::A);
    chord({}, qui::Key::Delete);
    EXPECT_EQ(keys->size(), 2u);
}

TEST_F(Curve_Editor, GroupDragStopsAtTheSquaresEdgesKeepingDistances) {
    struct Case {
        std::array<int, 2> move;
        std::vector<std::pair<double, double>> after;
    };
    // The group moves only as far as its foremost key allows. 400 pixels right would be 2.0, but
    // the key at 0.5 has 0.5 left, so both move by 0.5: 0.2 becomes 0.7 and 0.5 becomes 1.0.
    // Downwards the key at value 0.3 sets the limit, and 0.5 ends at 0.2.
    const Case cases[] = {
        {{400, 0}, {{0.7, 0.5}, {1.0, 0.3}}},
        {{-400, 0}, {{0.0, 0.5}, {0.3, 0.3}}},
        {{0, -400}, {{0.2, 1.0}, {0.5, 0.8}}},
        {{0, 400}, {{0.2, 0.2}, {0.5, 0.0}}},
    };
    for (const Case& c : cases) {
        set_keys({{0.2, 0.5}, {0.5, 0.3}});
        step();
        // A click on empty space gives the editor the focus that Ctrl+A needs.
        click(at(0.05, 0.95));
        chord({qui::Key::Left_Ctrl}, qui::Key::A);
        // The first small move only leaves the drag protection; the drag
        // follows the moves after it.
        drag(key_point(1), {{6, 0}, c.move});
        const auto got = points();
        ASSERT_EQ(got.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(got[i].first, c.after[i].first, 1e-9) << c.move[0] << "," << c.move[1];
            EXPECT_NEAR(got[i].second, c.after[i].second, 1e-9) << c.move[0] << "," << c.move[1];
        }
    }
}

TEST_F(Curve_Editor, DraggingAKeyPastItsNeighbourReordersTheList) {
    set_keys({{0.2, 0.5}, {0.5, 0.3}});
    step();
    // The address is kept to show that the same key object changes its place in the list, rather
    // than being replaced by a new one.
    Key* first = (*keys)[0].get();
    // The second move of 100 pixels is 0.5 of the width, which takes the key from 0.2 to 0.7, past
    // its neighbour at 0.5.
    drag(key_point(0), {{6, 0}, {100, 0}});
    ASSERT_EQ(keys->size(), 2u);
    EXPECT_EQ((*keys)[1].get(), first);
    EXPECT_NEAR(first->position, 0.7, 1e-9);
}

TEST_F(Curve_Editor, TangentHandlesNeverCrossTheirKey) {
    set_keys({{0.2, 0.5}, {0.5, 0.3}, {0.8, 0.6}});
    step();
    click(key_point(1));  // selects the middle key alone: both handles shown
    Key& k = *(*keys)[1];
    ASSERT_EQ(k.handle_type, Tangent_Handle_Type::Auto_Clamped);
    // Pixel of a handle, 0 for the left and 1 for the right. Deltas are offsets from the key in
    // curve units, so a delta_time of 0.1 is 20 pixels, and a positive delta_value goes up, hence
    // the minus. The tangents are read at the call, so it follows every change to the key.
    auto handle = [&](int side) {
        const auto p = key_point(1);
        return std::array<int, 2>{p[0] + int(std::trunc(k.tangents[size_t(side)].delta_time * r.w)),
                                  p[1] - int(std::trunc(k.tangents[size_t(side)].delta_value * r.h))};
    };
    // The left handle dragged far to the right stops at its key; the
    // automatic key turns Aligned and mirrors the other handle.
    drag(handle(0), {{150, -20}});
    EXPECT_EQ(k.tangents[0].delta_time, 0.0);
    EXPECT_EQ(k.handle_type, Tangent_Handle_Type::Aligned);
    // The left delta is zero at this point, so its negation is -0.0, which compares equal to 0.0.
    EXPECT_EQ(k.tangents[1].delta_time, -k.tangents[0].delta_time);
    EXPECT_EQ(k.tangents[1].delta_value, -k.tangents[0].delta_value);
    // Without a height other than zero, the mirror checks above could pass on two handles that
    // both sit on the key.
    EXPECT_NE(k.tangents[0].delta_value, 0.0);

    // Free keys keep the other handle; the right one never goes left.
    k.handle_type = Tangent_Handle_Type::Free;
    // The two handles are deliberately not mirror images, so a drag of one that also changed the
    // other would show in the checks below.
    k.tangents[0] = {Tangent_Mode::Bezier, -0.1, 0.05};
    k.tangents[1] = {Tangent_Mode::Bezier, 0.1, 0.0};
    step();
    // The handle starts 20 pixels right of its key, so 150 pixels left would put it far on the
    // other side; it has to stop at zero.
    drag(handle(1), {{-150, 0}});
    EXPECT_EQ(k.tangents[1].delta_time, 0.0);
    EXPECT_EQ(k.tangents[0].delta_time, -0.1);
    EXPECT_EQ(k.tangents[0].delta_value, 0.05);

    // Auto_Vectored becomes Free on a handle drag.
    k.handle_type = Tangent_Handle_Type::Auto_Vectored;
    step();
    drag(handle(0), {{-10, 0}});
    EXPECT_EQ(k.handle_type, Tangent_Handle_Type::Free);
    EXPECT_LT(k.tangents[0].delta_time, 0.0);
}

TEST_F(Curve_Editor, HandlesOnlyForOneSelectedKeyAndOnlyInner) {
    set_keys({{0.2, 0.5}, {0.5, 0.3}, {0.8, 0.6}});
    step();
    // Counts handles by their connecting lines in the last drawn frame. This relies on the editor
    // drawing no other antialiased line in the text colour.
    auto handles = [&] {
        size_t n = 0;  // the line from a key to each handle
        for (const auto& p : of_kind(prims(), Prim_Kind::Line_AA))
            n += p.color == d.ui().style.color(qui::Color_Id::Text);
        return n;
    };
    click(key_point(0));
    EXPECT_EQ(handles(), 1u) << "first key: only the right handle";
    click(key_point(2));
    EXPECT_EQ(handles(), 1u) << "last key: only the left handle";
    // Ctrl keeps the third key selected while the click adds the middle one. Alone, the middle key
    // would show two handles, so a count of zero comes from the double selection.
    d.key_down(qui::Key::Left_Ctrl);
    click(key_point(1));
    d.key_up(qui::Key::Left_Ctrl);
    step();
    EXPECT_EQ(handles(), 0u) << "two selected keys: none";
}

// The pixels a primitive can touch, before its clip.
Rect extent(const qui_renderer::Decoded_Primitive& p) {
    // Starts from the plain position and size, then replaces them for kinds that store their shape
    // differently: lines by their end points, circles and rings by centre and outer radius, and
    // shapes with vertices by the bounds of those.
    float x0 = p.position.x, y0 = p.position.y, x1 = x0 + p.size.x, y1 = y0 + p.size.y;
    if (p.kind == Prim_Kind::Line_AA || p.kind == Prim_Kind::Dashed_Line) {
        // Widened by the full thickness on both sides, which is more than the stroke's half width
        // and leaves room for soft edges.
        x0 = std::min(p.from.x, p.to.x) - p.thickness, x1 = std::max(p.from.x, p.to.x) + p.thickness;
        y0 = std::min(p.from.y, p.to.y) - p.thickness, y1 = std::max(p.from.y, p.to.y) + p.thickness;
    } else if (p.kind == Prim_Kind::Circle || p.kind == Prim_Kind::Color_Ring) {
        x0 = p.position.x - p.outer_radius, x1 = p.position.x + p.outer_radius;
        y0 = p.position.y - p.outer_radius, y1 = p.position.y + p.outer_radius;
    } else if (!p.vertices.empty()) {
        // The bounds start inside out, so the first vertex sets all four of them.
        x0 = y0 = 1e9f, x1 = y1 = -1e9f;
        for (const auto& v : p.vertices) {
            x0 = std::min(x0, v.position.x), x1 = std::max(x1, v.position.x);
            y0 = std::min(y0, v.position.y), y1 = std::max(y1, v.position.y);
        }
    }
    return {int(std::floor(x0)), int(std::floor(y0)), int(std::ceil(x1 - x0)), int(std::ceil(y1 - y0))};
}

// What of a primitive shows: its extent within its clip (empty: w or h <= 0).
Rect shown(const qui_renderer::Decoded_Primitive& p) {
    Rect e = extent(p);
    if (!p.clip) return e;
    // The clip is rounded outwards to whole pixels, so a pixel that it covers partly counts as
    // showing.
    const int cx = int(std::floor(p.clip->x)), cy = int(std::floor(p.clip->y));
    const int cx1 = int(std::ceil(p.clip->x + p.clip->w)), cy1 = int(std::ceil(p.clip->y + p.clip->h));
    const int x = std::max(e.x, cx), y = std::max(e.y, cy);
    // Where the two do not meet, the size comes out negative: an extent from 0 to 20 against a
    // clip starting at 30 gives a width of 20 - 30 = -10. Callers test for w or h <= 0.
    return {x, y, std::min(e.x + e.w, cx1) - x, std::min(e.y + e.h, cy1) - y};
}

// An editor scrolled partly out of its panel: the selected key's handles
// may stick out above and below the editor, but nothing of them shows or
// takes the mouse outside the panel (over the header row above it).
TEST_F(Curve_Editor, TangentHandlesStayInsideTheScrolledPanelThatHoldsTheEditor) {
    // The real icons, so that the handles' pins are drawn.
    qui_test::Asset_Services services;
    ASSERT_TRUE(services.ok);
    services.attach(d.ui().renderer);
    // Clears the renderer's pointers to the services however the test ends, a failed ASSERT
    // included. It is declared after services and so is destroyed first, before the things pointed
    // to go away.
    struct Detach {
        qui_renderer::Renderer& r;
        ~Detach() { r.qts_ctx = r.qio_ctx = r.qam_ctx = nullptr; }
    } detach{d.ui().renderer};
    qui::init_icons(d.ui().icons, qui::builtin_icon_files());
    ASSERT_NE(qui::bake_icons(d.ui()), nullptr);

    set_keys({{0.2, 0.5}, {0.5, 0.5}, {0.8, 0.5}});
    scroll = 0;
    step();
    step();
    // Taken while the scroll is zero; the offset that brings the editor 30 pixels above the panel
    // is worked out from this and r.
    const int32_t top = panel_clip.y;
    // Scrolled so that the editor starts 30 pixels above the panel: the
    // middle key (half way down) still shows.
    scroll = r.y - top + 30;
    step();
    step();
    ASSERT_EQ(r.y, top - 30) << "the panel scrolled as asked";
    // The key's value of 0.5 puts it 50 pixels below the editor's top, which is 20 pixels below
    // the panel's top, so the click still reaches it.
    click(key_point(1));
    Key& k = *(*keys)[1];
    k.handle_type = Tangent_Handle_Type::Free;
    // With the key at top + 20, this handle lies at top - 70, within the 80 pixel header row, and
    // the other at top + 110, below the editor's lower edge at top + 70.
    k.tangents[0] = {Tangent_Mode::Bezier, -0.1, 0.9};  // 90 pixels up: above the panel
    k.tangents[1] = {Tangent_Mode::Bezier, 0.1, -0.9};  // 90 pixels down: below the editor, in the panel
    // Takes the pointer off the editor, so the frame examined next is drawn without anything
    // hovered.
    d.move(0, 0);
    step();
    const auto handle = [&](int side) {
        const auto p = key_point(1);
        return std::array<int, 2>{p[0] + int(std::trunc(k.tangents[size_t(side)].delta_time * r.w)),
                                  p[1] - int(std::trunc(k.tangents[size_t(side)].delta_value * r.h))};
    };
    ASSERT_LT(handle(0)[1], top - 8) << "the upper handle lies over the header row";
    ASSERT_GT(handle(1)[1], r.y + r.h + 8) << "the lower handle lies below the editor";
    ASSERT_LT(handle(1)[1], top + panel_clip.h - 8) << "... inside the panel";

    const auto inside = [](Rect a, Rect b) {
        return a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h;
    };
    const auto lower = handle(1);
    // Counts textured quads that start below the editor and fit the 16 by 16 pixels around the
    // lower handle. Without this count, the loop would also pass if the editor simply cut its
    // handles off at its own edge.
    size_t lower_pin = 0;
    for (const auto& p : prims()) {
        // Primitives outside the editor's own word range, such as those of the surrounding
        // windows, are not held to the panel's clip.
        if (p.word < editor_words[0] || p.word >= editor_words[1]) continue;
        const Rect s = shown(p);
        if (s.w <= 0 || s.h <= 0) continue;
        EXPECT_TRUE(inside(s, panel_clip))
            << qui_renderer::to_string(p.kind) << " shows at " << s.x << "," << s.y << " " << s.w << "x" << s.h
            << " outside the panel " << panel_clip.x << "," << panel_clip.y << " " << panel_clip.w << "x"
            << panel_clip.h;
        // The lower handle's pin, wholly below the editor.
        lower_pin += p.kind == Prim_Kind::Rect_Textured && s.y >= r.y + r.h &&
                     inside(s, {lower[0] - 8, lower[1] - 8, 16, 16});
    }
    EXPECT_EQ(lower_pin, 1u) << "the lower handle still sticks out below the editor";

    // The upper handle takes no press where it is hidden; the lower one
    // still drags.
    drag(handle(0), {{0, -10}});
    // Compared exactly, since a press that is ignored must not write the tangent at all.
    EXPECT_EQ(k.tangents[0].delta_value, 0.9);
    EXPECT_EQ(k.tangents[0].delta_time, -0.1);
    // Ten pixels down are 0.1 of the height, from -0.9 to -1.0.
    drag(handle(1), {{0, 10}});
    EXPECT_NEAR(k.tangents[1].delta_value, -1.0, 1e-9);
}

TEST_F(Curve_Editor, MenusFlipsAndTheKeyMenu) {
    set_keys({{0.2, 0.1}, {0.5, 0.7}, {0.7, 0.4}});
    step();
    const auto before = points();
    // Positions become 1 - position: 0.2, 0.5 and 0.7 turn into 0.8, 0.5 and 0.3. Sorted again,
    // the former last key comes first, with its value of 0.4.
    menu(3, at(0.05, 0.95));  // Flip Horizontally
    EXPECT_NEAR(points()[0].first, 0.3, 1e-9);
    EXPECT_NEAR(points()[0].second, 0.4, 1e-9) << "re-sorted at the end of the frame";
    menu(3, at(0.05, 0.95));
    const auto twice = points();
    for (size_t i = 0; i < before.size(); ++i) {
        // Two subtractions from 1 can leave a rounding error in the position, so it gets a
        // tolerance; the values are not touched by this flip and must match exactly.
        EXPECT_NEAR(twice[i].first, before[i].first, 1e-12);
        EXPECT_EQ(twice[i].second, before[i].second);
    }
    menu(4, at(0.05, 0.95));  // Flip Vertically
    EXPECT_NEAR(points()[0].second, 0.9, 1e-12);

    // A right click on a key opens the key menu, not the editor's.
    click(at(0.05, 0.95));
    Key* k = (*keys)[1].get();
    click(key_point(1), qui::Mouse_Button::Right);
    step();
    // The key's address is part of the id, so each key has its own menu and k must point to a key
    // that is still in the list.
    const uint64_t key_menu = qui::hash_label("#key_context_menu", qui::hash_u64(uint64_t(uintptr_t(k)), editor_id()));
    qui::Window* m = window(key_menu);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(window(qui::hash_label("#context_menu", editor_id())), nullptr);
    // Its last entry deletes the selected key (the right click selected it).
    const int h = d.ui().style.size(qui::Size_Id::Menu_Item_Height);
    click({m->rect.x + 10, m->rect.y + 3 * h + h / 2});
    ASSERT_EQ(keys->size(), 2u);
    // k points to a freed key by now. It is compared as an address and never dereferenced.
    for (const auto& key : *keys) EXPECT_NE(key.get(), k);
}

TEST_F(Curve_Editor, KeyMenuItemsSetModesTypesAndHandles) {
    set_keys({{0.2, 0.1}, {0.5, 0.7}});
    Key& a = *(*keys)[0];
    // Two handles that do not mirror each other, so that switching to Aligned has something to
    // even out.
    a.handle_type = Tangent_Handle_Type::Free;
    a.tangents[0] = {Tangent_Mode::Bezier, -0.2, 0.1};
    a.tangents[1] = {Tangent_Mode::Bezier, 0.4, 0.3};
    // Drive the real menu: open the key menu on key a, then its submenu.
    step();
    click(key_point(0), qui::Mouse_Button::Right);
    step();
    const uint64_t key_menu = qui::hash_label("#key_context_menu", qui::hash_u64(uint64_t(uintptr_t(&a)), editor_id()));
    qui::Window* m = window(key_menu);
    ASSERT_NE(m, nullptr);
    const int h = d.ui().style.size(qui::Size_Id::Menu_Item_Height);
    d.move(m->rect.x + 10, m->rect.y + h + h / 2);  // "Handle Type"
    for (int i = 0; i < 3; ++i) step();  // opened, then sized
    // The submenu's id is its label hashed under the id of the key menu, not under the editor's.
    qui::Window* sub = window(qui::hash_label("Handle Type", key_menu));
    ASSERT_NE(sub, nullptr) << "the submenu opens on hover";
    d.move(sub->rect.x + 10, sub->rect.y + h / 2);  // straight right onto "Aligned"
    step();
    step();
    d.click();
    step();
    EXPECT_EQ(a.handle_type, Tangent_Handle_Type::Aligned);
    // Aligned takes the mean of the right handle and the left one turned around: (0.4, 0.3) and
    // (0.2, -0.1) give (0.3, 0.1). The left handle becomes the opposite, (-0.3, -0.1).
    EXPECT_DOUBLE_EQ(a.tangents[0].delta_time, -0.3);
    EXPECT_DOUBLE_EQ(a.tangents[0].delta_value, -0.1);
    EXPECT_DOUBLE_EQ(a.tangents[1].delta_time, 0.3);
    EXPECT_DOUBLE_EQ(a.tangents[1].delta_value, 0.1);

    // Reset Handle (third entry) on the same key.
    click(key_point(0), qui::Mouse_Button::Right);
    step();
    // The menu was closed by the choice made in it, so its window is looked up again. The id is
    // unchanged because the key is the same object.
    m = window(key_menu);
    ASSERT_NE(m, nullptr);
    click({m->rect.x + 10, m->rect.y + 2 * h + h / 2});
    EXPECT_EQ(a.handle_type, Tangent_Handle_Type::Auto_Clamped);
    EXPECT_EQ(a.tangents[0].mode, Tangent_Mode::Bezier);
}

TEST_F(Curve_Editor, SaveAndLoadThroughTheMenuAndAFailedSaveIsShown) {
    set_keys({{0.2, 0.1}, {0.5, 0.7}, {0.7, 0.4}});
    (*keys)[1]->tangents[1].mode = Tangent_Mode::Linear;
    step();
    const auto saved = points();
    chosen = tmp / "shape.qvzcurve";
    menu(2, at(0.05, 0.95));  // Save...
    EXPECT_FALSE(pyr_test::read_file(*chosen).empty());

    // A different curve goes in first, so that the load has to bring the saved one back.
    set_keys({{0.5, 0.5}});
    step();
    menu(1, at(0.05, 0.95));  // Load...
    // Compared without tolerance: these positions and values come back from the file unchanged.
    EXPECT_EQ(points(), saved);
    EXPECT_EQ((*keys)[1]->tangents[1].mode, Tangent_Mode::Linear);

    // A cancelled chooser and a file that is no curve change nothing.
    chosen.reset();
    menu(1, at(0.05, 0.95));
    EXPECT_EQ(points(), saved);
    pyr_test::write_file(tmp / "junk.qvzcurve", "not a curve");
    chosen = tmp / "junk.qvzcurve";
    menu(1, at(0.05, 0.95));
    // The editor still holds the saved keys, so a load must not clear the list before the file has
    // been read successfully.
    EXPECT_EQ(points(), saved);

    // A save that fails is reported through the error dialog.
    chosen = tmp / "missing/dir/x.qvzcurve";
    menu(2, at(0.05, 0.95));
    EXPECT_TRUE(dialog->open_pending);
    EXPECT_EQ(dialog->icon, "popup_error");
    EXPECT_EQ(dialog->buttons, std::vector<std::string>{"Okay"});
    EXPECT_TRUE(log.has("could not be saved"));
}

TEST_F(Curve_Editor, KeysFreedUnderALiveSelectionAreNeverTouched) {
    // Every key selected, then replaced by a load, a generator apply and a
    // flip of the new keys; drags and Delete afterwards only see live keys.
    set_keys({{0.1, 0.1}, {0.3, 0.3}, {0.6, 0.6}, {0.9, 0.9}});
    step();
    chosen = tmp / "two.qvzcurve";
    {
        // The file is written with the curve functions directly, leaving the editor's selection
        // and menus out of the preparation.
        Key_List two;
        curve::add_key_to_array(two, false, 0.25, 0.5);
        curve::add_key_to_array(two, false, 0.75, 0.5);
        qse::Writer w;
        curve::dump_curve_keys(two, w);
        pyr_test::write_file(*chosen, std::string(w.data().begin(), w.data().end()));
    }
    click(at(0.05, 0.95));
    chord({qui::Key::Left_Ctrl}, qui::Key::A);
    // The drag is played step by step instead of through drag(), because the list has to be
    // swapped while the button is down.
    d.move(key_point(1)[0], key_point(1)[1]);
    step();
    d.press();
    step();
    d.move(key_point(1)[0] + 10, key_point(1)[1]);
    step();
    // While the drag is held, the keys are replaced under it.
    Key_List replacement;
    // Moving this list into *keys frees the four keys that both the selection and the running drag
    // refer to. The frames after it must work with the single new key.
    curve::add_key_to_array(replacement, false, 0.5, 0.5);
    *keys = std::move(replacement);
    d.move(key_point(0)[0] + 30, key_point(0)[1]);
    step();
    d.release();
    step();
    EXPECT_EQ(keys->size(), 1u);

    menu(1, at(0.05, 0.95));  // Load...
    ASSERT_EQ(keys->size(), 2u);
    chord({}, qui::Key::Delete);
    EXPECT_EQ(keys->size(), 2u) << "the selection held only freed keys";

    // Apply from the generator while keys are selected.
    click(at(0.05, 0.95));
    chord({qui::Key::Left_Ctrl}, qui::Key::A);
    menu(0, at(0.05, 0.95));  // Curve Generator
    qui::Window* g = window(qui::hash_label("Curve Generator", editor_id()));
    ASSERT_NE(g, nullptr);
    for (int i = 0; i < 3; ++i) step();  // sized, then centred
    std::optional<Rect> apply;
    // The window offers no direct way to its buttons here, so Apply is recognised by its look: a
    // rounded rectangle in the accent colour, 30 pixels high.
    for (const auto& p : of_kind(prims(), Prim_Kind::Rect_Rounded))
        if (p.color == d.ui().style.color(qui::Color_Id::Accent) && p.size.y == 30)
            apply = Rect{int(p.position.x), int(p.position.y), int(p.size.x), int(p.size.y)};
    ASSERT_TRUE(apply);
    click({apply->x + apply->w / 2, apply->y + apply->h / 2});
    EXPECT_EQ(keys->size(), 32u);
    EXPECT_EQ(window(qui::hash_label("Curve Generator", editor_id())), nullptr) << "Apply closes the window";
    // Brings the focus back to the editor, so that Delete gets there and meets a selection made
    // before Apply replaced the keys.
    click(at(0.05, 0.95));
    chord({}, qui::Key::Delete);
    EXPECT_EQ(keys->size(), 32u);
}

TEST_F(Curve_Editor, ApplyImmediatelyAppliesAtOnceAndResetSwitchesItOff) {
    set_keys({{0.2, 0.1}, {0.8, 0.7}});
    step();
    menu(0, at(0.05, 0.95));
    for (int i = 0; i < 3; ++i) step();  // sized, then centred
    // Finds a button of the footer by height and fill. Given a colour it must match exactly;
    // nullopt looks for a button with a fully transparent fill, which is Reset.
    auto footer_button = [&](std::optional<qui_renderer::Color> fill) {
        std::optional<Rect> found;
        for (const auto& p : of_kind(prims(), Prim_Kind::Rect_Rounded))
            if (p.size.y == 30 && (fill ? p.color == *fill : p.color.a == 0))
                found = Rect{int(p.position.x), int(p.position.y), int(p.size.x), int(p.size.y)};
        return found;
    };
    const auto reset = footer_button(std::nullopt);
    ASSERT_TRUE(reset);
    // The check box fills the footer row's first column, left of Reset.
    click({reset->x - 60, reset->y + reset->h / 2});
    EXPECT_EQ(keys->size(), 32u) << "switching it on applies at once";
    const auto applied = points();

    click({reset->x + reset->w / 2, reset->y + reset->h / 2});
    EXPECT_EQ(points(), applied) << "Reset leaves the curve as it is";
    ASSERT_NE(window(qui::hash_label("Curve Generator", editor_id())), nullptr);
    // The generator's state hangs under the editor's id, then the window's label, then "#state".
    // The pushes repeat that path, and both are popped again once the reference has been taken.
    qui::push_id_raw(d.ui(), editor_id());
    qui::push_id_string(d.ui(), "Curve Generator");
    const auto& state = qui::get_owned_state<ce::Generator_State>(d.ui(), qui::get_id_string(d.ui(), "#state"));
    qui::pop_id(d.ui());
    qui::pop_id(d.ui());
    EXPECT_FALSE(state.apply_immediately);
    EXPECT_EQ(state.keys.size(), 32u);
}

TEST_F(Curve_Editor, GeneratorPreviewTakesNoInput) {
    // Registers the icon of the curve's points, so that they appear among the icon quads counted
    // at the end.
    qui_test::add_icon(d.ui(), "animation_curve_point");
    set_keys({{0.2, 0.1}, {0.8, 0.7}});
    step();
    menu(0, at(0.05, 0.95));
    step();
    ASSERT_NE(window(qui::hash_label("Curve Generator", editor_id())), nullptr);
    // The same gesture adds a key in an editor that is not previewing.
    double_click(at(0.3, 0.6));
    EXPECT_EQ(keys->size(), 2u) << "no key added while previewing";
    size_t points_drawn = 0;
    for (const auto& p : qui_test::icon_quads(prims())) points_drawn += p.color == curve_color;
    EXPECT_EQ(points_drawn, 32u) << "the preview's keys are drawn instead of the curve's";
}

TEST_F(Curve_Editor, ACellWithoutAreaDrawsNothingAndTakesNoInput) {
    // Given in descending order, for the check at the end that the list gets sorted even if the
    // cell leaves nothing to draw.
    set_keys({{0.8, 0.7}, {0.2, 0.1}});
    auto draw = [&](Rect cell) {
        frame([&](qui::Context& ctx) {
            // The cell is pushed as it is, bypassing the row layout, so a width or height of zero
            // or less reaches the editor unchanged.
            qui::layout_push_next(ctx, cell);
            ce::curve_editor(ctx, "curve", *keys, curve_color);
        });
    };
    for (Rect cell : {Rect{10, 10, 0, 100}, Rect{10, 10, 200, 0}, Rect{10, 10, -5, -5}}) {
        d.move(20, 20);
        draw(cell);
        d.click_count = 2;
        d.press();
        draw(cell);
        d.release();
        draw(cell);
        d.click_count = 1;
        EXPECT_EQ(keys->size(), 2u) << "no key added";
    }
    // This runs after the loop and so looks at the last frame, the one with the negative cell.
    EXPECT_TRUE(of_kind(prims(), Prim_Kind::Line_AA).empty());
    EXPECT_TRUE(of_kind(prims(), Prim_Kind::Dashed_Line).empty());
    EXPECT_LT(points()[0].first, points()[1].first) << "still sorted";
}

TEST(Curve_Generator, DeterministicAndItsEdgeCases) {
    using ce::Generator_Parameters;
    using ce::Waveform;
    // Each run fills a new list, so equal results cannot come from keys left over by an earlier
    // run.
    auto run = [](const Generator_Parameters& p) {
        Key_List keys;
        ce::recalculate(keys, p);
        std::vector<std::pair<double, double>> out;
        for (const auto& k : keys) out.emplace_back(k->position, k->value);
        return out;
    };
    Generator_Parameters defaults;
    const auto sine = run(defaults);
    ASSERT_EQ(sine.size(), 32u);
    EXPECT_EQ(sine.front(), (std::pair<double, double>{0.0, 0.5}));
    EXPECT_EQ(sine.back().first, 1.0);
    EXPECT_NEAR(sine.back().second, 0.5, 1e-12);
    double lo = 1, hi = 0;
    for (auto [p, v] : sine) lo = std::min(lo, v), hi = std::max(hi, v);
    // The 32 samples need not hit a peak exactly, so the limits are a little inside 0 and 1.
    EXPECT_GT(hi, 0.99);
    EXPECT_LT(lo, 0.01);

    Generator_Parameters noisy;
    noisy.seed = 12.5;
    noisy.jitter_x = 30;
    noisy.jitter_y = 40;
    noisy.drop_chance = 20;
    noisy.waveform2 = Waveform::Saw;
    noisy.gain_2 = 50;
    EXPECT_EQ(run(noisy), run(noisy)) << "the same parameters give the same keys";
    Generator_Parameters other = noisy;
    // The seeds differ only after the decimal point, so a generator that cut them to whole numbers
    // would fail here.
    other.seed = 12.6;
    EXPECT_NE(run(noisy), run(other));
    for (auto [p, v] : run(noisy)) {
        EXPECT_TRUE(p >= 0 && p <= 1);
        EXPECT_TRUE(v >= 0 && v <= 1);
    }

    Generator_Parameters dropped;
    // Every point is dropped, yet the result is not empty: one key at (0.5, 0.0) takes their
    // place.
    dropped.drop_chance = 100;
    EXPECT_EQ(run(dropped), (std::vector<std::pair<double, double>>{{0.5, 0.0}}));

    Generator_Parameters two;
    // Two points are just the two ends, so the positions must be exactly 0 and 1.
    two.resolution = 2;
    const auto ends = run(two);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].first, 0.0);
    EXPECT_EQ(ends[1].first, 1.0);

    Generator_Parameters pulse;
    pulse.waveform1 = Waveform::Pulse;
    for (auto [p, v] : run(pulse)) EXPECT_TRUE(v == 0.0 || v == 1.0) << v;

    // Heavy jitter piles points on the ends: one key each at most.
    Generator_Parameters piled;
    piled.jitter_x = 100;
    piled.seed = 3;
    size_t at0 = 0, at1 = 0;
    // Counts keys that sit exactly on an end, where jittered positions collect when they are held
    // within 0 and 1.
    for (auto [p, v] : run(piled)) at0 += p == 0.0, at1 += p == 1.0;
    EXPECT_LE(at0, 1u);
    EXPECT_LE(at1, 1u);
}

}  // namespace curve_editor_test
}  // namespace
