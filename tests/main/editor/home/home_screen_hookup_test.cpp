// The main window's side of the home screen over headless frames: what each
// section lists, what each pick does (with the unsaved-changes prompt
// answered in code), and the caches dropped while the editor is shown.

#include "main/editor/editor_panels.hpp"
#include "editor/main_window_fixture.hpp"

#include "main/editor/main_window/guided_tours.hpp"
#include "main/editor/main_window/home_screen_hookup.hpp"
#include "main/shell/dialog.hpp"
#include "main/shell/frame.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_simulation.hpp"
#include "serialize/writer.hpp"
#include "support/child.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

namespace {
namespace home_screen_hookup_test {

namespace fs = std::filesystem;
using qui_home_screen::Action;
using qui_home_screen::Item;
using qui_home_screen::Item_Kind;
using qui_home_screen::Section;

std::vector<uint8_t> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Home_Screen_Hookup_Test : public main_test::Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        qui_thumbnail::Context& t = app->editor.panels->thumbnails;
        t.io = &app->services.files;
        t.assets = &app->services.assets;
        t.tasks = &app->services.tasks;
        t.renderer = &d.ui().renderer;
        fs::create_directories(exe() / "templates");
        fs::create_directories(exe() / "presets_1_1_0");
    }
    void TearDown() override {
        // The home screen's record first (its finalizer), then the store it borrows.
        qui::run_finalizers(d.ui());
        qui_thumbnail::fini(app->editor.panels->thumbnails);
        Main_Window_Test::TearDown();
    }

    fs::path exe() { return fs::path(tmp / "exe"); }
    fs::path dir() { return fs::path(tmp / ""); }
    // What the frame hands the home screen's hookup.
    pyrelith::Home_Screen_View view() { return pyrelith::build_home_screen_view(*app); }
    qui_home_screen::Context& home() { return pyrelith::ui_home_screen_get_context(d.ui(), view()); }

    // A project file of the current graph at `path` (under the temporary folder).
    std::string write_project(const fs::path& path) {
        EXPECT_TRUE(pyrelith::dump_project(pyrelith::project_context(*app), *app->session.project, path.string()));
        return path.string();
    }
    void make_unsaved() {
        add("Node_Camera");
        ASSERT_TRUE(pyrelith::undo_commit(app->session.project->undo, *app->session.project->graph));
        ASSERT_TRUE(pyrelith::has_unsaved_changes(*app->session.project));
    }
    // The section switched to, as the home screen reports it after emptying its items.
    void switch_to(Section section) {
        qui_home_screen::Context& h = home();
        qui_home_screen::clear_items(h);
        h.section = section;
        pyrelith::handle_home_screen_result(view(), h, {Action::Section_Changed, {}}, *std::pmr::new_delete_resource());
    }
    void pick(Item_Kind kind, std::string_view path) {
        Item item;
        item.kind = kind;
        item.path = path;
        pyrelith::handle_home_screen_result(view(), home(), {Action::Open_Item, item}, *std::pmr::new_delete_resource());
    }
    std::vector<std::pair<Item_Kind, std::string>> listed() {
        std::vector<std::pair<Item_Kind, std::string>> out;
        for (const Item& i : home().items) out.emplace_back(i.kind, std::string(i.name));
        return out;
    }

};

using Listed = std::vector<std::pair<Item_Kind, std::string>>;

TEST_F(Home_Screen_Hookup_Test, EachSectionListsItsItems) {
    
    // Files written out of name order (numbers read as numbers), so a
    // listing in folder order shows.
    for (const char* name : {"10_sparks.pyrel", "campfire.pyrel", "2_sparks.pyrel"}) write_project(exe() / "presets_1_1_0" / name);
    write_project(exe() / "templates" / "fire_and_smoke.pyrel");
    std::vector<std::string>& recent = app->preferences.recent_projects;  // oldest first
    for (const char* name : {"old_one.pyrel", "middle.pyrel", "newest.pyrel"}) recent.push_back(write_project(dir() / name));

    switch_to(Section::Home);
    EXPECT_EQ(listed(), (Listed{{Item_Kind::Project, "Newest"},
                                {Item_Kind::Project, "Middle"},
                                {Item_Kind::Project, "Old One"},
                                {Item_Kind::Template, "Fire And Smoke"}}));
    // No channel address configured: nothing is asked of the web.
    EXPECT_TRUE(home().pending.empty());

    switch_to(Section::Presets);
    EXPECT_EQ(listed(), (Listed{{Item_Kind::Preset, "2 Sparks"}, {Item_Kind::Preset, "10 Sparks"}, {Item_Kind::Preset, "Campfire"}}));

    switch_to(Section::My_Projects);
    EXPECT_EQ(listed(), (Listed{{Item_Kind::Project, "Newest"}, {Item_Kind::Project, "Middle"}, {Item_Kind::Project, "Old One"}}));

    home().learn_section = qui_home_screen::Learn_Section::Guided_Tours;
    switch_to(Section::Learn);
    ASSERT_EQ(home().items.size(), 2u);
    for (const Item& i : home().items) {
        EXPECT_EQ(i.kind, Item_Kind::Guided_Tour);
        EXPECT_NE(pyrelith::guided_tour_by_name(i.path), nullptr) << i.path;
    }
    // The video lists without addresses: no request, no card.
    for (auto learn : {qui_home_screen::Learn_Section::Tutorials, qui_home_screen::Learn_Section::Live_Streams}) {
        home().learn_section = learn;
        switch_to(Section::Learn);
        EXPECT_TRUE(home().items.empty());
        EXPECT_TRUE(home().pending.empty());
    }
}

