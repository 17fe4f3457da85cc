// The export nodes' path rows and Export Now in Node Details, and the file
// browse box, over headless frames of the main window: the offered
// templates, the preview of the expanded path, the folder chooser, Open
// Folder's argument vector, Export Now through the tag handler, and the
// file box's dialog start, CHANGED bit and refusal of non-regular files.

#include "main_window_fixture.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "main/editor/node_details/parameters_entry.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "main/editor/node_details/tags/export_paths.hpp"
#include "main/editor/node_details/tags/file_browse.hpp"
#include "main/project/project.hpp"
#include "main/shell/dialog.hpp"
#include "main/shell/export_host.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"
#include "support/export_scene.hpp"
#include "qio/dialog.hpp"
#include "qio/process.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace export_paths_test {

namespace fs = std::filesystem;
namespace qgp = pyrelith::node_details;
using nodes::Node_Export_Particles;
using nodes::Node_Export_VDB;
using nodes::Node_Render;

// The rows' record built as the section builds it, afresh for each call.
std::string export_path_preview(pyrelith::App& app, const graph::Node& node) {
    return qgp::export_path_preview(qgp::build_parameters_options(app), node);
}
std::vector<qui::Text_Template> export_path_templates(pyrelith::App& app, const graph::Node& node,
                                                      bool file_name_box) {
    return qgp::export_path_templates(qgp::build_parameters_options(app), node, file_name_box);
}

// What the recording chooser was asked and answers (nothing: cancelled).
struct Dialog_Call {
    std::string kind, title, dir, name;
};
std::vector<Dialog_Call> dialog_calls;
std::optional<std::string> dialog_answer;

const qio::Dialog_Provider recording_provider{
    .name = "recording",
    .init = [](qio::Context&) -> std::optional<void*> { return nullptr; },
    .fini = [](void*) {},
    .open_file = [](void*, std::string_view title, std::string_view dir, std::string_view name,
                    std::span<const qio::File_Filter>) -> std::optional<std::string> {
        dialog_calls.push_back({"file", std::string(title), std::string(dir), std::string(name)});
        return dialog_answer;
    },
    .save_file = [](void*, std::string_view, std::string_view, std::string_view,
                    std::span<const qio::File_Filter>) -> std::optional<std::string> { return std::nullopt; },
    .open_folder = [](void*, std::string_view title, std::string_view dir) -> std::optional<std::string> {
        dialog_calls.push_back({"folder", std::string(title), std::string(dir), {}});
        return dialog_answer;
    },
};

// A process provider that records what it was asked to start.
std::vector<std::vector<std::string>> spawned;
std::optional<qio::Process*> record_spawn(qio::Context&, std::span<const std::string> command, const qio::Environment&,
                                          qio::Process_Flags) {
    spawned.emplace_back(command.begin(), command.end());
    return std::optional<qio::Process*>(std::in_place, nullptr);
}
const qio::Process_Provider recording_processes{.name = "record", .spawn = record_spawn};

