/*
 * Translates SDL key codes and mouse button numbers into the toolkit's values through two hash
 * maps. The constant row tables hold the pairs, and `init_input_maps` copies them into the maps,
 * which are empty until then. A new key or button is therefore a new row, with the array's size
 * raised here and in the header.
 */
#include "qui/sdl/input_maps.hpp"

#include <SDL2/SDL.h>

namespace qui_sdl {

using qui::Key;

// Look codes up with `find`: `operator[]` on an unmapped code would insert it, and the 97th entry
// would make the next `init_input_maps` rebuild the map.
std::unordered_map<int32_t, Key> keyboard_key_map;
std::unordered_map<uint8_t, qui::Mouse_Button> mouse_button_map;

// Keypad "." is KP_DECIMAL; KP_PERIOD, which some keyboards send instead,
// stays unmapped.
constinit const std::array<std::pair<int32_t, Key>, 96> keyboard_key_rows = {{
    {SDLK_LCTRL, Key::Left_Ctrl}, {SDLK_LSHIFT, Key::Left_Shift}, {SDLK_LALT, Key::Left_Alt},
    {SDLK_LGUI, Key::Left_Super}, {SDLK_RCTRL, Key::Right_Ctrl}, {SDLK_RSHIFT, Key::Right_Shift},
    {SDLK_RALT, Key::Right_Alt}, {SDLK_RGUI, Key::Right_Super}, {SDLK_ESCAPE, Key::Escape},
    {SDLK_RETURN, Key::Return}, {SDLK_TAB, Key::Tab}, {SDLK_BACKSPACE, Key::Backspace},
    {SDLK_SPACE, Key::Space}, {SDLK_DELETE, Key::Delete}, {SDLK_INSERT, Key::Insert},
    {SDLK_COMMA, Key::Comma}, {SDLK_MINUS, Key::Minus}, {SDLK_PERIOD, Key::Period}, {SDLK_SLASH, Key::Slash},
    {SDLK_SEMICOLON, Key::Semicolon}, {SDLK_EQUALS, Key::Equal}, {SDLK_BACKSLASH, Key::Backslash},
    {SDLK_LEFTBRACKET, Key::Left_Bracket}, {SDLK_RIGHTBRACKET, Key::Right_Bracket},
    {SDLK_BACKQUOTE, Key::Grave_Accent}, {SDLK_HOME, Key::Home}, {SDLK_END, Key::End},
    {SDLK_CAPSLOCK, Key::Capslock},
    {SDLK_a, Key::A}, {SDLK_b, Key::B}, {SDLK_c, Key::C}, {SDLK_d, Key::D}, {SDLK_e, Key::E}, {SDLK_f, Key::F},
    {SDLK_g, Key::G}, {SDLK_h, Key::H}, {SDLK_i, Key::I}, {SDLK_j, Key::J}, {SDLK_k, Key::K}, {SDLK_l, Key::L},
    {SDLK_m, Key::M}, {SDLK_n, Key::N}, {SDLK_o, Key::O}, {SDLK_p, Key::P}, {SDLK_q, Key::Q}, {SDLK_r, Key::R},
    {SDLK_s, Key::S}, {SDLK_t, Key::T}, {SDLK_u, Key::U}, {SDLK_v, Key::V}, {SDLK_w, Key::W}, {SDLK_x, Key::X},
    {SDLK_y, Key::Y}, {SDLK_z, Key::Z},
    {SDLK_1, Key::Key_1}, {SDLK_2, Key::Key_2}, {SDLK_3, Key::Key_3}, {SDLK_4, Key::Key_4}, {SDLK_5, Key::Key_5},
    {SDLK_6, Key::Key_6}, {SDLK_7, Key::Key_7}, {SDLK_8, Key::Key_8}, {SDLK_9, Key::Key_9}, {SDLK_0, Key::Key_0},
    {SDLK_KP_0, Key::Kp_0}, {SDLK_KP_1, Key::Kp_1}, {SDLK_KP_2, Key::Kp_2}, {SDLK_KP_3, Key::Kp_3},
    {SDLK_KP_4, Key::Kp_4}, {SDLK_KP_5, Key::Kp_5}, {SDLK_KP_6, Key::Kp_6}, {SDLK_KP_7, Key::Kp_7},
    {SDLK_KP_8, Key::Kp_8}, {SDLK_KP_9, Key::Kp_9},
    {SDLK_KP_DIVIDE, Key::Kp_Divide}, {SDLK_KP_MULTIPLY, Key::Kp_Multiply}, {SDLK_KP_MINUS, Key::Kp_Subtract},
    {SDLK_KP_PLUS, Key::Kp_Add}, {SDLK_KP_ENTER, Key::Kp_Enter}, {SDLK_KP_DECIMAL, Key::Kp_Decimal},
    {SDLK_F1, Key::F1}, {SDLK_F2, Key::F2}, {SDLK_F3, Key::F3}, {SDLK_F4, Key::F4}, {SDLK_F5, Key::F5},
    {SDLK_F6, Key::F6}, {SDLK_F7, Key::F7}, {SDLK_F8, Key::F8}, {SDLK_F9, Key::F9}, {SDLK_F10, Key::F10},
    {SDLK_F11, Key::F11}, {SDLK_F12, Key::F12},
    {SDLK_RIGHT, Key::Right}, {SDLK_UP, Key::Up}, {SDLK_LEFT, Key::Left}, {SDLK_DOWN, Key::Down},
}};

// The toolkit numbers Right before Middle.
constinit const std::array<std::pair<uint8_t, qui::Mouse_Button>, 3> mouse_button_rows = {{
    {SDL_BUTTON_LEFT, qui::Mouse_Button::Left},
    {SDL_BUTTON_MIDDLE, qui::Mouse_Button::Middle},
    {SDL_BUTTON_RIGHT, qui::Mouse_Button::Right},
}};

// Tells a built map by its size alone, so a second call with 3 buttons and 96 keys in place only
// reads the sizes and writes nothing.
void init_input_maps() {
    // Built maps are left alone: the SDL layer's init calls this again after
    // start-up, when other threads may already run.
    if (mouse_button_map.size() != mouse_button_rows.size())
        mouse_button_map = {mouse_button_rows.begin(), mouse_button_rows.end()};
    // This test needs every code in the rows to be distinct. A repeated code would collapse into
    // one entry, leaving 95 against 96, and each later call would assign the map anew while
    // another thread might be looking a key up. The two maps are tested apart, so one already
    // built stays untouched when the other is filled.
    if (keyboard_key_map.size() != keyboard_key_rows.size())
        keyboard_key_map = {keyboard_key_rows.begin(), keyboard_key_rows.end()};
}

}  // namespace qui_sdl
