// The information windows over headless frames of the main window: what
// each shows (read back from the frame's draw list), the tutorial link of
// the release notes, and the links of a project's notes.

#include "main_window_fixture.hpp"

#include "main/editor/main_window/information_windows.hpp"
#include "main/editor/onboarding.hpp"
#include "main/project/version.hpp"
#include "main/shell/dialog.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/renderer/font.hpp"
#include "qui/style.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

namespace {

using main_test::Main_Window_Test;

// One glyph as the frame drew it.
struct Drawn_Glyph {
    char32_t ch;
    qui::Rect rect;
};

class Information_Windows : public Main_Window_Test {
protected:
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
    qui::scale_style(d.ui().style, 2);
    frame();
    open("3rd Party Licenses");
    open("Project Notes");
    ASSERT_NE(window_titled("3rd Party Licenses"), nullptr);
    EXPECT_EQ(window_titled("3rd Party Licenses")->rect.w, 1400);
    EXPECT_EQ(window_titled("3rd Party Licenses")->rect.h, 1200);
    EXPECT_EQ(window_titled("Project Notes")->rect.w, 1100);
    EXPECT_EQ(window_titled("Project Notes")->rect.h, 1100);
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

// The notices hold, for every library whose copyright file the build
// machine has, a section with that file's text.
TEST(Third_Party_Notices, HoldTheCopyrightFileOfEachLinkedLibraryFound) {
    const std::string_view notices = pyrelith::third_party_notices;
    EXPECT_TRUE(notices.starts_with("Pyrelith uses the following libraries in some form:"));
    const std::string rule = "//" + std::string(77, '-');
    struct Library {
        std::string name, package_directory;
    };
    namespace fs = std::filesystem;
    auto first_dir = [](std::string_view prefix) -> std::string {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator("/usr/share/doc"))
            if (e.path().filename().string().starts_with(prefix) && fs::exists(e.path() / "copyright"))
                found.push_back(e.path().string());
        std::sort(found.begin(), found.end());
        return found.empty() ? "" : found.front();
    };
    const Library libraries[] = {{"libcurl", first_dir("libcurl4")},     {"FreeType", first_dir("libfreetype6")},
                                 {"SDL2", first_dir("libsdl2-2.0-")},    {"OpenEXR", first_dir("libopenexr-3-")},
                                 {"zlib", first_dir("zlib1g")},          {"c-blosc", first_dir("libblosc1")},
                                 {"PortMidi", first_dir("libportmidi0")}, {"Roboto", first_dir("fonts-roboto-unhinted")}};
    size_t found = 0;
    for (const Library& l : libraries) {
        SCOPED_TRACE(l.name);
        EXPECT_NE(notices.find(" - " + l.name + ": "), std::string_view::npos) << "listed";
        const size_t header = notices.find(rule + "\n// " + l.name + "\n\n");
        ASSERT_NE(header, std::string_view::npos) << "a section";
        if (l.package_directory.empty()) continue;
        std::ifstream in(l.package_directory + "/copyright", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(notices.substr(header + rule.size() + 6 + l.name.size(), text.str().size()), text.str());
        ++found;
    }
    EXPECT_GT(found, 0u) << "the build machine has the libraries' copyright files";
}

}  // namespace
