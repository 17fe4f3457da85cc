/*
 * Feeds small in-memory source tables to the shader preprocessor and checks the text, work-group
 * size, success flag and log lines that come back. The preprocessor tests go through run(), which
 * gives each call a new include set and its own log capture, so results can't leak between calls.
 * The last tests cover what surrounds a compile and a dispatch: source excerpts for error reports,
 * the line number in a driver message, and the number of work groups for a given size.
 */
#include "pyrelith_simulator/gpu/shader.hpp"

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace preprocessor_test {

// The size starts at 1 in each axis, so an axis that the source doesn't set reads as 1 afterwards.
struct Outcome {
    Preprocess_Result result;
    std::array<uint32_t, 3> size{1, 1, 1};
    std::vector<std::string> log;
};

Outcome run(std::span<const Shader_Source_File> table, std::string_view file, std::vector<int64_t> consts = {},
        bool from_disk = false) {
    // The capture must exist before the preprocessor runs, and its lines are copied out before it
    // goes out of scope.
    pyr_test::Log_Capture capture;
    Outcome r;
    // Local on purpose: a set kept across calls would make files included by an earlier run expand
    // to empty lines in the next.
    Include_Set includes;
    r.result = shader_preprocess(file, consts, includes, r.size, {table, from_disk});
    r.log = capture.lines;
    return r;
}

TEST(Preprocessor, IncludesExpandOncePerProgram) {
    const Shader_Source_File table[] = {
        {"shaders/a.glsl", "top\n#include \"shaders/b.glinc\"\n  #include \"shaders/c.glinc\"\n#include \"shaders/b.glinc\"\nend"},
        {"shaders/b.glinc", "b"},
        {"shaders/c.glinc", "c1\n#include \"shaders/b.glinc\"\nc2"},
    };
    Outcome r = run(table, "shaders/a.glsl");
    ASSERT_TRUE(r.result.ok);
    // b once; c's own include of b and the second include of b become empty lines.
    EXPECT_EQ(r.result.text, "top\nb\n\nc1\n\nc2\n\n\nend\n");
    // Each top-level run starts afresh.
    EXPECT_EQ(run(table, "shaders/a.glsl").result.text, r.result.text);
}

TEST(Preprocessor, TopLevelFileIsNotInTheSet) {
    const Shader_Source_File table[] = {
        {"shaders/a.glsl", "A\n#include \"shaders/b.glinc\""},
        {"shaders/b.glinc", "B\n#include \"shaders/a.glsl\""},
    };
    Outcome r = run(table, "shaders/a.glsl");
    ASSERT_TRUE(r.result.ok);
    // a expands once more inside b; its include of b is then already done.
    EXPECT_EQ(r.result.text, "A\nB\nA\n\n\n\n");
}

TEST(Preprocessor, ConstantsReachIncludedFiles) {
    const Shader_Source_File table[] = {
        {"shaders/a.glsl", "#define N COOL_COMPILE_TIME_CONSTANT0\n#include \"shaders/b.glinc\"\nCOOL_COMPILE_TIME_CONSTANT1"},
        {"shaders/b.glinc", "float stack[COOL_COMPILE_TIME_CONSTANT0];"},
    };
    // Placeholder k is replaced by the decimal text of constant k. With one constant given, number
    // 1 has no value and its placeholder stays in the text, without an error.
    EXPECT_EQ(run(table, "shaders/a.glsl", {2}).result.text,
              "#define N 2\nfloat stack[2];\n\nCOOL_COMPILE_TIME_CONSTANT1\n");
    EXPECT_EQ(run(table, "shaders/a.glsl", {21, -5}).result.text, "#define N 21\nfloat stack[21];\n\n-5\n");
}

TEST(Preprocessor, LineFeeds) {
    const Shader_Source_File table[] = {{"shaders/a", "x"}, {"shaders/b", "x\n"}, {"shaders/c", "x\r\ny"}, {"shaders/e", ""}};
    // Text is split at each line feed and every piece gets one back, including an empty last
    // piece. So "x\n" becomes two lines, and an empty file becomes one empty line. Carriage
    // returns pass through.
    EXPECT_EQ(run(table, "shaders/a").result.text, "x\n");
    EXPECT_EQ(run(table, "shaders/b").result.text, "x\n\n");
    EXPECT_EQ(run(table, "shaders/c").result.text, "x\r\ny\n");
    EXPECT_EQ(run(table, "shaders/e").result.text, "\n");
}

TEST(Preprocessor, WorkGroupSize) {
    struct Case {
        const char* text;
        std::array<uint32_t, 3> size;
    };
    // Axes may come in any order, a zero ends up as 1, and a later layout line overrides an
    // earlier one. A commented-out layout and one without local_size leave the size alone.
    const Case cases[] = {
        {"layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;", {8, 8, 8}},
        {"  layout (local_size_x=256) in;", {256, 1, 1}},
        {"layout(local_size_x = 4, local_size_y = 0, local_size_z = 32) in;", {4, 1, 32}},
        {"layout(local_size_z = 2, local_size_x = 16) in;", {16, 1, 2}},
        {"// layout(local_size_x = 64) in;", {1, 1, 1}},
        {"layout(std430, binding = 0) buffer Particles { float p[]; };", {1, 1, 1}},
        {"layout(local_size_x = 4) in;\nlayout(local_size_x = 32) in;", {32, 1, 1}},
    };
    for (const auto& c : cases) {
        const Shader_Source_File table[] = {{"shaders/a", c.text}};
        Outcome r = run(table, "shaders/a");
        EXPECT_TRUE(r.result.ok) << c.text;
        EXPECT_EQ(r.size, c.size) << c.text;
        EXPECT_EQ(r.result.text, std::string(c.text) + "\n") << "the line itself is kept";
    }
}

TEST(Preprocessor, Failures) {
    struct Case {
        const char* text;
        const char* message;  // nullptr: fails without a message
    };
    // Broken syntax gives a message, while a value that isn't a plain non-negative number (8u, -1
    // or nothing) fails silently. In the last case the fault lies in the included file.
    const Case cases[] = {
        {"#include shaders/b", "Malformed include"},
        {"#include \"shaders/b", "Malformed include"},
        {"#include \"shaders/missing\"", "Source shaders/missing not found"},
        {"layout(local_size_x = 8 in;", "Malformed local_size"},
        {"layout local_size_x = 8) in;", "Malformed local_size"},
        {"layout(local_size_x 8) in;", "Malformed local_size"},
        {"layout(local_size_w = 8) in;", "Malformed local_size"},
        {"layout(local_size_x = 8u) in;", nullptr},
        {"layout(local_size_x = -1) in;", nullptr},
        {"layout(local_size_x = ) in;", nullptr},
        {"#include \"shaders/bad\"", "Malformed include"},
    };
    for (const auto& c : cases) {
        const Shader_Source_File table[] = {{"shaders/a", c.text}, {"shaders/bad", "#include nothing"}};
        Outcome r = run(table, "shaders/a");
        EXPECT_FALSE(r.result.ok) << c.text;
        // A failed run hands back no partial text, even if earlier lines were fine.
        EXPECT_TRUE(r.result.text.empty()) << c.text;
        if (c.message) {
            // Exactly one line, also for the nested failure: the including file adds no message of
            // its own. The assertion also guards the index below.
            ASSERT_EQ(r.log.size(), 1u) << c.text;
            EXPECT_EQ(r.log[0], c.message);
        } else {
            EXPECT_TRUE(r.log.empty()) << c.text;
        }
    }
    const Shader_Source_File table[] = {{"shaders/a", "x"}};
    Outcome missing = run(table, "shaders/zz");
    EXPECT_FALSE(missing.result.ok);
    EXPECT_EQ(missing.log, std::vector<std::string>{"Source shaders/zz not found"});
}

// A file under the working directory replaces the embedded text only with
// the developer option, and only when its bytes differ.
TEST(Preprocessor, WorkingDirectoryReplacement) {
    pyr_test::Temp_Dir dir;
    // Shader names are relative paths, so the working directory, which the whole process shares,
    // decides which disk files are seen.
    auto saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::filesystem::create_directories("shaders");
    const Shader_Source_File table[] = {{"shaders/a.glsl", "A\n#include \"shaders/b.glinc\"\n"}, {"shaders/b.glinc", "B"}};

    pyr_test::write_file("shaders/a.glsl", "A\n#include \"shaders/b.glinc\"\n");  // identical
    pyr_test::write_file("shaders/b.glinc", "b from disk");
    Outcome off = run(table, "shaders/a.glsl");
    EXPECT_EQ(off.result.text, "A\nB\n\n\n");
    Outcome on = run(table, "shaders/a.glsl", {}, true);
    EXPECT_EQ(on.result.text, "A\nb from disk\n\n\n");
    // Both files exist on disk, but a.glsl has the same bytes as its table entry, so only the
    // replacement of b.glinc is logged.
    ASSERT_EQ(on.log.size(), 1u);
    EXPECT_NE(on.log[0].find("shaders/b.glinc"), std::string::npos);

    pyr_test::write_file("shaders/a.glsl", "a from disk\n");
    EXPECT_EQ(run(table, "shaders/a.glsl", {}, true).result.text, "a from disk\n\n");
    // A file only on disk is never found.
    pyr_test::write_file("shaders/only_disk.glsl", "x");
    EXPECT_FALSE(run(table, "shaders/only_disk.glsl", {}, true).result.ok);
    std::filesystem::current_path(saved);
}

TEST(ShaderErrorReport, Excerpt) {
    std::string source;
    for (int i = 1; i <= 12; ++i) source += "line" + std::to_string(i) + "\n";
    // A failing line shows four lines before it and five after.
    std::string around = shader_excerpt(source, 3);
    EXPECT_EQ(around.substr(0, around.find('\n') + 1), "   1  | line1\n");
    // The escape codes colour the number red and the text bold. The second reset comes after the
    // line feed, so the next line starts in the normal style.
    EXPECT_NE(around.find("\033[31m   3 \033[0m | \033[1mline3\n\033[0m"), std::string::npos);
    EXPECT_NE(around.find("   8  | line8\n"), std::string::npos);
    EXPECT_EQ(around.find("line9"), std::string::npos);
    // Without one every line, and no empty last line.
    std::string all = shader_excerpt(source, std::nullopt);
    EXPECT_NE(all.find("  12  | line12\n"), std::string::npos);
    EXPECT_EQ(all.find("  13 "), std::string::npos);
    // Unlike the preprocessor, the excerpt drops the carriage return, and it ends the last line
    // with a line feed.
    EXPECT_EQ(shader_excerpt("a\r\nb", std::nullopt), "   1  | a\n   2  | b\n");
    // The last lines limit the window.
    std::string end = shader_excerpt(source, 12);
    EXPECT_EQ(end.substr(0, end.find('\n') + 1), "   8  | line8\n");
}

TEST(ShaderErrorReport, NvidiaLineNumber) {
    // The number is read from inside the parentheses, in decimal or with a 0x prefix in hex. In
    // "0:3(5)" the 3 before them is ignored.
    EXPECT_EQ(nvidia_failing_line("0(3) : error C0000: syntax error"), 3);
    EXPECT_EQ(nvidia_failing_line("0(0x10) : error"), 16);
    EXPECT_EQ(nvidia_failing_line("0:3(5): error: syntax"), 5);
    EXPECT_EQ(nvidia_failing_line("no parentheses"), std::nullopt);
    EXPECT_EQ(nvidia_failing_line("(abc)"), std::nullopt);
    EXPECT_EQ(nvidia_failing_line("( 3"), std::nullopt);
}

TEST(Dispatch, GroupArithmetic) {
    using A = std::array<uint32_t, 3>;
    using G = std::array<uint64_t, 3>;
    // Divides each axis and rounds up: 1000 / 256 gives 4 groups, an exact 256 / 256 stays 1, and
    // a size of 0 gives 0 groups.
    EXPECT_EQ(dispatch_group_counts(A{1000, 1, 1}, A{256, 1, 1}), (G{4, 1, 1}));
    EXPECT_EQ(dispatch_group_counts(A{256, 1, 1}, A{256, 1, 1}), (G{1, 1, 1}));
    EXPECT_EQ(dispatch_group_counts(A{100, 33, 1}, A{16, 16, 1}), (G{7, 3, 1}));
    EXPECT_EQ(dispatch_group_counts(A{0, 8, 8}, A{8, 8, 8}), (G{0, 1, 1}));
    // Counts near 2^32 do not wrap around.
    EXPECT_EQ(dispatch_group_counts(A{0xFFFFFFFFu, 1, 1}, A{256, 1, 1}), (G{16777216, 1, 1}));
}

}  // namespace preprocessor_test
}  // namespace
}  // namespace pyrelith_simulator
