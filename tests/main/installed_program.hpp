#pragma once
// A copy of the program in a directory of its own (its preferences and
// recovery file live beside it) with a data home of its own, run headless
// with nobody at the screen; and the example project built small for it.

#include "support/child.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace main_test {

struct Installed {
    pyr_test::Temp_Dir tmp;
    std::string bin = tmp / "bin";
    std::string program = bin + "/pyrelith";
    std::string data = tmp / "data";
    std::string project = tmp / "example.pyrel";

    Installed() {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(data);
        std::filesystem::copy_file(PYRELITH_PROGRAM, program);
        pyr_test::write_file(bin + "/config.ini", "[General]\nframe_limit = 0\n");
    }
    // The example at its 64³ over `frames` frames of 160 x 120.
    void make_example(int frames) const {
        const pyr_test::Child_Result r = pyr_test::run_program(
            {PYRELITH_MAKE_EXAMPLE, project, "64", std::to_string(frames), "160", "120"}, {}, tmp / "make.txt");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    std::vector<std::string> environment() const {
        std::vector<std::string> env{"XDG_DATA_HOME=" + data,         "XDG_SESSION_TYPE=headless",
                                     "PYRELITH_UNATTENDED=1",         "LIBGL_ALWAYS_SOFTWARE=1",
                                     "MESA_GL_VERSION_OVERRIDE=4.6", "MESA_GLSL_VERSION_OVERRIDE=460"};
        for (const char* name : {"HOME", "PATH", "XDG_CACHE_HOME", "MESA_SHADER_CACHE_DIR"})
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
        return env;
    }
    pyr_test::Child_Result run(std::vector<std::string> args, const std::string& out) const {
        args.insert(args.begin(), {program, "--nosplash"});
        return pyr_test::run_program(args, environment(), tmp / out);
    }
};

}  // namespace main_test