TEST_F(Home_Screen_Hookup_Test, EmptyPlacesListNothing) {
    // No recent projects, no template or preset folders at all.
    fs::remove_all(exe() / "templates");
    fs::remove_all(exe() / "presets_1_1_0");
    for (Section s : {Section::Home, Section::Presets, Section::My_Projects}) {
        switch_to(s);
        EXPECT_TRUE(home().items.empty()) << int(s);
    }
}

TEST_F(Home_Screen_Hookup_Test, OpenItemByKind) {
    const std::string project = write_project(dir() / "mine.pyrel");
    const std::string preset = write_project(exe() / "presets_1_1_0" / "campfire.pyrel");
    const fs::path preset_native = fs::canonical(preset);
    struct Case {
        const char* what;
        Item_Kind kind;
        std::string path;
        bool opened;         // a new project replaced the current one
        std::string opened_path;
    };
    // The program's own files open untitled, however they are reached.
    const Case cases[] = {
        {"project", Item_Kind::Project, project, true, fs::canonical(project).string()},
        {"preset by its exe path", Item_Kind::Preset, "exe://presets_1_1_0/campfire.pyrel", true, ""},
        {"a recent entry in the program's folder", Item_Kind::Project, preset_native.string(), true, ""},
        {"video: nothing here", Item_Kind::Youtube_Video, "https://example.invalid/watch?v=x", false, ""},
        {"unknown tour", Item_Kind::Guided_Tour, "no_such_tour", false, ""},
    };
    for (const Case& c : cases) {
        app->editor.show_home_screen = true;
        const pyrelith::Project* before = app->session.project.get();
        pick(c.kind, c.path);
        EXPECT_EQ(app->session.project.get() != before, c.opened) << c.what;
        EXPECT_EQ(app->editor.show_home_screen, !c.opened) << c.what;
        if (c.opened) {
            EXPECT_EQ(fs::path(app->session.project->path), fs::path(c.opened_path)) << c.what;
        }
        EXPECT_FALSE(app->editor.tour.running()) << c.what;
    }
}

TEST_F(Home_Screen_Hookup_Test, TourItemsStartTheirTour) {
    for (const char* id : {"basic_overview", "export_image"}) {
        app->editor.tour = {};
        app->editor.show_home_screen = true;
        pick(Item_Kind::Guided_Tour, id);
        EXPECT_TRUE(app->editor.tour.running()) << id;
        EXPECT_FALSE(app->editor.show_home_screen) << id;
    }
}

TEST_F(Home_Screen_Hookup_Test, NewProjectAsksAboutUnsavedChangesFirst) {
    app->editor.show_home_screen = true;
    make_unsaved();
    const pyrelith::Project* before = app->session.project.get();
    pyrelith::handle_home_screen_result(view(), home(), {Action::New_Project, {}}, *std::pmr::new_delete_resource());
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Save Project");
    EXPECT_EQ(app->session.project.get(), before);
    pyrelith::dialog_press(*app, 2);  // Don't Save
    EXPECT_NE(app->session.project.get(), before);
    EXPECT_FALSE(app->editor.show_home_screen);
    EXPECT_TRUE(app->session.project->path.empty());

    // Without changes it runs at once.
    app->editor.show_home_screen = true;
    before = app->session.project.get();
    pyrelith::handle_home_screen_result(view(), home(), {Action::New_Project, {}}, *std::pmr::new_delete_resource());
    EXPECT_FALSE(pyrelith::dialog_open(*app));
    EXPECT_NE(app->session.project.get(), before);
    EXPECT_FALSE(app->editor.show_home_screen);
}

