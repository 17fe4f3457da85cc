// The information windows over headless frames of the main window: what
// each shows (read back from the frame's draw list), the tutorial link of
// the release notes, and the links of a project's notes.

#include "drawn_text.hpp"
#include "main_window_fixture.hpp"
#include "reference_tools.hpp"

#include "main/editor/art/program_images.hpp"
#include "main/editor/main_window/information_windows.hpp"
#include "main/editor/onboarding.hpp"
#include "main/project/version.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "main/shell/dialog.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/renderer/font.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace {
namespace information_windows_test {

using main_test::Main_Window_Test;

// One glyph as the frame drew it.
struct Drawn_Glyph {
    char32_t ch;
    qui::Rect rect;
};

class Information_Windows : public Main_Window_Test {
protected:
    Information_Windows() = default;
    explicit Information_Windows(size_t vertices) : Main_Window_Test(vertices) {}
    // The glyphs of this frame in drawing order, told apart by their place
    // in the font atlas (spaces draw nothing, so words run together).
    std::vector<Drawn_Glyph> drawn_glyphs() {
        using Key = std::tuple<float, float, float, float>;
        std::map<Key, char32_t> by_uv;
        for (const qui_renderer::Font* f : d.ui().style.fonts)
            for (; f; f = f->latin_font != f ? f->latin_font : nullptr) {
                for (const auto& g : f->glyphs)
                    if (g && g->ch) by_uv.emplace(Key{g->uv0[0], g->uv0[1], g->uv1[0], g->uv1[1]}, g->ch);
                if (!f->latin_font) break;
            }
        std::vector<Drawn_Glyph> out;
        for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list())) {
            if (p.kind != qui_renderer::Prim_Kind::Rect_Textured) continue;
            auto it = by_uv.find(Key{p.uv0.x, p.uv0.y, p.uv1.x, p.uv1.y});
            if (it == by_uv.end()) continue;
            out.push_back({it->second, {int32_t(p.position.x), int32_t(p.position.y), int32_t(p.size.x), int32_t(p.size.y)}});
        }
        return out;
    }
    static std::string squeeze(std::string_view s) {
        std::string out;
        for (char c : s)
            if (c != ' ' && c != '\n' && c != '\t') out += c;
        return out;
    }
    std::string drawn_text() {
        std::string s;
        for (const Drawn_Glyph& g : drawn_glyphs())
            if (g.ch < 128) s += char(g.ch);
        return s;
    }
    // The middle of the first glyph of `words` drawn this frame.
    std::optional<std::array<int32_t, 2>> where(std::string_view words) {
        std::vector<Drawn_Glyph> glyphs = drawn_glyphs();
        std::erase_if(glyphs, [](const Drawn_Glyph& g) { return g.ch == ' '; });
        std::string s;
        for (const Drawn_Glyph& g : glyphs) s += g.ch < 128 ? char(g.ch) : '?';
        const size_t at = s.find(squeeze(words));
        if (at == std::string::npos) return std::nullopt;
        const qui::Rect r = glyphs[at].rect;
        return std::array<int32_t, 2>{r.x + r.w / 2, r.y + r.h / 2};
    }
    void click_at(std::array<int32_t, 2> p) {
        d.move(p[0], p[1]);
        frame();
        click();
    }
    void open(std::string_view title) {
        app->preferences.open_window = title;
        // Opened at the end of a frame; a window fitted to its content is
        // measured in the next and placed in the one after.
        for (int i = 0; i < 4; ++i) frame();
    }
    qui::Window* window_titled(std::string_view title) { return window(qui::hash_label(title, qui::fnv1a64_offset_basis)); }
};

TEST_F(Information_Windows, EachWindowOpensWithItsSizeAndTexts) {
    const std::string version = "v" + std::string(pyrelith::version_text);
    app->session.project->settings.notes_text = "# Shot 12\n- keep the flames low\n";
    struct Case {
        std::string_view title;
        int32_t w, h;  // 0: fitted to the content
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"3rd Party Licenses", 700, 600, {"Pyrelith uses the following libraries in some form:", "SDL2: the window"}},
        {"Release Notes", 0, 0, {"New to Pyrelith? Follow the Basic Overview tutorial!", "1.1.2"}},
        {"Project Notes", 550, 550, {"Shot 12", "keep the flames low"}},
        {"About", 0, 0, {"Pyrelith", version, "Real-time volumetric fluid simulations for games and film.", "Close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title));
        open(c.title);
        qui::Window* w = window_titled(c.title);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->open);
        if (c.w) {
            EXPECT_EQ(w->rect.w, c.w);
            EXPECT_EQ(w->rect.h, c.h);
        } else {
            EXPECT_GT(w->rect.w, 400) << "fitted to its content";
        }
        const std::string text = squeeze(drawn_text());
        EXPECT_NE(text.find(squeeze(c.title)), std::string::npos) << "the title bar";
        for (const std::string& t : c.texts) EXPECT_NE(text.find(squeeze(t)), std::string::npos) << t;
        w->open = false;
        frame();
    }
}

