// The real program started without a project under Xvfb: the home screen
// with the example as a recent project and the generated templates, whose
// sprite-sheet previews (the example's too) are read from the project files. The screenshot
// lands in the test artefact folder. A recent project deleted on disk says
// so on its card. Skipped when Xvfb, openbox or xdotool is missing.

#include "window_xvfb_fixture.hpp"

#include "graph/context.hpp"
#include "graph/registry.hpp"
#include "main/example/example_graph.hpp"
#include "main/project/version.hpp"
#include "nodes/node_types.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {
namespace home_screen_xvfb_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using main_test::Frame_State;
using main_test::Shown;

constexpr int window_w = 1100, window_h = 680;

class Home_Screen_Xvfb : public main_test::Window_Xvfb {
protected:
    Home_Screen_Xvfb() { launches_program_ = true; }
    // The templates and presets the build writes next to the program, beside
    // the copy that runs.
    void copy_shipped_files() {
#ifdef PYRELITH_PROGRAM
        const fs::path built = fs::path(PYRELITH_PROGRAM).parent_path();
        for (const char* folder : {"templates", "presets_1_1_0"}) {
            ASSERT_TRUE(fs::is_directory(built / folder)) << built / folder;
            fs::copy(built / folder, fs::path(bin) / folder, fs::copy_options::recursive);
        }
#endif
    }
};

TEST_F(Home_Screen_Xvfb, StartsOnTheHomeScreenWithPictures) {
    copy_shipped_files();
    ASSERT_FALSE(HasFatalFailure());
    const std::string project = tmp / "example.pyrel";
    make_example(project, 16, 8, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    // This version's preferences: no release notes over the start page.
    write_config(0, 0, window_w, window_h, "version = " + std::string(pyrelith::version_text) + "\n",
                 "[Recent Projects]\nproject0 = " + project + "\n");
    start_program({});
    ASSERT_TRUE(alive()) << log();
    // A normal start with the default preferences has nothing to warn of:
    // a driver that cannot set the swap interval is said once, as a fact.
    EXPECT_EQ(main_test::occurrences(log(), "[WARN ]"), 0u) << log();
    EXPECT_LE(main_test::occurrences(log(), "swap interval"), 1u) << log();

    // The cards of the Home section: the recent example, then under "Start
    // From" the templates, each a picture once its preview is read (the
    // example's sheet is made as the templates' are). Across the example's
    // card and across the first row of templates the pictures show far
    // more than the panel's and the cards' few flat colours.
    const auto first_card = [](const Frame_State& s, std::string_view kind) -> const Shown* {
        for (const Shown& w : s.widgets)
            if (w.has("card") && w.has(kind) && w.has("picture")) return &w;
        return nullptr;
    };
    const auto colours = [&](const std::vector<int64_t>& row) { return std::set<int64_t>(row.begin(), row.end()).size(); };
    // The row of pixels across a card's middle, from its left edge to the
    // window's right.
    const auto row_from = [&](const Shown& card) {
        return pixels(card.rect.x, card.centre()[1], window_w - 20 - card.rect.x, 1);
    };
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return first_card(s, "project") && first_card(s, "template"); }))
        << seen();
    const Shown example = *first_card(last_, "project"), templates = *first_card(last_, "template");
    const std::vector<int64_t> example_row = pixels(example.rect.x, example.centre()[1], example.rect.w, 1);
    EXPECT_GT(colours(example_row), 20u) << "the example's card";
    EXPECT_GT(colours(row_from(templates)), 60u) << "the first row of templates";

    // The sprite sheets play: a few frames later (the pointer's moves keep
    // frames coming) the same row shows other frames.
    const std::vector<int64_t> before = row_from(templates);
    int nudge = 0;
    EXPECT_TRUE(main_test::wait_for(
        [&] {
            move(150, 450 + nudge++ % 2);
            return frames_pass(2) && row_from(templates) != before;
        },
        main_test::long_wait, 100ms))
        << "the previews do not play";
    screenshot("home_screen");
    ASSERT_TRUE(alive()) << log();

    // Presets: the generated presets, by name, under the tag filter, with
    // their pictures in the first row of cards. The first presets are small
    // fires low in a wide sky, so a row across the cards' middle may meet
    // only sky and ground: the first card's whole picture shows far more
    // colours than a flat card.
    ASSERT_TRUE(click_on(" Presets")) << seen();
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return first_card(s, "preset"); })) << seen();
    EXPECT_GT(colours(pixels(first_card(last_, "preset")->rect)), 60u);
    screenshot("home_screen_presets");
}

