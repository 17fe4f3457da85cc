/*
 * Supplies window calls that do nothing for an already current context, and a framebuffer that
 * create() binds and destroy() unbinds before deleting, with GL errors turned into test failures
 * in between.
 */
#include "gl_offscreen.hpp"

#include <epoxy/egl.h>
#include <gtest/gtest.h>

namespace qui_test {
namespace {

void GLAPIENTRY on_gl_message(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                              const void*) {
    if (type == GL_DEBUG_TYPE_ERROR || severity == GL_DEBUG_SEVERITY_HIGH) ADD_FAILURE() << "GL error: " << message;
}

// Only has to be non-null; nothing here dereferences it.
void* current_context(void*) { return reinterpret_cast<void*>(1); }
void no_delete(void*) {}
void no_swap(void*) {}
void* proc_address(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

}  // namespace

const qui_renderer::Gl_Window_Api& headless_gl_window() {
    static const qui_renderer::Gl_Window_Api api = {current_context, no_delete, no_swap, nullptr, proc_address};
    return api;
}

void Gl_Offscreen::watch_errors() {
    glEnable(GL_DEBUG_OUTPUT);
    // Makes the callback run inside the GL call that caused the message, on the same thread, so
    // the failure is reported while the responsible test is still running.
    glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(on_gl_message, nullptr);
}

void Gl_Offscreen::create(int width, int height) {
    watch_errors();
    glCreateRenderbuffers(1, &rb_);
    glNamedRenderbufferStorage(rb_, GL_RGBA8, width, height);
    glCreateFramebuffers(1, &fb_);
    glNamedFramebufferRenderbuffer(fb_, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb_);
    glBindFramebuffer(GL_FRAMEBUFFER, fb_);
}

void Gl_Offscreen::destroy() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (fb_) glDeleteFramebuffers(1, &fb_);
    if (rb_) glDeleteRenderbuffers(1, &rb_);
    // Zeroed names make a second destroy() skip the deletes.
    fb_ = rb_ = 0;
    glDebugMessageCallback(nullptr, nullptr);
    glDisable(GL_DEBUG_OUTPUT);
}

}  // namespace qui_test