class Export_Paths : public main_test::Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        dialog_calls.clear();
        dialog_answer.reset();
        spawned.clear();
        qio::register_dialog_unlocked(app->services.files, recording_provider);
        qio::set_dialog_provider(app->services.files, "recording");
        app->services.files.process_provider = &recording_processes;
        app->preferences.export_warn_on_overwrite = true;
    }

    // One frame drawing `draw` in a plain window; `start` is where the
    // layout's next row was before it.
    void draw(const std::function<void(qui::Context&)>& fn) {
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Tags", {0, 0}, {1100, 600}, qui::NO_TITLE | qui::NO_MOVE)) return;
            qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)}, true);
            const qui::Layout& l = qui::current_layout(ctx);
            start = {l.body.x, l.body.y + l.next_row, l.body.w, l.body.h - l.next_row};
            fn(ctx);
            if (!hover_label.empty()) hovered = ctx.hover_id == qui::get_id_string(ctx, hover_label);
            qui::end_window(ctx);
        });
    }
    // The tag through the installed tag procedure, as the panel calls it.
    void tag(graph::Node* node, std::string_view text) {
        draw([&](qui::Context& ctx) {
            qgp::Parameters_Options options = qgp::build_parameters_options(*app);
            EXPECT_TRUE(options.param_tag && options.param_tag(&ctx, &options, node, text));
        });
    }
    // Moves the pointer along row `row` of what `fn` draws until the widget
    // `label` is hovered, then clicks it; whether it was found.
    bool click_widget(const std::function<void(qui::Context&)>& fn, std::string_view label, int row = 0) {
        hover_label = std::string(label);
        draw(fn);
        const int32_t height = d.ui().style.size(qui::Size_Id::Height);
        const int32_t spacing = d.ui().style.size(qui::Size_Id::Spacing_Y);
        const int32_t y = start.y + row * (height + spacing) + height / 2;
        for (int32_t x = start.x; x < start.x + 1080; x += 5) {
            d.move(x, y);
            draw(fn);
            if (!hovered) continue;
            d.press();
            draw(fn);
            d.release();
            draw(fn);
            hover_label.clear();
            return true;
        }
        hover_label.clear();
        return false;
    }
    std::function<void(qui::Context&)> tag_fn(graph::Node* node, std::string_view text) {
        return [this, node, text = std::string(text)](qui::Context& ctx) {
            qgp::Parameters_Options options = qgp::build_parameters_options(*app);
            options.param_tag(&ctx, &options, node, text);
        };
    }
    static std::vector<std::string> labels(const std::vector<qui::Text_Template>& list) {
        std::vector<std::string> out;
        for (const auto& t : list) out.push_back(t.label);
        return out;
    }
    static const qui::Text_Template* find(const std::vector<qui::Text_Template>& list, std::string_view label) {
        for (const auto& t : list)
            if (t.label == label) return &t;
        return nullptr;
    }
    static void add_row(Node_Render& n, std::string name) {
        nodes::node_render_add_row(n, nodes::Capture_Type::Render_All, false);
        n.rows.back()->dst.name = std::move(name);
    }

    qui::Rect start{};
    std::string hover_label;
    bool hovered = false;
};

// ---------------------------------------------------------------- templates

TEST_F(Export_Paths, TemplateHintsNameTheProjectOrUntitled) {
    auto* vdb = make<Node_Export_VDB>();
    app->session.project->path.clear();
    auto list = export_path_templates(*app, *vdb, false);
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(labels(list), (std::vector<std::string>{"$(project)", "$(projectdir)", "$(variation)", "$(date)"}));
    EXPECT_EQ(list[0].hint, "Untitled");
    EXPECT_EQ(list[1].hint, ".");
    EXPECT_EQ(list[2].hint, "1, 2, 3");
    // Today's date as "YYYY-MM-DD".
    ASSERT_EQ(list[3].hint.size(), 10u);
    EXPECT_EQ(list[3].hint[4], '-');
    EXPECT_EQ(list[3].hint[7], '-');

    // Two dots before the extension: the name up to the first one.
    const std::string dir = tmp / "projects";
    app->session.project->path = dir + "/smoke.v2.final.pyrel";
    list = export_path_templates(*app, *vdb, false);
    EXPECT_EQ(list[0].hint, "smoke");
    EXPECT_EQ(list[1].hint, dir);
}

