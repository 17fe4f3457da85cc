/*
 * Answers format questions from one table and fills the records of textures and targets.
 * texture_init uses the table both to refuse formats and to compute the byte size that it adds to
 * the statistics. target_init sorts finished textures into depth, stencil and colour slots,
 * reading the size, kind and format set in each texture. Both take their label from create_label
 * and stop when there is none.
 */
#include "qri/context.hpp"

#include <algorithm>

namespace qri {

namespace {

struct Format_Row {
    uint32_t bits;
    bool renderable;
};

// Indexed by the value of Texture_Format, so rows must stay in the enumeration's order: row 5 is
// RGBA_F16, 64 bits and renderable.
constexpr Format_Row FORMATS[TEXTURE_FORMAT_COUNT] = {
    {32, true},  {64, true},  {32, false}, {64, false}, {128, false}, {64, true},  {128, true}, {16, true},
    {32, true},  {16, false}, {32, false}, {64, false}, {32, true},   {64, true},  {8, true},   {16, true},
    {8, false},  {16, false}, {32, false}, {16, true},  {32, true},   {32, false}, {32, false},
};

}  // namespace

bool texture_format_is_renderable(Texture_Format format) {
    const auto i = static_cast<size_t>(format);
    return i < std::size(FORMATS) && FORMATS[i].renderable;
}

// A value outside the table yields 0 bits rather than reading past its end.
uint32_t texture_format_bits_per_pixel(Texture_Format format) {
    const auto i = static_cast<size_t>(format);
    return i < std::size(FORMATS) ? FORMATS[i].bits : 0;
}

bool texture_init(Texture& texture, Context& ctx, std::array<uint32_t, 3> size, Texture_Format format,
                  std::string_view name, const Location& location) {
    // The depth formats are not renderable colours but may still be made.
    if (format != Texture_Format::D24_S8 && format != Texture_Format::D32F && !texture_format_is_renderable(format))
        return false;
    if (size[0] > TEXTURE_MAX_SIDE || size[1] > TEXTURE_MAX_SIDE || size[2] > TEXTURE_MAX_SIDE) return false;
    // The first factor widens the whole product to 64 bits; at the largest sides and 128 bits it
    // reaches 2^49. A 256 by 256 by 1 RGBA_UNORM8 texture gives 262,144 bytes.
    const uint64_t bytes = uint64_t{size[0]} * size[1] * texture_format_bits_per_pixel(format) * size[2] / 8;
    ctx.statistics.texture_bytes[static_cast<size_t>(Texture_Kind::TEXTURE_2D)].current += bytes;
    texture.size = size;
    texture.format = format;
    texture.kind = Texture_Kind::TEXTURE_2D;
    texture.levels[0] = {0, bytes, size};
    texture.level_count = 1;
    texture.bytes = bytes;
    texture.info.context = &ctx;
    Label* label = create_label(ctx, name, Resource_Tag::TEXTURE);
    if (!label) return false;
    texture.info.label = label;
    texture.info.location = location;
    return true;
}

void target_init(Target& target, Context& ctx, std::span<const Target_Attachment> attachments,
                 const Location& location) {
    target.info.context = &ctx;
    Label* label = create_label(ctx, "Swapchain", Resource_Tag::TARGET);
    if (!label) {
        resource_info_fini(target.info);
        return;
    }
    target.info.label = label;
    target.info.location = location;
    for (const Target_Attachment& a : attachments) {
        Texture* t = a.texture;
        // Width and height are maximised separately, so 800x600 with 640x720 gives 800x720.
        target.size[0] = std::max(target.size[0], t->size[0]);
        target.size[1] = std::max(target.size[1], t->size[1]);
        // D24_S8 serves as both depth and stencil, D32F as depth alone. Only the texture pointer
        // is kept for these, not the attachment's level or layer, and a later one replaces an
        // earlier one.
        if (t->kind == Texture_Kind::TEXTURE_2D && t->format == Texture_Format::D24_S8) {
            target.depth = t;
            target.stencil = t;
        } else if (t->kind == Texture_Kind::TEXTURE_2D && t->format == Texture_Format::D32F) {
            target.depth = t;
        } else if (target.color_count < target.colors.size()) {
            target.colors[target.color_count++] = a;
        }
    }
}

// Relies on the texture pools being consecutive and in the order of Texture_Kind.
Pool& texture_pool(Context& ctx, Texture_Kind kind) {
    return ctx.pools[static_cast<size_t>(POOL_TEXTURE_1D) + static_cast<size_t>(kind)];
}

}  // namespace qri
