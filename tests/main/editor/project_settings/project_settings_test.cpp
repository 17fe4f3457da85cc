// The Project Settings window over the headless frame driver with the main
// window around it: widgets are found by moving the pointer over the window
// until the toolkit reports the widget's id under it, then clicked and typed
// into as a user would. Covered: tags (normalised, an empty commit adds
// nothing, a click removes one), Randomize All Seeds, the Renderer rows and
// their search, undo and redo of settings, Reset To Defaults, the CSV of the
// changed parameters (read back by Python's csv module) and its write
// failure, favourites from the template, the last save and a file that is
// no project, and the Thumbnail page (import, grid clamps, preview sizes,
// clearing).

#include "main/editor/editor_panels.hpp"
#include "main/editor/main_window/ui_main.hpp"
#include "editor/main_window_fixture.hpp"

#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "main/editor/project_settings/changed_parameters.hpp"
#include "main/editor/project_settings/thumbnail_section.hpp"
#include "main/editor/project_settings/ui_project_settings.hpp"
#include "main/shell/frame.hpp"
#include "nodes/node_render.hpp"
#include "qam/image.hpp"
#include "qam/qam.hpp"
#include "qam/volume.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/test_state.hpp"
#include "serialize/writer.hpp"
#include "support/log_capture.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

// Exercises the project settings window by recomputing each widget's id from its labels, sweeping
// the pointer until that id is hovered, then clicking and typing through the frame driver. The
// fixture opens the window first, and the tests then check the live project, the window's own
// state, dialogs, or a copy saved and loaded again. Tests of undo take a baseline before the edit
// and let input settle after it, since the snapshot step depends on that order. File choosers are
// answered from a script that must be filled before the click, and pictures are decoded in the
// background, so those tests run frames with short sleeps until a flag turns.
extern char** environ;

namespace {
namespace project_settings_test {

using pyrelith::Project;
using qui::hash_label;
using qui::hash_u64;

// Ids are chained hashes: the window's label seeds its section list, and a section's id seeds the
// labels on its page. A label or a nesting level changed in the window must be changed here too,
// or the sweep will never meet the id and the test fails as if the widget were missing.
class Project_Settings_Test : public main_test::Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so this check keeps
        // the steps below from using an application that was not built.
        if (HasFatalFailure()) return;
        perform("open-project-settings");
        for (int i = 0; i < 3; ++i) frame();  // the command, the open request, the first draw
        // The helpers below dereference this pointer unchecked; asserting it here makes a window
        // that did not open end the test instead of crashing it.
        ASSERT_NE(settings_window(), nullptr);
        ASSERT_TRUE(settings_window()->open);
    }

    // The root of the id chain: a window's label is hashed from the FNV offset basis, with no
    // parent id mixed in.
    static uint64_t window_id() { return hash_label("Project Settings", qui::fnv1a64_offset_basis); }
    qui::Window* settings_window() { return window(window_id()); }
    Project& project() { return *app->session.project; }
    pyrelith::Project_Settings_Window_State& state() { return app->editor.panels->project_settings; }
    // The section's id is the seed, so one label on two pages gives two ids. The tests use 0 for
    // General, 1 for Renderer, 2 for Notes and 3 for Thumbnail.
    static uint64_t in_section(int64_t section, std::string_view label) {
        return hash_label(label, pyrelith::project_settings_section_id(section));
    }

    // Moves the pointer down columns of the window until widget `id` is
    // under it; the point, or nothing.
    std::optional<std::array<int32_t, 2>> find(uint64_t id) {
        // The rectangle is read once, so the window must stay where it is during the sweep.
        const qui::Rect r = settings_window()->rect;
        // The page list, then the page from the right in steps smaller than
        // the smallest widget (16-pixel icon buttons).
        std::vector<int32_t> xs = {r.x + 80};
        // Columns run from right to left and stop short of the page list, which the single column
        // at 80 covers. In a window 700 wide the offsets are 692, 682 and so on down to 162, which
        // makes 54 columns.
        for (int32_t x = r.x + r.w - 8; x > r.x + 160; x -= 10) xs.push_back(x);
        for (int32_t x : xs)
            for (int32_t y = r.y + 2; y < r.y + r.h; y += 4) {
                // Moving the pointer only queues input; hover_id answers for the new place after a
                // frame has been drawn with it.
                d.move(x, y);
                frame();
                // The first hit is near the widget's upper edge in that column, not its centre.
                // The pointer is left there, and several tests count on this when they call
                // click() again without another search.
                if (d.ui().hover_id == id) return std::array<int32_t, 2>{x, y};
            }
        // A widget that is filtered out, disabled or clipped away ends here as well, which is how
        // tests prove absence. It is the slow path: a 700 by 500 window costs 55 columns of 125
        // points, 6875 frames, before the answer is nothing.
        return std::nullopt;
    }
    // Clicks widget `id`; false when it is not on screen.
    bool click_widget(uint64_t id) {
        // The widget is searched for afresh on every call, because an earlier click may have moved
        // or removed it.
        const std::optional<std::array<int32_t, 2>> at = find(id);
        if (!at) return false;
        // The search already left the pointer here; the repeated move and frame let the hover hold
        // for one more frame before the press.
        d.move((*at)[0], (*at)[1]);
        frame();
        click();
        return true;
    }
    // Entries of the page list hang under "#sections" in the window, not under a section's id, so
    // in_section cannot name them. The index is not checked and must lie within
    // PROJECT_SETTINGS_SECTIONS.
    bool select_section(int64_t section) {
        const uint64_t list = hash_label("#sections", window_id());
        return click_widget(hash_label(pyrelith::PROJECT_SETTINGS_SECTIONS[size_t(section)].label, list));
    }
    // Text and Return go in separate frames, so the box has taken in the whole text before it is
    // told to commit.
    void type_and_enter(std::u32string text) {
        d.type(std::move(text));
        frame();
        d.tap(qui::Key::Return);
        frame();
    }
    // The first parameter of `node` holding a plain number, after `after`.
    static int64_t number_parameter(const graph::Node& node, int64_t after = -1) {
        // Starting one past `after` lets callers walk the numbers by feeding each result back in.
        // A result of -1 fed back starts again at index 0, so check it before using it for the
        // next search.
        for (int64_t i = after + 1; i < node.info->parameter_count; ++i) {
            const graph::Parameter_Info& p = graph::get_parameter_info(*node.info, i);
            // Parameters marked no_override are passed over, as the tests go on to change, relabel
            // or randomise what they get.
            if (p.kind == graph::Value_Kind::F64 && !p.no_override) return i;
        }
        // Loops over the parameters use this as their end.
        return -1;
    }
    // A flat grey picture written by the asset library; its path.
    std::string write_png(uint32_t width, uint32_t height) {
        // The name is fixed, so a second call within one test replaces the first picture. Four
        // bytes a pixel match the four 8-bit channels of the format.
        return write_picture("thumb.png", "PNG", qam::Image_Format::RGBA_UNORM8, 4, width, height);
    }
    // A picture of `width` x `height` grey pixels of `bytes` bytes each.
    std::string write_picture(const std::string& name, std::string_view writer, qam::Image_Format format,
                              size_t bytes, uint32_t width, uint32_t height) {
        // The writer is given only a raw pointer to this picture, so the shared pointer has to
        // live until the write has run and its resource is disposed of.
        std::shared_ptr<qam::Image> picture = qam::image_new("");
        // Every byte is 60, which is a level of 60 in each 8-bit channel but merely a bit pattern
        // in a floating-point one. A 64 by 32 picture of 4 bytes a pixel takes 8192 bytes; `bytes`
        // must fit `format` or the buffer has the wrong length.
        std::vector<uint8_t> pixels(size_t(width) * height * bytes, 60);
        if (!qam::image_add_layer(*picture, "main", format, width, height, pixels, qam::Layer_Data_Mode::Copy))
            return {};
        const std::string path = tmp / name;
        qam::Resource* written = qam::write_file(app->services.assets, path, picture.get(), writer, 0, 0);
        const bool ok = qam::write(written);
        // The result is taken before the resource is disposed of, and disposal happens on failure
        // too. Callers see a failure as an empty path and should assert on it before going on.
        qam::dispose(written);
        return ok ? path : std::string{};
    }
    // A snapshot to undo back to, and the project counted as saved there.
    void baseline() {
        // Call this before the edit under test. Without a first snapshot, undo would have nothing
        // to return to, and without the clean state has_unsaved_changes would have no saved point
        // to compare with.
        Project& p = project();
        pyrelith::undo_commit(p.undo, *p.graph, pyrelith::undo_project_values(p));
        ASSERT_GE(p.undo.current, 0);
        // The commit is stamped with the driver's clock, so the advance below makes whatever
        // follows later than the snapshot.
        p.undo.last_commit_time = d.ui().current_time;
        p.clean_state = p.undo.state;
        d.advance(0.01);  // what follows is input after the snapshot
    }
    // Lets input settle, then runs the frame's undo step.
    bool settle_and_commit() {
        // A fifth of a second passes without input, then one frame notices it. The result is that
        // of the undo step, so a true answer means that it acted.
        d.advance(0.2);
        frame();
        // The same function takes new snapshots and carries out a requested undo or redo, which is
        // why tests call it directly after perform("undo").
        return pyrelith::handle_project_undo_redo(*app);
    }
};

