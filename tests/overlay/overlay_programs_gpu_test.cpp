// The overlay's programs on llvmpipe: all nineteen build from the embedded
// texts, and a developer's copies on disk replace them while running.

#include "overlay/render/program.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"

#include "gl_debug_test.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>
#include <thread>

namespace {

using Programs_Test = overlay_test::Gl_Debug_Test;

TEST_F(Programs_Test, AllNineteenBuildFromTheEmbeddedTexts) {
    pyr_test::Log_Capture log;
    for (size_t i = 0; i < overlay::PROGRAM_COUNT; ++i) {
        const overlay::Program_Source& s = overlay::program_source(overlay::Program_Id(i));
        SCOPED_TRACE(std::string(s.vertex_path));
        EXPECT_TRUE(s.vertex_text.starts_with("#version 440 core"));
        EXPECT_TRUE(s.fragment_text.starts_with("#version 440 core"));
        auto p = overlay::render_program_create(s.vertex_text, s.fragment_text, s.vertex_path, s.fragment_path, {});
        EXPECT_NE(p->program, 0u);
        EXPECT_FALSE(p->files_present);
    }
    for (const auto& l : log.lines) ADD_FAILURE() << l;  // no build failure, and no file was looked at
    EXPECT_TRUE(messages().empty()) << messages().front();
}

TEST_F(Programs_Test, UniformLocationsAreCachedIncludingMissingOnes) {
    // Asking for a name the program does not declare stops a checked run
    // (below); with the checks off it is -1, cached like any other.
    const bool checks = pyrelith_simulator::uniform_name_checks();
    pyrelith_simulator::set_uniform_name_checks(false);
    const overlay::Program_Source& s = overlay::program_source(overlay::PROGRAM_ACCUM);
    auto p = overlay::render_program_create(s.vertex_text, s.fragment_text, s.vertex_path, s.fragment_path, {});
    EXPECT_GE(overlay::get_loc(*p, "pixel_ratio"), 0);
    EXPECT_EQ(overlay::get_loc(*p, "no_such_uniform"), -1);
    EXPECT_EQ(p->uniform_locations.size(), 2u);
    EXPECT_EQ(overlay::get_loc(*p, "no_such_uniform"), -1);
    EXPECT_EQ(p->uniform_locations.size(), 2u);
    pyrelith_simulator::set_uniform_name_checks(checks);
}

// A uniform name neither text declares is a mistake the driver would
// ignore: with the checks on it stops, naming the uniform and the program's
// files. A declared uniform the compiler dropped, and an element of a
// declared array, are no mistake.
TEST_F(Programs_Test, UndeclaredUniformNamesStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::string_view vertex = R"(#version 440 core
uniform mat4 PV;
uniform vec4 normals[4];
// uniform float in_a_comment;
void main() { gl_Position = PV * vec4(float(gl_VertexID), 0.0, 0.0, 1.0); }
)";
    constexpr std::string_view fragment = R"(#version 440 core
uniform float weight, unused_weight;
out vec4 colour;
void main() { colour = vec4(weight); }
)";
    const bool checks = pyrelith_simulator::uniform_name_checks();
    pyrelith_simulator::set_uniform_name_checks(true);
    auto p = overlay::render_program_create(vertex, fragment, "test_vs.glsl", "test_fs.glsl", {});
    ASSERT_NE(p->program, 0u);
    EXPECT_GE(overlay::get_loc(*p, "PV"), 0);
    EXPECT_GE(overlay::get_loc(*p, "weight"), 0);
    EXPECT_EQ(overlay::get_loc(*p, "unused_weight"), -1) << "declared, optimised out";
    EXPECT_EQ(overlay::get_loc(*p, "normals[2]"), -1) << "an element of a declared array";
    EXPECT_DEATH(overlay::get_loc(*p, "PVV"),
                 "Uniform \"PVV\" set on program \\[test_vs.glsl, test_fs.glsl\\], whose source does not declare it");
    EXPECT_DEATH(overlay::get_loc(*p, "in_a_comment"), "in_a_comment");
    EXPECT_DEATH(overlay::get_loc(*p, "normal[2]"), "normal.2.");
    {
        // An upload shared by programs that each read their part: a name
        // another overlay program declares passes, a misspelt one stops.
        const overlay::Shared_Uniforms shared;
        EXPECT_EQ(overlay::get_loc(*p, "ortho_ndc_multiplier"), -1);
        EXPECT_DEATH(overlay::get_loc(*p, "ortho_ndc_multiplyer"), "ortho_ndc_multiplyer");
    }
    EXPECT_DEATH(overlay::get_loc(*p, "cam_pos_ortho"), "cam_pos_ortho") << "only while shared";
    pyrelith_simulator::set_uniform_name_checks(checks);
}