// A new user's first save: with a fresh profile a template is opened from
// Home and saved with Ctrl+S (the file chooser, a stand-in for zenity on the
// program's path chosen in the preferences, answers "mine.pyrel"); the home icon then shows the saved
// project under "Recent Projects" on the first frame of the home screen,
// and in My Projects. (It was missing until another section was chosen and
// Home again.) Screenshot "home_screen_after_first_save".
TEST_F(Home_Screen_Xvfb, AProjectJustSavedIsOnTheHomeScreenAtOnce) {
#ifdef PYRELITH_PROGRAM
    const fs::path built = fs::path(PYRELITH_PROGRAM).parent_path();
    ASSERT_TRUE(fs::is_directory(built / "templates"));
    fs::copy(built / "templates", fs::path(bin) / "templates", fs::copy_options::recursive);
#endif
    const fs::path projects = tmp / "projects", chooser = tmp / "chooser";
    fs::create_directories(projects);
    fs::create_directories(chooser);
    const std::string mine = (projects / "mine.pyrel").string();
    // Answers its version probe, then every question with the one path.
    pyr_test::write_file((chooser / "zenity").string(),
                         "#!/bin/sh\ncase \"$*\" in *--version*) exit 0;; esac\necho '" + mine + "'\n");
    fs::permissions(chooser / "zenity", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::string saved_path = path ? path : "/usr/bin:/bin";
    setenv("PATH", (chooser.string() + ":" + saved_path).c_str(), 1);
    write_config(0, 0, window_w, window_h, "dialog_provider = zenity\n");
    start_program({});
    setenv("PATH", saved_path.c_str(), 1);
    ASSERT_FALSE(HasFatalFailure());

    const auto card = [](const Frame_State& s, std::string_view kind, std::string_view name = {}) -> const Shown* {
        for (const Shown& w : s.widgets)
            if (w.has("card") && w.has(kind) && (name.empty() || w.name == name)) return &w;
        return nullptr;
    };
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return card(s, "template") && !card(s, "project"); }))
        << "a fresh profile has no recent project\n" << seen();
    ASSERT_TRUE(click_on([&](const Frame_State& s) { return card(s, "template"); }, "the first template")) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return !s.widget(" Home") && s.panel("#node_graph"); }))
        << "the template did not open\n" << seen();

    // A click on an empty place of the graph's canvas gives the editor the
    // keys, as the user's edits would.
    ASSERT_TRUE(point_to_empty_graph(20, true)) << seen();
    ASSERT_TRUE(keys_seen({"ctrl+s"})) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.title == "mine.pyrel - Pyrelith"; })) << seen();
    ASSERT_TRUE(fs::exists(mine));

    // The first frame that draws the home screen already lists it (the
    // cards are drawn before the side panel's " Home").
    ASSERT_TRUE(click_on("###home")) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.widget(" Home") != nullptr; })) << seen();
    EXPECT_NE(card(last_, "project", "Mine"), nullptr) << "frame " << last_.frame << "\n" << seen();
    EXPECT_NE(card(last_, "template"), nullptr) << seen();
    frames_pass(2);
    screenshot("home_screen_after_first_save");

    ASSERT_TRUE(click_on(" My Projects")) << seen();
    EXPECT_TRUE(wait_state([&](const Frame_State& s) { return card(s, "project", "Mine") != nullptr; })) << seen();
    ASSERT_TRUE(alive()) << log();
}