// Which entries each node type and mode offers, in menu order; the
// directory box never offers frame numbers.
TEST_F(Export_Paths, EntriesFollowTheNodeTypeAndMode) {
    using V = std::vector<std::string>;
    const V common = {"$(project)", "$(projectdir)", "$(variation)", "$(date)"};
    const V frames = {"####a", "#####b", "######c", "#######d"};
    auto join = [](V a, const V& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    auto* vdb = make<Node_Export_VDB>();
    auto* particles = make<Node_Export_Particles>();
    EXPECT_EQ(labels(export_path_templates(*app, *vdb, false)), common);
    EXPECT_EQ(labels(export_path_templates(*app, *vdb, true)), join(common, frames));
    EXPECT_EQ(labels(export_path_templates(*app, *particles, true)), join(common, frames));
    const auto vdb_list = export_path_templates(*app, *vdb, true);
    EXPECT_EQ(find(vdb_list, "######c")->text, "###");
    EXPECT_EQ(find(vdb_list, "######c")->hint, "001, 002, 003");
    EXPECT_EQ(find(vdb_list, "#######d")->hint, "0001, 0002, 0003");

    auto* render = make<Node_Render>();
    while (!render->rows.empty()) nodes::node_render_remove_row(*render, render->rows.back().get());
    render->file_type = nodes::Exported_Image_File_Type::Png;
    render->export_mode = nodes::Export_Image_Mode::Flipbook;
    render->sizes.flipbook_col_row = {graph::Integer{8}, graph::Integer{4}};
    auto list = export_path_templates(*app, *render, true);
    EXPECT_EQ(labels(list), join(common, {"$(name)", "$(safename)", "$(colrow)"}));
    EXPECT_EQ(find(list, "$(name)")->hint, "eg. Render All");
    EXPECT_EQ(find(list, "$(safename)")->hint, "eg. render_all");
    EXPECT_EQ(find(list, "$(colrow)")->hint, "8x4");

    render->export_mode = nodes::Export_Image_Mode::Sequence;
    add_row(*render, "Smoke & Fire");
    list = export_path_templates(*app, *render, true);
    EXPECT_EQ(labels(list), join(join(common, {"$(name)", "$(safename)"}), frames));
    EXPECT_EQ(find(list, "$(name)")->hint, "eg. Smoke & Fire");
    EXPECT_EQ(find(list, "$(safename)")->hint, "eg. smoke_and_fire");
    EXPECT_EQ(labels(export_path_templates(*app, *render, false)), join(common, {"$(name)", "$(safename)"}));

    // An EXR with several layers or parts has no single name.
    render->file_type = nodes::Exported_Image_File_Type::Exr;
    render->exr_type = nodes::EXR_Type::Multi_Part;
    EXPECT_EQ(labels(export_path_templates(*app, *render, true)), join(common, frames));
    render->exr_type = nodes::EXR_Type::Single_Layer;
    EXPECT_EQ(labels(export_path_templates(*app, *render, true)), join(join(common, {"$(name)", "$(safename)"}), frames));
}

// The default name follows the file and EXR types; a typed name never changes.
TEST_F(Export_Paths, DefaultFileNameFollowsTheType) {
    struct Step {
        bool before, after;
        std::string name, expected;
    };
    const Step steps[] = {
        {false, false, "$(project)_$(safename)", "$(project)_$(safename)"},  // .png -> .exr single layer
        {false, true, "$(project)_$(safename)", "$(project)"},              // -> multi layer
        {true, false, "$(project)", "$(project)_$(safename)"},              // -> back to single layer
        {true, false, "$(project)", "$(project)_$(safename)"},              // multi part -> .tga
        {false, true, "my_$(project)_$(safename)", "my_$(project)_$(safename)"},
        {true, false, "$(project)_x", "$(project)_x"},
        {false, true, "", ""},
        {true, true, "$(project)", "$(project)"},
    };
    for (const Step& s : steps) {
        std::string name = s.name;
        pyrelith::node_details::follow_default_filename(name, s.before, s.after);
        EXPECT_EQ(name, s.expected) << s.name << " " << s.before << "->" << s.after;
    }
}

// The Render node's dropdowns through the real widgets: picking .exr keeps
// the default name, Multi Layer turns it into the multi-layer default.
TEST_F(Export_Paths, FileAndExrTypeDropdownsCarryTheDefaultName) {
    auto* render = make<Node_Render>();
    render->directory = tmp / "out";
    render->filename = "$(project)_$(safename)";
    render->file_type = nodes::Exported_Image_File_Type::Png;
    render->exr_type = nodes::EXR_Type::Single_Layer;
    const auto row = tag_fn(render, "#filepath");
    const qui::Context& ui = d.ui();
    const int32_t height = ui.style.size(qui::Size_Id::Height), spacing_y = ui.style.size(qui::Size_Id::Spacing_Y);
    const int32_t sx = ui.style.size(qui::Size_Id::Spacing_X);
    const auto px = [&](int32_t n) { return qui::unit_to_i32(ui, qui::Unit(n)); };
    // The file type sits in the 64-wide cell after the indent, label cells
    // and the 240 box; the EXR type in the 240-wide cell.
    const int32_t file_type_x = px(14) + px(184) + px(4) + px(240) + 4 * sx + px(64) / 2;
    const int32_t exr_type_x = px(14) + px(184) + px(4) + 3 * sx + px(240) / 2;
    // Opens the dropdown at x of row `line` and picks entry `index` of `count`.
    const auto pick = [&](int32_t dropdown_x, int line, int index, int count) {
        draw(row);
        // Down the row's height until the press opens the dropdown.
        std::optional<std::pair<uint64_t, qui::Window*>> popup;
        const int32_t top = start.y + line * (height + spacing_y);
        for (int32_t y = top; y < top + 2 * height && !popup; y += 3) {
            d.move(start.x + dropdown_x, y);
            draw(row);
            d.press();
            draw(row);
            d.release();
            draw(row);
            draw(row);
            popup = open_popup();
        }
        ASSERT_TRUE(popup) << "the dropdown opened";
        const qui::Rect r = popup->second->rect;
        d.move(r.x + r.w / 2, r.y + r.h * (2 * index + 1) / (2 * count));
        draw(row);
        d.press();
        draw(row);
        d.release();
        draw(row);
    };
    pick(file_type_x, 1, 2, 3);
    EXPECT_EQ(render->file_type, nodes::Exported_Image_File_Type::Exr);
    EXPECT_EQ(render->filename, "$(project)_$(safename)");
    pick(exr_type_x, 2, 1, 3);
    EXPECT_EQ(render->exr_type, nodes::EXR_Type::Multi_Layer);
    EXPECT_EQ(render->filename, "$(project)");
    pick(file_type_x, 1, 1, 3);
    EXPECT_EQ(render->file_type, nodes::Exported_Image_File_Type::Tga);
    EXPECT_EQ(render->filename, "$(project)_$(safename)");
}

// ---------------------------------------------------------------- preview

// The preview is the whole expanded path of frame 1, so folders a template
// put in the name and ".." stay visible; no preview without a file name or,
// on a Render node, without rows.
TEST_F(Export_Paths, PreviewShowsTheWholeExpandedPath) {
    const std::string out = tmp / "out";
    app->preferences.user_variables = {{"shot", "sh010"}};
    auto* vdb = make<Node_Export_VDB>();
    auto* particles = make<Node_Export_Particles>();
    auto* render = make<Node_Render>();
    while (!render->rows.empty()) nodes::node_render_remove_row(*render, render->rows.back().get());

    struct Case {
        graph::Node* node;
        std::string directory, filename;
        bool single_file;
        std::string expected;
    };
    const Case cases[] = {
        {vdb, out, "smoke_####", false, out + "/smoke_0001.vdb"},
        {vdb, out, "shots/$(shot)_#", false, out + "/shots/sh010_1.vdb"},
        {vdb, out + "/a/..", "up/../f_#", false, out + "/a/../up/../f_1.vdb"},
        {vdb, out, "", false, ""},
        {particles, out, "cache", false, out + "/cache_1.abc"},
        {particles, out, "cache", true, out + "/cache.abc"},
        {particles, out, "$(shot)/cache", true, out + "/sh010/cache.abc"},
        {particles, out, "cache_#####", true, out + "/cache_00000.abc"},  // the series' first, never "#####
        {render, out, "$(safename)_#", false, ""},  // no rows yet
    };
    for (const Case& c : cases) {
        if (auto* v = graph::node_cast<Node_Export_VDB>(c.node)) v->directory = c.directory, v->filename = c.filename;
        if (auto* p = graph::node_cast<Node_Export_Particles>(c.node)) {
            p->directory = c.directory, p->filename = c.filename;
            p->single_file = c.single_file;
        }
        if (auto* r = graph::node_cast<Node_Render>(c.node)) r->directory = c.directory, r->filename = c.filename;
        EXPECT_EQ(export_path_preview(*app, *c.node), c.expected) << c.filename;
    }

    render->export_mode = nodes::Export_Image_Mode::Sequence;
    add_row(*render, "Beauty Pass");
    add_row(*render, "Second");
    EXPECT_EQ(export_path_preview(*app, *render), out + "/beauty_pass_1.png");
    render->filename = "$(name)/$(safename)_##";
    EXPECT_EQ(export_path_preview(*app, *render), out + "/Beauty Pass/beauty_pass_01.png");
}

// ---------------------------------------------------------------- directory chooser

TEST_F(Export_Paths, FolderChooserStartsWhereItShouldAndRemembersTheParent) {
    auto* vdb = make<Node_Export_VDB>();
    vdb->directory.clear();
    vdb->filename = "f";
    const auto draw_row = [&](qui::Context& ctx) {
        pyrelith::node_details::ui_parameters_export_filepath(ctx, qgp::build_parameters_options(*app), *vdb);
    };
    const size_t kind = size_t(pyrelith::Last_Directory_Type::Export_Vdb);
    app->preferences.last_directories[kind].clear();

    // Cancelled: nothing changes. With no folder of its own and no project
    // saved, the chooser starts in the user's home, never beside the program.
    const std::string home = tmp / "home";
    fs::create_directories(home);
    app->services.files.environment["HOME"] = home;
    ASSERT_TRUE(click_widget(draw_row, "##choose_directory"));
    ASSERT_EQ(dialog_calls.size(), 1u);
    EXPECT_EQ(dialog_calls[0].kind, "folder");
    EXPECT_EQ(dialog_calls[0].dir, home) << "the chooser starts in the user's home";
    EXPECT_TRUE(vdb->directory.empty());
    EXPECT_TRUE(app->preferences.last_directories[kind].empty());

    const std::string chosen = tmp / "renders/shot_a";
    fs::create_directories(chosen);
    dialog_answer = chosen;
    ASSERT_TRUE(click_widget(draw_row, "##choose_directory"));
    EXPECT_EQ(vdb->directory, chosen);
    EXPECT_EQ(app->preferences.last_directories[kind], fs::canonical(tmp / "renders").string());
    // The other kinds keep their folders.
    EXPECT_TRUE(app->preferences.last_directories[size_t(pyrelith::Last_Directory_Type::Export_Image)].empty());

    // A node with a directory starts there; without one, at the kind's last folder.
    dialog_answer.reset();
    ASSERT_TRUE(click_widget(draw_row, "##choose_directory"));
    EXPECT_EQ(dialog_calls.back().dir, chosen);
    vdb->directory.clear();
    ASSERT_TRUE(click_widget(draw_row, "##choose_directory"));
    EXPECT_EQ(dialog_calls.back().dir, fs::canonical(tmp / "renders").string());
}

// ---------------------------------------------------------------- buttons

// Open Folder hands the opener the expanded folder as one argument vector,
// and only when it is an existing folder.
TEST_F(Export_Paths, OpenFolderSpawnsTheOpenerOnTheExpandedFolder) {
    app->preferences.user_variables = {{"shot", "-rf"}};
    auto* vdb = make<Node_Export_VDB>();
    const std::string base = tmp / "out";
    fs::create_directories(base + "/-rf");
    // The variable is substituted; the folder named like an option reaches
    // the opener as an absolute path.
    vdb->directory = base + "/$(shot)";
    vdb->filename = "f_#";
    const auto row = tag_fn(vdb, "#export_now");

    ASSERT_TRUE(click_widget(row, "Open Folder"));
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(spawned[0], (std::vector<std::string>{"xdg-open", fs::canonical(base).string() + "/-rf"}));

    // A folder that does not exist: nothing runs.
    spawned.clear();
    vdb->directory = base + "/missing";
    ASSERT_TRUE(click_widget(row, "Open Folder"));
    EXPECT_TRUE(spawned.empty());

    // A file where the folder should be: nothing runs.
    std::ofstream(base + "/plain") << "x";
    vdb->directory = base + "/plain";
    ASSERT_TRUE(click_widget(row, "Open Folder"));
    EXPECT_TRUE(spawned.empty());

    // An empty directory disables the button.
    vdb->directory.clear();
    click_widget(row, "Open Folder");
    EXPECT_TRUE(spawned.empty());
    EXPECT_FALSE(pyrelith::dialog_open(*app));
}

// Export Now through the tag handler starts an export of that one node,
// asking before files are overwritten: the other node (which would refuse
// the start, having no directory) is not part of it.
TEST_F(Export_Paths, ExportNowStartsThatNodeOnlyAndAsksBeforeOverwriting) {
    const std::string out = tmp / "out";
    fs::create_directories(out);
    auto* vdb = make<Node_Export_VDB>();
    vdb->on = true;
    vdb->directory = out;
    vdb->filename = "smoke_####";
    vdb->first_frame.value = 0;
    vdb->num_frames.value = 2;
    vdb->stride_frames.value = 1;
    // Fed by the project's volume (the new project's scene, else a chain of
    // its own).
    pyr_test::App_Graph_Builder b{app.get()};
    graph::Node* volume = nullptr;
    for (graph::Node* n : app->session.project->graph->nodes)
        if (graph::node_is<nodes::Node_Volume>(n)) volume = n;
    if (!volume) {
        auto* sim = b.add<nodes::Node_Simulation>();
        volume = b.add<nodes::Node_Volume>();
        ASSERT_TRUE(b.link(sim, "Volume", volume, "Volume"));
    }
    ASSERT_TRUE(b.link(volume, "VDB", vdb, "VDB"));
    auto* other = make<Node_Export_VDB>();
    other->on = true;
    other->directory.clear();
    other->filename = "x";
    std::ofstream(out + "/smoke_0000.vdb") << "x";  // the first frame exported
    app->preferences.export_warn_on_overwrite = true;

    ASSERT_TRUE(click_widget(tag_fn(vdb, "#export_now"), "Export Now"));
    ASSERT_TRUE(pyrelith::dialog_open(*app)) << "no question";
    EXPECT_EQ(app->editor.dialog_box.title, "Files will be overwritten") << app->editor.dialog_box.detail;
    pyrelith::dialog_press(*app, 1);  // Cancel
    EXPECT_FALSE(app->export_session.state.running);

    // The other node alone is refused for its missing directory: its button
    // is disabled, so a click does nothing at all.
    app->editor.dialog_box = {};
    click_widget(tag_fn(other, "#export_now"), "Export Now");
    EXPECT_FALSE(pyrelith::dialog_open(*app));
    // Both together would be refused for that directory.
    graph::Node* both[] = {vdb, other};
    pyrelith::export_init(*app, both, false, true, 0);
    EXPECT_EQ(app->editor.dialog_box.detail, "One or more export nodes have no directory set.");
}

// The rows draw for every export node type through the tag handler, each
// VDB and Particles tag inside its own column: the rows after the tag start
// below it on a fresh single-column layout.
TEST_F(Export_Paths, EveryExportTypeDrawsItsRows) {
    auto* render = make<Node_Render>();
    render->file_type = nodes::Exported_Image_File_Type::Exr;
    render->directory = tmp / "out";
    render->filename = "$(project)";
    auto* vdb = make<Node_Export_VDB>();
    auto* particles = make<Node_Export_Particles>();
    const int32_t height = d.ui().style.size(qui::Size_Id::Height);
    struct Case {
        graph::Node* node;
        std::string_view tag;
        int32_t min_rows;
    };
    const Case cases[] = {{render, "#filepath", 3}, {vdb, "#filepath", 2}, {particles, "#filepath", 2},
                          {render, "#export_now", 1}, {vdb, "#export_now", 1}, {particles, "#export_now", 1}};
    for (const Case& c : cases) {
        qui::Rect after{};
        draw([&](qui::Context& ctx) {
            qgp::Parameters_Options options = qgp::build_parameters_options(*app);
            options.param_tag(&ctx, &options, c.node, c.tag);
            const qui::Layout& l = qui::current_layout(ctx);
            after = {l.body.x, l.body.y + l.next_row, l.body.w, 0};
            EXPECT_EQ(l.width_count, 1) << c.tag;
        });
        EXPECT_GE(after.y - start.y, c.min_rows * height) << c.tag;
    }
}

// ---------------------------------------------------------------- file browse box

TEST(File_Browse, DialogStartsInTheFolderOfThePath) {
    struct Case {
        std::string_view path, folder, name;
    };
    const Case cases[] = {
        {"/data/shots/plate.exr", "/data/shots/", "plate.exr"},
        {"plate.exr", "", "plate.exr"},
        {"", "exe://backplates", ""},
        {"/", "/", ""},
        {"exe://plates/a b.png", "exe://plates/", "a b.png"},
        {"dir/", "dir/", ""},
    };
    for (const Case& c : cases) {
        const pyrelith::node_details::File_Dialog_Start s = pyrelith::node_details::file_dialog_start(c.path, "exe://backplates");
        EXPECT_EQ(s.folder, c.folder) << c.path;
        EXPECT_EQ(s.name, c.name) << c.path;
    }
}

class File_Browse_Box : public Export_Paths {
protected:
    // One frame of the box over `path`; its result.
    qui::Widget_Result box(std::string& path) {
        qui::Widget_Result result = 0;
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Box", {0, 0}, {600, 200}, qui::NO_TITLE | qui::NO_MOVE)) return;
            qui::layout(ctx, {qui::Unit(400)}, {qui::Unit(qui::Size_Id::Height)}, true);
            cell = qui::layout_peek(ctx);
            const qio::File_Filter filters[] = {{"Image Files", {"jpg", "jpeg", "png", "tga", "exr"}}};
            result = pyrelith::node_details::ui_file_browse_open(ctx, app->services.files, path, "Open backplate image",
                                                                 filters, "exe://start");
            qui::end_window(ctx);
        });
        return result;
    }
    // Clicks at x of the box's row: the results of the press and release frames.
    qui::Widget_Result click_at(std::string& path, int32_t x) {
        d.move(x, cell.y + cell.h / 2);
        qui::Widget_Result r = box(path);
        d.press();
        r |= box(path);
        d.release();
        r |= box(path);
        return r;
    }
    int32_t button_x() const { return cell.x + cell.w - 8; }
    qui::Rect cell{};
};