// The tag list is followed through a chain of commits, each starting from the state the last one
// left, so the steps cannot be reordered on their own.
TEST_F(Project_Settings_Test, TagsAreNormalisedEmptyCommitsAddNothingAndAClickRemovesOne) {
    // The box's id is made from the address of the string it edits, so it differs between runs and
    // has to be computed from the live state rather than from a label.
    const uint64_t box = hash_u64(reinterpret_cast<uintptr_t>(&state().pending_tag), pyrelith::project_settings_section_id(0));
    ASSERT_TRUE(click_widget(box)) << "the new-tag box";
    ASSERT_EQ(d.ui().active_id, box);

    // The blanks at both ends and the "#" go, and the inner blank turns into "-", giving "my-tag".
    type_and_enter(U"  my tag# ");
    EXPECT_EQ(project().tags, std::vector<std::string>{"my-tag"});
    EXPECT_TRUE(state().pending_tag.empty());
    // One more frame is drawn after the commit, so the focus checked is the one that lasts and not
    // a leftover of the Return.
    frame();
    EXPECT_EQ(d.ui().active_id, box) << "focus stays in the box for the next tag";

    // Texts that normalise to nothing: such a tag could never be clicked away.
    for (const char32_t* empty : {U"", U"   ", U"#", U" ## "}) {
        type_and_enter(empty);
        EXPECT_EQ(project().tags, std::vector<std::string>{"my-tag"}) << "committed an empty tag";
        EXPECT_TRUE(state().pending_tag.empty());
    }

    // The list goes from my-tag to my-tag, b; the repeated "my tag" normalises to the existing
    // entry and moves it behind b; then c is appended, leaving b, my-tag, c.
    type_and_enter(U"b");
    type_and_enter(U"my tag");
    EXPECT_EQ(project().tags, (std::vector<std::string>{"b", "my-tag"})) << "an existing tag moves to the end";
    type_and_enter(U"c");

    // "#b" is the first button; clicking it removes exactly that tag.
    const uint64_t first = hash_u64(0, pyrelith::project_settings_section_id(0));
    // A tag button's id is seeded by its position and then by its shown text, so "#b" is found
    // only while b is at position 0. After the removal my-tag takes that position.
    ASSERT_TRUE(click_widget(hash_label("#b", first)));
    EXPECT_EQ(project().tags, (std::vector<std::string>{"my-tag", "c"}));

    // A tag half typed when another page takes the box away is still there
    // when the page comes back.
    ASSERT_TRUE(click_widget(box));
    // No Return follows, so the text must survive in pending_tag alone and must not reach the
    // project's tags when the page changes.
    d.type(U"half");
    frame();
    ASSERT_TRUE(select_section(pyrelith::project_settings_notes));
    ASSERT_TRUE(select_section(pyrelith::project_settings_general));
    EXPECT_EQ(state().pending_tag, "half");
    EXPECT_EQ(project().tags, (std::vector<std::string>{"my-tag", "c"}));
}

TEST_F(Project_Settings_Test, TagEditsMarkTheProjectChangedAndUndoBringsThemBack) {
    // Taken while the tag list is still empty; that is the state undo has to bring back.
    baseline();
    const uint64_t box = hash_u64(reinterpret_cast<uintptr_t>(&state().pending_tag), pyrelith::project_settings_section_id(0));
    ASSERT_TRUE(click_widget(box));
    type_and_enter(U"fire");
    ASSERT_EQ(project().tags, std::vector<std::string>{"fire"});
    // The frame takes no snapshot while a widget is active: leave the box.
    d.tap(qui::Key::Escape);
    frame();
    // Return kept the focus in the box for the next tag, so without the Escape the commit below
    // would be held back.
    ASSERT_EQ(d.ui().active_id, 0u);
    ASSERT_TRUE(settle_and_commit());
    EXPECT_TRUE(pyrelith::has_unsaved_changes(project()));
    // perform only requests the command; the next call of the undo step carries it out.
    perform("undo");
    ASSERT_TRUE(pyrelith::handle_project_undo_redo(*app));
    EXPECT_TRUE(project().tags.empty());
    EXPECT_FALSE(pyrelith::has_unsaved_changes(project()));
    perform("redo");
    ASSERT_TRUE(pyrelith::handle_project_undo_redo(*app));
    EXPECT_EQ(project().tags, std::vector<std::string>{"fire"});
}