TEST_F(Information_Windows, ResizableWindowsScaleWithTheInterface) {
    qui::scale_style(d.ui().style, 1.25);
    frame();
    open("3rd Party Licenses");
    open("Project Notes");
    ASSERT_NE(window_titled("3rd Party Licenses"), nullptr);
    EXPECT_EQ(window_titled("3rd Party Licenses")->rect.w, 875);
    EXPECT_EQ(window_titled("3rd Party Licenses")->rect.h, 750);
    EXPECT_EQ(window_titled("Project Notes")->rect.w, 688);
    EXPECT_EQ(window_titled("Project Notes")->rect.h, 688);
    // Twice the size is more than the 1280 x 800 window: they open fitted to it.
    for (std::string_view title : {"3rd Party Licenses", "Project Notes"}) window_titled(title)->open = false;
    frame();
    qui::scale_style(d.ui().style, 1.6);
    frame();
    open("3rd Party Licenses");
    EXPECT_EQ(window_titled("3rd Party Licenses")->rect, (qui::Rect{0, 0, 1280, 800}));
    open("Project Notes");
    EXPECT_EQ(window_titled("Project Notes")->rect, (qui::Rect{90, 0, 1100, 800}));
}

TEST_F(Information_Windows, AboutDrawsItsPictureAndCloses) {
    // The picture is decoded through the application's services.
    d.ui().renderer.qio_ctx = &app->services.files;
    d.ui().renderer.qam_ctx = &app->services.assets;
    open("About");
    bool picture = false;
    const qui::Rect r = window_titled("About")->rect;
    for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
        picture |= p.kind == qui_renderer::Prim_Kind::Rect_Textured && p.size.x > r.w / 2 && p.size.y > r.h / 3 &&
                   p.uv0.x == 0 && p.uv1.x == 1;
    EXPECT_TRUE(picture) << "the picture behind the texts";
    const auto close = where("Close");
    ASSERT_TRUE(close);
    click_at(*close);

    frame();
    EXPECT_FALSE(window_titled("About")->open);
}

TEST_F(Information_Windows, TheTutorialLinkStartsTheBasicTourOnlyFromTheReleaseNotes) {
    // Performed while the window is closed: nobody starts the tour.
    perform("start-onboarding");
    frame();
    frame();
    EXPECT_FALSE(app->editor.tour.running());

    open("Release Notes");
    const auto link = where("Basic Overview");
    ASSERT_TRUE(link);
    click_at(*link);
    frame();
    ASSERT_TRUE(app->editor.tour.running());
    EXPECT_EQ(app->editor.tour.sequence.data(), pyrelith::onboarding_basic_overview_sequence.data());
}

