// The 3D-texture viewer over headless frames: its texts and probe arithmetic,
// the floating controls changing the viewer's settings, and the Debug tab's
// image placement, probe lock and boundary marks. The slice pixels and the
// read-back itself are checked on llvmpipe (volume_viewer_gpu_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "main/editor/debug/ui_debug_volume_viewer.hpp"
#include "main/editor/main_window/sections.hpp"
#include "main/shell/app.hpp"
#include "main/shell/viewport.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qui/style.hpp"
#include "widget_fixture.hpp"

using namespace pyrelith;
using pyrelith_simulator::Internal_Texture_Format;
using pyrelith_simulator::Texture_Name;

namespace {

std::string text_of(std::string_view v) { return std::string(v); }

}  // namespace

TEST(Volume_Viewer_Text, MemorySizeReadbackAndFormatNames) {
    struct Memory_Case {
        int64_t data_size, textures;
        const char* want;
    };
    const Memory_Case memory[] = {
        {2 * (int64_t{128} << 20), 2, "2x 128M 0K 0B"},  // 256³ RGBA half floats, double-buffered
        {(int64_t{3} << 30) + (5 << 20) + 7, 1, "1x 3G 5M 0K 7B"},
        {3 * 1024 + 5, 1, "1x 3K 5B"},
        {1000, 1, "1x 1000B"},
        {(int64_t{1} << 20) + 1, 1, "1x 1M 0K 1B"},
        {0, 0, "0x 0B"},  // a chain that was never created
    };
    std::array<char, 64> buf{};
    for (const Memory_Case& c : memory)
        EXPECT_EQ(text_of(viewer_memory_size_text(c.data_size, c.textures, buf)), c.want) << c.want;

    struct Readback_Case {
        float value;
        bool integer;
        const char* want;
    };
    const Readback_Case readback[] = {
        {255, true, "255=0xFF=0b11111111"},
        {5, true, "005=0x 5=0b     101"},
        {0.5f, false, "+0.5000000"},
        {-1.25f, false, "-1.2500000"},
    };
    for (const Readback_Case& c : readback)
        EXPECT_EQ(text_of(viewer_readback_text(c.value, c.integer, buf)), c.want) << c.want;

    EXPECT_EQ(internal_format_name(Internal_Texture_Format::RGBA16F), "RGBA16F");
    EXPECT_EQ(internal_format_name(Internal_Texture_Format::R8UI), "R8UI");
    EXPECT_EQ(internal_format_name(static_cast<Internal_Texture_Format>(99)), "Invalid");
    EXPECT_EQ(viewer_texture_entries[17].label, "Collision 0");
    EXPECT_EQ(viewer_texture_entries[4].texture, Texture_Name::Shadow);
}

