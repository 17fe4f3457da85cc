// The "Export Variations" window over headless frames of the main window:
// the path-variable hints, the order of the messages that hold the export
// back, the variation count kept within its bounds, the list of export nodes
// and the excluded set it edits, the project-copy rows with the folder
// chooser, and the export button starting the series (with the export start
// replaced by a recorder) or staying put.

#include "main_window_fixture.hpp"

#include "main/editor/main_window/export_variations_window.hpp"
#include "main/export/variation.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "main/shell/variation_host.hpp"

#include <ctime>
#include <vector>

namespace {
namespace export_variations_window_test {

using pyrelith::Variation_Export_Config;
using qui::hash_label;

// What the export start was given, one entry per call; whether it succeeds.
std::vector<std::vector<uint64_t>> started;
bool start_succeeds = true;

class Export_Variations_Window : public main_test::Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        started.clear();
        start_succeeds = true;
        pyrelith::install_variation_host(*app);
        pyrelith::Variation_Exporter& v = app->export_session.variations;
        v.host.start_export = [](pyrelith::Variation_Exporter&, std::span<graph::Node* const> nodes) {
            std::vector<uint64_t> ids;
            for (graph::Node* n : nodes) ids.push_back(n->id);
            started.push_back(ids);
            return start_succeeds;
        };
        // The recorded export never runs, so the series waits on its first one.
        v.host.export_idle = [](pyrelith::Variation_Exporter&) { return started.empty(); };
    }
    void TearDown() override {
        pyrelith::variation_cancel(app->export_session.variations);
        Main_Window_Test::TearDown();
    }

    const uint64_t win = hash_label("Export Variations", qui::fnv1a64_offset_basis);
    Variation_Export_Config& config() { return app->export_session.variation_config; }

    // Opens the window as the File menu's command does and lets it fit its content.
    qui::Window& open() {
        perform("open-export-variations");
        for (int i = 0; i < 8; ++i) frame();
        qui::Window* w = window(win);
        EXPECT_NE(w, nullptr);
        EXPECT_TRUE(w && w->open);
        return *w;
    }
    bool is_open() {
        qui::Window* w = window(win);
        return w && w->open;
    }
    // Moves the pointer down the column at `x` until widget `id` is hovered.
    std::optional<std::array<int32_t, 2>> find(uint64_t id, int32_t x) {
        const qui::Rect r = window(win)->rect;
        for (int32_t y = r.y + 2; y < r.y + r.h; y += 4) {
            d.move(x, y);
            frame();
            if (d.ui().hover_id == id) return std::array<int32_t, 2>{x, y};
        }
        return std::nullopt;
    }
    // Searches the columns `dx` (from the window's left edge) in order.
    std::optional<std::array<int32_t, 2>> find_any(uint64_t id, std::initializer_list<int32_t> dx) {
        for (int32_t x : dx)
            if (auto at = find(id, window(win)->rect.x + x)) return at;
        return std::nullopt;
    }
    // The widgets by column: labels, the boxes, the step buttons, the list,
    // and the bottom row's buttons counted from the right edge.
    std::optional<std::array<int32_t, 2>> find_box(uint64_t id) { return find_any(id, {300, 260, 340}); }
    std::optional<std::array<int32_t, 2>> find_step(uint64_t id) {
        return find_any(id, {476, 484, 492, 500, 508, 516, 524, 532});
    }
    std::optional<std::array<int32_t, 2>> find_in_list(uint64_t id) { return find_any(id, {240, 260}); }
    std::optional<std::array<int32_t, 2>> find_bottom(uint64_t id, int32_t from_right) {
        const qui::Rect r = window(win)->rect;
        for (int32_t dx : {from_right, from_right + 10, from_right - 10})
            if (auto at = find(id, r.x + r.w - dx)) return at;
        return std::nullopt;
    }
    uint64_t id(std::string_view label) const { return hash_label(label, win); }
    // A node's check box in the list.
    static uint64_t row(const graph::Node& n) {
        return hash_label(n.label.empty() ? std::string_view(n.info->label) : std::string_view(n.label), n.id);
    }
    void click_at(std::array<int32_t, 2> at) {
        d.move(at[0], at[1]);
        click();
    }
    void type_count(std::u32string text) {
        const auto at = find_box(id("#variation_count"));
        ASSERT_TRUE(at) << "the count box";
        click_at(*at);
        frame();
        ASSERT_NE(d.ui().text_edit_state.id, 0u) << "the box is edited";
        d.type(std::move(text));
        frame();
        d.tap(qui::Key::Return);
        frame();
        frame();
    }
};

