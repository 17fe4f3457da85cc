/*
 * Wraps each GL test in KHR_debug reporting. Set-up empties a shared list and registers a callback
 * that filters driver messages into it; tear-down unregisters the callback before the base fixture
 * ends. Tests read the list after their GL calls.
 */
#pragma once
// A GL test that gathers every error and high-severity message the driver
// reports through KHR_debug.

#include "support/gl_harness.hpp"

#include <string>
#include <vector>

namespace overlay_test {

class Gl_Debug_Test : public pyr_test::Gl_Test {
protected:
    void SetUp() override {
        pyr_test::Gl_Test::SetUp();
        if (HasFatalFailure()) return;
        messages().clear();
        glEnable(GL_DEBUG_OUTPUT);
        // Synchronous output runs the callback within the offending GL call, so the list is
        // complete when a test reads it.
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(on_message, nullptr);
    }
    void TearDown() override {
        glDebugMessageCallback(nullptr, nullptr);
        glDisable(GL_DEBUG_OUTPUT);
        pyr_test::Gl_Test::TearDown();
    }
    static std::vector<std::string>& messages() {
        static std::vector<std::string> list;
        return list;
    }

private:
    static void GLAPIENTRY on_message(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                                      const void*) {
        if (type == GL_DEBUG_TYPE_ERROR || severity == GL_DEBUG_SEVERITY_HIGH) messages().emplace_back(message);
    }
};

}  // namespace overlay_test