TEST_F(Information_Windows, ProjectNotesLinksPerformOnlyHarmlessCommands) {
    app->session.project->settings.notes_text =
        "shortcut://force-quit##Quit without saving\n"
        "shortcut://delete##Delete the selection\n"
        "shortcut://project-new##Start over\n"
        "shortcut://open-preferences##Show the preferences\n";
    open("Project Notes");
    const pyrelith::Project* project = app->session.project.get();
    // Each link's effect, looked at right after the frame of its click.
    struct Case {
        std::string_view label;
        std::function<bool()> happened;
    };
    const Case cases[] = {
        {"Quit without saving", [&] { return d.sdl.quit; }},
        // The graph editor takes "delete" in the next frame: still pending.
        {"Delete the selection", [&] { return pending("delete"); }},
        {"Start over", [&] { return app->session.project.get() != project || pending("project-new"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label));
        const auto link = where(c.label);
        ASSERT_TRUE(link);
        click_at(*link);
        EXPECT_FALSE(c.happened()) << "a command from a project file";
        frame();
        EXPECT_FALSE(c.happened());
    }
    const auto allowed = where("Show the preferences");
    ASSERT_TRUE(allowed);
    click_at(*allowed);
    frame();
    ASSERT_NE(window_titled("Preferences"), nullptr);
    EXPECT_TRUE(window_titled("Preferences")->open) << "the harmless link does its work";
}

TEST_F(Information_Windows, AProjectLinkInTheNotesAsksAboutUnsavedChangesFirst) {
    // A second project on disk, then unsaved changes in the open one.
    const std::string other = tmp / "other.pyrel";
    ASSERT_TRUE(pyrelith::dump_project(pyrelith::project_context(*app), *app->session.project, other));
    app->session.project->settings.notes_text = "project://" + other + "##Open the other shot\n";
    add("Node_Camera");
    ASSERT_TRUE(pyrelith::undo_commit(app->session.project->undo, *app->session.project->graph));
    ASSERT_TRUE(pyrelith::has_unsaved_changes(*app->session.project));

    open("Project Notes");
    const auto link = where("Open the other shot");
    ASSERT_TRUE(link);
    click_at(*link);
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Save Project");
    EXPECT_NE(app->session.project->path, other) << "not before the answer";
    pyrelith::try_close_project_on_answer(*app, 2);  // "Don't Save"
    frame();
    EXPECT_EQ(std::filesystem::path(app->session.project->path), std::filesystem::path(other));
}

// ---------------------------------------------------------------- release notes wrapped

// The words of markdown as the block shows them: headings, bullets and
// rules without their marks.
std::vector<std::string> markdown_words(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        const size_t lead = line.find_first_not_of(' ');
        if (line.starts_with("---")) continue;
        for (std::string_view mark : {"# ", "## ", "### "})
            if (line.starts_with(mark)) line.erase(0, mark.size());
        if (lead != std::string::npos && line.compare(lead, 2, "- ") == 0) line.erase(0, lead + 2);
        std::istringstream in(line);
        for (std::string w; in >> w;) words.push_back(w);
    }
    return words;
}

// The words of the wrapped texts of information windows, read back from the
// frames that draw them, line by line.
class Wrapped_Words : public Information_Windows {
protected:
    // Room for every glyph of small scales on the whole main window.
    Wrapped_Words() : Information_Windows(1 << 19) {}
    void SetUp() override {
        Information_Windows::SetUp();
        d.ui().test_state = &state;
    }
    void TearDown() override {
        d.ui().test_state = nullptr;
        Information_Windows::TearDown();
    }
    // The id of the panel labelled `label` in the last frame, and its rectangle.
    std::pair<uint64_t, qui::Rect> panel_labelled(std::string_view label) {
        for (const qui::Test_State::Widget& w : state.widgets)
            if (w.panel && state.labels[w.id] == label) return {w.id, w.rect};
        return {};
    }
    // The words of the lines of a panel (a window's own is known by its
    // title), top to bottom, the panel scrolled from its top to its end a
    // third of a page at a time.
    std::vector<std::vector<std::string>> panel_lines(std::string_view label, qui::Panel& body) {
        const auto [id, rect] = panel_labelled(label);
        EXPECT_NE(id, 0u) << label << " was drawn";
        if (id == 0) return {};
        body.scroll = body.scroll_target = {0, 0};
        frame();
        frame();
        // Each line by its baseline in the panel, as drawn where the most
        // of it showed (glyphs wholly outside the panel are not drawn, nor
        // are the blanks of a line whose baseline is past its bottom, so a
        // line at its edge shows in part): its glyphs and blanks counted,
        // and its words. Text clipped to the panel's own clip, not to a
        // widget's inside it.
        std::map<int64_t, std::pair<size_t, std::vector<std::string>>> lines;
        for (int32_t previous = -1; body.scroll[1] != previous;) {
            previous = body.scroll[1];
            EXPECT_EQ(d.ui().draw_list().dropped_primitives, 0) << "every glyph was kept";
            std::map<int64_t, main_test::Drawn_Run> page;
            for (const main_test::Drawn_Run& run : main_test::drawn_text(d.ui())) {
                const main_test::Box c = run.clip_box();
                if (c.x0 != float(rect.x) || c.y0 != float(rect.y)) continue;
                const main_test::Drawn_Glyph& g = run.glyphs.front();
                const int64_t baseline = std::lround(g.box.y0 + g.glyph->horizontal_ascent) + body.scroll[1];
                std::vector<main_test::Drawn_Glyph>& glyphs = page[baseline].glyphs;
                glyphs.insert(glyphs.end(), run.glyphs.begin(), run.glyphs.end());
            }
            for (const auto& [baseline, line] : page) {
                size_t shown = 0;
                for (const main_test::Drawn_Glyph& g : line.glyphs) shown += 1 + size_t(g.blanks_before);
                if (shown > lines[baseline].first) lines[baseline] = {shown, main_test::words_of(line)};
            }
            body.scroll[1] = body.scroll_target[1] = previous + std::max(1, body.last_body_size[1] / 3);
            frame();
            frame();
        }
        std::vector<std::vector<std::string>> out;
        for (const auto& [baseline, line] : lines) out.push_back(line.second);
        return out;
    }
    qui::Test_State state;
};

