// What a run says about a file quotes the file's name and text so that
// neither can end a line nor turn the text around it, in every output of the
// real program: standard output, standard error and the day's log. A name
// made to look like a log line stays inside the line that quotes it, a
// right-to-left override is written by its code, and only the messages' own
// line breaks stay. A model read from /proc (no size to tell) loads as a
// copy of its bytes does.

#include "installed_program.hpp"
#include "reference_tools.hpp"
#include "support/processes.hpp"

#include "main/export/commandline_export.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {
namespace commandline_quoting_gpu_test {

namespace fs = std::filesystem;
using main_test::Installed;
using main_test::lines_with;

constexpr std::string_view right_to_left_override = "\xE2\x80\xAE";

// One run's outputs, each apart.
struct Outputs {
    int status = -1;
    std::string out, err, log;
};

// Runs an export of `project` with standard output and standard error going
// to files of their own; the log is the day's file of the run's data folder
// (each test has a folder of its own, so it holds this run and those before).
Outputs run_apart(const Installed& app, const std::string& project, const std::string& name) {
    const std::string out = app.tmp / (name + ".out"), err = app.tmp / (name + ".err");
    const pyr_test::Child_Result r =
        pyr_test::run_program({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>'" + err + "'", app.program, "--nosplash",
                               "--export-vdb", app.tmp / ("out_" + name), project},
                              app.environment(), out);
    Outputs o{r.status, r.output, pyr_test::read_file(err), {}};
    for (const auto& log : fs::directory_iterator(app.user_data + "/logs")) o.log += pyr_test::read_file(log.path());
    return o;
}

// The lines of `text` that start with `start`.
std::vector<std::string> lines_starting(const std::string& text, std::string_view start) {
    std::vector<std::string> found;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.starts_with(start)) found.push_back(line);
        at = end + 1;
    }
    return found;
}

// No line of any output starts with what a name or a file's text began, and
// none holds a raw override or a control byte but line feeds.
void expect_nothing_forged(const Outputs& o, std::initializer_list<std::string_view> starts) {
    for (const auto& [what, text] : {std::pair{"standard output", &o.out}, std::pair{"standard error", &o.err},
                                    std::pair{"the log", &o.log}}) {
        SCOPED_TRACE(what);
        for (std::string_view start : starts) EXPECT_EQ(lines_starting(*text, start), std::vector<std::string>{});
        EXPECT_EQ(text->find(right_to_left_override), std::string::npos) << *text;
        for (const char c : *text) {
            const auto b = static_cast<unsigned char>(c);
            EXPECT_FALSE((b < 0x20 && b != '\n') || b == 0x7F) << "byte " << int(b) << " in " << *text;
        }
    }
}