// A new project opened from Home, the particle template and a preset, is
// untitled: its export nodes write to "$(projectdir)/export/...", which for a
// project with no folder is "Pyrelith" in the user's documents (HOME here,
// which names no other), never the folder the program was started from; the
// log names each node's folder in full as the export starts. The progress
// window lists every export node of the template, the Particles Export node
// too, with its frames, and shows no estimate of "0 seconds" before the
// first frame. Each export is cancelled once its first file is on disk.
// Screenshots "home_screen_new_project_export_template" and "..._preset".
TEST_F(Home_Screen_Xvfb, ANewProjectExportsBelowTheDocumentsFolder) {
    copy_shipped_files();
    ASSERT_FALSE(HasFatalFailure());
    write_config(0, 0, window_w, window_h, "export_warn_on_overwrite = false\n", "[Shortcuts]\nf9 = export-all\n");
    // The program starts from a folder of its own, as from a launcher.
    const fs::path started_in = tmp / "started_in", here = fs::current_path();
    fs::create_directories(started_in);
    fs::current_path(started_in);
    start_program({});
    fs::current_path(here);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path documents = fs::path(data) / "Pyrelith";

    const auto card = [](const Frame_State& s, std::string_view kind, std::string_view name) -> const Shown* {
        for (const Shown& w : s.widgets)
            if (w.has("card") && w.has(kind) && w.name == name) return &w;
        return nullptr;
    };
    const auto files_below = [](const fs::path& dir) {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file()) out.push_back(it->path().string());
        return out;
    };
    struct Pick {
        const char* section;  // the Home screen's section listing it
        const char* kind;
        const char* name;
        std::vector<const char*> nodes;    // its export nodes
        std::vector<const char*> folders;  // theirs, below "export"
    };
    const Pick picks[] = {
        {" Home", "template", "Particle Fountain", {"Render", "Export: VDB", "Export: Particles"},
         {"images", "volumes", "particles"}},
        {" Presets", "preset", "Campfire", {"Render", "Export: VDB"}, {"images", "volumes"}},
    };
    for (const Pick& p : picks) {
        SCOPED_TRACE(p.name);
        if (!state().widget(p.section)) {
            ASSERT_TRUE(click_on("###home")) << seen();
        }
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.widget(p.section); })) << seen();
        ASSERT_TRUE(click_on(p.section)) << seen();
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return card(s, p.kind, p.name); })) << seen();
        ASSERT_TRUE(click_on([&](const Frame_State& s) { return card(s, p.kind, p.name); }, p.name)) << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) {
            return (!s.widget(" Home") && s.panel("#node_graph")) || s.widget("Don't Save");
        })) << seen();
        if (state().widget("Don't Save")) {
            ASSERT_TRUE(click_on("Don't Save")) << seen();
        }
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return !s.widget(" Home") && s.panel("#node_graph"); }))
            << "it did not open\n" << seen();
        EXPECT_EQ(state().title, "Pyrelith") << "opened untitled";
        ASSERT_TRUE(point_to_empty_graph(20, true)) << seen();
        ASSERT_TRUE(keys_seen({"F9"})) << seen();

        // Every node that writes files has its row with its frames; no
        // frame says "0 seconds" remain while nothing is exported yet.
        const auto rows = [](const Frame_State& s) {
            size_t n = 0;
            const Shown* w = s.export_progress();
            for (const main_test::Shown_Text& x : s.texts)
                if (w && x.window == w->name && x.whole.find(" of ") != std::string::npos &&
                    x.whole.find(" frame") != std::string::npos)
                    ++n;
            return n;
        };
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return rows(s) == p.nodes.size(); }))
            << "the progress window does not list every export node\n" << seen();
        for (const char* name : p.nodes)
            EXPECT_TRUE(std::any_of(last_.texts.begin(), last_.texts.end(), [&](const main_test::Shown_Text& x) {
                return x.window == last_.export_progress()->name && x.whole == name;
            })) << name << "\n" << last_.summary();
        screenshot(std::string("home_screen_new_project_export_") + p.kind);
        const bool first_file = main_test::wait_for(
            [&] {
                const Frame_State s = state();
                if (const Shown* w = s.export_progress(); w && w->name.starts_with("Exporting 0%")) {
                    for (const main_test::Shown_Text& x : s.texts) {
                        EXPECT_NE(x.whole, "Estimated Time Remaining: 0 seconds") << "an estimate before any frame";
                    }
                }
                return !files_below(documents).empty();
            },
            main_test::long_wait, 50ms);
        EXPECT_TRUE(first_file) << "nothing below " << documents << "\n" << log();
        ASSERT_TRUE(click_on([](const Frame_State& s) {
            const Shown* w = s.export_progress();
            return w ? s.widget("Cancel", w->name) : nullptr;
        }, "Cancel")) << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return !s.export_progress(); })) << seen();
        EXPECT_TRUE(files_below(started_in).empty())
            << "written where the program was started: " << ::testing::PrintToString(files_below(started_in));
        for (const char* folder : p.folders)
            EXPECT_NE(log().find("into " + (documents / "export" / folder).string() + "\n"), std::string::npos)
                << folder << "\n" << log();
        EXPECT_TRUE(alive()) << log();
    }

    // The documents' "Pyrelith" cannot hold folders (a file in its place:
    // running as root ignores permissions). The export does not start: its
    // box and the log name the folder and the system's reason before
    // anything is simulated, rather than a file that could not be written
    // after frames were. Screenshot "home_screen_export_folder_refused".
    fs::remove_all(documents);
    pyr_test::write_file(documents.string(), "not a folder");
    const size_t started = main_test::occurrences(log(), " exports into ");
    ASSERT_TRUE(point_to_empty_graph(20, true)) << seen();
    ASSERT_TRUE(keys_seen({"F9"})) << seen();
    const auto box_says = [](const Frame_State& s) {
        return std::any_of(s.texts.begin(), s.texts.end(), [&](const main_test::Shown_Text& t) {
            return t.window == "Export Error" && t.whole.find("cannot be used") != std::string::npos;
        });
    };
    ASSERT_TRUE(wait_state(box_says)) << "no box naming the folder\n" << seen();
    const std::string said = "cannot be used: \"" + documents.string() + "\": " + std::strerror(ENOTDIR);
    EXPECT_EQ(main_test::occurrences(log(), "The export did not start: The output folder \"" +
                                                (documents / "export").string() + "/"),
              1u)
        << log();
    EXPECT_EQ(main_test::occurrences(log(), said), 1u) << log();
    EXPECT_EQ(main_test::occurrences(log(), " exports into "), started) << "the export started\n" << log();
    EXPECT_EQ(state().export_progress(), nullptr);
    ASSERT_TRUE(wait_still([](const Frame_State& s) { return s.window("Export Error"); })) << seen();
    screenshot("home_screen_export_folder_refused");
    EXPECT_EQ(pyr_test::read_file(documents.string()), "not a folder");
    EXPECT_TRUE(alive()) << log();
}

