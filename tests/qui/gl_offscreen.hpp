#pragma once
// What the GL tests of the toolkit share: the window calls of a context that
// is already current (they do nothing), and an offscreen RGBA8 framebuffer
// bound for drawing, with the debug output failing the running test on any
// GL error.

#include "qui/renderer/backend.hpp"

#include <epoxy/gl.h>

namespace qui_test {

const qui_renderer::Gl_Window_Api& headless_gl_window();

class Gl_Offscreen {
public:
    void create(int width, int height);
    void destroy();
    // Installs the failing debug output again (a backend may install its own).
    static void watch_errors();

private:
    GLuint fb_ = 0, rb_ = 0;
};

}  // namespace qui_test
