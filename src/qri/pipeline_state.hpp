#pragma once
// The fixed-function state a DRAW carries, byte for byte as the command
// stream stores it (264 bytes). Values are small indices that the GL backend
// turns into GL enumerators through its tables.

#include <array>
#include <cstdint>

namespace qri {

// Blend factors (index into the backend's factor table).
enum Blend_Factor : uint8_t {
    BLEND_ZERO = 0, BLEND_ONE = 1, BLEND_SRC_COLOR = 2, BLEND_ONE_MINUS_SRC_COLOR = 3, BLEND_DST_COLOR = 4,
    BLEND_ONE_MINUS_DST_COLOR = 5, BLEND_SRC_ALPHA = 6, BLEND_ONE_MINUS_SRC_ALPHA = 7, BLEND_DST_ALPHA = 8,
    BLEND_ONE_MINUS_DST_ALPHA = 9, BLEND_CONSTANT_COLOR = 10, BLEND_CONSTANT_ALPHA = 11,
    BLEND_ONE_MINUS_CONSTANT_ALPHA = 12, BLEND_ONE_MINUS_CONSTANT_COLOR = 13, BLEND_SRC_ALPHA_SATURATE = 14,
};

struct Color_Target_State {
    uint8_t write_mask = 0xFF;  // bit 0 red .. bit 3 alpha
    uint8_t src_color = BLEND_ONE;
    uint8_t dst_color = BLEND_ZERO;
    uint8_t color_op = 0;  // add
    uint8_t src_alpha = BLEND_ONE;
    uint8_t dst_alpha = BLEND_ZERO;
    uint8_t alpha_op = 0;
    uint8_t blend = 0;
    uint8_t srgb = 0;  // write through the attachment's sRGB view
};
static_assert(sizeof(Color_Target_State) == 9);

struct Stencil_Face_State {
    uint16_t write_mask = 0xFFFF;
    uint8_t function = 7;  // always
    uint8_t pad0 = 0;
    uint16_t reference = 0;
    uint16_t compare_mask = 0xFFFF;
    uint8_t fail = 0, depth_fail = 0, pass = 0;  // keep
    uint8_t pad1 = 0;
};
static_assert(sizeof(Stencil_Face_State) == 12);

struct Pipeline_State {
    std::array<int32_t, 4> scissor{};
    uint8_t scissor_enabled = 0;
    uint8_t pad0[3] = {};
    std::array<Color_Target_State, 8> colors{};
    uint8_t depth_test = 0;
    uint8_t depth_write = 1;
    uint8_t depth_function = 1;  // less
    uint8_t pad1 = 0;
    float depth_near = 0.0f;
    float depth_far = 1.0f;
    uint8_t front_face = 1;  // counter-clockwise
    uint8_t cull_face = 1;   // back
    uint8_t cull_enabled = 0;
    uint8_t pad2 = 0;
    Stencil_Face_State stencil_front;
    Stencil_Face_State stencil_back;
    uint8_t stencil_test = 0;
    uint8_t stencil_reserved = 0;
    uint8_t pad3[2] = {};
    std::array<std::array<float, 4>, 8> viewports{};
};
static_assert(sizeof(Pipeline_State) == 264);

// Scissor off, no blending, all channels written, depth test off with
// writes on and "less", culling off (back faces), stencil off, viewports 0.
inline constexpr Pipeline_State PIPELINE_STATE_DEFAULT{};

}  // namespace qri