// A recent project whose file was deleted since: on Home and in My
// Projects its card says the file is missing and shows no age (the present
// project's card keeps its own), a click on it says the file could not be
// found, and Escape closes that box, leaving the start page as it was.
// Screenshots "home_screen_missing_project" and "home_screen_missing_box".
TEST_F(Home_Screen_Xvfb, ADeletedRecentProjectSaysItIsMissingAndEscapeClosesItsBox) {
    const std::string present = tmp / "present.pyrel", gone = tmp / "gone.pyrel";
    make_example(present, 16, 8, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    fs::copy_file(present, gone);
    write_config(0, 0, window_w, window_h, {},
                 "[Recent Projects]\nproject0 = " + gone + "\nproject1 = " + present + "\n");
    ASSERT_TRUE(fs::remove(gone));
    start_program({});
    ASSERT_FALSE(HasFatalFailure());

    const auto card = [](const Frame_State& s, std::string_view name) -> const Shown* {
        for (const Shown& w : s.widgets)
            if (w.has("card") && w.has("project") && w.name == name) return &w;
        return nullptr;
    };
    // The texts drawn under a card, in its column.
    const auto under = [](const Frame_State& s, const Shown& c) {
        std::vector<std::string> out;
        for (const main_test::Shown_Text& t : s.texts)
            if (t.rect.x >= c.rect.x && t.rect.x < c.rect.x + c.rect.w && t.rect.y >= c.rect.y + c.rect.h &&
                t.rect.y < c.rect.y + c.rect.h + 60)
                out.push_back(t.whole);
        return out;
    };
    const auto has = [](const std::vector<std::string>& texts, std::string_view text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    const auto an_age = [](const std::vector<std::string>& texts) {
        return std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
            return t == "just now" || t.ends_with(" ago") || t.ends_with(" from now");
        });
    };
    for (const char* section : {" Home", " My Projects"}) {
        SCOPED_TRACE(section);
        if (std::string_view(section) != " Home") {
            ASSERT_TRUE(click_on(section)) << seen();
        }
        ASSERT_TRUE(wait_state([&](const Frame_State& s) {
            const Shown *g = card(s, "Gone"), *p = card(s, "Present");
            return g && p && has(under(s, *g), "Gone") && an_age(under(s, *p));
        })) << seen();
        const std::vector<std::string> gone_texts = under(last_, *card(last_, "Gone"));
        EXPECT_TRUE(has(gone_texts, "File missing")) << seen();
        EXPECT_FALSE(an_age(gone_texts)) << "the missing file shows an age\n" << seen();
        EXPECT_FALSE(has(under(last_, *card(last_, "Present")), "File missing"));
        for (const main_test::Shown_Text& t : last_.texts)
            EXPECT_EQ(t.whole.find("days ago"), std::string::npos) << t.whole;
        if (std::string_view(section) == " Home") screenshot("home_screen_missing_project");
    }

    // A click on the card: the box says why, and Escape closes it.
    ASSERT_TRUE(click_on([&](const Frame_State& s) { return card(s, "Gone"); }, "the missing project's card")) << seen();
    const auto says_why = [](const Frame_State& s) {
        return s.window("Project Load Error") &&
               std::any_of(s.texts.begin(), s.texts.end(), [](const main_test::Shown_Text& t) {
                   return t.window == "Project Load Error" && t.whole.find("could not be found") != std::string::npos;
               });
    };
    ASSERT_TRUE(wait_state(says_why)) << [&] {
        std::string texts = seen() + "\ntexts:";
        for (const main_test::Shown_Text& t : last_.texts) texts += " [" + t.window + ": " + t.whole + "]";
        return texts;
    }();
    ASSERT_TRUE(wait_still([](const Frame_State& s) { return s.widget("Okay", "Project Load Error"); })) << seen();
    screenshot("home_screen_missing_box");
    ASSERT_TRUE(keys_seen({"Escape"})) << seen();
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return !s.window("Project Load Error") && s.widget(" Home"); }))
        << "Escape left the box open\n" << seen();
    EXPECT_NE(card(last_, "Gone"), nullptr) << "the start page stays as it was\n" << seen();
    EXPECT_TRUE(alive()) << log();
}

