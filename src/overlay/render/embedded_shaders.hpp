#pragma once
// The overlay's GLSL, embedded at build time from src/overlay/shaders.

#include <span>
#include <string_view>

namespace overlay {

struct Embedded_Shader {
    std::string_view name;  // "overlay_move_vs.glsl"
    std::string_view text;
};
extern const std::span<const Embedded_Shader> embedded_shader_texts;

}  // namespace overlay
