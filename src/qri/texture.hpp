#pragma once
// Common records of textures and render targets and the procedures that
// fill them. Filling a record creates nothing on the GPU: the caller records
// an INITIALIZE for it and the backend creates its objects then.

#include "qri/resource.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qri {

enum class Texture_Format : uint16_t {
    RGBA_UNORM8 = 0,
    RGBA_UNORM16 = 1,
    RGBA_U8 = 2,
    RGBA_U16 = 3,
    RGBA_U32 = 4,
    RGBA_F16 = 5,
    RGBA_F32 = 6,
    RG_UNORM8 = 7,
    RG_UNORM16 = 8,
    RG_U8 = 9,
    RG_U16 = 10,
    RG_U32 = 11,
    RG_F16 = 12,
    RG_F32 = 13,
    R_UNORM8 = 14,
    R_UNORM16 = 15,
    R_U8 = 16,
    R_U16 = 17,
    R_U32 = 18,
    R_F16 = 19,
    R_F32 = 20,
    D24_S8 = 21,
    D32F = 22,
};
inline constexpr int TEXTURE_FORMAT_COUNT = 23;

enum class Texture_Kind : uint8_t { TEXTURE_1D = 0, TEXTURE_2D = 1, TEXTURE_3D = 2, TEXTURE_CM = 3 };

enum class Target_Attachment_Kind : uint32_t {
    DEPTH = 0,
    STENCIL = 1,
    COLOR0 = 2,
    COLOR1 = 3,
    COLOR2 = 4,
    COLOR3 = 5,
    COLOR4 = 6,
    COLOR5 = 7,
    COLOR6 = 8,
    COLOR7 = 9,
};

bool texture_format_is_renderable(Texture_Format format);
uint32_t texture_format_bits_per_pixel(Texture_Format format);

struct Texture_Level {
    uint64_t offset = 0;
    uint64_t size = 0;
    std::array<uint32_t, 3> extent{};
};

struct Texture {
    Resource_Info info;
    std::array<uint32_t, 3> size{};  // width, height, depth
    Texture_Format format = Texture_Format::RGBA_UNORM8;
    Texture_Kind kind = Texture_Kind::TEXTURE_1D;
    std::array<Texture_Level, 15> levels{};
    uint64_t level_count = 0;
    uint64_t bytes = 0;
};

struct Target_Attachment {
    Texture* texture = nullptr;
    uint64_t level = 0;
    std::optional<uint64_t> layer;  // absent: the whole level
};

struct Target {
    Resource_Info info;
    std::array<uint32_t, 2> size{};
    std::array<Target_Attachment, 8> colors{};
    uint64_t color_count = 0;
    Texture* depth = nullptr;
    Texture* stencil = nullptr;
};

inline constexpr uint32_t TEXTURE_MAX_SIDE = 16384;

// Fills a slot just taken from the "2D texture" pool. False for an integer
// format, a side longer than 16,384 or a full "Label" pool; nothing logged.
bool texture_init(Texture& texture, Context& ctx, std::array<uint32_t, 3> size, Texture_Format format,
                  std::string_view name, const Location& location = Location::here());
// Fills a slot just taken from the "Target" pool with the label "Swapchain".
// A target whose label cannot be made keeps no attachments.
void target_init(Target& target, Context& ctx, std::span<const Target_Attachment> attachments,
                 const Location& location = Location::here());

}  // namespace qri
