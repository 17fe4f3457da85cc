// Kept apart: SDL's window-system header brings Xlib's, which defines
// macros (None, Status) that clash with the toolkit's names.
#include "qui/sdl/display_watch.hpp"

#include "qts/log.hpp"
#include "qts/utf8.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/sdl/step.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>

namespace qui_sdl {
namespace {

// The XCB calls made, from the library Xlib itself is built on.
struct Xcb {
    // The signatures must match xcb.h exactly: the addresses are cast from untyped symbols, so
    // neither compiler nor linker would notice a mismatch.
    xcb_connection_t* (*connect)(const char*, int*) = nullptr;
    int (*has_error)(xcb_connection_t*) = nullptr;
    int (*file_descriptor)(xcb_connection_t*) = nullptr;
    xcb_generic_event_t* (*poll_for_event)(xcb_connection_t*) = nullptr;
    void (*disconnect)(xcb_connection_t*) = nullptr;
    int (*flush)(xcb_connection_t*) = nullptr;
    uint32_t (*generate_id)(xcb_connection_t*) = nullptr;
    const xcb_setup_t* (*get_setup)(xcb_connection_t*) = nullptr;
    xcb_format_t* (*pixmap_formats)(const xcb_setup_t*) = nullptr;
    int (*pixmap_formats_length)(const xcb_setup_t*) = nullptr;
    xcb_void_cookie_t (*create_gc)(xcb_connection_t*, xcb_gcontext_t, xcb_drawable_t, uint32_t, const void*) = nullptr;
    xcb_void_cookie_t (*free_gc)(xcb_connection_t*, xcb_gcontext_t) = nullptr;
    xcb_void_cookie_t (*put_image)(xcb_connection_t*, uint8_t, xcb_drawable_t, xcb_gcontext_t, uint16_t, uint16_t,
                                   int16_t, int16_t, uint8_t, uint8_t, uint32_t, const uint8_t*) = nullptr;
    xcb_get_geometry_cookie_t (*get_geometry)(xcb_connection_t*, xcb_drawable_t) = nullptr;
    xcb_get_geometry_reply_t* (*get_geometry_reply)(xcb_connection_t*, xcb_get_geometry_cookie_t,
                                                    xcb_generic_error_t**) = nullptr;
    // True only once every pointer above is set. `Display_Watch::open` gives no watch without it,
    // which is why the other methods call the pointers unchecked.
    bool ok = false;
};

const Xcb& xcb() {
    // Looked up once, on the first call; later calls share the same table, including one whose
    // lookup failed.
    static const Xcb x = [] {
        Xcb l;
        // Kept loaded: Xlib holds the same library.
        void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return l;
        // Takes the pointer type from the slot itself, so a new call needs only a field and a name
        // here.
        const auto find = [&](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(lib, name));
            return slot != nullptr;
        };
        // The chain stops at the first name not found, leaving the later slots null.
        l.ok = find(l.connect, "xcb_connect") && find(l.has_error, "xcb_connection_has_error") &&
               find(l.file_descriptor, "xcb_get_file_descriptor") && find(l.poll_for_event, "xcb_poll_for_event") &&
               find(l.disconnect, "xcb_disconnect") && find(l.flush, "xcb_flush") &&
               find(l.generate_id, "xcb_generate_id") && find(l.get_setup, "xcb_get_setup") &&
               find(l.pixmap_formats, "xcb_setup_pixmap_formats") &&
               find(l.pixmap_formats_length, "xcb_setup_pixmap_formats_length") &&
               find(l.create_gc, "xcb_create_gc") && find(l.free_gc, "xcb_free_gc") &&
               find(l.put_image, "xcb_put_image") && find(l.get_geometry, "xcb_get_geometry") &&
               find(l.get_geometry_reply, "xcb_get_geometry_reply");
        return l;
    }();
    return x;
}

// One line of text drawn into `image` at its pen position (left, baseline),
// its coverage blending `color` over what is there; the pen's end.
int32_t draw_line(FT_Face face, const std::string& text, int32_t left, int32_t baseline, uint32_t color,
                  Notice_Image* image) {
    int32_t pen = left;
    for (size_t i = 0; i < text.size();) {
        // Moves `i` past the character it reads; the loop has no step of its own, so the
        // `continue` below relies on this.
        const char32_t c = qts::decode_utf8(text, i);
        if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) continue;
        const FT_GlyphSlot g = face->glyph;
        // With no image the loop only adds up advances. `render_notice` measures that way first,
        // so measured and drawn widths come from the same glyphs and agree.
        if (image) {
            const FT_Bitmap& b = g->bitmap;
            for (unsigned row = 0; row < b.rows; ++row)
                for (unsigned col = 0; col < b.width; ++col) {
                    // `bitmap_top` counts upwards from the baseline while image rows count
                    // downwards, hence the subtraction. `bitmap_left` may be negative, putting a
                    // glyph's edge left of the pen.
                    const int32_t x = pen + g->bitmap_left + int32_t(col), y = baseline - g->bitmap_top + int32_t(row);
                    // Glyphs may overhang their advance or line height, so each pixel is clipped;
                    // without this the index below could leave the buffer.
                    if (x < 0 || y < 0 || x >= image->width || y >= image->height) continue;
                    const uint32_t a = b.buffer[row * unsigned(std::abs(b.pitch)) + col];
                    uint32_t& p = image->pixels[size_t(y) * size_t(image->width) + size_t(x)];
                    uint32_t out = 0;
                    // Blends blue, green and red in turn and leaves the top byte 0. The 127 rounds
                    // to nearest: white (255) at coverage 128 over 38 gives (32640 + 4826 + 127) /
                    // 255 = 147. Coverage 0 keeps the old value, 255 gives the new one.
                    for (int shift = 0; shift < 24; shift += 8) {
                        const uint32_t under = (p >> shift) & 255u, over = (color >> shift) & 255u;
                        out |= ((over * a + under * (255u - a) + 127u) / 255u) << shift;
                    }
                    p = out;
                }
        }
        // FreeType advances are in 64ths of a pixel; the shift keeps whole pixels.
        pen += int32_t(g->advance.x >> 6);
    }
    return pen;
}

}  // namespace