TEST_F(File_Browse_Box, ADialogChoiceIsChangedInThatFrame) {
    std::string path = "/data/shots/plate.exr";
    box(path);
    dialog_answer = tmp / "exe/new.png";
    d.move(button_x(), cell.y + cell.h / 2);
    box(path);
    d.press();
    box(path);
    d.release();
    const qui::Widget_Result r = box(path);
    EXPECT_TRUE(r & qui::CHANGED);
    EXPECT_EQ(path, tmp / "exe/new.png");
    ASSERT_EQ(dialog_calls.size(), 1u);
    EXPECT_EQ(dialog_calls[0].title, "Open backplate image");
    EXPECT_EQ(dialog_calls[0].dir, "/data/shots/");
    EXPECT_EQ(dialog_calls[0].name, "plate.exr");
    EXPECT_FALSE(box(path) & qui::CHANGED) << "only in the frame of the choice";

    // Cancelled: path and CHANGED untouched. An empty path opens the caller's folder.
    dialog_answer.reset();
    std::string empty;
    box(empty);
    EXPECT_FALSE(click_at(empty, button_x()) & qui::CHANGED);
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(dialog_calls.back().dir, tmp / "exe/start") << "the caller's folder, resolved";
    EXPECT_EQ(dialog_calls.back().name, "");
}