TEST_F(Export_Variations_Window, TemplateHintsFollowTheProjectPath) {
    qio::Context& files = app->services.files;
    struct Case {
        std::string path, project, dir;
    };
    // 2023-11-14 22:13:20 UTC.
    const std::time_t now = 1700000000;
    for (const Case& c : {Case{"", "Untitled", "."}, Case{"/tmp/shots/fire.final.pyrel", "fire", "/tmp/shots/"},
                          Case{"/tmp/shots/smoke.pyrel", "smoke", "/tmp/shots/"}}) {
        std::array<qui::Text_Template, 4> t;
        pyrelith::variation_path_templates(files, c.path, now, t);
        EXPECT_EQ(t[0].label, "$(project)");
        EXPECT_EQ(t[1].label, "$(projectdir)");
        EXPECT_EQ(t[2].label, "$(date)");
        EXPECT_EQ(t[3].label, "$(variation)");
        EXPECT_EQ(t[0].hint, c.project) << c.path;
        EXPECT_TRUE(t[1].hint == c.dir || t[1].hint + "/" == c.dir) << c.path << " -> " << t[1].hint;
        EXPECT_EQ(t[2].hint, "2023-11-14");
        EXPECT_EQ(t[3].hint, "1, 2, 3, 4");
        for (const qui::Text_Template& e : t) EXPECT_TRUE(e.text.empty()) << "the label is what goes in";
    }
}

TEST_F(Export_Variations_Window, MessagesComeInTheirOrder) {
    struct Case {
        bool exporter, excluded, copies;
        std::string dir, name;
        std::string_view message;
    };
    const Case cases[] = {
        {false, false, false, "", "", "No export nodes selected"},
        {true, true, false, "", "", "No export nodes selected"},
        {false, false, true, "", "", "No export nodes selected"},
        {true, false, true, "", "", "No filename set for project copies"},
        {true, false, true, "", "copy", "No directory set for project copies"},
        {true, false, true, "/tmp/x", "", "No filename set for project copies"},
        {true, false, true, "/tmp/x", "copy", ""},
        {true, false, false, "", "", ""},
    };
    const graph::Registry& registry = app->services.registry;
    for (const Case& c : cases) {
        graph::Graph_Context g(&app->services.registry);
        graph::add_node_without_selecting(g, graph::new_node(registry, registry.node_string_type_map.at("Node_Camera")));
        graph::Node* n = nullptr;
        if (c.exporter) {
            n = graph::new_node(registry, registry.node_string_type_map.at("Node_Render"));
            graph::add_node_without_selecting(g, n);
        }
        Variation_Export_Config cfg;
        cfg.save_project_copies = c.copies;
        cfg.project_copy_directory = c.dir;
        cfg.project_copy_filename = c.name;
        if (n && c.excluded) cfg.excluded_nodes.insert(n->id);
        EXPECT_EQ(pyrelith::variation_export_problem(&g, cfg), c.message)
            << c.exporter << c.excluded << c.copies << " '" << c.dir << "' '" << c.name << "'";
        graph::delete_context(g);
    }
    EXPECT_EQ(pyrelith::variation_export_problem(nullptr, Variation_Export_Config{}), "No export nodes selected");
}