TEST(Volume_Viewer_Probe, VoxelUnderTheCursorStaysInsideTheVolume) {
    const std::array<int32_t, 3> size{8, 4, 2};
    struct Case {
        const char* what;
        int64_t axis;
        double u, v, s;
        std::array<int64_t, 3> want;
    };
    const Case cases[] = {
        {"X: s picks x, u picks y, v picks z from the bottom", 0, 0.5, 0.25, 0.5, {4, 2, 1}},
        {"Y: u picks x, s picks y", 1, 0.25, 0.75, 0.5, {2, 2, 0}},
        {"Z: u picks x, v picks y from the bottom", 2, 0.5, 0.5, 0.5, {4, 2, 1}},
        {"right edge (u = 1) is the last column, not one past", 2, 1.0, 0.5, 0.5, {7, 2, 1}},
        {"top edge (v = 0) is the last row", 2, 0.5, 0.0, 0.5, {4, 3, 1}},
        {"last slice (s = 1) is the last layer", 2, 0.0, 1.0, 1.0, {0, 0, 1}},
        {"X at its far end", 0, 1.0, 0.0, 1.0, {7, 3, 1}},
        {"not a number keeps to the first voxel", 2, std::nan(""), 0.5, 0.5, {0, 2, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(viewer_voxel_under_cursor(c.axis, c.u, c.v, c.s, size), c.want) << c.what;
    EXPECT_EQ(viewer_voxel_under_cursor(2, 1, 0, 1, {0, 0, 0}), (std::array<int64_t, 3>{0, 0, 0})) << "no texture";

    EXPECT_EQ(viewer_slice_size(0, size), (std::array<int64_t, 2>{4, 2}));
    EXPECT_EQ(viewer_slice_size(1, size), (std::array<int64_t, 2>{8, 2}));
    EXPECT_EQ(viewer_slice_size(2, size), (std::array<int64_t, 2>{8, 4}));
}

TEST(Volume_Viewer_Image, FitScaleAndCentre) {
    const qui::Rect cell{10, 20, 400, 300};
    struct Case {
        const char* what;
        std::array<int64_t, 2> source;
        bool fit;
        double scale;
        qui::Rect want;
    };
    const Case cases[] = {
        {"wide slice fills the width", {64, 16}, true, 100, {10, 20 + (300 - 100) / 2, 400, 100}},
        {"tall slice fills the height", {16, 64}, true, 100, {10 + (400 - 75) / 2, 20, 75, 300}},
        {"100 percent: the slice's own pixels, centred", {16, 32}, false, 100, {10 + 192, 20 + 134, 16, 32}},
        {"250 percent", {16, 32}, false, 250, {10 + 180, 20 + 110, 40, 80}},
        {"larger than the cell at 100 percent is fitted", {800, 300}, false, 100, {10, 20 + 75, 400, 150}},
        {"no slice", {0, 0}, true, 100, {10 + 200, 20 + 150, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(viewer_image_rect(cell, c.source, c.fit, c.scale), c.want) << c.what;
}

namespace {

// The viewer's settings and a simulator whose chains have shapes but no GPU
// storage, drawn into a 900 x 700 image area.
class Volume_Viewer : public qui_test::Widget_Test {
protected:
    Volume_Viewer() : Widget_Test() {
        set_viewer_defaults(state);
        // Every chain exists at start-up; most are of no interest here.
        for (size_t i = 0; i < sim->textures.size(); ++i)
            chain(Texture_Name(i), Internal_Texture_Format::R8, {1, 1, 1}, 1);
        chain(Texture_Name::Velocity, Internal_Texture_Format::RGBA16F, {16, 8, 4}, 2);
        chain(Texture_Name::Pressure, Internal_Texture_Format::R16F, {16, 8, 4}, 1);
        chain(Texture_Name::Collision0, Internal_Texture_Format::R8UI, {32, 16, 8}, 1);
    }
    void chain(Texture_Name name, Internal_Texture_Format f, std::array<int32_t, 3> size, int count) {
        pyrelith_simulator::Texture_Swap_Chain& c = sim->textures[static_cast<size_t>(name)];
        const auto& info = pyrelith_simulator::internal_texture_format_table[static_cast<size_t>(f)];
        c.name = name;
        c.internal = f;
        c.format = info.format;
        c.type = info.type;
        c.size = size;
        c.data_size = int64_t{count} * size[0] * size[1] * size[2] *
                      pyrelith_simulator::texel_bytes(info.format, info.type);
        if (count == 2)
            c.handle_storage_variant = std::array<pyrelith_simulator::Handle, 2>{};
        else
            c.handle_storage_variant = std::array<pyrelith_simulator::Handle, 1>{};
    }
    void draw() {
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Image", {0, 0}, {900, 700}, qui::NO_TITLE | qui::NO_MOVE | qui::NO_PADDING))
                return;
            ctx.last_rect = {0, 0, 900, 700};
            ui_debug_volume_viewer_floating_widgets(ctx, state, *sim);
            qui::end_window(ctx);
        });
    }
    // The point in the control column of floating row `row` (0 = "Active
    // Texture"); `part` 0..1 across the control.
    std::array<int32_t, 2> control(int row, double part = 0.5, int32_t width = 150) {
        const qui::Style& st = d.ui().style;
        const int32_t h = st.size(qui::Size_Id::Menu_Item_Height), gap = st.size(qui::Size_Id::Divider);
        const qui::Rect column = floating_column();
        const int32_t right = column.x + column.w;
        return {right - width + int32_t(part * width), column.y + row * (h + gap) + h / 2};
    }
    // The floating window: 250 pixels wide at the image's right edge.
    qui::Rect floating_column() {
        for (auto& [id, w] : d.ui().window_state)
            if (w && w->open && !w->popup && w->rect.w == 250) return w->rect;
        ADD_FAILURE() << "no floating column";
        return {};
    }
    void click(std::array<int32_t, 2> p) {
        d.move(p[0], p[1]);
        draw();
        d.press();
        draw();
        d.release();
        draw();
    }
    // Opens the dropdown of `row` and chooses the entry labelled `item`.
    void choose(int row, std::string_view item) {
        click(control(row));
        draw();  // a menu taller than the room left below settles on screen
        const qui::Window* menu = nullptr;
        uint64_t menu_id = 0;
        for (auto& [id, w] : d.ui().window_state)
            if (w && w->open && w->popup) menu = w, menu_id = id;
        ASSERT_NE(menu, nullptr) << "row " << row << " opened no menu";
        const uint64_t want = qui::hash_label(item, menu_id);
        const int32_t x = menu->rect.x + 20;
        for (int32_t y = menu->rect.y; y < menu->rect.y + menu->rect.h; y += 4) {
            d.move(x, y);
            draw();
            if (d.ui().hover_id != want) continue;
            click({x, y + 2});
            return;
        }
        ADD_FAILURE() << "no entry " << item << " in the menu of row " << row;
    }

    Viewport_Render_State state;
    std::unique_ptr<pyrelith_simulator::Context> sim = std::make_unique<pyrelith_simulator::Context>();
};

// Rows: Active Texture 0, Sim Resolution 1, Texture Format 2, Memory Size 3,
// then one read-back row per channel, then Slice Direction.
constexpr int velocity_slice_direction_row = 4 + 4;
constexpr int pressure_slice_direction_row = 4 + 1;

}  // namespace

TEST_F(Volume_Viewer, TextureChoiceKeepsEachTexturesOwnSettings) {
    draw();
    draw();
    EXPECT_EQ(state.active_texture, Texture_Name::Velocity);
    const auto velocity = size_t(Texture_Name::Velocity), pressure = size_t(Texture_Name::Pressure);
    EXPECT_EQ(state.slice_direction, 0);
    EXPECT_EQ(state.slice_width[velocity], 8);  // X: y by z
    EXPECT_EQ(state.slice_height[velocity], 4);

    choose(0, "Pressure");  // "Pressure"
    EXPECT_EQ(state.active_texture, Texture_Name::Pressure);
    EXPECT_EQ(state.texture_entry, 3);
    // Pressure's own view: red in grey over -1..1 after dividing by 0.1; an
    // untouched scale does not drift over frames.
    for (int i = 0; i < 5; ++i) draw();
    EXPECT_EQ(state.color_scale[pressure], 0.1);
    EXPECT_EQ(state.swizzle_r[pressure], 0);
    EXPECT_EQ(state.swizzle_g[pressure], 0);
    EXPECT_EQ(state.swizzle_b[pressure], 0);

    // Pressure's slice across Z: x by y of its chain.
    choose(pressure_slice_direction_row, "Z");
    EXPECT_EQ(state.slice_direction, 2);
    EXPECT_EQ(state.slice_width[pressure], 16);
    EXPECT_EQ(state.slice_height[pressure], 8);

    // A swizzle of Pressure changes Pressure only.
    // Rows after Slice Direction: Slice Position, Read Voxel, Sliced Layer,
    // Color Range, Color Scale, Swizzle R, G, B.
    choose(pressure_slice_direction_row + 7, "B");  // Swizzle G := B
    EXPECT_EQ(state.swizzle_g[pressure], 2);
    EXPECT_EQ(state.swizzle_g[velocity], 1);

    choose(0, "Collision 0");  // "Collision 0": an unsigned-integer texture
    EXPECT_EQ(state.active_texture, Texture_Name::Collision0);
    EXPECT_EQ(state.slice_width[size_t(Texture_Name::Collision0)], 32);  // Z: x by y
    choose(0, "Velocity");
    EXPECT_EQ(state.active_texture, Texture_Name::Velocity);
    EXPECT_EQ(state.swizzle_g[pressure], 2) << "switching back keeps what was set";
}

TEST_F(Volume_Viewer, ProbeFollowsThePointerUntilLockedThenCarriesTheSlice) {
    state.slice_direction = 2;
    state.mouse_uv = {1.0, 0.0};  // top-right corner of the image
    state.slice_position = 1.0;
    draw();
    EXPECT_EQ(state.read_voxel, (std::array<int64_t, 3>{15, 7, 3})) << "the last voxel, never one past";

    state.mouse_uv = {0.25, 0.5};
    state.slice_position = 0.5;
    draw();
    EXPECT_EQ(state.read_voxel, (std::array<int64_t, 3>{4, 4, 2}));

    // Locked: the pointer no longer moves the probe; a new axis brings the
    // slice to the probe's coordinate on it.
    state.follow_read_voxel = true;
    state.read_voxel = {5, 6, 1};
    state.mouse_uv = {0.9, 0.9};
    draw();
    EXPECT_EQ(state.read_voxel, (std::array<int64_t, 3>{5, 6, 1}));
    EXPECT_DOUBLE_EQ(state.slice_position, 1.5 / 4);
    choose(velocity_slice_direction_row, "X");
    EXPECT_EQ(state.slice_direction, 0);
    EXPECT_DOUBLE_EQ(state.slice_position, 5.5 / 16);
    choose(velocity_slice_direction_row, "Y");
    EXPECT_DOUBLE_EQ(state.slice_position, 6.5 / 8);
    EXPECT_EQ(state.read_voxel, (std::array<int64_t, 3>{5, 6, 1}));
}

TEST_F(Volume_Viewer, ScaleRangeAndMarkerControls) {
    const auto velocity = size_t(Texture_Name::Velocity);
    draw();
    // Color Scale (row Slice Direction + 5): the slider shows and takes the
    // exponent, so typing 0 makes the scale 1.
    state.color_scale[velocity] = 1000;
    click(control(velocity_slice_direction_row + 5));
    draw();
    d.type(U"0");
    draw();
    d.tap(qui::Key::Return);
    draw();
    draw();
    EXPECT_EQ(state.color_scale[velocity], 1.0);

    // Show Clipped (row Slice Direction + 9): the check box in the middle
    // 75 pixels toggles the flag.
    const int clipped_row = velocity_slice_direction_row + 9;
    EXPECT_FALSE(state.show_clipped);
    click(control(clipped_row, 0.2));
    EXPECT_TRUE(state.show_clipped);
    EXPECT_TRUE(state.show_nan) << "its own flag only";
    // Log Colors: the last row.
    click(control(clipped_row + 3, 0.2));
    EXPECT_TRUE(state.log_colors);
}

// ---------------------------------------------------------------- the Debug tab

namespace {

class Debug_Tab : public qui_test::Widget_Test {
protected:
    Debug_Tab() : Widget_Test() {
        auto s = std::make_unique<Viewport_Render_State>();
        set_viewer_defaults(*s);
        s->viewport_texture = 7;  // linked by the null backend
        s->size = {1920, 1080};
        s->floating = false;
        s->scale_to_fit = false;
        app->gpu.viewport_render_state = std::move(s);
        app->gpu.simulator = std::make_unique<pyrelith_simulator::Context>();
        slice(32, 16);
    }
    ~Debug_Tab() override {
        app->gpu.viewport_render_state.reset();
        app->gpu.simulator.reset();
    }
    Viewport_Render_State& s() { return *app->gpu.viewport_render_state; }
    void slice(int64_t w, int64_t h) {
        s().slice_width[size_t(s().active_texture)] = w;
        s().slice_height[size_t(s().active_texture)] = h;
    }
    // The tab with its bar on top and the body below: body (0, 30, 400, 300).
    void draw() {
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Tab", {0, 0}, {400, 330}, qui::NO_TITLE | qui::NO_MOVE | qui::NO_PADDING))
                return;
            qui::push_layout(ctx, {0, 30, 400, 300});
            ui_debug_volume_viewer_tab(ctx, build_viewport_view(*app), {0, 0, 400, 26});
            qui::pop_layout(ctx);
            qui::end_window(ctx);
        });
    }
    // The slice image: textured upside down (the texture is bottom-up) from
    // the lower part of the 16:9 target (window shadows span the whole of theirs).
    static bool is_image(const qui_renderer::Decoded_Primitive& p) {
        return p.kind == qui_renderer::Prim_Kind::Rect_Textured && p.uv0.x == 0 && p.uv1.y == 0 && p.uv0.y > 0 &&
               p.uv0.y < 1;
    }
    std::vector<qui_renderer::Decoded_Primitive> white_rects() {
        std::vector<qui_renderer::Decoded_Primitive> out;
        for (const auto& p : prims())
            if (p.kind == qui_renderer::Prim_Kind::Rect && p.color.r == 255 && p.color.g == 255 && p.color.b == 255 &&
                p.color.a == 255)
                out.push_back(p);
        return out;
    }

    std::unique_ptr<App> app = std::make_unique<App>();
};

}  // namespace

TEST_F(Debug_Tab, ImageAtItsSizeCentredWithPointerAndProbeLock) {
    d.move(200, 180);
    draw();
    // 32 x 16 at 100 percent, centred in the body.
    const qui::Rect image{184, 30 + 142, 32, 16};
    EXPECT_EQ(s().viewer_size, (std::array<int32_t, 2>{32, 16}));
    EXPECT_EQ(s().mouse_position, (std::array<int64_t, 2>{200, 180}));
    EXPECT_DOUBLE_EQ(s().mouse_uv[0], (200 - image.x + 0.5) / 32);
    EXPECT_DOUBLE_EQ(s().mouse_uv[1], (180 - image.y + 0.5) / 16);

    // The slice is the lower-left part of the output texture, drawn upright.
    bool drawn = false;
    for (const auto& p : prims())
        if (is_image(p)) {
            drawn = true;
            EXPECT_EQ(p.position.x, image.x);
            EXPECT_EQ(p.position.y, image.y);
            EXPECT_EQ(p.size.x, image.w);
            EXPECT_EQ(p.size.y, image.h);
            EXPECT_FLOAT_EQ(p.uv0.y, 960.0f / 1080);  // 2:1 of a 1920 x 1080 target
            EXPECT_FLOAT_EQ(p.uv1.x, 1.0f);
            EXPECT_FLOAT_EQ(p.uv1.y, 0.0f);
        }
    EXPECT_TRUE(drawn);

    // Boundary: two marks per corner, a quarter of the shorter side long.
    const auto marks = white_rects();
    ASSERT_EQ(marks.size(), 8u);
    EXPECT_EQ(marks[0].position.x, image.x);
    EXPECT_EQ(marks[0].size.x, 4);
    EXPECT_EQ(marks[0].size.y, 1);

    // Each click on the image toggles the lock; a press dragged off the
    // image does not.
    d.press();
    draw();
    d.release();
    draw();
    EXPECT_TRUE(s().follow_read_voxel);
    d.press();
    draw();
    d.release();
    draw();
    EXPECT_FALSE(s().follow_read_voxel);
    d.press();
    draw();
    d.move(390, 5);
    draw();
    d.release();
    draw();
    EXPECT_FALSE(s().follow_read_voxel);
    // Outside the image the pointer's place is clamped to its edges.
    EXPECT_EQ(s().mouse_uv, (std::array<double, 2>{1.0, 0.0}));
}

TEST_F(Debug_Tab, EmptySliceDrawsNothingAndFitFillsTheBody) {
    slice(0, 16);
    s().mouse_uv = {0.25, 0.75};
    d.move(200, 180);
    draw();
    EXPECT_EQ(s().viewer_size[0], 0);
    EXPECT_TRUE(white_rects().empty()) << "no boundary around an empty image";
    for (const auto& p : prims()) EXPECT_FALSE(is_image(p));
    EXPECT_EQ(s().mouse_uv, (std::array<double, 2>{0.25, 0.75})) << "no position over an empty image";

    slice(32, 16);
    s().scale_to_fit = true;
    draw();
    EXPECT_EQ(s().viewer_size, (std::array<int32_t, 2>{400, 200}));
}