// Two parameters of one node are compared: one marked as randomised and one left plain as a
// control that must not move.
TEST_F(Project_Settings_Test, RandomizeAllSeedsDrawsOnlyRandomisedParameters) {
    graph::Node* camera = add("Node_Camera");
    const int64_t randomised = number_parameter(*camera);
    const int64_t plain = number_parameter(*camera, randomised);
    ASSERT_GE(randomised, 0);
    ASSERT_GE(plain, 0);
    graph::add_parameter_randomization(*camera, randomised);
    const double before = graph::get_component_as_normalized_f64(*camera, randomised, 0);
    const double plain_before = graph::get_component_as_normalized_f64(*camera, plain, 0);

    // Nothing randomised: the graph stays byte for byte the same.
    graph::remove_parameter_randomization(*camera, randomised);
    // The whole graph is serialised and compared as bytes, so a change to any stored value shows
    // up, not just one in the two parameters under watch.
    const auto image = [&] { return *serialize::write_graph_context_to_bytes(*project().graph, false); };
    const std::vector<uint8_t> untouched = image();
    ASSERT_TRUE(click_widget(in_section(0, "Randomize")));
    EXPECT_EQ(image(), untouched);

    // The mark is put back after the check that nothing happens without it; otherwise the three
    // clicks below would have nothing to draw.
    graph::add_parameter_randomization(*camera, randomised);
    std::vector<double> drawn;
    for (int i = 0; i < 3; ++i) {
        click();  // the pointer is still over the button
        drawn.push_back(graph::get_component_as_normalized_f64(*camera, randomised, 0));
        EXPECT_GE(drawn.back(), 0.0);
        EXPECT_LE(drawn.back(), 1.0);
    }
    // A single draw could happen to equal the old value, so the test fails only when all three do.
    EXPECT_FALSE(drawn[0] == before && drawn[1] == before && drawn[2] == before) << "no new value was drawn";
    EXPECT_EQ(graph::get_component_as_normalized_f64(*camera, plain, 0), plain_before);
}

TEST_F(Project_Settings_Test, RendererRowsFilterEditAndUndo) {
    ASSERT_TRUE(select_section(pyrelith::project_settings_renderer));
    // The Renderer rows hang under this panel's id, while Reset To Defaults hangs directly under
    // the section, as the separate id for it below shows.
    const uint64_t panel = hash_label("#renderer_settings", pyrelith::project_settings_section_id(1));
    // The chain is panel, tree heading, row label, then the check box's own label "Enabled". The
    // heading is part of the id, so moving a row to another tree changes it.
    const auto row = [&](std::string_view tree, std::string_view label) {
        return hash_label("Enabled", hash_label(label, hash_label(tree, panel)));
    };
    const uint64_t smoke = row("Export Quality", "Tricubic for smoke");
    const uint64_t bbox = row("Simulation Visualization", "Show bounding box");
    // This row offers a choice instead of a check box, so its chain goes through "#value" to the
    // single option "FXAA".
    const uint64_t sdf =
        hash_label("FXAA", hash_label("#value", hash_label("SDF antialiasing", hash_label("Export Quality", panel))));

    // One word, any case: the Tricubic rows stay, with SDF antialiasing.
    state().search_text = "TRICUBIC";
    // Case is ignored, so "TRICUBIC" finds "Tricubic for smoke".
    EXPECT_TRUE(find(smoke).has_value());
    EXPECT_TRUE(find(sdf).has_value()) << "never filtered";
    EXPECT_FALSE(find(bbox).has_value());
    // Two words: only rows holding both.
    state().search_text = "bounding show";
    // Word order does not matter: "bounding show" matches "Show bounding box" because both words
    // occur in it.
    EXPECT_TRUE(find(bbox).has_value());
    EXPECT_FALSE(find(smoke).has_value());

    // The search stays at "bounding show", which keeps the bounding box row on the page for the
    // click below.
    baseline();
    Project& p = project();
    ASSERT_FALSE(p.settings.show_bbox);
    ASSERT_TRUE(click_widget(bbox));
    EXPECT_TRUE(p.settings.show_bbox);
    // The changed setting becomes a snapshot of its own here; without it the undo below would have
    // no step to take back.
    ASSERT_TRUE(settle_and_commit());
    EXPECT_TRUE(pyrelith::has_unsaved_changes(p));

    perform("undo");
    ASSERT_TRUE(pyrelith::handle_project_undo_redo(*app));
    EXPECT_FALSE(p.settings.show_bbox) << "undo restores the setting";
    EXPECT_FALSE(pyrelith::has_unsaved_changes(p));
    perform("redo");
    ASSERT_TRUE(pyrelith::handle_project_undo_redo(*app));
    EXPECT_TRUE(p.settings.show_bbox);

    // Reset: Cancel keeps everything, Confirm restores every field.
    state().search_text.clear();
    // Together with show_bbox, still on after the redo, these give the reset four fields that
    // differ from their defaults, in different parts of the settings.
    p.settings.notes_text = "remember the smoke";
    p.settings.projection_recipe = "Projection:\n0 Corner 4 1";
    p.settings.export_quality.lighting_quality = 0;
    const uint64_t reset = in_section(1, "Reset To Defaults");
    ASSERT_TRUE(click_widget(reset));
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Reset To Default");
    EXPECT_EQ(main_test::escape_label(app->editor.dialog_box), "Cancel");
    // Buttons are pressed by index: 1 is Cancel, the one Escape stands for, and 0 is Confirm.
    pyrelith::dialog_press(*app, 1);
    EXPECT_EQ(p.settings.notes_text, "remember the smoke");
    EXPECT_TRUE(p.settings.show_bbox);
    ASSERT_TRUE(click_widget(reset));
    pyrelith::dialog_press(*app, 0);
    // The whole structure is compared with a fresh one, so a field added later is covered as long
    // as its equality takes it in. The line after it pins one default, lighting quality 2, which
    // the comparison alone would not.
    EXPECT_TRUE(p.settings == pyrelith::Project_Settings{});
    EXPECT_EQ(p.settings.export_quality.lighting_quality, 2);
    EXPECT_TRUE(p.settings.notes_text.empty());
    EXPECT_TRUE(p.settings.projection_recipe.empty());
}