TEST(Fnv1, MultipliesThenXors) {
    EXPECT_EQ(overlay::fnv1(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(overlay::fnv1("a"), (0xcbf29ce484222325ull * 0x100000001b3ull) ^ 'a');
}

// Runs with the working directory in a fresh temporary folder holding
// shaders/ with copies of the move program's texts.
class Hot_Reload_Test : public overlay_test::Gl_Debug_Test {
protected:
    void SetUp() override {
        Gl_Debug_Test::SetUp();
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        std::filesystem::create_directories("shaders");
    }
    void TearDown() override {
        std::filesystem::current_path(saved_);
        Gl_Debug_Test::TearDown();
    }
    const overlay::Program_Source& src = overlay::program_source(overlay::PROGRAM_MOVE);
    void write(const std::string& path, std::string_view text) {
        pyr_test::write_file(path, std::string(text));
        // A distinct modification time even on coarse file systems.
        const auto t = std::filesystem::last_write_time(path);
        std::filesystem::last_write_time(path, t + std::chrono::seconds(++bump_));
    }
    std::unique_ptr<overlay::Render_Program> create() {
        return overlay::render_program_create(src.vertex_text, src.fragment_text, src.vertex_path, src.fragment_path,
                                              {.hot_reload = true});
    }

private:
    pyr_test::Temp_Dir dir_;
    std::filesystem::path saved_;
    int bump_ = 0;
};

TEST_F(Hot_Reload_Test, AbsentFilesAreReportedOnceAndNeverLookedAtAgain) {
    pyr_test::Log_Capture log;
    auto p = create();
    EXPECT_NE(p->program, 0u);
    EXPECT_EQ(log.count("Timestamp [shaders/overlay_move_vs.glsl, shaders/overlay_move_fs.glsl] cannot be read."), 1u);
    write("shaders/overlay_move_vs.glsl", src.vertex_text);
    write("shaders/overlay_move_fs.glsl", "broken");
    overlay::render_program_update(*p);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(Hot_Reload_Test, ChangedTextsRebuildAndABrokenOneKeepsTheOldProgram) {
    write("shaders/overlay_move_vs.glsl", src.vertex_text);
    write("shaders/overlay_move_fs.glsl", src.fragment_text);
    pyr_test::Log_Capture log;
    auto p = create();
    ASSERT_TRUE(p->files_present);
    EXPECT_TRUE(log.has("changed, but content the same."));
    const uint32_t first = p->program;
    ASSERT_NE(first, 0u);

    // Touching without a change: one message, no rebuild; no new time, no message.
    write("shaders/overlay_move_fs.glsl", src.fragment_text);
    log.lines.clear();
    overlay::render_program_update(*p);
    EXPECT_EQ(log.count("changed, but content the same."), 1u);
    EXPECT_EQ(p->program, first);
    overlay::render_program_update(*p);
    EXPECT_EQ(log.lines.size(), 1u);

    // A changed text builds a new program, deletes the old one and forgets
    // the old program's uniform locations.
    (void)overlay::get_loc(*p, "res");
    write("shaders/overlay_move_fs.glsl", std::string(src.fragment_text) + "\n// edited\n");
    log.lines.clear();
    overlay::render_program_update(*p);
    EXPECT_TRUE(log.has("Timestamp [shaders/overlay_move_vs.glsl, shaders/overlay_move_fs.glsl] changed, and content changed."));
    const uint32_t second = p->program;
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_FALSE(glIsProgram(first));
    EXPECT_TRUE(p->uniform_locations.empty());
    EXPECT_TRUE(p->fragment_source.ends_with("// edited\n"));

    // A syntax error: both logs, and the working program stays.
    write("shaders/overlay_move_fs.glsl", "#version 440 core\nvoid main() { this is not glsl }\n");
    log.lines.clear();
    overlay::render_program_update(*p);
    EXPECT_TRUE(log.has("Failed to compile program shaders/overlay_move_vs.glsl shaders/overlay_move_fs.glsl"));
    EXPECT_GE(log.lines.size(), 4u);  // the notice, the failure, the shader log and the link log
    EXPECT_EQ(p->program, second);
    EXPECT_TRUE(glIsProgram(second));
    // Not retried until the files change again.
    log.lines.clear();
    overlay::render_program_update(*p);
    EXPECT_TRUE(log.lines.empty());

    // A deleted file ends the checks silently; the program stays in use.
    std::filesystem::remove("shaders/overlay_move_vs.glsl");
    overlay::render_program_update(*p);
    EXPECT_FALSE(p->files_present);
    write("shaders/overlay_move_vs.glsl", "broken");
    overlay::render_program_update(*p);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(p->program, second);
    messages().clear();  // the compile failure above is reported by the driver too
}

}  // namespace