// A model's name that holds a whole log line between line feeds, or a
// carriage return, or that turns the text after it around, and a file whose
// face holds an override: each is quoted by its codes on the Import node's
// line (the log and its echo on standard output) and in the exit message
// (standard error and the log), whether the model loads (status 0) or is
// refused (status 4). The project's own name is quoted so too where the run
// names it.
TEST(CommandLineRefusals, NoNameOrTextOfAFileEndsALineOrTurnsTheText) {
    Installed app;
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    // A line as the log writes it; a name holds no "/".
    const std::string forged = "[ERROR] --- [2001-02-03 04:05:06] [export.cpp:1:f()] "
                               "Export finished";
    struct Case {
        const char* what;
        std::string name, text;
        int status;
        std::string words;  // after the file's quoted name
        std::string shown;  // the name as the messages quote it
    };
    const Case cases[] = {
        {"a log line in a refused model's name", "n\n" + forged + "\nx.obj", tri + "f 1 2 9\n",
         pyrelith::exit_export_failed,
         "could not be read: the file is damaged: line 4: position index 9 is out of range (3 read so far) "
         "(MALFORMED)",
         "n\\x0a" + forged + "\\x0ax.obj"},
        {"a log line in a sound model's name", "m\n" + forged + "\ny.obj", tri + "f 1 2 3\n", 0,
         "loaded 1 mesh (1 triangles)", "m\\x0a" + forged + "\\x0ay.obj"},
        {"a carriage return in a name", "r\r" + forged + ".obj", tri + "f 1 2 9\n", pyrelith::exit_export_failed,
         "could not be read: the file is damaged", "r\\x0d" + forged + ".obj"},
        {"an override in a name", "txt." + std::string(right_to_left_override) + "jbo.obj", tri + "f 1 2 3\n", 0,
         "loaded 1 mesh (1 triangles)", "txt.\\u202ejbo.obj"},
        {"an override in a face", "face.obj", tri + "f 1 2 " + std::string(right_to_left_override) + "3\n",
         pyrelith::exit_export_failed,
         "could not be read: the file is damaged: line 4: unexpected character '\\u202e' in a face (MALFORMED)",
         "face.obj"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = app.tmp / c.name;
        pyr_test::write_file(file, c.text);
        // The project's name holds a log line and an override of its own.
        const std::string project = app.tmp / fmt::format("p{}\n{}{}.pyrel", n, forged, right_to_left_override);
        main_test::write_import_project(project, file);
        ASSERT_FALSE(HasFatalFailure());
        const Outputs o = run_apart(app, project, fmt::format("run{}", n++));
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        const std::string said = "\"" + std::string(app.tmp / c.shown) + "\": " + c.words;
        EXPECT_EQ(lines_with(o.out, "Import: ", {said}), 1u) << o.out;
        EXPECT_EQ(lines_with(o.log, "Import: ", {said}), 1u) << o.log;
        EXPECT_EQ(lines_with(o.out, "Exporting 1 node of ",
                             {fmt::format("p{}\\x0a{}\\u202e.pyrel to ", n - 1, forged)}),
                  1u)
            << o.out;
        if (c.status != 0) {
            const std::string exit = "The export failed: Cannot Export: The Import node \"Import\" could not load its "
                                     "file: ";
            EXPECT_EQ(lines_with(o.err, exit, {said}), 1u) << o.err;
            EXPECT_EQ(lines_with(o.log, exit, {said}), 1u) << o.log;
        }
        expect_nothing_forged(o, {"[ERROR] --- [2001-02-03", "x.obj", "y.obj"});
    }
    // A project of such a name that is not there is said missing on one
    // line.
    const std::string project = app.tmp / ("p\n" + forged + "\nz.pyrel");
    const Outputs o = run_apart(app, project, "forged_project");
    EXPECT_EQ(o.status, pyrelith::exit_project_unreadable) << o.out << o.err;
    const std::string shown = std::string(app.tmp / "p\\x0a") + forged + "\\x0az.pyrel";
    EXPECT_EQ(lines_with(o.err, "Could not open the project " + shown, {}), 1u) << o.err;
    EXPECT_EQ(lines_with(o.log, "Could not open the project " + shown, {}), 1u) << o.log;
    expect_nothing_forged(o, {"[ERROR] --- [2001-02-03", "z.pyrel"});
}

// A model read from /proc, whose files tell no size, is read to its end and
// loads as a copy of its bytes does. A process's command line is such a
// file whose text the test sets: a triangle, spare vertices past what the
// probe looks at, and a comment that takes up the NUL-separated rest. A
// loop of symbolic links is said as one.
TEST(CommandLineRefusals, AModelInProcLoadsAndALinkLoopIsSaidAsOne) {
    Installed app;
    std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    while (obj.size() <= 64 * 1024) obj += "v 2 2 2\n";
    obj += "#";
    const pyr_test::Command_Line_File file(obj, 600);
    ASSERT_GT(file.pid(), 0);
    const std::string& proc = file.path();
    const std::string& text = file.text();
    ASSERT_TRUE(text.starts_with(obj)) << text.substr(0, 64);
    struct stat st {};
    ASSERT_EQ(::stat(proc.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, 0);
    const std::string copy = app.tmp / "copy.obj";
    pyr_test::write_file(copy, text);
    const std::string loop = app.tmp / "loop.obj";
    ASSERT_EQ(::symlink("loop_back.obj", loop.c_str()), 0);
    ASSERT_EQ(::symlink("loop.obj", (app.tmp / "loop_back.obj").c_str()), 0);
    struct Case {
        const char* name;
        std::string file, words;
        int status;
    };
    const Case cases[] = {
        {"copy", copy, "loaded 1 mesh (1 triangles)", 0},
        {"proc", proc, "loaded 1 mesh (1 triangles)", 0},
        {"loop", loop, "could not be read: it is a loop of symbolic links, not a file", pyrelith::exit_export_failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string project = app.tmp / (std::string(c.name) + ".pyrel");
        main_test::write_import_project(project, c.file);
        ASSERT_FALSE(HasFatalFailure());
        const Outputs o = run_apart(app, project, c.name);
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        const std::string said = "\"" + c.file + "\": " + c.words;
        EXPECT_EQ(lines_with(o.out, "Import: ", {said}), 1u) << o.out;
        if (c.status != 0) {
            EXPECT_EQ(lines_with(o.err, "The export failed: ", {said}), 1u) << o.err;
        }
        EXPECT_EQ(o.out.find("UNSUPPORTED"), std::string::npos) << o.out;
    }
}

}  // namespace commandline_quoting_gpu_test
}  // namespace