// Every number box of the window keeps the value typed and committed with
// Return: the box shows it, the project holds it and the saved project
// reads it back. (The level box showed 2 again after "3" and Return, and
// the thumbnail's counts lost theirs alike: their change was never
// reported.)
TEST_F(Project_Settings_Test, EveryNumberBoxKeepsTheValueTypedAndReturned) {
    // The record collects what the boxes draw, so the test can compare the number shown with the
    // number held; the two can differ.
    qui::Test_State record;
    d.ui().test_state = &record;
    const std::string png = write_png(64, 32);
    ASSERT_FALSE(png.empty());
    // The grid boxes need a thumbnail to edit. The import runs on in the background, and the loop
    // further down waits for it when the first Thumbnail case comes up.
    pyrelith::import_thumbnail_file(pyrelith::build_project_settings_view(*app), png);
    const uint64_t renderer = hash_label("#renderer_settings", pyrelith::project_settings_section_id(1));
    const uint64_t thumbnail = hash_label("#thumbnail_settings", pyrelith::project_settings_section_id(3));
    const auto quality_row = [&](std::string_view label) {
        return hash_label("#value", hash_label(label, hash_label("Export Quality", renderer)));
    };
    using Field = std::function<double(const Project&)>;
    // Each case carries its reader as a function of a project, so the same reader checks the live
    // project after typing and the loaded one after saving.
    struct Case {
        int64_t section;
        const char* what;
        uint64_t id;
        std::u32string typed;
        double kept;
        Field field;
    };
    const auto quality = [](const Project& p) { return p.settings.export_quality; };
    // A project without a thumbnail reads as a default grid, so a lost thumbnail fails on its
    // values instead of dereferencing an empty optional.
    const auto grid = [](const Project& p) { return p.thumbnail ? *p.thumbnail : pyrelith::Project_Thumbnail{}; };
    // The typed numbers are whole or binary fractions such as 0.25 and 0.5, so they are held
    // exactly and can be compared for equality after a save and a load.
    const Case cases[] = {
        {1, "Lighting quality", quality_row("Lighting quality"), U"3", 3,
         [&](const Project& p) { return double(quality(p).lighting_quality); }},
        {1, "Tricubic intensity", quality_row("Tricubic intensity"), U"0.25", 0.25,
         [&](const Project& p) { return quality(p).raymarch_tricubic_intensity; }},
        {1, "Raymarch step length", quality_row("Raymarch step length"), U"0.5", 0.5,
         [&](const Project& p) { return quality(p).raymarch_step_len; }},
        {1, "Raymarch dithering intensity", quality_row("Raymarch dithering intensity"), U"2", 2,
         [&](const Project& p) { return quality(p).raymarch_dithering_intensity; }},
        {3, "Columns", hash_label("Columns", thumbnail), U"4", 4,
         [&](const Project& p) { return double(grid(p).columns); }},
        {3, "Rows", hash_label("Rows", thumbnail), U"2", 2, [&](const Project& p) { return double(grid(p).rows); }},
        {3, "Frame Count", hash_label("Frame Count", thumbnail), U"5", 5,
         [&](const Project& p) { return double(grid(p).frame_count); }},
        {3, "Frame Rate", hash_label("Frame Rate", thumbnail), U"12", 12,
         [&](const Project& p) { return grid(p).frame_rate; }},
    };
    const auto shown = [&](uint64_t id) { return main_test::number_shown(record, id); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(select_section(c.section));
        // Only the Thumbnail page waits for the decoded picture, for up to 400 rounds of 5 ms,
        // about two seconds plus the time of the frames. Running out is not an error here; the
        // assertions below then decide.
        for (int i = 0; i < 400 && c.section == 3 && !state().thumbnail.ready; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            frame();
        }
        ASSERT_TRUE(click_widget(c.id)) << "the box is on screen";
        frame();
        // The click alone is not enough: keys sent before a text entry is open would not reach the
        // box.
        ASSERT_NE(d.ui().text_edit_state.id, 0u) << "the box is edited";
        // Ctrl+A selects the old number, so the typed text replaces it instead of being added to
        // it.
        d.key_down(qui::Key::Left_Ctrl);
        d.tap(qui::Key::A);
        d.key_up(qui::Key::Left_Ctrl);
        type_and_enter(c.typed);
        // The extra frames let the box draw again from the project's value once the entry has
        // ended; the text still being edited would match even if nothing had been stored.
        frame();
        frame();
        EXPECT_EQ(c.field(project()), c.kept) << "held by the project";
        EXPECT_DOUBLE_EQ(shown(c.id), c.kept) << "shown by the box";
    }
    const std::string path = tmp / "typed.pyrel";
    ASSERT_TRUE(pyrelith::save_project_as(*app, path, true));
    // The file is loaded into a project of its own and the live one is left alone, so the values
    // checked next can only have come from the file.
    pyrelith::Load_Result loaded = pyrelith::load_project_from_file(pyrelith::project_context(*app), path);
    ASSERT_TRUE(loaded.project);
    for (const Case& c : cases) EXPECT_EQ(c.field(*loaded.project), c.kept) << c.what << " saved";
    // The record is a local and the fixture's interface outlives it, so the pointer is taken back
    // before the test returns.
    d.ui().test_state = nullptr;
}

TEST_F(Project_Settings_Test, NotesOpenTheNotesWindowOnlyOnAskingAndDebugShowsTheParsedRecipe) {
    ASSERT_TRUE(select_section(pyrelith::project_settings_notes));
    const uint64_t notes_window = hash_label("Project Notes", qui::fnv1a64_offset_basis);
    ASSERT_TRUE(click_widget(in_section(2, "Show on open")));
    EXPECT_TRUE(project().settings.show_notes_on_open);
    // This frame gives the notes window its chance to appear, so finding none below means
    // something.
    frame();
    EXPECT_EQ(window(notes_window), nullptr) << "the check box only records the wish";
    // The option is switched off again so that the window opened by the button cannot be credited
    // to it.
    ASSERT_TRUE(click_widget(in_section(2, "Show on open")));
    EXPECT_FALSE(project().settings.show_notes_on_open);
    ASSERT_TRUE(click_widget(in_section(2, "Show Window")));
    frame();
    ASSERT_NE(window(notes_window), nullptr) << "opened even with Show on open off";
    EXPECT_TRUE(window(notes_window)->open);
    // Closed again: drawn over Project Settings it would take the clicks.
    window(notes_window)->open = false;
    frame();

    ASSERT_TRUE(select_section(pyrelith::project_settings_debug));
    // The recipe is parsed when the Debug page draws, so a frame must pass before the parsed form
    // is read. The heading opens one block and its two lines become two entries; the last word of
    // a line is the weight, 0.5 for the second.
    project().settings.projection_recipe = "Projection:\n0 Corner 4 1\n1 Vertex 2 0.5\n";
    frame();
    const pyrelith::Projection_Recipe_Summary& parsed = state().parsed_recipe;
    ASSERT_EQ(parsed.blocks.size(), 1u);
    ASSERT_EQ(parsed.blocks[0].size(), 2u);
    EXPECT_EQ(parsed.blocks[0][1].type, pyrelith_simulator::Projection_Iteration_Type::Vertex);
    EXPECT_EQ(parsed.blocks[0][1].weight, 0.5);
    // A line of three words: the recipe is not used, and the page says why.
    project().settings.projection_recipe = "Projection:\n0 Corner 4\n";
    frame();
    // Blocks and error are both checked: a recipe that failed must not leave the blocks of the
    // earlier good one behind.
    EXPECT_TRUE(state().parsed_recipe.blocks.empty());
    EXPECT_FALSE(state().parsed_recipe.error.empty());
    project().settings.projection_recipe.clear();
    frame();
    EXPECT_TRUE(state().parsed_recipe.blocks.empty());
    EXPECT_TRUE(state().parsed_recipe.error.empty()) << "an empty recipe is no error";
}