TEST_F(Home_Screen_Hookup_Test, OpenProjectAsksForTheFile) {
    const std::string chosen = write_project(dir() / "chosen.pyrel");
    for (bool cancelled : {true, false}) {
        app->editor.show_home_screen = true;
        const pyrelith::Project* before = app->session.project.get();
        main_test::chooser_script = {};
        main_test::chooser_script.answers = {cancelled ? std::nullopt : std::optional<std::string>(chosen)};
        pyrelith::handle_home_screen_result(view(), home(), {Action::Open_Project, {}}, *std::pmr::new_delete_resource());
        EXPECT_EQ(main_test::chooser_script.titles, std::vector<std::string>{"Open Pyrelith Project"});
        EXPECT_EQ(app->session.project.get() != before, !cancelled);
        EXPECT_EQ(app->editor.show_home_screen, cancelled);
        if (!cancelled) {
            EXPECT_EQ(fs::path(app->session.project->path), fs::canonical(chosen));
        }
    }
}

// A template or preset becomes an untitled project only once it has loaded:
// the current project keeps its path through a cancelled prompt or a failed
// load, and the file is never written, not even when the save dialog is
// pointed at it.
TEST_F(Home_Screen_Hookup_Test, TemplatesAndPresetsOpenUntitledOnlyAfterTheirLoad) {
    for (const auto& [kind, folder] :
         {std::pair{Item_Kind::Template, "templates"}, std::pair{Item_Kind::Preset, "presets_1_1_0"}}) {
        const fs::path good = exe() / folder / "smoke_plume.pyrel";
        const fs::path bad = exe() / folder / "broken.pyrel";
        write_project(good);
        {
            std::ofstream out(bad, std::ios::binary);
            out << "Pyrelith but not a project";
        }
        const std::vector<uint8_t> good_bytes = bytes_of(good);
        const fs::path current = dir() / "current.pyrel";

        enum Answer { Save = 0, Cancel = 1, Dont_Save = 2, No_Prompt = -1 };
        struct Case {
            Answer answer;
            bool loads;
        };
        const Case cases[] = {{No_Prompt, true}, {No_Prompt, false}, {Save, true},  {Save, false},
                              {Cancel, true},    {Cancel, false},    {Dont_Save, true}, {Dont_Save, false}};
        for (const Case& c : cases) {
            const char* answers[] = {"no prompt", "Save", "Cancel", "Don't Save"};
            const std::string what = std::string(folder) + ": " + answers[c.answer + 1] + (c.loads ? ", loads" : ", fails");
            // A saved current project, with changes unless no prompt is wanted.
            ASSERT_TRUE(pyrelith::open_project_internal(*app, write_project(current)));
            if (pyrelith::dialog_open(*app)) pyrelith::dialog_press(*app, 0);
            if (c.answer != No_Prompt) make_unsaved();
            app->editor.show_home_screen = true;
            const std::string path_before = app->session.project->path;
            const pyrelith::Project* before = app->session.project.get();

            pick(kind, "exe://" + std::string(folder) + "/" + (c.loads ? good : bad).filename().string());
            if (c.answer != No_Prompt) {
                ASSERT_TRUE(pyrelith::dialog_open(*app)) << what;
                EXPECT_EQ(app->editor.dialog_box.title, "Save Project") << what;
                // Until answered nothing has changed.
                EXPECT_EQ(app->session.project.get(), before) << what;
                EXPECT_EQ(app->session.project->path, path_before) << what;
                pyrelith::dialog_press(*app, c.answer);
            }
            const bool opened = c.loads && c.answer != Cancel;
            if (opened) {
                EXPECT_NE(app->session.project.get(), before) << what;
                EXPECT_TRUE(app->session.project->path.empty()) << what;
                EXPECT_FALSE(app->editor.show_home_screen) << what;
                EXPECT_FALSE(pyrelith::has_unsaved_changes(*app->session.project)) << what;
            } else {
                EXPECT_EQ(app->session.project.get(), before) << what;
                EXPECT_EQ(app->session.project->path, path_before) << what;
                EXPECT_TRUE(app->editor.show_home_screen) << what;
            }
            // The file is not a recent project, nor ever the save target.
            for (const std::string& r : app->preferences.recent_projects) EXPECT_EQ(r.find(folder), std::string::npos) << what;
            if (opened) {
                make_unsaved();
                main_test::chooser_script.answers = {good.string()};  // the save dialog pointed at the file itself
                EXPECT_FALSE(pyrelith::save_project(*app)) << what;
                EXPECT_EQ(main_test::chooser_script.titles, std::vector<std::string>{"Save Project File"}) << what;
                ASSERT_TRUE(pyrelith::dialog_open(*app)) << what;
                EXPECT_EQ(app->editor.dialog_box.title, "Could not save project") << what;
                EXPECT_TRUE(app->session.project->path.empty()) << what;
                main_test::chooser_script = {};
            }
            EXPECT_EQ(bytes_of(good), good_bytes) << what;
            while (pyrelith::dialog_open(*app)) pyrelith::dialog_press(*app, 0);
        }
    }
}

