/*
 * Maps style font slots to three faces, reads each face's file into a process-wide cache, and
 * opens one font per slot from those bytes. load_style_fonts drives it: slot to face, face to
 * bytes, bytes and style size to a Font stored in the style. Slots that share a face share its
 * bytes and may differ only in size.
 */
#include "qui/renderer/builtin_fonts.hpp"

#include "qse/fatal.hpp"
#include "qts/log.hpp"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace qui_renderer {
namespace {

constexpr Builtin_Font medium{"Roboto-Medium.ttf", "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Medium.ttf",
                              "fonts-roboto-unhinted"};
constexpr Builtin_Font bold{"Roboto-Bold.ttf", "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Bold.ttf",
                            "fonts-roboto-unhinted"};
constexpr Builtin_Font mono{"RobotoMono-Medium.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                            "fonts-dejavu-core"};

}  // namespace

const Builtin_Font& builtin_font(qui::Font_Id id) {
    using qui::Font_Id;
    switch (id) {
    case Font_Id::Font_Bold:
    case Font_Id::Font2_Bold:
    case Font_Id::Font_Small_Bold:
    case Font_Id::Font_Large_Bold:
    case Font_Id::Font_Huge_Bold:
        return bold;
    case Font_Id::Font_Mono:
        return mono;
    default:
        return medium;
    }
}

std::optional<std::span<const uint8_t>> builtin_font_bytes(const Builtin_Font& font) {
    // Faces are borrowed by FreeType for the program's life: the bytes are
    // never freed.
    static std::mutex mutex;
    // Allocated and never deleted, so the spans stay valid even during static destruction. Map
    // nodes do not move on insertion, so adding a face leaves earlier spans intact. Keys are views
    // of the face name, whose text must therefore outlive the cache.
    static std::map<std::string_view, std::vector<uint8_t>>* cache = new std::map<std::string_view, std::vector<uint8_t>>();
    // Held across the file read, so two threads asking for the same face cannot both load it.
    std::lock_guard lock(mutex);
    auto it = cache->find(font.name);
    if (it == cache->end()) {
        std::ifstream in{std::string(font.system_file), std::ios::binary};
        if (!in) {
            qts::log_error("The font file {} is missing (install the package {})", font.system_file, font.package);
            // Failures are not cached: a later call tries the file again.
            return std::nullopt;
        }
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (bytes.empty()) {
            qts::log_error("The font file {} is empty (reinstall the package {})", font.system_file, font.package);
            return std::nullopt;
        }
        it = cache->emplace(font.name, std::move(bytes)).first;
    }
    return std::span<const uint8_t>(it->second);
}

void load_style_fonts(Renderer& r, qui::Style& style) {
    for (size_t i = 0; i < qui::font_id_count; ++i) {
        const Builtin_Font& face = builtin_font(static_cast<qui::Font_Id>(i));
        std::optional<std::span<const uint8_t>> bytes = builtin_font_bytes(face);
        // The dereference below relies on fatal not returning.
        if (!bytes)
            qse::fatal("The font file {} is missing: install the package {}", face.system_file, face.package);
        Font* font = load_font(r, builtin_font_path, face.name, style.font_sizes[i], *bytes);
        if (!font) qse::fatal("The font {} cannot be opened", face.system_file);
        style.fonts[i] = font;
    }
}

}  // namespace qui_renderer