// Runs python3 with an argument vector; its exit status.
int run_python(const std::vector<std::string>& args) {
    // The argument vector borrows the characters of `args`, so those strings must stay alive until
    // the spawn returns. It ends with a null pointer, as the call requires.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Failure to start is reported by the return value, not by errno. It becomes -1, which no exit
    // status can be.
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // Waiting both reaps the child and makes sure its output file is complete before the caller
    // reads it.
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every record as Python's csv module reads it (the blank after each comma
// skipped), fields split by 0x1F and records by 0x1E.
std::vector<std::vector<std::string>> read_with_python(const std::string& csv, const std::string& out) {
    // With -c, sys.argv[0] is "-c", so the two paths are arguments 1 and 2. Opening with
    // newline='' keeps line breaks inside quoted fields as they were written, which the "\r\n"
    // label depends on.
    const char* script =
        "import csv, sys\n"
        "with open(sys.argv[1], newline='') as f:\n"
        "    rows = list(csv.reader(f, skipinitialspace=True))\n"
        "with open(sys.argv[2], 'w', newline='') as f:\n"
        "    f.write('\\x1e'.join('\\x1f'.join(r) for r in rows))\n";
    // A fatal assertion cannot be used in a function that returns a value, so a failed run is
    // recorded here and the reading goes on.
    EXPECT_EQ(run_python({"python3", "-c", script, csv, out}), 0);
    std::vector<std::vector<std::string>> rows;
    const std::string text = pyr_test::read_file(out);
    // Splitting an empty text would give one record with one empty field; returning early gives no
    // records instead.
    if (text.empty()) return rows;
    size_t start = 0;
    // For "a", 0x1F, "b", 0x1E, "c" the size is 5. The first record ends at 3 and the next starts
    // at 4; it finds no separator, ends at 5, and the start of 6 leaves the loop.
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\x1e', start), text.size());
        std::vector<std::string> fields;
        const std::string record = text.substr(start, end - start);
        size_t f = 0;
        // A field is added before the end is tested, so the last one is kept even without a
        // separator after it, and an empty record still gives one empty field.
        while (true) {
            const size_t g = record.find('\x1f', f);
            fields.push_back(record.substr(f, g == std::string::npos ? std::string::npos : g - f));
            if (g == std::string::npos) break;
            f = g + 1;
        }
        rows.push_back(std::move(fields));
        start = end + 1;
    }
    return rows;
}

TEST_F(Project_Settings_Test, ChangedParameterCsvQuotesOnlyWhatNeedsItAndReadsBack) {
    graph::Node* camera = add("Node_Camera");
    // Each label tests one quoting rule: none needed, a comma, quotes to be doubled, a line break,
    // a leading blank that the reader would skip if unquoted, and a carriage return with line
    // feed.
    const std::vector<std::string> labels = {"plain", "a, b", "say \"hi\"", "two\nlines", " leading blank", "x\r\ny"};
    std::vector<int64_t> indices;
    // Seven parameters are gathered for six labels; the last keeps its built-in label, so a row
    // without an override is checked as well.
    for (int64_t i = number_parameter(*camera); i >= 0 && indices.size() < labels.size() + 1;
         i = number_parameter(*camera, i)) {
        const double n = graph::get_component_as_normalized_f64(*camera, i, 0);
        // The new value lies on the far side of the middle, so it differs from any value between 0
        // and 1 by at least 0.4: 0.5 becomes 0.9 and 0.51 becomes 0.1.
        graph::set_component_from_normalized_f64(*camera, i, 0, n > 0.5 ? 0.1 : 0.9);
        indices.push_back(i);
    }
    // The search may run out of parameters early, and the indexing by label below needs all seven.
    ASSERT_EQ(indices.size(), labels.size() + 1);
    for (size_t k = 0; k < labels.size(); ++k) camera->parameter_label_overrides[indices[k]] = labels[k];

    const std::string path = tmp / "changed.csv";
    // The chooser takes its answer from this script during the click, so it has to be filled
    // first.
    main_test::chooser_script.answers = {path};
    ASSERT_TRUE(click_widget(in_section(0, "Export")));
    EXPECT_EQ(main_test::chooser_script.titles.back(), "Save CSV File");
    const std::string text = pyr_test::read_file(path);
    ASSERT_FALSE(text.empty());

    // What a reader of the file must find, for the changed parameters set above.
    const auto tab_of = [&](int64_t index) {
        // The tab is found by walking the node's tabs and mapping each item's name back to a
        // parameter index. It stays empty if the parameter is on no tab.
        graph::Text_List tabs, items;
        std::string tab;
        graph::for_each_tab_item(*camera, tabs, items, [&](std::string_view t, std::string_view item) {
            const auto it = camera->info->parameter_name_map.find(item);
            if (it == camera->info->parameter_name_map.end() || it->second != index) return false;
            tab = t;
            return true;
        });
        return tab;
    };
    const std::vector<std::vector<std::string>> rows = read_with_python(path, tmp / "rows.txt");
    // The bound is inclusive on purpose: the step past the last label checks the parameter that
    // kept its own.
    for (size_t k = 0; k <= labels.size(); ++k) {
        const std::string label = k < labels.size() ? labels[k] : graph::get_parameter_info(*camera->info, indices[k]).label;
        const std::vector<std::string> expected = {camera->info->label, tab_of(indices[k]), label};
        EXPECT_NE(std::find(rows.begin(), rows.end(), expected), rows.end()) << "missing row for " << label;
    }
    // This covers rows that were not asked for too. An unquoted "a, b" would show up as a record
    // of four fields.
    for (const std::vector<std::string>& r : rows) EXPECT_EQ(r.size(), 3u) << "a label split a record";

    // A plain row keeps its ", " form, unquoted.
    const std::string plain = camera->info->label + ", " + tab_of(indices[0]) + ", plain\n";
    EXPECT_NE(text.find(plain), std::string::npos) << text;
    EXPECT_EQ(text.find("\"" + camera->info->label), std::string::npos) << "the type label needed no quotes";
}