TEST_F(Export_Variations_Window, CountStaysWithinOneToOneHundredThousand) {
    add("Node_Render");
    open();
    EXPECT_EQ(config().total_variations, 8);

    type_count(U"0");
    EXPECT_EQ(config().total_variations, 1);
    type_count(U"200000");
    EXPECT_EQ(config().total_variations, 100000);

    // Plus past the maximum is pulled back by the box.
    const auto plus = find_step(id("###more_variations"));
    ASSERT_TRUE(plus);
    click_at(*plus);
    frame();
    EXPECT_EQ(config().total_variations, 100000);

    type_count(U"2");
    EXPECT_EQ(config().total_variations, 2);
    const auto minus = find_step(id("###fewer_variations"));
    ASSERT_TRUE(minus);
    click_at(*minus);
    EXPECT_EQ(config().total_variations, 1);
    // Disabled at one: clicks do nothing.
    click_at(*minus);
    click_at(*minus);
    EXPECT_EQ(config().total_variations, 1);
    click_at(*plus);
    EXPECT_EQ(config().total_variations, 2);

    // A project that carries a value outside the bounds is brought back.
    config().total_variations = -5;
    frame();
    EXPECT_EQ(config().total_variations, 1);
}

TEST_F(Export_Variations_Window, ListsOnlyExportNodesAndEditsTheExcludedSet) {
    graph::Node* render = add("Node_Render");
    graph::Node* camera = add("Node_Camera");
    graph::Node* vdb = add("Node_Export_VDB");
    vdb->label = "Smoke volumes";
    open();

    const auto render_row = find_in_list(row(*render));
    const auto vdb_row = find_in_list(row(*vdb));
    ASSERT_TRUE(render_row);
    ASSERT_TRUE(vdb_row) << "the node's own label";
    EXPECT_FALSE(find_in_list(row(*camera))) << "not an exporter";
    EXPECT_EQ(vdb_row->at(1) - render_row->at(1) >= 20, true) << "in node-list order, one row apart";

    click_at(*render_row);
    EXPECT_EQ(config().excluded_nodes, std::set<uint64_t>{render->id});
    click_at(*vdb_row);
    EXPECT_EQ(config().excluded_nodes, (std::set<uint64_t>{render->id, vdb->id}));
    graph::Graph_Context& g = *app->session.project->graph;
    EXPECT_EQ(pyrelith::variation_export_problem(&g, config()), "No export nodes selected");

    // Held back: a click on the export button starts nothing.
    const qui::Rect r = window(win)->rect;
    click_at({r.x + r.w - 60, r.y + r.h - 39});
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(is_open());

    // Ticking one again lifts it.
    click_at(*vdb_row);
    EXPECT_EQ(config().excluded_nodes, std::set<uint64_t>{render->id});
    EXPECT_EQ(pyrelith::variation_export_problem(&g, config()), "");
    d.move(r.x + r.w - 60, r.y + r.h - 39);
    frame();
    frame();
    EXPECT_EQ(d.ui().hover_id, id("Export Variations")) << "the point clicked above is the button";

    // A new Render node is listed, ticked.
    click_at(*vdb_row);
    graph::Node* added = add("Node_Render");
    frame();
    EXPECT_EQ(pyrelith::variation_export_problem(&g, config()), "");
    const auto added_row = find_in_list(row(*added));
    ASSERT_TRUE(added_row);
    click_at(*added_row);
    EXPECT_TRUE(config().excluded_nodes.contains(added->id)) << "it was ticked; the click unticked it";
}

