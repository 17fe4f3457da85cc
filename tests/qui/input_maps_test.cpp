// The translation of SDL key codes and mouse buttons, checked against the
// key codes SDL publishes (written out as numbers, not taken from SDL's
// header, so a wrong constant in the table cannot check itself).

#include "qui/sdl/input_maps.hpp"
#include "qui/sdl/sdl_platform.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {
namespace input_maps_test {

using qui::Key;

TEST(Input_Maps, EveryKeyButInvalidAndApostropheHasExactlyOneCode) {
    EXPECT_EQ(qui_sdl::keyboard_key_map.size(), 96u);
    std::map<Key, int> codes_per_key;
    for (const auto& [code, key] : qui_sdl::keyboard_key_map) {
        ++codes_per_key[key];
        // Round trip: the row's code looks up its own key.
        EXPECT_EQ(qui_sdl::map_sdl_key(code), key);
    }
    for (size_t k = 0; k < qui::key_count; ++k) {
        const Key key = static_cast<Key>(k);
        const bool unmapped = key == Key::Invalid || key == Key::Apostrophe;
        EXPECT_EQ(codes_per_key[key], unmapped ? 0 : 1) << "key " << k;
    }
}

TEST(Input_Maps, PublishedKeyCodes) {
    const std::map<int32_t, Key> expected = {
        {0x400000E0, Key::Left_Ctrl},  {0x400000E1, Key::Left_Shift},    {0x400000E2, Key::Left_Alt},
        {0x400000E3, Key::Left_Super}, {0x400000E4, Key::Right_Ctrl},    {0x400000E5, Key::Right_Shift},
        {0x400000E6, Key::Right_Alt},  {0x400000E7, Key::Right_Super},   {0x1B, Key::Escape},
        {0xD, Key::Return},            {0x9, Key::Tab},                  {0x8, Key::Backspace},
        {0x20, Key::Space},            {0x7F, Key::Delete},              {0x40000049, Key::Insert},
        {0x2C, Key::Comma},            {0x2D, Key::Minus},               {0x2E, Key::Period},
        {0x2F, Key::Slash},            {0x3B, Key::Semicolon},           {0x3D, Key::Equal},
        {0x5C, Key::Backslash},        {0x5B, Key::Left_Bracket},        {0x5D, Key::Right_Bracket},
        {0x60, Key::Grave_Accent},     {0x4000004A, Key::Home},          {0x4000004D, Key::End},
        {0x40000039, Key::Capslock},   {0x61, Key::A},                   {0x7A, Key::Z},
        {0x31, Key::Key_1},            {0x39, Key::Key_9},               {0x30, Key::Key_0},
        {0x40000062, Key::Kp_0},       {0x40000059, Key::Kp_1},          {0x40000061, Key::Kp_9},
        {0x40000054, Key::Kp_Divide},  {0x40000055, Key::Kp_Multiply},   {0x40000056, Key::Kp_Subtract},
        {0x40000057, Key::Kp_Add},     {0x40000058, Key::Kp_Enter},      {0x400000DC, Key::Kp_Decimal},
        {0x4000003A, Key::F1},         {0x40000045, Key::F12},           {0x4000004F, Key::Right},
        {0x40000052, Key::Up},         {0x40000050, Key::Left},          {0x40000051, Key::Down},
    };
    for (const auto& [code, key] : expected) EXPECT_EQ(qui_sdl::map_sdl_key(code), key) << std::hex << code;
    // Letters and digits run in order, so the ends above pin the whole runs.
    for (int i = 0; i < 26; ++i) EXPECT_EQ(qui_sdl::map_sdl_key('a' + i), Key(size_t(Key::A) + size_t(i)));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(qui_sdl::map_sdl_key(0x4000003A + i), Key(size_t(Key::F1) + size_t(i)));
}

TEST(Input_Maps, CodesOutsideTheTableChangeNothing) {
    // Upper-case letters (Shift arrives as its own key), the apostrophe,
    // keypad period (only KP_DECIMAL is the keypad's decimal key), Page Up,
    // Page Down, Print Screen, F13, keypad "=", a media key.
    for (int32_t code : {0x41, 0x5A, 0x27, 0x40000063, 0x4000004B, 0x4000004E, 0x40000046, 0x40000068, 0x40000067,
                         0x40000102, 0})
        EXPECT_FALSE(qui_sdl::map_sdl_key(code)) << std::hex << code;
}

TEST(Input_Maps, MouseButtons) {
    EXPECT_EQ(qui_sdl::mouse_button_map.size(), 3u);
    EXPECT_EQ(qui_sdl::map_sdl_button(1), qui::Mouse_Button::Left);
    EXPECT_EQ(qui_sdl::map_sdl_button(2), qui::Mouse_Button::Middle);
    EXPECT_EQ(qui_sdl::map_sdl_button(3), qui::Mouse_Button::Right);
    for (uint8_t b : {0, 4, 5}) EXPECT_FALSE(qui_sdl::map_sdl_button(b)) << int(b);
}

}  // namespace input_maps_test
}  // namespace