TEST_F(Project_Settings_Test, CsvWriteFailureShowsADialogAndACancelWritesNothing) {
    graph::Node* camera = add("Node_Camera");
    const int64_t i = number_parameter(*camera);
    graph::set_component_from_normalized_f64(*camera, i, 0, 0.77);

    // The folder is never created, so opening the file fails whatever rights the test runs with.
    const std::string missing = tmp / "no such folder/changed.csv";
    main_test::chooser_script.answers = {missing};
    ASSERT_TRUE(click_widget(in_section(0, "Export")));
    ASSERT_TRUE(pyrelith::dialog_open(*app)) << "a failed write is reported";
    EXPECT_EQ(app->editor.dialog_box.title, "CSV Export Error");
    EXPECT_EQ(app->editor.dialog_box.detail, missing);
    pyrelith::dialog_press(*app, 0);

    // An empty answer stands for a cancelled chooser. The pointer still rests on Export from the
    // click before, so a plain click is enough once the dialog is gone.
    main_test::chooser_script.answers = {std::nullopt};
    click();
    EXPECT_FALSE(pyrelith::dialog_open(*app));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp.path()))
        EXPECT_NE(entry.path().extension(), ".csv") << "a cancelled dialog writes nothing";
}

// One parameter is changed before the save and one after, so the two reference projects must give
// different favourites.
TEST_F(Project_Settings_Test, AutoFavoriteAgainstTheTemplateTheLastSaveAndABadFile) {
    graph::Node* camera = add("Node_Camera");
    const int64_t first = number_parameter(*camera);
    const int64_t second = number_parameter(*camera, first);
    graph::set_component_from_normalized_f64(*camera, first, 0, 0.81);

    // The last save is the reference: only what changed since counts.
    const uint64_t last_save = in_section(0, "Last Save");
    // The sweep never sees a disabled button as hovered, so finding nothing here means it cannot
    // be clicked.
    EXPECT_FALSE(find(last_save).has_value()) << "disabled while the project was never saved";
    const std::string saved = tmp / "reference.pyrel";
    ASSERT_TRUE(pyrelith::save_project_as(*app, saved, true));
    graph::set_component_from_normalized_f64(*camera, second, 0, 0.23);
    ASSERT_TRUE(click_widget(last_save));
    // Equality with a map of one entry also proves that the parameter changed before the save was
    // left out.
    EXPECT_EQ(camera->parameter_favorites, (std::map<int64_t, bool>{{second, true}}));
    EXPECT_TRUE(pending("switch-tab-to-favorites"));

    // The template has no camera: every changed value of it counts.
    ASSERT_TRUE(click_widget(in_section(0, "Default")));
    EXPECT_TRUE(camera->parameter_favorites.contains(first));
    EXPECT_TRUE(camera->parameter_favorites.contains(second));

    // A file that is no project: the reader's error, and nothing else changes.
    const std::string bogus = tmp / "not_a_project.pyrel";
    // Being longer than a header makes the reader fail on the contents rather than on a short
    // file, so the detail below is the one for a wrong header.
    pyr_test::write_file(bogus, std::string(4096, 'x'));  // longer than any header
    const std::map<int64_t, bool> before = camera->parameter_favorites;
    // Kept as a copy and not a reference, so that a load overwriting the configuration would be
    // noticed.
    const pyrelith::Variation_Export_Config config = app->export_session.variation_config;
    main_test::chooser_script.answers = {bogus};
    ASSERT_TRUE(click_widget(in_section(0, "Load")));
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Project Error");
    EXPECT_EQ(app->editor.dialog_box.message, "Failed to load the project");
    EXPECT_EQ(app->editor.dialog_box.detail, "Invalid_Header");
    EXPECT_EQ(camera->parameter_favorites, before);
    EXPECT_TRUE(app->export_session.variation_config == config) << "a reference load leaves the application alone";
}