// Every word of the notes reaches the window, in its order, at the smallest,
// the usual and the largest UI scale and in a wide and a narrow program
// window: a line wraps before a word that does not fit, and no line is cut
// short with "..." (at 40 % "a tag filter and search." was drawn as "a tag
// filter..." above "search.").
TEST_F(Wrapped_Words, EveryWordIsDrawnInOrderAtEveryScale) {
    const std::vector<std::string> expected = markdown_words(pyrelith::release_notes_text());
    ASSERT_GT(expected.size(), 300u);
    struct Case {
        int32_t w, h;
        double percent;
    } cases[] = {{1280, 800, 40}, {1280, 800, 100}, {1280, 800, 250}, {760, 560, 40}, {760, 560, 100}, {760, 560, 250}};
    for (const Case& c : cases) {
        const std::string at = std::to_string(c.w) + " x " + std::to_string(c.h) + " at " +
                               std::to_string(int(c.percent)) + " %";
        size_and_scale(c.w, c.h, c.percent);
        open("Release Notes");
        const uint64_t body = panel_labelled("#release_notes_body").first;
        ASSERT_NE(body, 0u);
        EXPECT_EQ(main_test::word_mismatch(expected, panel_lines("#release_notes_body", *qui::get_panel_by_id(d.ui(), body))), "")
            << at;
        window_titled("Release Notes")->open = false;
        frame();
    }
}

// The About window's paragraphs keep every word too, at the same scales.
TEST_F(Wrapped_Words, TheAboutTextsKeepEveryWordAtEveryScale) {
    std::vector<std::string> expected;
    std::istringstream texts(
        "Real-time volumetric fluid simulations for games and film. Our vision at Quorvax is to democratize VFX "
        "simulations by building quality real-time tools that redefine 'rapid iteration' and provide easy to learn "
        "workflows. Pyrelith can instantly simulate, render, and export flipbooks, image sequences, and VDB volumes. "
        "It helps you create anything from fire and smoke, to explosions and magic wisps, and it gives you the "
        "creative freedom to iterate on your simulations in a few milliseconds instead of hours. Published by "
        "Quorvax, 2024-2026.");
    for (std::string w; texts >> w;) expected.push_back(w);
    for (const double percent : {40.0, 100.0, 250.0}) {
        size_and_scale(1280, 800, percent);
        open("About");
        qui::Window* about = window_titled("About");
        ASSERT_NE(about, nullptr);
        // The window's lines from the first paragraph's to the publisher's
        // (the name and the version are labels of their own).
        std::vector<std::vector<std::string>> lines;
        for (std::vector<std::string>& words : panel_lines("About", about->panel)) {
            if (lines.empty() && (words.empty() || words[0] != "Real-time")) continue;
            lines.push_back(std::move(words));
            if (lines.back().back() == "2024-2026.") break;
        }
        EXPECT_EQ(main_test::word_mismatch(expected, lines), "") << percent << " %";
        window_titled("About")->open = false;
        frame();
    }
}

// ---------------------------------------------------------------- licence notices

// The file the linker takes for -l<name>.
std::string library_named(const std::string& name) {
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib", "/lib"})
        for (const char* suffix : {".so", ".a"})
            if (const std::filesystem::path f = std::filesystem::path(dir) / ("lib" + name + suffix);
                std::filesystem::exists(f))
                return f;
    return "";
}

