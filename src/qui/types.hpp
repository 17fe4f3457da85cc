#pragma once
// The toolkit's small shared records: rectangles, units, bit sets, the style
// slots (sizes, colours, fonts), input enumerations and the widget flag and
// result sets.

#include "qui/renderer/color.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <string>

namespace qui_renderer {
struct Font;
}

namespace qui {

struct Rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The part of `a` inside `b`; all zero when they do not meet. Far edges are
// taken in 64 bits: a scrolled panel's content can reach past half the
// 32-bit range.
inline Rect rect_intersection(Rect a, Rect b) {
    const int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int64_t x1 = std::min(int64_t(a.x) + a.w, int64_t(b.x) + b.w);
    const int64_t y1 = std::min(int64_t(a.y) + a.h, int64_t(b.y) + b.h);
    if (x1 <= x0 || y1 <= y0) return {};
    return {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

// A pixel coordinate from a computed one (a time or a graph position times a
// zoom): truncated toward zero, held to +-2^29 first so that the conversion
// is defined and a rectangle built from them (a position plus a size, both
// widened by a few handles or margins) stays an int32; NaN gives 0.
inline int32_t to_px(double v) {
    constexpr double limit = 536870912.0;
    return std::isnan(v) ? 0 : int32_t(std::trunc(std::clamp(v, -limit, limit)));
}

// A small set over an enumeration whose values are bit numbers.
template <class E, class Word = uint32_t>
struct Bit_Set {
    Word bits = 0;
    constexpr Bit_Set() = default;
    constexpr Bit_Set(std::initializer_list<E> items) {
        for (E e : items) bits |= bit(e);
    }
    static constexpr Word bit(E e) { return Word(1) << static_cast<unsigned>(e); }
    constexpr bool has(E e) const { return (bits & bit(e)) != 0; }
    constexpr void add(E e) { bits |= bit(e); }
    constexpr void remove(E e) { bits &= ~bit(e); }
    constexpr bool empty() const { return bits == 0; }
    constexpr void clear() { bits = 0; }
    friend constexpr bool operator==(const Bit_Set&, const Bit_Set&) = default;
};

enum class Size_Id : uint8_t {
    Padding_X, Padding_Y, Spacing_X, Spacing_Y, Divider, Content_Padding_X, Content_Padding_Y,
    Corner_Radius, Corner_Radius2, Height, Menu_Item_Height, Header_Height, Title_Height, Title_Padding_X,
    Width, Min_Tab_Width, Max_Tab_Width, Node_Width, Label_Width, Param_Width, Param_Width2,
    Scrollbar_Size, Checkbox_Size, Window_Resize_Size, Treenode_Indent, Tool_Button_Size,
};
inline constexpr size_t size_id_count = 26;

enum class Color_Id : uint8_t {
    Text, Text_Header, Text_Dim, Text_Highlight, Dimmer, Background, Background2, Background3, Background4,
    Node_Background, Node_Background_Previz, Disabled_Node_Background, Group_Header, Header_Background,
    Tooltip_Background, Treenode_Background, Modal_Background, Selection_Background, Selection_Border,
    Selected, Divider, Widget, Textbox_Background, Widget_Highlight, Widget_Highlight2, Widget_Selected,
    Viewport_Widget, Viewport_Widget_Highlight, Grid_Line, Grid_Dot, Accent, Dynamic_Accent, Locked,
    Favorite, Settings_Icon, Record, Error, Attention, Success, White, Black, Axis_X, Axis_Y, Axis_Z,
    Icon1, Icon2, Icon3, Icon_Disk, Icon_Twitter, Icon_Facebook, Icon_Youtube, Icon_Linkedin, Community,
    Panel_Icon, Node_Primitive1, Node_Primitive2, Node_Primitive3, Node_Forces, Node_Camera,
    Node_Collider_Red, Node_Collider_Green, Node_Collider_Blue, Node_Light1, Node_Light2, Node_Light3,
    Node_Drain, Node_Appearance, Node_Emitter, Node_Particles_Emitter, Node_Volume, Node_Particles_Manager,
    Node_Render, Node_Ground, Node_Sky, Node_Simulation, Node_Gradient, Node_Curve, Node_Import, Node_Export,
    Node_Grey_Color, Pin_Heightmap, Pin_Mask, Pin_Domain, Pin_Color, Node_Generator, Node_Modifier,
    Node_Filter, Node_Mask, Node_Lighting, Node_Renderer, Node_Color, Node_Warp,
};
inline constexpr size_t color_id_count = 92;

enum class Font_Id : uint8_t {
    Font, Font_Bold, Font2, Font2_Bold, Font_Small, Font_Small_Bold, Font_Large, Font_Large_Bold,
    Font_Huge, Font_Huge_Bold, Font_Mono,
};
inline constexpr size_t font_id_count = 11;

// The toolkit's own renderer texture ids: the frame start references the
// icon atlas and the shadow texture first, so they are always 2 and 3.
enum class Texture_Id : uint32_t { White = 0, Error = 1, Icons = 2, Shadow = 3 };

// A length: pixels scaled by the style (negative pixels are taken as is),
// or a style size. No value converts to 0.
struct Unit {
    enum class Tag : uint8_t { None = 0, Pixels = 1, Size = 2 };
    Tag tag = Tag::None;
    int32_t pixels = 0;
    Size_Id size = Size_Id::Padding_X;

    constexpr Unit() = default;
    constexpr Unit(int32_t px) : tag(Tag::Pixels), pixels(px) {}
    constexpr Unit(Size_Id id) : tag(Tag::Size), size(id) {}
};

enum class Mouse_Button : uint8_t { Left = 0, Right = 1, Middle = 2 };
using Mouse_Buttons = Bit_Set<Mouse_Button, uint8_t>;

enum class Mouse_Cursor : uint8_t {
    Default, None, I_Beam, Crosshair, Hand, Horizontal_Resize, Vertical_Resize, Nwse_Resize, Nesw_Resize,
};
inline constexpr size_t mouse_cursor_count = 9;

enum class Modifier_Key : uint8_t { Ctrl = 0, Shift = 1, Alt = 2, Super = 3 };
using Modifiers = Bit_Set<Modifier_Key, uint32_t>;

enum class Key : uint16_t {
    Invalid, Left_Ctrl, Left_Shift, Left_Alt, Left_Super, Right_Ctrl, Right_Shift, Right_Alt, Right_Super,
    Escape, Return, Tab, Backspace, Space, Delete, Insert, Apostrophe, Comma, Minus, Period, Slash,
    Semicolon, Equal, Backslash, Left_Bracket, Right_Bracket, Grave_Accent, Home, End, Capslock,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Key_1, Key_2, Key_3, Key_4, Key_5, Key_6, Key_7, Key_8, Key_9, Key_0,
    Kp_0, Kp_1, Kp_2, Kp_3, Kp_4, Kp_5, Kp_6, Kp_7, Kp_8, Kp_9,
    Kp_Divide, Kp_Multiply, Kp_Subtract, Kp_Add, Kp_Enter, Kp_Decimal,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Right, Up, Left, Down,
};
inline constexpr size_t key_count = 98;

// 128 bits indexed by Key.
struct Key_Set {
    std::bitset<128> bits;
    bool has(Key k) const { return bits.test(static_cast<size_t>(k)); }
    void add(Key k) { bits.set(static_cast<size_t>(k)); }
    void remove(Key k) { bits.reset(static_cast<size_t>(k)); }
    bool empty() const { return bits.none(); }
    void clear() { bits.reset(); }
};

struct Key_Stroke {
    Modifiers modifiers;
    Key key = Key::Invalid;
    friend bool operator==(const Key_Stroke&, const Key_Stroke&) = default;
};

// A key binding: the stroke and the command it performs.
struct Shortcut_Item {
    Key_Stroke key_stroke;
    std::string command;
};

// Flags every widget takes.
using Widget_Flags = uint32_t;
namespace widget_flags {
inline constexpr Widget_Flags ALIGN_CENTER = 0x1, ALIGN_RIGHT = 0x2, NO_HIGHLIGHT = 0x4, DISABLED = 0x8,
                              NO_BACKGROUND = 0x10, NO_TRUNCATE = 0x40, KEEP_FOCUS = 0x80,
                              ESCAPE_RELEASES = 0x100, SQUARE = 0x200, ROUND_TOP = 0x400,
                              ROUND_BOTTOM = 0x800, ROUND_RIGHT = 0x1000, ROUND_LEFT = 0x2000,
                              LARGE_RADIUS = 0x4000, HAND_CURSOR = 0x8000, HOVER_PRIORITY = 0x10000, LEAF = 0x20000,
                              NO_MAX_CLAMP = 0x40000, NO_MIN_CLAMP = 0x80000, MULTILINE = 0x100000,
                              ENTER_SUBMITS = 0x200000, NO_TAB_FOCUS = 0x400000, LIVE_UPDATE = 0x800000,
                              SEARCH_ICON = 0x1000000, CLEAR_BUTTON = 0x2000000, PASSWORD = 0x4000000,
                              NUMERIC = 0x8000000, AUTO_HEIGHT = 0x10000000;
// A divider's grab zone, wider than the line it draws: it lies under what
// the parts beside it draw later (an element drawn after it takes the
// pointer where the two overlap), and while it holds the pointer a press
// is the divider's (`priority_hovered`).
inline constexpr Widget_Flags GRAB_ZONE = 0x40000000;
}
using namespace widget_flags;

// Flags of windows and panels (64 bits). Bits 4 and 9-14 are the widget
// flags NO_BACKGROUND, SQUARE, ROUND_TOP, ROUND_BOTTOM, ROUND_RIGHT,
// ROUND_LEFT and LARGE_RADIUS, which mean the same for a window (no
// background; the corners of its clip). Every bit is named in this one table,
// also those only later users read (NO_PADDING, the scrollbar suppressions,
// ARROW_TOP), so no caller invents a value of its own. Every window is kept
// inside `window_bounds` but one begun UNBOUNDED: the application's backdrop,
// which covers the whole window, the title strip outside the bounds included.
using Window_Flags = uint64_t;
namespace window_flags {
inline constexpr Window_Flags NO_TITLE = 1ull << 5, AUTO_SIZE = 1ull << 28, NO_PADDING = 1ull << 29,
                              MIDDLE_DRAG_SCROLL = 1ull << 30, AUTO_SCROLL_ON_DRAG = 1ull << 31,
                              CLIP_TO_PARENT = 1ull << 32, NO_HORIZONTAL_SCROLLBAR = 1ull << 33,
                              NO_VERTICAL_SCROLLBAR = 1ull << 34, FORCE_HORIZONTAL_SCROLLBAR = 1ull << 35,
                              FORCE_VERTICAL_SCROLLBAR = 1ull << 36, THIN_SCROLLBARS = 1ull << 37,
                              NO_SHADOW = 1ull << 38, ARROW_TOP = 1ull << 39, ARROW_BOTTOM = 1ull << 40,
                              ARROW_LEFT = 1ull << 41, ARROW_RIGHT = 1ull << 42, NO_CREATE = 1ull << 43,
                              NO_CLOSE = 1ull << 44, NO_MOVE = 1ull << 45, POPUP = 1ull << 46, MODAL = 1ull << 47,
                              RESIZABLE = 1ull << 48, UNBOUNDED = 1ull << 49;
static_assert(NO_BACKGROUND == 1u << 4 && SQUARE == 1u << 9 && LARGE_RADIUS == 1u << 14);
}  // namespace window_flags
using namespace window_flags;

// What an interactive element did this frame.
using Widget_Result = uint16_t;
namespace widget_result {
inline constexpr Widget_Result SUBMITTED = 0x1, CHANGED = 0x2, LEFT_CLICK = 0x4, HELD = 0x8, RIGHT_CLICK = 0x10,
                               ACTIVATED = 0x20, DEACTIVATED = 0x40, HOVERED = 0x80, UNHOVERED = 0x100,
                               CANCELLED = 0x200;  // an edit ended by Escape
}
using namespace widget_result;

// The style in force: sizes, colours and fonts by slot.
struct Style {
    std::array<int32_t, size_id_count> sizes{};
    std::array<qui_renderer::Color, color_id_count> colors{};
    double scale = 1.0;
    double line_height = 1.4;
    std::array<int64_t, font_id_count> font_sizes{};
    std::array<qui_renderer::Font*, font_id_count> fonts{};

    int32_t& size(Size_Id id) { return sizes[static_cast<size_t>(id)]; }
    int32_t size(Size_Id id) const { return sizes[static_cast<size_t>(id)]; }
    qui_renderer::Color& color(Color_Id id) { return colors[static_cast<size_t>(id)]; }
    qui_renderer::Color color(Color_Id id) const { return colors[static_cast<size_t>(id)]; }
};

// The style every context starts from.
const Style& default_style();

}  // namespace qui