TEST_F(Export_Variations_Window, ExportButtonStartsTheSeriesAndClosesTheWindow) {
    // Ids, not nodes: a series that ends puts back a copy of the graph.
    const uint64_t first = add("Node_Render")->id;
    const uint64_t second = add("Node_Export_VDB")->id;
    config().excluded_nodes = {first};
    config().total_variations = 2;
    open();

    // A start that fails leaves the window open.
    start_succeeds = false;
    auto start = find_bottom(id("Export Variations"), 60);
    ASSERT_TRUE(start);
    click();
    frame();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], std::vector<uint64_t>{second}) << "without the excluded node";
    EXPECT_FALSE(app->export_session.variations.running);
    EXPECT_TRUE(is_open());

    start_succeeds = true;
    started.clear();
    click_at(*start);
    frame();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(app->export_session.variations.running);
    EXPECT_EQ(app->export_session.variations.index, 0);
    EXPECT_FALSE(is_open());

    // Reopened, it shows the configuration as it was left.
    pyrelith::variation_cancel(app->export_session.variations);
    open();
    EXPECT_EQ(config().total_variations, 2);
    EXPECT_EQ(config().excluded_nodes, std::set<uint64_t>{first});
}

TEST_F(Export_Variations_Window, CancelAndTheCloseButtonCloseIt) {
    add("Node_Render");
    open();
    const auto cancel = find_bottom(id("Cancel"), 160);
    ASSERT_TRUE(cancel);
    click();
    frame();
    EXPECT_FALSE(is_open());
    EXPECT_TRUE(started.empty());

    qui::Window& w = open();
    const int32_t title = d.ui().style.size(qui::Size_Id::Title_Height);
    d.move(w.rect.x + w.rect.w - title / 2, w.rect.y + title / 2);
    frame();
    frame();
    EXPECT_EQ(d.ui().hover_id, hash_label("#close", win));
    click();
    EXPECT_FALSE(is_open());
    frame();
    EXPECT_FALSE(is_open()) << "closed windows stay closed";
}

TEST_F(Export_Variations_Window, ProjectCopyRowsAndTheFolderChooser) {
    add("Node_Render");
    open();
    EXPECT_FALSE(find_any(id("###choose_copy_directory"), {200, 206, 212})) << "hidden until copies are asked for";
    const auto copies = find_box(id("###save_project_copies"));
    ASSERT_TRUE(copies);
    click_at(*copies);
    EXPECT_TRUE(config().save_project_copies);
    for (int i = 0; i < 3; ++i) frame();
    graph::Graph_Context& g = *app->session.project->graph;
    EXPECT_EQ(pyrelith::variation_export_problem(&g, config()), "No filename set for project copies");

    // Held back while the names are missing.
    const qui::Rect r = window(win)->rect;
    click_at({r.x + r.w - 60, r.y + r.h - 39});
    EXPECT_TRUE(started.empty());

    const auto chooser = find_any(id("###choose_copy_directory"), {200, 206, 212});
    ASSERT_TRUE(chooser);
    main_test::chooser_script.answers = {std::string("/tmp/variation copies")};
    click_at(*chooser);
    EXPECT_EQ(config().project_copy_directory, "/tmp/variation copies");
    main_test::chooser_script.answers = {std::nullopt};
    click_at(*chooser);
    EXPECT_EQ(config().project_copy_directory, "/tmp/variation copies") << "a cancelled chooser changes nothing";
    ASSERT_EQ(main_test::chooser_script.titles.size(), 2u);

    // The file-name box takes typed text at once.
    const uint64_t text = reinterpret_cast<uintptr_t>(&config().project_copy_filename);
    const auto name_box = find_any(qui::hash_u64(text, qui::hash_u64(text, win)), {260, 300, 340});
    ASSERT_TRUE(name_box) << "the file-name box";
    click_at(*name_box);
    d.type(U"take_$(variation)");
    frame();
    d.tap(qui::Key::Return);
    frame();
    EXPECT_EQ(config().project_copy_filename, "take_$(variation)");
    EXPECT_EQ(pyrelith::variation_export_problem(&g, config()), "");

    frame();
    const auto start = find_bottom(id("Export Variations"), 60);
    ASSERT_TRUE(start) << "enabled now";
    click();
    frame();
    EXPECT_EQ(started.size(), 1u);
}

}  // namespace export_variations_window_test
}  // namespace