// What the program links from outside the build, read from the build's own
// link commands: the program's, and those of the build's shared libraries it
// links (their libraries reach the program too).
std::vector<std::string> linked_from_outside() {
    namespace fs = std::filesystem;
    const std::string ninja = pyr_test::read_file(PYR_BINARY_DIR "/build.ninja");
    const auto link_items = [&](const std::string& output) {
        std::vector<std::string> items;
        const size_t build = ninja.find("\nbuild " + output + ": ");
        if (build == std::string::npos) return items;
        // The statement's variables are the indented lines after it.
        for (size_t line = ninja.find('\n', build + 1); line != std::string::npos && ninja.compare(line + 1, 2, "  ") == 0;
             line = ninja.find('\n', line + 1)) {
            const std::string text = ninja.substr(line + 3, ninja.find('\n', line + 1) - line - 3);
            if (!text.starts_with("LINK_LIBRARIES = ")) continue;
            std::istringstream words(text.substr(17));
            for (std::string w; words >> w;) items.push_back(w);
        }
        return items;
    };
    std::vector<std::string> outside, queue{fs::relative(PYRELITH_PROGRAM, PYR_BINARY_DIR).string()};
    for (size_t i = 0; i < queue.size(); ++i)
        for (const std::string& item : link_items(queue[i])) {
            if (item.starts_with("-l")) {
                const std::string found = library_named(item.substr(2));
                EXPECT_FALSE(found.empty()) << item << " names no library here";
                if (!found.empty()) outside.push_back(found);
            } else if (item.starts_with("/")) {
                outside.push_back(item);
            } else if (item.find(".so") != std::string::npos &&
                       std::find(queue.begin(), queue.end(), item) == queue.end()) {
                queue.push_back(item);
            }
        }
    return outside;
}

// The Debian packages of installed files, asked in one query (each query
// reads the whole package database): by the file's real name, also under
// a merged /usr, where the database may keep /lib for /usr/lib. A file no
// package installed is missing from the map.
std::map<std::string, std::string> debian_packages(const std::vector<std::string>& files) {
    std::map<std::string, std::string> owner_of_name;
    std::string command = "dpkg-query -S";
    for (const std::string& file : files) {
        const std::string real = std::filesystem::canonical(file).string();
        command += " '" + real + "' '" + (real.starts_with("/usr/") ? real.substr(4) : "/usr" + real) + "'";
    }
    std::istringstream lines(main_test::command_output(command + " 2>/dev/null"));
    // "package[:arch][, package2]: path"
    for (std::string line; std::getline(lines, line);)
        if (const size_t path = line.find(": /"); path != std::string::npos)
            owner_of_name[line.substr(path + 2)] = line.substr(0, line.find_first_of(":, "));
    std::map<std::string, std::string> owners;
    for (const std::string& file : files) {
        const std::string real = std::filesystem::canonical(file).string();
        for (const std::string& name : {real, real.starts_with("/usr/") ? real.substr(4) : "/usr" + real})
            if (auto it = owner_of_name.find(name); it != owner_of_name.end() && !owners.contains(file))
                owners[file] = it->second;
    }
    return owners;
}

