#pragma once
// Headless OpenGL for GPU tests: an OpenGL 4.5+ core context with no display
// and no surface (EGL surfaceless on Mesa's llvmpipe), GL entry points through
// libepoxy. Every GPU test derives from Gl_Test; the context is made once per
// process and made current for each test.
//
// When no context can be had the tests fail loudly: GPU cases must run in CI,
// never skip silently.

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <string>

namespace pyr_test {

struct Gl_Info {
    std::string vendor, renderer, version, glsl_version;
    int major = 0, minor = 0;
};

// Creates (once) and makes current the shared headless context; false with a
// reason in `error` when that is impossible.
bool gl_make_current(std::string* error);
const Gl_Info& gl_info();

// Compiles and links a compute program from GLSL source; fails the current
// test with the info log and returns 0 on error.
GLuint gl_compute_program(const std::string& source);

class Gl_Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace pyr_test