// While the editor is shown the home screen's pictures and tags are
// dropped every frame; shown again, it asks for them anew.
TEST_F(Home_Screen_Hookup_Test, CachesAreDroppedWhileTheEditorIsShown) {
    const std::string path = write_project(dir() / "recent.pyrel");
    app->preferences.recent_projects = {path};
    qui_thumbnail::Context& store = app->editor.panels->thumbnails;
    // Owned by a caller, not the cache: survives.
    qui_thumbnail::Thumbnail* own = qui_thumbnail::file(store, path, false, *std::pmr::new_delete_resource());
    const auto cached = [&] { return store.by_path.contains(path); };
    const auto tagged = [&] { return home().meta_cache.items.contains(path) || home().meta_cache.pending.contains(path); };

    // The Home section lists the recent project; its card asks for the
    // preview and the tags.
    app->editor.show_home_screen = true;
    for (int i = 0; i < 3; ++i) frame();
    ASSERT_EQ(listed(), (Listed{{Item_Kind::Project, "Recent"}}));
    EXPECT_TRUE(cached());
    EXPECT_TRUE(tagged());

    app->editor.show_home_screen = false;
    frame();
    EXPECT_FALSE(cached());
    EXPECT_FALSE(tagged());
    EXPECT_EQ(store.thumbnails, std::vector<qui_thumbnail::Thumbnail*>{own});

    // Back: the same items, their picture and tags asked for again.
    app->editor.show_home_screen = true;
    frame();
    EXPECT_EQ(listed(), (Listed{{Item_Kind::Project, "Recent"}}));
    EXPECT_TRUE(cached());
    EXPECT_TRUE(tagged());
    qui_thumbnail::dispose(own);
}

// The project cards are never out of date when the home screen is shown: a
// project saved in the editor is on the first frame back in Home and My
// Projects (a new user's first save was missing until another section was
// picked and Home again), and a change to the recent projects while it is
// shown is listed on the next frame; the search text stays.
TEST_F(Home_Screen_Hookup_Test, ProjectCardsAreCurrentWheneverTheHomeScreenIsShown) {
    write_project(exe() / "templates" / "fire_and_smoke.pyrel");
    app->editor.show_home_screen = true;
    for (int i = 0; i < 2; ++i) frame();
    ASSERT_EQ(listed(), (Listed{{Item_Kind::Template, "Fire And Smoke"}}));

    // A template opened from Home, then saved under a name the user chose.
    pick(Item_Kind::Template, "exe://templates/fire_and_smoke.pyrel");
    ASSERT_FALSE(app->editor.show_home_screen);
    frame();
    const std::string mine = (dir() / "mine.pyrel").string();
    main_test::chooser_script.answers = {mine};
    ASSERT_TRUE(pyrelith::save_project(*app));
    main_test::chooser_script = {};
    ASSERT_EQ(app->preferences.recent_projects.back(), mine);

    // The home button: the first frame shown lists it.
    app->editor.show_home_screen = true;
    frame();
    EXPECT_EQ(listed(), (Listed{{Item_Kind::Project, "Mine"}, {Item_Kind::Template, "Fire And Smoke"}}));

    // My Projects, searched for, left for the editor; another project saved
    // meanwhile is there on the way back, under the same search.
    switch_to(Section::My_Projects);
    home().search = "o";
    frame();
    app->editor.show_home_screen = false;
    frame();
    ASSERT_TRUE(pyrelith::save_project_as(*app, (dir() / "second_go.pyrel").string(), true));
    app->editor.show_home_screen = true;
    frame();
    EXPECT_EQ(listed(), (Listed{{Item_Kind::Project, "Second Go"}, {Item_Kind::Project, "Mine"}}));
    EXPECT_EQ(home().search, "o");

    // While it is shown: one project opened elsewhere comes in, one dropped
    // from the recent list leaves.
    app->preferences.recent_projects = {mine, write_project(dir() / "third.pyrel")};
    frame();
    EXPECT_EQ(listed(), (Listed{{Item_Kind::Project, "Third"}, {Item_Kind::Project, "Mine"}}));
}