// The first window on a 1280 x 720 screen (1152 x 648) at 40, 100 and
// 250 %: the home screen draws no community or social link (none has an
// address by default), and a click on New Project shows every node of the
// new project's scene whole inside the graph canvas. Screenshots
// "home_screen_<percent>" and "first_view_<percent>" are left in the test
// artefact folder.
class First_View_Xvfb : public Home_Screen_Xvfb {
protected:
    First_View_Xvfb() { screen_w = 1280, screen_h = 720; }
};

TEST_F(First_View_Xvfb, NoDeadLinksAndNewProjectShowsEveryNodeAtEveryScale) {
    // The new project's scene is the example's: its nodes, counted here.
    size_t scene_nodes = 0;
    {
        graph::Registry registry;
        nodes::registry_init(registry);
        {
            graph::Graph_Context g(&registry);
            pyrelith::example::Graph_Builder builder{registry, g};
            pyrelith::example::build_example_graph(builder, {});
            scene_nodes = g.nodes.size();
        }
        graph::registry_fini(registry);
    }
    ASSERT_GE(scene_nodes, 4u);
    for (const int percent : {40, 100, 250}) {
        write_config(0, 0, 1152, 648, "ui_scale = " + std::to_string(percent / 100.0) + "\n");
        start_program({});
        ASSERT_TRUE(alive()) << log();
        // At a large scale the side panel is taller than the window: the
        // wheel over it brings its New Project button up.
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.widget(" Home"); })) << seen();
        for (const char* link : {" Discord", " Forum", "Facebook", "YouTube", "LinkedIn", "X"})
            EXPECT_EQ(state().widget(link), nullptr) << link << " at " << percent << " %";
        screenshot("home_screen_" + std::to_string(percent));
        move(state().widget(" Home")->centre()[0], state().widget(" Home")->centre()[1]);
        for (int i = 0; i < 60 && !state().widget("New Project"); ++i) {
            xdo({"click", "5"});
            frames_pass(1);
        }
        // Clicked once the panel has come to rest.
        ASSERT_TRUE(wait_still([](const Frame_State& s) { return s.widget("New Project"); })) << seen();
        ASSERT_TRUE(click_on("New Project")) << seen();
        const auto nodes_in_view = [&](const Frame_State& s) {
            const Shown* canvas = s.panel("#node_graph");
            if (!canvas) return false;
            const qui::Rect c = canvas->rect;
            size_t whole = 0;
            for (const Shown& w : s.widgets)
                if (w.has("node") && w.rect.x > c.x && w.rect.y > c.y && w.rect.x + w.rect.w < c.x + c.w &&
                    w.rect.y + w.rect.h < c.y + c.h)
                    ++whole;
            return whole == scene_nodes;
        };
        EXPECT_TRUE(wait_state(nodes_in_view)) << percent << " %\n" << seen();
        screenshot("first_view_" + std::to_string(percent));
        stop_program();
    }
}

}  // namespace home_screen_xvfb_test
}  // namespace
