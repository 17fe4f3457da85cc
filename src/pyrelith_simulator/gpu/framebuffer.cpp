/*
 * Creates OpenGL framebuffers and a depth renderbuffer, binding each to set it up and then binding
 * name 0. A caller with its own framebuffer bound must therefore bind it again afterwards.
 * `Framebuffer` holds a bare name without a destructor, so dropping one does not delete the OpenGL
 * object.
 */
#include "pyrelith_simulator/gpu/framebuffer.hpp"

#include "pyrelith_simulator/gpu/context.hpp"
#include "qse/fatal.hpp"

#include <epoxy/gl.h>

namespace pyrelith_simulator {

uint32_t make_framebuffer(std::span<const uint32_t> draw_buffers) {
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    if (fb == 0) qse::fatal("The driver gave no framebuffer name");
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    // The draw-buffer list belongs to the framebuffer bound at this moment, so it has to be set
    // before the unbind.
    glDrawBuffers(static_cast<GLsizei>(draw_buffers.size()), draw_buffers.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return fb;
}

uint32_t attach_depth_renderbuffer(uint32_t framebuffer, int32_t width, int32_t height) {
    GLuint rb = 0;
    glGenRenderbuffers(1, &rb);
    if (rb == 0) qse::fatal("The driver gave no renderbuffer name");
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Running out of memory raises an OpenGL error and leaves `rb` non-zero, so the zero test
    // above cannot catch it.
    check_gl_allocation("depth renderbuffer");
    return rb;
}

std::unique_ptr<Framebuffer> make_voxelization_framebuffer() {
    const uint32_t draw[] = {GL_COLOR_ATTACHMENT0};
    auto fb = std::make_unique<Framebuffer>();
    fb->handle = make_framebuffer(draw);
    return fb;
}

}  // namespace pyrelith_simulator