// Lays the text out in two passes, measuring and then drawing, with the first line as a bold
// heading and the rest in the regular font. Gives an image of width 0 when there are no lines,
// either font is empty or FreeType fails; `show_notice` takes that as nothing to show.
Notice_Image render_notice(std::span<const uint8_t> regular_font, std::span<const uint8_t> bold_font,
                           std::span<const std::string> lines, double scale) {
    Notice_Image image;
    if (lines.empty() || regular_font.empty() || bold_font.empty()) return image;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return image;
    FT_Face faces[2] = {nullptr, nullptr};
    const std::span<const uint8_t> bytes[2] = {bold_font, regular_font};
    // The clamp bounds the heading to 10 to 80 pixels and the other lines to 8 to 60.
    const double s = std::clamp(scale, 0.5, 4.0);
    const FT_UInt sizes[2] = {FT_UInt(std::lround(20 * s)), FT_UInt(std::lround(15 * s))};
    bool ok = true;
    for (int k = 0; k < 2 && ok; ++k)
        ok = FT_New_Memory_Face(library, bytes[k].data(), FT_Long(bytes[k].size()), 0, &faces[k]) == 0 &&
             FT_Set_Pixel_Sizes(faces[k], 0, sizes[k]) == 0;
    if (ok) {
        const int32_t pad = int32_t(std::lround(18 * s));
        const auto face_of = [&](size_t line) { return faces[line == 0 ? 0 : 1]; };
        const auto line_height = [&](size_t line) { return int32_t(face_of(line)->size->metrics.height >> 6) + 2; };
        int32_t width = 0, height = 2 * pad;
        for (size_t i = 0; i < lines.size(); ++i) {
            width = std::max(width, draw_line(face_of(i), lines[i], 0, 0, 0, nullptr));
            // The gap after the heading is counted here and again when drawing; both places must
            // change together or the text no longer fits the height.
            height += line_height(i) + (i == 0 ? int32_t(std::lround(6 * s)) : 0);
        }
        image.width = width + 2 * pad;
        image.height = height;
        // The background has to be filled before any text, as glyphs blend with what is already
        // there.
        image.pixels.assign(size_t(image.width) * size_t(image.height), 0x262629u);
        // A light edge, so the box stands out from any frame under it.
        for (int32_t x = 0; x < image.width; ++x)
            image.pixels[size_t(x)] = image.pixels[size_t(image.height - 1) * size_t(image.width) + size_t(x)] = 0x8c8c96u;
        for (int32_t y = 0; y < image.height; ++y)
            image.pixels[size_t(y) * size_t(image.width)] =
                image.pixels[size_t(y) * size_t(image.width) + size_t(image.width - 1)] = 0x8c8c96u;
        int32_t top = pad;
        for (size_t i = 0; i < lines.size(); ++i) {
            // `top` is the upper edge of the line, while `draw_line` wants the baseline, one
            // ascent lower.
            const int32_t ascent = int32_t(face_of(i)->size->metrics.ascender >> 6);
            draw_line(face_of(i), lines[i], pad, top + ascent, i == 0 ? 0xffffffu : 0xd2d2d7u, &image);
            top += line_height(i) + (i == 0 ? int32_t(std::lround(6 * s)) : 0);
        }
    }
    // Reached on failure too: a face that was never opened is still null and is skipped. Faces go
    // before the library that owns them.
    for (FT_Face f : faces)
        if (f) FT_Done_Face(f);
    FT_Done_FreeType(library);
    return image;
}

struct Display_Watch::Impl {
    // Owned: opened in `open`, closed by the destructor of `Display_Watch`.
    xcb_connection_t* connection = nullptr;
    // SDL's window, borrowed by its id. X ids hold across connections, so this connection can draw
    // into it.
    uint32_t window = 0;
    // Views only; the font bytes must live as long as the watch.
    std::span<const uint8_t> regular, bold;
};