TEST_F(File_Browse_Box, TypingIsNotAChangeUntilSubmitted) {
    std::string path;
    box(path);
    EXPECT_FALSE(click_at(path, cell.x + 20) & qui::CHANGED);
    qui::Widget_Result typed = 0;
    for (char32_t c : std::u32string(U"/dev/zero")) {
        d.type(std::u32string(1, c));
        typed |= box(path);
    }
    EXPECT_FALSE(typed & qui::CHANGED) << "a half-typed path is never acted on";
    EXPECT_TRUE(dialog_calls.empty());
    d.tap(qui::Key::Return);
    const qui::Widget_Result submitted = box(path);
    EXPECT_TRUE(submitted & qui::CHANGED);
    EXPECT_EQ(path, "/dev/zero");
}

// Only a regular file is loaded; a FIFO, a device or a folder is refused
// without being opened, so the check returns at once.
TEST_F(File_Browse_Box, OnlyRegularFilesAreAccepted) {
    const std::string dir = tmp / "files";
    fs::create_directories(dir + "/folder");
    std::ofstream(dir + "/plate.png") << "x";
    std::ofstream(tmp / "exe/plate.png") << "x";
    ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
    fs::create_symlink(dir + "/plate.png", dir + "/link.png");
    fs::create_symlink(dir + "/pipe", dir + "/link_to_pipe");

    struct Case {
        std::string path;
        bool accepted;
    };
    const Case cases[] = {
        {dir + "/plate.png", true},     {"exe://plate.png", true},    {dir + "/link.png", true},
        {dir + "/pipe", false},         {dir + "/link_to_pipe", false}, {"/dev/null", false},
        {"/dev/zero", false},           {dir + "/folder", false},     {dir + "/missing.png", false},
        {"exe://missing.png", false},   {"", false},
    };
    for (const Case& c : cases) {
        auto check = std::async(std::launch::async,
                                [&] { return pyrelith::node_details::path_is_regular_file(app->services.files, c.path); });
        if (check.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Let the blocked open go on (a writer arrives) so that the
            // failure is reported instead of hanging the run.
            const int fd = ::open((dir + "/pipe").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            FAIL() << c.path << " blocked";
        }
        EXPECT_EQ(check.get(), c.accepted) << c.path;
    }
}

}  // namespace export_paths_test
}  // namespace