// A picture read in the background reaches the screen even when nobody
// moves the mouse: the loop keeps drawing while a read waits.
TEST_F(Home_Screen_Hookup_Test, WaitingPicturesKeepFramesComing) {
    graph::Midi_State midi;
    const graph::Midi_Library library;
    app->session.project->playing = false;
    app->loop.redraw_requested = false;
    EXPECT_FALSE(pyrelith::wants_update(*app, midi, library));
    const std::string path = write_project(dir() / "pictured.pyrel");
    qui_thumbnail::project(app->editor.panels->thumbnails, path, *std::pmr::new_delete_resource());
    EXPECT_TRUE(pyrelith::wants_update(*app, midi, library));
    // The file has no preview: the read ends FAILED, and nothing waits any more.
    for (int i = 0; i < 500 && !app->editor.panels->thumbnails.pending.empty(); ++i) {
        qui_thumbnail::update(app->editor.panels->thumbnails);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(pyrelith::wants_update(*app, midi, library));
}

#ifdef PYRELITH_PROGRAM_DIR
// The templates and presets the build writes next to the program: real
// projects that load, tagged with the home screen's filter keys, each with
// a 4 x 2 sprite sheet that a PNG checker accepts and the home screen's
// tag reader sees the same tags as the project loader.
TEST_F(Home_Screen_Hookup_Test, GeneratedTemplatesAndPresetsAreTaggedProjectsWithSpriteSheets) {
    const fs::path program_dir = PYRELITH_PROGRAM_DIR;
    std::set<std::string> keys;
    for (const qui_home_screen::Tag& t : qui_home_screen::tag_table) keys.emplace(t.key);
    for (const auto& [folder, least] : {std::pair{"templates", 2}, std::pair{"presets_1_1_0", 5}}) {
        int count = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(program_dir / folder)) {
            const std::string path = e.path().string();
            SCOPED_TRACE(path);
            ++count;
            EXPECT_EQ(e.path().extension(), ".pyrel");
            std::string issues;
            pyrelith::Load_Result loaded =
                pyrelith::load_project_from_file(pyrelith::project_context(*app), path, &issues);
            ASSERT_EQ(loaded.error, serialize::Reader_Error::None);
            const pyrelith::Project& p = *loaded.project;
            // Whole: nothing left out, nothing to tell, nothing edited.
            EXPECT_EQ(loaded.dropped, 0u);
            EXPECT_EQ(issues, "");
            EXPECT_FALSE(pyrelith::has_unsaved_changes(p));
            EXPECT_FALSE(p.tags.empty());
            for (const std::string& tag : p.tags) EXPECT_TRUE(keys.contains(tag)) << tag;
            EXPECT_EQ(qui_home_screen_meta_cache::load_item(app->services.files, path), p.tags);
            // Something to simulate: an emitter feeding a simulation that a scene shows.
            const auto has = [&]<class T>() {
                return std::any_of(p.graph->nodes.begin(), p.graph->nodes.end(),
                                   [](const graph::Node* n) { return graph::node_cast<T>(n) != nullptr; });
            };
            EXPECT_TRUE(has.template operator()<nodes::Node_Simulation>());
            EXPECT_TRUE(has.template operator()<nodes::Node_Emitter>());
            EXPECT_TRUE(has.template operator()<nodes::Node_Scene>());
            EXPECT_TRUE(has.template operator()<nodes::Node_Camera>());

            ASSERT_TRUE(p.thumbnail.has_value());
            const pyrelith::Project_Thumbnail& t = *p.thumbnail;
            EXPECT_TRUE(t.flags & pyrelith::thumbnail_flipbook);
            EXPECT_EQ(t.columns, 4);
            EXPECT_EQ(t.rows, 2);
            EXPECT_EQ(t.frame_count, 8);
            EXPECT_GT(t.frame_rate, 0);
            const fs::path png = dir() / "preview.png";
            {
                std::ofstream out(png, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(t.file_bytes.data()), std::streamsize(t.file_bytes.size()));
            }
            const pyr_test::Child_Result checked = pyr_test::run_program({"/usr/bin/pngcheck", png.string()}, {}, dir() / "pngcheck.txt");
            EXPECT_EQ(checked.status, 0) << checked.output;
            EXPECT_NE(checked.output.find("768x216"), std::string::npos) << checked.output;
        }
        EXPECT_GE(count, least) << folder;
    }
}
#endif

}  // namespace home_screen_hookup_test
}  // namespace