Display_Watch::Display_Watch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Display_Watch::~Display_Watch() {
    if (impl_ && impl_->connection) xcb().disconnect(impl_->connection);
}

std::unique_ptr<Display_Watch> Display_Watch::open(const Context& ctx) {
    auto* w = static_cast<SDL_Window*>(ctx.window);
    if (!w || !xcb().ok) return nullptr;
    SDL_SysWMinfo info;
    // SDL reads this version to learn which struct layout the caller was built with, so it must be
    // set before the call.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return nullptr;
    // The server SDL talks to, by the name its connection was opened with.
    using Display_String = char* (*)(Display*);
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so no Xlib is
    // loaded just for this. Without a name, `xcb_connect` falls back to the DISPLAY variable.
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    auto display_string = x11 ? reinterpret_cast<Display_String>(dlsym(x11, "XDisplayString")) : nullptr;
    const char* name = display_string ? display_string(info.info.x11.display) : nullptr;
    auto impl = std::make_unique<Impl>();
    impl->connection = xcb().connect(name, nullptr);
    if (!impl->connection || xcb().has_error(impl->connection)) {
        // XCB returns a connection object even when connecting fails, and that object has to be
        // released as well.
        if (impl->connection) xcb().disconnect(impl->connection);
        return nullptr;
    }
    impl->window = uint32_t(info.info.x11.window);
    using qui_renderer::builtin_font;
    using qui_renderer::builtin_font_bytes;
    // A font that isn't found leaves its span empty: the watch still works, but `show_notice` then
    // returns false.
    if (auto r = builtin_font_bytes(builtin_font(qui::Font_Id::Font))) impl->regular = *r;
    if (auto b = builtin_font_bytes(builtin_font(qui::Font_Id::Font_Bold))) impl->bold = *b;
    return std::unique_ptr<Display_Watch>(new Display_Watch(std::move(impl)));
}

// The descriptor belongs to the connection, so callers may wait on it but must not close it.
int Display_Watch::fd() const { return xcb().file_descriptor(impl_->connection); }

bool Display_Watch::still_there() {
    // Events and errors of this connection are nobody's business: dropped.
    while (xcb_generic_event_t* e = xcb().poll_for_event(impl_->connection)) std::free(e);
    return xcb().has_error(impl_->connection) == 0;
}

// Draws the notice centred, straight into the window's present content; nothing here restores what
// it covers. True means the connection held up to the flush, not that the server has drawn it.
bool Display_Watch::show_notice(std::span<const std::string> lines, double scale) {
    const Xcb& x = xcb();
    xcb_connection_t* c = impl_->connection;
    if (x.has_error(c)) return false;
    // Waits for the server's answer. A null reply, as for a window that is gone, ends the attempt.
    xcb_get_geometry_reply_t* g = x.get_geometry_reply(c, x.get_geometry(c, impl_->window), nullptr);
    if (!g) return false;
    const int32_t window_w = g->width, window_h = g->height;
    const uint8_t depth = g->depth;
    std::free(g);
    // ZPixmap at 32 bits a pixel, least significant byte first: the common
    // 24-bit TrueColor layout (0xRRGGBB in each word).
    const xcb_setup_t* setup = x.get_setup(c);
    const xcb_format_t* formats = x.pixmap_formats(setup);
    bool drawable = false;
    for (int i = 0; i < x.pixmap_formats_length(setup); ++i)
        if (formats[i].depth == depth && formats[i].bits_per_pixel == 32) drawable = true;
    if (!drawable || (depth != 24 && depth != 32) || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    const Notice_Image image = render_notice(impl_->regular, impl_->bold, lines, scale);
    // A notice larger than the window is refused rather than clipped, which also keeps `left` and
    // `top` from going negative.
    if (image.width <= 0 || image.width > window_w || image.height > window_h) return false;
    const int32_t left = (window_w - image.width) / 2, top = (window_h - image.height) / 2;
    const xcb_gcontext_t gc = x.generate_id(c);
    x.create_gc(c, gc, impl_->window, 0, nullptr);
    // In strips that stay within the smallest request every server takes.
    const int32_t rows = std::max<int32_t>(1, (64 * 1024) / (image.width * 4));
    for (int32_t y = 0; y < image.height; y += rows) {
        const int32_t n = std::min(rows, image.height - y);
        x.put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, impl_->window, gc, uint16_t(image.width), uint16_t(n), int16_t(left),
                    int16_t(top + y), 0, depth, uint32_t(image.width * n * 4),
                    reinterpret_cast<const uint8_t*>(image.pixels.data() + size_t(y) * size_t(image.width)));
    }
    x.free_gc(c, gc);
    // Requests wait in XCB's buffer until flushed; without this the notice might not appear.
    x.flush(c);
    return x.has_error(c) == 0;
}

}  // namespace qui_sdl