namespace {
namespace export_paths_test {

// Two boxes in one row each have their own browse button: a click on the
// second opens one dialog and changes only its path.
TEST_F(File_Browse_Box, TwoBoxesSideBySideKeepTheirOwnButtons) {
    std::string first = "/a/first.png", second = "/b/second.png";
    qui::Rect cells[2]{};
    qui::Widget_Result results[2]{};
    const auto frame = [&] {
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Box", {0, 0}, {900, 200}, qui::NO_TITLE | qui::NO_MOVE)) return;
            qui::layout(ctx, {qui::Unit(400), qui::Unit(400)}, {qui::Unit(qui::Size_Id::Height)}, true);
            std::string* paths[] = {&first, &second};
            for (int i = 0; i < 2; ++i) {
                cells[i] = qui::layout_peek(ctx);
                results[i] |= pyrelith::node_details::ui_file_browse_open(ctx, app->services.files, *paths[i], "Open", {}, "");
            }
            qui::end_window(ctx);
        });
    };
    frame();
    dialog_answer = "/c/chosen.png";
    d.move(cells[1].x + cells[1].w - 8, cells[1].y + cells[1].h / 2);
    frame();
    d.press();
    frame();
    d.release();
    frame();
    EXPECT_EQ(dialog_calls.size(), 1u);
    EXPECT_EQ(first, "/a/first.png");
    EXPECT_EQ(second, "/c/chosen.png");
    EXPECT_FALSE(results[0] & qui::CHANGED);
    EXPECT_TRUE(results[1] & qui::CHANGED);
}

}  // namespace export_paths_test
}  // namespace