TEST(Thumbnail_Preview, FrameAspectInFloatingPointWithEmptyPicturesAndGridsGuarded) {
    struct Case {
        int64_t width, height, columns, rows;
        std::array<int32_t, 2> size;
    };
    // The first case divides 1024 by 4 and 512 by 2 into 256 by 256 frames, which fill the 128
    // box. In the fourth a frame is 100 by 200, so the width is 128 * 100 / 200 = 64. In the fifth
    // a frame is 64 by 0.125; the height of 0.25 is raised to 1.
    const Case cases[] = {
        {1024, 512, 4, 2, {128, 128}},  // square frames
        {1024, 512, 2, 2, {128, 64}},   // 512 x 256 frames
        {512, 1024, 1, 1, {64, 128}},
        {300, 200, 3, 1, {64, 128}},    // 100 x 200 frames: an integer ratio would give 0
        {64, 32, 1, 256, {128, 1}},     // at least one pixel high
        {0, 0, 1, 1, {128, 128}},       // a picture without pixels
        {100, 100, 0, 1, {128, 128}},   // no columns
        {100, 100, 1, 0, {128, 128}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pyrelith::thumbnail_preview_size(c.width, c.height, c.columns, c.rows, 128), c.size)
            << c.width << "x" << c.height << " in " << c.columns << "x" << c.rows;

    // With no columns or rows there is no cell to pick, so the whole picture is expected, even at
    // a time and frame count that would otherwise choose a later frame.
    pyrelith::Project_Thumbnail t;
    t.columns = 0;
    t.rows = 0;
    t.frame_count = 5;
    EXPECT_EQ(pyrelith::thumbnail_frame_uv(t, 3.0), (std::array<std::array<double, 2>, 2>{{{0, 0}, {1, 1}}}));
    t.columns = 2;
    t.rows = 2;
    t.frame_count = 4;
    t.frame_rate = 2;
    // 1.6 s at 2 fps: frame 3, the second column of the second row.
    EXPECT_EQ(pyrelith::thumbnail_frame_uv(t, 1.6), (std::array<std::array<double, 2>, 2>{{{0.5, 0.5}, {1, 1}}}));
}

TEST_F(Project_Settings_Test, ThumbnailImportTakesAClampedGridAndClearAsksFirst) {
    // The static cast is right only because the node was added under this very type name.
    auto* render = static_cast<nodes::Node_Render*>(add("Node_Render"));
    render->on = true;
    render->disabled = false;
    // The node is switched on so that the mode alone keeps it from being offered for capture. The
    // import still reads its flipbook grid.
    render->export_mode = nodes::Export_Image_Mode::Sequence;
    // Both numbers lie outside the range a thumbnail keeps: 0 columns is raised to 1 and 1000 rows
    // is lowered to 256.
    render->sizes.flipbook_col_row = {graph::Integer{0}, graph::Integer{1000}};

    ASSERT_TRUE(select_section(pyrelith::project_settings_thumbnail));
    const uint64_t panel = hash_label("#thumbnail_settings", pyrelith::project_settings_section_id(3));
    EXPECT_FALSE(state().thumbnail.ready);
    EXPECT_FALSE(find(hash_label("####clear_thumbnail", panel)).has_value()) << "nothing to clear";
    EXPECT_FALSE(find(hash_label("Render Nodes", panel)).has_value()) << "a node in Sequence mode cannot capture";

    const std::string png = write_png(64, 32);
    ASSERT_FALSE(png.empty());

    main_test::chooser_script.answers = {png};
    ASSERT_TRUE(click_widget(hash_label("Import", panel)));
    EXPECT_EQ(main_test::chooser_script.titles.back(), "Open Thumbnail");
    // Decoding finishes outside the frame, so the loop sleeps between frames and gives up after
    // about two seconds of sleep.
    for (int i = 0; i < 400 && !state().thumbnail.ready; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frame();
    }
    ASSERT_TRUE(state().thumbnail.ready) << "the picture was not decoded";
    // This reference points into the optional and ends with it; it must not be used after Clear is
    // pressed below.
    const pyrelith::Project_Thumbnail& t = *project().thumbnail;
    EXPECT_EQ(t.columns, 1) << "0 columns from the Render node";
    EXPECT_EQ(t.rows, 256) << "1000 rows from the Render node";
    // One column times 256 rows: the count follows the clamped grid, not the numbers on the node.
    EXPECT_EQ(t.frame_count, 256);
    EXPECT_TRUE(t.image && (t.flags & pyrelith::thumbnail_ready)) << "the next save stores the imported pixels";
    EXPECT_TRUE(t.flags & pyrelith::thumbnail_flipbook) << "a chosen picture the automatic thumbnail leaves alone";
    EXPECT_EQ(state().thumbnail.width, 64);
    EXPECT_EQ(state().thumbnail.height, 32);

    // The preview: a 128 x 1 textured rectangle (a frame 64 wide and 1/8 high).
    const auto textured = [&] {
        // The preview is recognised by its size and by texture coordinates one row high, 1/256.
        // That difference comes from rounded floats, so it is compared within a tolerance.
        int found = 0;
        for (const qui_renderer::Decoded_Primitive& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
            if (p.size.x == 128 && p.size.y == 1 && std::abs(p.uv1.y - p.uv0.y - 1.0f / 256) < 1e-6f &&
                p.uv0.x == 0 && p.uv1.x == 1)
                ++found;
        return found;
    };
    // The draw list holds the last frame only, so one is drawn after the import before it is
    // counted.
    frame();
    EXPECT_EQ(textured(), 1);

    // Clearing asks first: Dismiss keeps the thumbnail, Clear removes it.
    const uint64_t clear = hash_label("####clear_thumbnail", panel);
    ASSERT_TRUE(click_widget(clear));
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Clear Thumbnail");
    EXPECT_EQ(main_test::escape_label(app->editor.dialog_box), "Dismiss");
    // Index 1 is Dismiss and index 0 is Clear.
    pyrelith::dialog_press(*app, 1);
    EXPECT_TRUE(project().thumbnail.has_value());
    ASSERT_TRUE(click_widget(clear));
    pyrelith::dialog_press(*app, 0);
    EXPECT_FALSE(project().thumbnail.has_value());
    // Clearing empties the project at once, but the page's own preview state follows when it is
    // next drawn.
    frame();
    EXPECT_FALSE(state().thumbnail.ready);
}

// The project's thumbnail is replaced only by a picture that decoded: a
// missing file (on a plain path or a mounted one), a file that is no
// picture, a volume and models in text (an OBJ, a text FBX) under a
// picture's name, a cut-off PNG, a picture of floating-point pixels, an
// empty file, a directory and a device each leave the old one, shown and
// saved, and say why.
TEST_F(Project_Settings_Test, AFailedThumbnailImportKeepsTheOldThumbnailAndSaysWhy) {
    const std::string good = write_png(40, 20);
    ASSERT_FALSE(good.empty());
    const std::string whole = pyr_test::read_file(good);
    // The first half still begins as a PNG does, so it is recognised as a picture and fails later
    // as damaged, unlike the plain text file next to it.
    pyr_test::write_file(tmp / "cut.png", whole.substr(0, whole.size() / 2));
    pyr_test::write_file(tmp / "notes.png", "not a picture at all\n");
    pyr_test::write_file(tmp / "empty.png", "");
    std::filesystem::create_directories(tmp / "folder.png");
    pyr_test::write_file(tmp / "tri.png", "# a triangle\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    pyr_test::write_file(tmp / "scene.jpg", "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n}\n");
    // Sixteen bytes a pixel are four 32-bit floats. The file is a valid picture, so it is refused
    // for its pixel format and not for being unreadable.
    const std::string floats = write_picture("floats.exr", "EXR", qam::Image_Format::RGBA_F32, 16, 8, 8);
    ASSERT_FALSE(floats.empty());
    qam::Volume volume;
    qam::volume_init(volume, 0, 0, "1.0");
    ASSERT_TRUE(qam::volume_add_grid(volume, "density", qam::Grid_Format::Float_Half, qam::Grid_Class::Fog_Volume, {},
                                     qam::MATRIX4_IDENTITY));
    // The VDB writer is named outright while the path ends in .png, so the reason expected below
    // can only come from looking at the contents.
    qam::Resource* written =
        qam::write_file(app->services.assets, tmp / "smoke.png", &volume, "VDB", 0, qam::CLONE_SHARE);
    ASSERT_TRUE(qam::write(written));
    qam::dispose(written);

    // Goes straight to the import, without the chooser, and waits for it to finish in either way.
    // The preview is not waited for here; the loop over the cases does that itself.
    const auto imported = [&](const std::string& path) {
        pyrelith::import_thumbnail_file(pyrelith::build_project_settings_view(*app), path);
        for (int i = 0; i < 400 && state().thumbnail.importing; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            frame();
        }
        EXPECT_FALSE(state().thumbnail.importing) << path;
    };
    ASSERT_TRUE(select_section(pyrelith::project_settings_thumbnail));
    imported(good);
    ASSERT_TRUE(project().thumbnail && project().thumbnail->image);
    EXPECT_FALSE(pyrelith::dialog_open(*app));
    // Holding the image lets each case compare identity, not just likeness. It also keeps the old
    // picture's memory in use, so a new image cannot turn up at the same address and pass.
    const std::shared_ptr<qam::Image> kept = project().thumbnail->image;

    struct Case {
        std::string path, reason;
    };
    const Case cases[] = {
        {tmp / "missing.png", "the file does not exist"},
        {"mem://missing.png", "the file does not exist"},
        {tmp / "notes.png", "not a picture Pyrelith can read"},
        {tmp / "smoke.png", "it is a VDB file, not a picture"},
        {tmp / "tri.png", "it is an OBJ file, not a picture"},
        {tmp / "scene.jpg", "it is an FBX file, not a picture"},
        {tmp / "cut.png", "damaged or incomplete"},
        {floats, "not 8-bit"},
        {tmp / "empty.png", ": the file is empty."},
        {tmp / "folder.png", ": it is a directory, not a file."},
        {"/dev/zero", ": it is a device, not a file."},
    };
    for (const Case& c : cases) {
        imported(c.path);
        ASSERT_TRUE(project().thumbnail.has_value()) << c.path;
        // The pointers must match: the old image itself stays, not a copy or a second decoding.
        EXPECT_EQ(project().thumbnail->image, kept) << c.path;
        ASSERT_TRUE(pyrelith::dialog_open(*app)) << c.path;
        EXPECT_EQ(app->editor.dialog_box.title, "Thumbnail Import Error") << c.path;
        EXPECT_NE(app->editor.dialog_box.detail.find(c.reason), std::string::npos) << app->editor.dialog_box.detail;
        EXPECT_NE(app->editor.dialog_box.detail.find(c.path), std::string::npos) << app->editor.dialog_box.detail;
        // The dialog is closed in every round; left open, it would satisfy the check of the next
        // case.
        pyrelith::dialog_press(*app, 0);
        // The preview shows the kept picture again.
        for (int i = 0; i < 400 && !state().thumbnail.ready; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            frame();
        }
        EXPECT_TRUE(state().thumbnail.ready) << c.path;
        // The good picture is 40 wide and the floating-point one 8, so the width tells whose
        // preview this is.
        EXPECT_EQ(state().thumbnail.width, 40) << c.path;
    }
    const std::string path = tmp / "kept.pyrel";
    ASSERT_TRUE(pyrelith::save_project_as(*app, path, true));
    pyrelith::Load_Result loaded = pyrelith::load_project_from_file(pyrelith::project_context(*app), path);
    ASSERT_TRUE(loaded.project && loaded.project->thumbnail);
    // The failures must not have cost the thumbnail its stored form, so the file is read back too.
    EXPECT_FALSE(loaded.project->thumbnail->file_bytes.empty()) << "the kept picture is saved";
}

TEST_F(Project_Settings_Test, AnImportFinishedWhileAnotherPageShowsIsSaved) {
    const std::string png = write_png(40, 20);
    ASSERT_FALSE(png.empty());
    // SetUp opens the window and no section is chosen, so the Thumbnail page is never drawn and
    // cannot be what takes the result over.
    pyrelith::import_thumbnail_file(pyrelith::build_project_settings_view(*app), png);  // the General page shows
    // The wait is on the project's own image and not on the page's ready flag, because that page
    // is not showing.
    for (int i = 0; i < 400 && !(project().thumbnail && project().thumbnail->image); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frame();
    }
    ASSERT_TRUE(project().thumbnail && project().thumbnail->image) << "the pixels never reached the project";
    const std::string path = tmp / "imported.pyrel";
    ASSERT_TRUE(pyrelith::save_project_as(*app, path, true));
    pyrelith::Load_Result loaded = pyrelith::load_project_from_file(pyrelith::project_context(*app), path);
    ASSERT_TRUE(loaded.project && loaded.project->thumbnail);
    EXPECT_FALSE(loaded.project->thumbnail->file_bytes.empty()) << "the saved file holds the picture";
}

// A stored thumbnail that gives no picture to show is said once, with why,
// while the page shows nothing.
TEST_F(Project_Settings_Test, AStoredThumbnailThatCannotBeShownIsSaidWithWhy) {
    ASSERT_TRUE(select_section(pyrelith::project_settings_thumbnail));
    struct Case {
        std::string bytes;
        const char* why;
    };
    // The floating-point case is a real file's bytes, written by the asset library and read back,
    // so only its pixel format stands in the way.
    const Case cases[] = {
        {"# a triangle\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "it is an OBJ file, not a picture"},
        {"not a picture at all\n", "it is not a picture Pyrelith can read"},
        {pyr_test::read_file(write_picture("floats.exr", "EXR", qam::Image_Format::RGBA_F32, 16, 8, 8)),
         "its pixels are not 8-bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The previous thumbnail is removed and a frame drawn, so each case starts from a page
        // without one and its message is not mistaken for the last.
        project().thumbnail.reset();
        frame();
        // A new capture for each case starts the count at zero.
        pyr_test::Log_Capture log;
        pyrelith::Project_Thumbnail stored;
        stored.file_bytes.assign(c.bytes.begin(), c.bytes.end());
        project().thumbnail = stored;
        const auto said = [&] { return log.count("The project's thumbnail cannot be shown: "); };
        for (int i = 0; i < 400 && said() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            frame();
        }
        // More frames follow the first message, since a page that reported on every draw would by
        // now have said it several times.
        for (int i = 0; i < 5; ++i) frame();
        EXPECT_EQ(said(), 1u);
        EXPECT_TRUE(log.has(c.why));
        EXPECT_FALSE(state().thumbnail.ready);
    }
}

// Two separate things are checked: the loaded copy has its grid brought into range, while the live
// project keeps the undecodable bytes for the page to cope with.
TEST_F(Project_Settings_Test, ThumbnailGridFromAFileIsClampedAndBytesThatDoNotDecodeShowNoThumbnail) {
    pyrelith::Project_Thumbnail bad;
    bad.columns = 0;
    bad.rows = 100000;
    // Eight bytes are present but form no picture, so the thumbnail counts as stored and still has
    // nothing to show.
    bad.file_bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    project().thumbnail = bad;
    const std::string path = tmp / "grid.pyrel";
    ASSERT_TRUE(pyrelith::save_project_as(*app, path, true));
    pyrelith::Load_Result loaded = pyrelith::load_project_from_file(pyrelith::project_context(*app), path);
    ASSERT_TRUE(loaded.project);
    ASSERT_TRUE(loaded.project->thumbnail.has_value());
    // 0 columns comes back as 1 and 100000 rows as 256, the same limits an import applies.
    EXPECT_EQ(loaded.project->thumbnail->columns, 1);
    EXPECT_EQ(loaded.project->thumbnail->rows, 256);

    ASSERT_TRUE(select_section(pyrelith::project_settings_thumbnail));
    // The expected result is that nothing appears, so there is no flag to wait for; a fixed 100
    // rounds of 2 ms give the decoding time to fail.
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        frame();
    }
    const uint64_t panel = hash_label("#thumbnail_settings", pyrelith::project_settings_section_id(3));
    EXPECT_FALSE(state().thumbnail.ready);
    EXPECT_FALSE(find(hash_label("####clear_thumbnail", panel)).has_value()) << "no delete button without pixels";
}

}  // namespace project_settings_test
}  // namespace
