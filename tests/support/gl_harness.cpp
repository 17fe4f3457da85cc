/*
 * Builds one OpenGL context without a window and shares it between tests through a single static
 * Headless record. gl_make_current runs create on its first call, and later calls bind the same
 * context again or report the stored error. Gl_Test does this before a test body and looks for
 * leftover GL errors after it. gl_info and gl_compute_program create no context themselves, so
 * gl_make_current has to succeed first.
 */
#include "support/gl_harness.hpp"

#include <epoxy/egl.h>

#include <cstdlib>
#include <mutex>

namespace pyr_test {
namespace {

struct Headless {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    Gl_Info info;
    std::string error;
    // Set as the last step of create, so a failure at an earlier step leaves it false with the
    // reason in `error`.
    bool ok = false;
};

Headless& headless() {
    static Headless h;
    return h;
}

// eglGetError reports on the most recent EGL call of this thread, so this must run right after the
// failed call, before any other EGL call.
std::string egl_error(const char* what) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s failed (EGL error 0x%04x)", what, static_cast<unsigned>(eglGetError()));
    return buf;
}

void create(Headless& h) {
    // The final 0 keeps a value the caller's environment already has. It is set ahead of the first
    // EGL call so that Mesa sees it when it picks a driver.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);

    // Asking with EGL_NO_DISPLAY queries the client extensions, which are available before a
    // display exists.
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
        h.error = "EGL_MESA_platform_surfaceless is not available (is Mesa's libegl-mesa0 installed?)";
        return;
    }
    h.display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (h.display == EGL_NO_DISPLAY) {
        h.error = egl_error("eglGetPlatformDisplayEXT(surfaceless)");
        return;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(h.display, &major, &minor)) {
        h.error = egl_error("eglInitialize");
        return;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        h.error = egl_error("eglBindAPI(OpenGL)");
        return;
    }
    const EGLint config_attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches, so the count has to be tested as well.
    if (!eglChooseConfig(h.display, config_attribs, &config, 1, &count) || count == 0) {
        // Surfaceless displays may expose configs without pbuffer support.
        const EGLint any[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        if (!eglChooseConfig(h.display, any, &config, 1, &count) || count == 0) config = nullptr;
    }
    const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 4,
                                      EGL_CONTEXT_MINOR_VERSION, 5,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_NONE};
    // If neither search found a config, the context is requested without one. That is enough here
    // because no surface is ever created.
    h.context = eglCreateContext(h.display, config ? config : EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, context_attribs);
    if (h.context == EGL_NO_CONTEXT) {
        h.error = egl_error("eglCreateContext(OpenGL 4.5 core)");
        return;
    }
    // The GL queries below need a current context, so binding comes before them.
    if (!eglMakeCurrent(h.display, EGL_NO_SURFACE, EGL_NO_SURFACE, h.context)) {
        h.error = egl_error("eglMakeCurrent(surfaceless)");
        return;
    }
    auto str = [](GLenum e) {
        const GLubyte* s = glGetString(e);
        return std::string(s ? reinterpret_cast<const char*>(s) : "");
    };
    h.info.vendor = str(GL_VENDOR);
    h.info.renderer = str(GL_RENDERER);
    h.info.version = str(GL_VERSION);
    h.info.glsl_version = str(GL_SHADING_LANGUAGE_VERSION);
    glGetIntegerv(GL_MAJOR_VERSION, &h.info.major);
    glGetIntegerv(GL_MINOR_VERSION, &h.info.minor);
    // Major and minor are folded into one number: 4.6 gives 46 and passes, 3.3 gives 33 and is
    // refused.
    if (h.info.major * 10 + h.info.minor < 45) {
        h.error = "the context offers OpenGL " + h.info.version + ", 4.5 or later is needed";
        return;
    }
    h.ok = true;
}

}  // namespace

bool gl_make_current(std::string* error) {
    static std::once_flag once;
    Headless& h = headless();
    // create runs once even if it fails: there is no second attempt, and later callers get the
    // same stored error.
    std::call_once(once, [&] { create(h); });
    // A current context belongs to a thread and can be replaced, so it is bound again on every
    // call.
    if (h.ok && !eglMakeCurrent(h.display, EGL_NO_SURFACE, EGL_NO_SURFACE, h.context)) {
        if (error) *error = egl_error("eglMakeCurrent");
        return false;
    }
    if (!h.ok && error) *error = h.error;
    return h.ok;
}

// The strings are empty and the numbers 0 until gl_make_current has succeeded.
const Gl_Info& gl_info() { return headless().info; }

GLuint gl_compute_program(const std::string& source) {
    GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    const char* src = source.c_str();
    glShaderSource(shader, 1, &src, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        glDeleteShader(shader);
        ADD_FAILURE() << "compute shader did not compile:\n" << log;
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    // A shader attached to a program is only marked for deletion here and goes away together with
    // the program.
    glDeleteShader(shader);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        glDeleteProgram(program);
        ADD_FAILURE() << "compute program did not link:\n" << log;
        return 0;
    }
    return program;
}

void Gl_Test::SetUp() {
    std::string error;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test body runs without a
    // context.
    ASSERT_TRUE(gl_make_current(&error)) << "no headless OpenGL context: " << error;
}

void Gl_Test::TearDown() {
    // The context is shared, so an error flag left set would otherwise show up in a later test.
    // Reading it also clears it.
    GLenum e = glGetError();
    EXPECT_EQ(e, static_cast<GLenum>(GL_NO_ERROR)) << "GL error left behind by the test";
}

}  // namespace pyr_test
