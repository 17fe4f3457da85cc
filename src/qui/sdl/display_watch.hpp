#pragma once
// A connection of its own to the window's X server, for a thread other than
// the one that draws the window. That thread may be held up in work it
// cannot leave (a graphics driver building a program takes a minute on a
// software rasteriser): meanwhile its own connection is read by nobody, and
// the window shows its last frame. Through this one another thread learns
// that the server has gone (its socket hangs up, whatever the drawing
// thread does) and draws a notice over the frozen window, which the window's
// next frame covers.
//
// XCB, loaded at run time: nothing of Xlib's process-wide handlers of
// errors and lost connections is involved, so what happens on this
// connection never reaches the program's. Nothing where the window is no
// X11 window.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qui_sdl {

struct Context;

class Display_Watch {
public:
    // The window's own thread (it reads SDL's record of the window and the
    // toolkit's font); null without an X11 window or a server to reach.
    static std::unique_ptr<Display_Watch> open(const Context& ctx);
    ~Display_Watch();
    Display_Watch(const Display_Watch&) = delete;
    Display_Watch& operator=(const Display_Watch&) = delete;

    // Readable (poll it) when the server sends something or hangs up.
    int fd() const;
    // After `fd` was readable: takes what came; false once the server has gone.
    bool still_there();
    // Draws `lines` (the first one larger) in a box over the middle of the
    // window, `scale` times the toolkit's normal size; false when it could
    // not (the server is gone, or the window's pixel format is not the
    // common 24-bit one this draws).
    bool show_notice(std::span<const std::string> lines, double scale);

    struct Impl;

private:
    explicit Display_Watch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The notice's picture: `lines` in the toolkit's font (the first one bold and
// larger) on a dark box with a light edge, as 0xRRGGBB pixels row by row;
// its width and height. Empty when the font cannot be read.
struct Notice_Image {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
Notice_Image render_notice(std::span<const uint8_t> regular_font, std::span<const uint8_t> bold_font,
                           std::span<const std::string> lines, double scale);

}  // namespace qui_sdl