// Every library on the program's link line, and every header-only package
// it links, has its section in the notices, named after the package that
// installed it, holding that package's copyright file; the compiler's own
// runtime is left out.
TEST(Third_Party_Notices, NameEveryLibraryOnTheLinkLine) {
    if (main_test::command_output("command -v dpkg-query").empty()) GTEST_SKIP() << "needs dpkg-query";
    const std::string_view notices = pyrelith::third_party_notices;
    EXPECT_TRUE(notices.starts_with("Pyrelith uses the following libraries in some form:"));
    std::vector<std::string> linked = linked_from_outside();
    EXPECT_GE(linked.size(), 10u) << "the link line was read";
    // Header-only packages never reach the link line; CMake's list of what
    // the program links names them by their config files.
    std::istringstream listed(pyr_test::read_file(PYR_BINARY_DIR "/src/main/linked_libraries.txt"));
    for (std::string line; std::getline(listed, line);)
        if (line.ends_with(".cmake")) linked.push_back(line);
    const std::string rule = "//" + std::string(77, '-') + "\n// ";
    const std::map<std::string, std::string> owners = debian_packages(linked);
    std::set<std::string> packages;
    for (const std::string& file : linked) {
        const auto it = owners.find(file);
        EXPECT_NE(it, owners.end()) << file << " was installed by no package";
        if (it == owners.end() || it->second.starts_with("libc6") || it->second.starts_with("libgcc") ||
            it->second.starts_with("libstdc++"))
            continue;
        packages.insert(it->second);
    }
    for (const std::string& package : packages) {
        SCOPED_TRACE(package);
        // "// <name> (<package>[, <package> ...])"
        size_t header = std::string_view::npos;
        for (size_t at = notices.find(rule); at != std::string_view::npos; at = notices.find(rule, at + 1)) {
            const std::string_view line = notices.substr(at + rule.size(), notices.find('\n', at + rule.size()) - at - rule.size());
            const size_t open = line.rfind(" (");
            if (open == std::string_view::npos || !line.ends_with(")")) continue;
            std::string_view list = line.substr(open + 2, line.size() - open - 3);
            for (size_t comma; !list.empty(); list = comma == std::string_view::npos ? "" : list.substr(comma + 2)) {
                comma = list.find(", ");
                if (list.substr(0, comma) == package) header = at;
            }
        }
        ASSERT_NE(header, std::string_view::npos) << "no section names the package";
        const std::string copyright = "/usr/share/doc/" + package + "/copyright";
        if (!std::filesystem::exists(copyright)) continue;
        const std::string text = pyr_test::read_file(copyright);
        const size_t body = notices.find("\n\n", header) + 2;
        if (notices.substr(body, text.size()) == text) continue;
        // A section naming several packages holds the first one's file.
        EXPECT_NE(notices.find(text, header), std::string_view::npos) << "the section holds " << copyright;
    }
    // The fonts are listed as resources.
    EXPECT_NE(notices.find(rule + "Roboto\n\n"), std::string_view::npos);
}

// The build step on a machine where some copyright files are missing: the
// ones found are copied in, the missing ones are named, nothing fails; the
// files read are the step's dependencies, so a changed one rebuilds the text.
TEST(Third_Party_Notices, AMissingCopyrightFileIsNamedNotFatal) {
    if (main_test::command_output("command -v dpkg-query").empty()) GTEST_SKIP() << "needs dpkg-query";
    pyr_test::Temp_Dir tmp;
    std::filesystem::create_directories(tmp / "doc/zlib1g");
    pyr_test::write_file(tmp / "doc/zlib1g/copyright", "zlib notice (;) [brackets] \\ kept as is\n");
    const std::string out = tmp / "notices.cpp", depfile = tmp / "notices.d";
    const std::string status = main_test::command_output(
        "cmake -DOUTPUT='" + out + "' -DDEPFILE='" + depfile + "' -DLINKED='" PYR_BINARY_DIR
        "/src/main/linked_libraries.txt' -DDOC_ROOT='" + (tmp / "doc") + "' -P '" PYR_SOURCE_ROOT
        "/cmake/embed_licenses.cmake' && echo ok");
    EXPECT_EQ(status, "ok\n");
    const std::string text = pyr_test::read_file(out);
    EXPECT_NE(text.find("// zlib (zlib1g)\n\nzlib notice (;) [brackets] \\ kept as is\n"), std::string::npos);
    EXPECT_NE(text.find("\n\nThe licence notice of libcurl was not found"), std::string::npos);
    EXPECT_NE(text.find(" - SDL2: "), std::string::npos) << "still listed";
    EXPECT_EQ(pyr_test::read_file(depfile), out + ": " + (tmp / "doc/zlib1g/copyright") + "\n");
}

// The pictures compiled into the program are PNG files of their sizes, in
// RGBA, as pngcheck and ImageMagick read them.
TEST(Program_Images, ArePngFilesOfTheirSizes) {
    pyr_test::Temp_Dir tmp;
    struct Case {
        const char* name;
        std::span<const uint8_t> png;
        const char* geometry;
    };
    const Case cases[] = {
        {"onboarding_header", pyrelith::onboarding_header_png(), "718x285"},
        {"about", pyrelith::about_png(), "1282x706"},
        {"window_icon", pyrelith::window_icon_png(), "64x64"},
        {"splash_foreground", pyrelith::splash_foreground_png(), "640x440"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp / (std::string(c.name) + ".png");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.png.data()), std::streamsize(c.png.size()));
        EXPECT_TRUE(main_test::png_ok(path));
        EXPECT_EQ(main_test::command_output("identify -format '%wx%h %[channels]' '" + path + "'"),
                  std::string(c.geometry) + " srgba");
    }
}

}  // namespace information_windows_test
}  // namespace
