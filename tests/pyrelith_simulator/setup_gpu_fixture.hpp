#pragma once
// The set-up's graph fixture on a real GPU context: programs built on first
// use from the embedded sources, storage buffers kept small, and no GL error
// left behind by a test.

#include "gpu_fixture.hpp"
#include "setup_scene_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace setup_test {

class Setup_Gpu_Fixture : public Setup_Scene_Fixture {
protected:
    void SetUp() override {
        Setup_Scene_Fixture::SetUp();
        std::string error;
        ASSERT_TRUE(pyr_test::gl_make_current(&error)) << "no headless OpenGL context: " << error;
        pyrelith_simulator::Context_Options options;
        options.compile_all_programs = false;
        options.max_buffer_bytes = 1 << 16;
        init_context(*ctx, nullptr, options);
    }
    void TearDown() override {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "GL error left behind by the test";
        Setup_Scene_Fixture::TearDown();
    }
};

}  // namespace setup_test
