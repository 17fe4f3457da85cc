// Every text box bound to a string of the open project, driven through the
// whole main window headless (the shell's frame, so undo and the project's
// commands run as they do in the program). A name is typed into the box;
// then the string's owner goes: deleted, cut or undone away after a click
// elsewhere took the box away, or the project replaced while the box still
// has the keyboard; then another box (the Timeline's Search) takes the
// keyboard. The click elsewhere keeps the typed name while its owner is
// there; once the owner is gone nothing is written anywhere: the project's
// bytes are the same before and after the other box takes the keyboard, and
// no access reaches freed memory (ctest runs this program under valgrind
// too: main.BoundTextBoxes.UnderValgrind).

#include "main_window_fixture.hpp"

#include "../../graph/sample_nodes.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "main/editor/graph_editor/graph_editor.hpp"
#include "main/editor/project_settings/ui_project_settings.hpp"
#include "main/project/project.hpp"
#include "main/project/text_owners.hpp"
#include "main/shell/frame.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_render.hpp"
#include "qui/widgets/text_edit.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {
namespace bound_text_boxes_test {

using pyrelith::Project_Text;
using Point = std::array<int32_t, 2>;

// The boxes bound to a string of the project, and where each is drawn.
enum class Box {
    Parameter_Label,      // Node Details: a parameter's label, renamed by a double click
    Node_Header,          // Node Details: the node's label in its header
    Text_Value,           // Node Details: a parameter holding text
    Graph_Rename,         // the graph: the node's label, renamed with F2
    Render_Channel_Name,  // Node Details of a Render node: a mapping row's output name
    Export_Directory,     // Node Details of a Render node: the export path's folder
    Export_Filename,      // ... and its file name
    Import_Path,          // Node Details of an Import node: the file
    Backplate_Path,       // Node Details of a Camera: the backplate image
    Vector_Field_Path,    // Node Details of a Vector Field force: the FGA file
    Note,                 // the graph's note editor
    Project_Notes,        // Project Settings > Notes
    Projection_Recipe,    // Project Settings > Debug
};

enum class Fate { Deleted, Cut, Undone_Away, Project_Replaced };

struct Case {
    const char* what;
    Box box;
    const char* owner_type;  // the node type holding the string; null: a note, or the project
};

const Case cases[] = {
    {"parameter label", Box::Parameter_Label, "Node_Simulation"},
    {"node header", Box::Node_Header, "Node_Simulation"},
    {"text parameter", Box::Text_Value, "Node_Everything"},
    {"rename in the graph", Box::Graph_Rename, "Node_Simulation"},
    {"render output name", Box::Render_Channel_Name, "Node_Render"},
    {"export folder", Box::Export_Directory, "Node_Render"},
    {"export file name", Box::Export_Filename, "Node_Render"},
    {"import file", Box::Import_Path, "Node_Import"},
    {"camera backplate", Box::Backplate_Path, "Node_Camera"},
    {"vector field file", Box::Vector_Field_Path, "Node_Force_Vector_Field"},
    {"note", Box::Note, nullptr},
    {"project notes", Box::Project_Notes, nullptr},
    {"projection recipe", Box::Projection_Recipe, nullptr},
};

// The sample node's text parameter, alone on its first tab.
graph::Node_Info text_info() {
    graph::Node_Info info = sample::everything_info();
    info.vtable.get_parameters = [](graph::Node*, std::string_view tab, graph::Text_List& out) {
        if (tab == "Main") out.push("text");
    };
    return info;
}

bool contains(const std::vector<uint8_t>& bytes, std::string_view text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

class Bound_Text_Boxes : public main_test::Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        graph::Registry& registry = app->services.registry;
        if (!graph::find_node_traits(registry, graph::type_of<sample::Node_Everything>()))
            graph::registry_add_node<sample::Node_Everything>(registry, text_info());
        // What a drop replaces the project with: an empty one.
        ASSERT_TRUE(pyrelith::save_project_as(*app, replacement, false));
        step(2);
        search_point = find_timeline_search();
        ASSERT_TRUE(search_point.has_value()) << "the Timeline's Search box";
    }

    // Passes of the shell's frame procedure.
    void step(int frames = 1) {
        for (int i = 0; i < frames; ++i) d.frame([&](qui::Context&) { pyrelith::run_frame(*app); });
    }
    pyrelith::Project& project() { return *app->session.project; }
    graph::Graph_Context& graph() { return *project().graph; }
    qui::Text_Edit_State& st() { return d.ui().text_edit_state; }
    qui_graph_graph::Graph_Editor_State& graph_state() { return *app->editor.panels->graph_section.editor; }
    graph::Node* node(uint64_t id) {
        for (graph::Node* n : graph().nodes)
            if (n->id == id) return n;
        return nullptr;
    }
    std::vector<uint8_t> bytes() {
        return pyrelith::serialize_project_to_bytes(pyrelith::project_context(*app), project()).value_or(
            std::vector<uint8_t>{});
    }

    void click_at(Point p, int clicks = 1) {
        d.move(p[0], p[1]);
        step();
        d.click_count = clicks;
        d.press();
        step();
        d.release();
        step();
        d.click_count = 1;
        step();
    }
    void keys(std::initializer_list<qui::Key> held, qui::Key key) {
        for (qui::Key k : held) d.key_down(k);
        d.tap(key);
        step();
        for (qui::Key k : held) d.key_up(k);
        step(2);
    }
    // A point on the title of a node (or inside a note) in the graph.
    Point in_graph(const void* item) {
        const qui::Rect r = graph_state().rects_cache.get(item);
        return {r.x + r.w / 2, r.y + std::min(r.h / 2, 6)};
    }
    // The rectangle of a tour anchor in the last frame (anchors are rebuilt
    // every frame).
    std::optional<qui::Rect> anchor(std::string_view name) {
        const qui::Rect* r = app->editor.tour_anchors.find(name);
        return r ? std::optional<qui::Rect>(*r) : std::nullopt;
    }

    // The Timeline's Search box: given the keyboard by its command, then
    // found under the pointer left of the curve editor's toggle on its row.
    std::optional<Point> find_timeline_search() {
        perform("search-timeline");
        step(2);
        const uint64_t box = d.ui().active_id;
        const std::optional<qui::Rect> toggle = anchor("timeline/toggle_curve_editor");
        if (box == 0 || !toggle) return std::nullopt;
        const int32_t y = toggle->y + toggle->h / 2;
        for (int32_t x = toggle->x - 8; x > toggle->x - 700; x -= 10) {
            d.move(x, y);
            step();
            if (d.ui().hover_id == box) {
                d.tap(qui::Key::Escape);
                step(2);
                return Point{x, y};
            }
        }
        return std::nullopt;
    }

    // A new project: a Skybox (where the click elsewhere lands) as one undo
    // step, then the owner of the string in a step of its own, so that undo
    // takes the owner away once it has taken back what was typed.
    void fresh_project(const Case& c) {
        pyrelith::new_project_internal(*app, false);
        project().playing = false;
        step(2);
        graph::Node* sky = add("Node_Skybox");
        sky->pos = {-300, 0};
        skybox_id = sky->id;
        ASSERT_TRUE(pyrelith::commit_pending_edit(*app));
        owner_id = 0;
        note = nullptr;
        if (c.owner_type) {
            graph::Node* n = add(c.owner_type);
            n->pos = {100, 0};
            if (c.box == Box::Text_Value) static_cast<sample::Node_Everything*>(n)->text = "before";
            // The backplate's file row shows once the backplate is on.
            if (c.box == Box::Backplate_Path) static_cast<nodes::Node_Camera*>(n)->use_back_plate = true;
            owner_id = n->id;
        } else if (c.box == Box::Note) {
            graph().notes.push_back(std::make_unique<graph::Note>());
            note = graph().notes.back().get();
            note->text = "before";
            note->pos = {-300, 100};  // under the Skybox, in view
            note->size = {200, 120};
        }
        if (owner_id != 0 || note) {
            ASSERT_TRUE(pyrelith::commit_pending_edit(*app));
        }
        project().clean_state = project().undo.state;
        perform("center-graph");
        step(3);
    }
    // Node Details shows the owner.
    void show_owner() {
        graph().active_node_id = owner_id;
        app->editor.selected_node_ids = {owner_id};
        step(3);
    }
    bool editing(Project_Text kind) {
        return st().id != 0 && st().owner.kind == uint64_t(kind) && st().owner.object == owner_id;
    }
    // Clicks at points of `area` inside Node Details, right to left and row
    // by row, until the toolkit edits the string `kind` names.
    bool probe(qui::Rect area, Project_Text kind) {
        const qui::Rect panel = section("parameters");
        const int32_t scrollbar = d.ui().style.size(qui::Size_Id::Scrollbar_Size);
        const int32_t left = std::max(area.x, panel.x), right = std::min(area.x + area.w, panel.x + panel.w - scrollbar);
        const int32_t bottom = std::min(area.y + area.h, panel.y + panel.h);
        for (int32_t y = std::max(area.y, panel.y) + 6; y < bottom; y += 10)
            for (int32_t x = right - 30; x > left; x -= 70) {
                click_at({x, y});
                if (editing(kind)) return true;
            }
        return false;
    }
    // Node Details scrolled by the wheel until the rows of `item` are in
    // view; their rectangle.
    std::optional<qui::Rect> tag_rows(std::string_view item) {
        const std::string name = "node_details/parameters/" + std::string(item);
        const qui::Rect panel = section("parameters");
        d.move(panel.x + panel.w / 2, panel.y + panel.h / 2);
        step();
        for (int i = 0; i < 60; ++i) {
            const std::optional<qui::Rect> r = anchor(name);
            if (!r) return r;
            const int32_t top = panel.y + 40, end = panel.y + panel.h - 10;
            if (r->y >= top && (r->y + r->h <= end || r->y <= top + 20)) break;
            d.ui().io.scroll_delta = {0, r->y < top ? 40 : -40};
            step(2);
        }
        // The panel eases towards where the wheel sent it: wait until the
        // rows stand still.
        std::optional<qui::Rect> last = anchor(name);
        for (int i = 0; i < 60; ++i) {
            step();
            const std::optional<qui::Rect> now = anchor(name);
            if (!now || !last || (now->x == last->x && now->y == last->y)) return now;
            last = now;
        }
        return last;
    }

    // Starts editing the case's box; true when the toolkit edits its string.
    bool start_editing(const Case& c) {
        switch (c.box) {
            case Box::Parameter_Label: {
                // Simulation's first row ("Voxel count"), renamed by a double
                // click on its label.
                show_owner();
                const std::optional<qui::Rect> at = anchor("node_details/first_parameter_name");
                if (!at) return false;
                click_at({at->x + at->w / 4, at->y + at->h / 2}, 2);
                return editing(Project_Text::Parameter_Label);
            }
            case Box::Node_Header: {
                // The header is the panel's first row, under its title strip.
                show_owner();
                const qui::Rect panel = section("parameters");
                for (int32_t y = panel.y + 26; y < panel.y + 120 && !editing(Project_Text::Node_Label); y += 6)
                    click_at({panel.x + 80, y}, 2);
                return editing(Project_Text::Node_Label);
            }
            case Box::Text_Value: {
                show_owner();
                const std::optional<qui::Rect> row = anchor("node_details/parameters/" + std::to_string(sample::P_Text));
                return row && probe(*row, Project_Text::Text_Parameter);
            }
            case Box::Graph_Rename: {
                click_at(in_graph(node(owner_id)));
                keys({}, qui::Key::F2);
                return editing(Project_Text::Node_Label);
            }
            case Box::Render_Channel_Name: {
                show_owner();
                const std::optional<qui::Rect> rows = tag_rows("#capture_types");
                const std::optional<qui::Rect> first = anchor("node_details/parameters/#first_destination");
                return rows && first && probe(*first, Project_Text::Render_Channel_Name);
            }
            case Box::Export_Directory:
            case Box::Export_Filename: {
                show_owner();
                const std::optional<qui::Rect> rows = tag_rows("#filepath");
                const Project_Text kind =
                    c.box == Box::Export_Directory ? Project_Text::Export_Directory : Project_Text::Export_Filename;
                return rows && probe(*rows, kind);
            }
            case Box::Import_Path:
            case Box::Backplate_Path: {
                show_owner();
                const std::optional<qui::Rect> rows = tag_rows("#import_file");
                const Project_Text kind =
                    c.box == Box::Import_Path ? Project_Text::Import_Path : Project_Text::Backplate_Path;
                return rows && probe(*rows, kind);
            }
            case Box::Vector_Field_Path: {
                show_owner();
                const std::optional<qui::Rect> rows = tag_rows("#open_file");
                return rows && probe(*rows, Project_Text::Vector_Field_Path);
            }
            case Box::Note: {
                click_at(in_graph(note), 2);
                step();
                return st().id != 0 && graph_state().edited_note == note;
            }
            case Box::Project_Notes:
            case Box::Projection_Recipe: {
                const uint64_t window_id = qui::hash_label("Project Settings", qui::fnv1a64_offset_basis);
                qui::Window* w = window(window_id);
                if (!w || !w->open) {
                    perform("open-project-settings");
                    step(3);
                    w = window(window_id);
                }
                if (!w) return false;
                const bool notes = c.box == Box::Project_Notes;
                // The page list's choice, as a click on it leaves it.
                qui::set_state(d.ui(), qui::hash_label("#sections", window_id),
                               qui::Basic::of_i64(notes ? pyrelith::project_settings_notes
                                                        : pyrelith::project_settings_debug));
                step(2);
                const qui::Rect r = w->rect;
                click_at({r.x + 160 + (r.w - 160) / 2, r.y + r.h / (notes ? 3 : 4)});
                return st().id != 0 &&
                       st().owner.kind == uint64_t(notes ? Project_Text::Project_Notes : Project_Text::Projection_Recipe);
            }
        }
        return false;
    }

    // The string the case's box is bound to, as the project holds it now;
    // nothing when its owner is gone.
    std::optional<std::string> bound_string(const Case& c) {
        if (c.box == Box::Note) {
            for (const auto& n : graph().notes)
                if (n.get() == note) return n->text;
            return std::nullopt;
        }
        if (c.box == Box::Project_Notes) return project().settings.notes_text;
        if (c.box == Box::Projection_Recipe) return project().settings.projection_recipe;
        graph::Node* n = node(owner_id);
        if (!n) return std::nullopt;
        switch (c.box) {
            case Box::Parameter_Label: {
                auto it = n->parameter_label_overrides.find(int64_t(bound.index));
                return it == n->parameter_label_overrides.end() ? std::string() : it->second;
            }
            case Box::Node_Header:
            case Box::Graph_Rename: return n->label;
            case Box::Text_Value: return static_cast<sample::Node_Everything*>(n)->text;
            case Box::Render_Channel_Name: return static_cast<nodes::Node_Render*>(n)->rows.at(bound.index)->dst.name;
            case Box::Export_Directory: return static_cast<nodes::Node_Render*>(n)->directory;
            case Box::Export_Filename: return static_cast<nodes::Node_Render*>(n)->filename;
            case Box::Import_Path: return static_cast<nodes::Node_Import*>(n)->filename;
            case Box::Backplate_Path: return static_cast<nodes::Node_Camera*>(n)->backplate_filename;
            case Box::Vector_Field_Path: return static_cast<nodes::Node_Force_Vector_Field*>(n)->filename;
            default: return std::nullopt;
        }
    }
    bool owner_gone(const Case& c) {
        if (c.box == Box::Note) return std::none_of(graph().notes.begin(), graph().notes.end(),
                                                    [&](const auto& n) { return n.get() == note; });
        return node(owner_id) == nullptr;
    }

    std::string replacement = tmp / "replacement.pyrel";
    std::optional<Point> search_point;
    uint64_t skybox_id = 0, owner_id = 0;
    graph::Note* note = nullptr;  // compared, never read once its project may be gone
    qui::Text_Owner bound;        // the name the box's edit began with
};

TEST_F(Bound_Text_Boxes, AnEditNeverOutlivesItsOwner) {
    const Fate fates[] = {Fate::Deleted, Fate::Cut, Fate::Undone_Away, Fate::Project_Replaced};
    const char* const fate_names[] = {"deleted", "cut", "undone away", "project replaced"};
    for (const Case& c : cases) {
        for (const Fate fate : fates) {
            // The project's own settings go only with the project.
            const bool project_owned = c.box == Box::Project_Notes || c.box == Box::Projection_Recipe;
            if (project_owned && fate != Fate::Project_Replaced) continue;
            SCOPED_TRACE(testing::Message() << c.what << ", then " << fate_names[int(fate)]);
            fresh_project(c);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(start_editing(c)) << "the box edits the project's string";
            bound = st().owner;
            d.type(U"pending");
            step(2);

            if (fate == Fate::Project_Replaced) {
                // Dropped on the window while the box has the keyboard; nothing
                // is unsaved (the typing so far is marked saved), so it opens.
                pyrelith::commit_pending_edit(*app);
                project().clean_state = project().undo.state;
                const uint64_t before = project().graph_generation;
                d.ui().io.dropped_files = {replacement};
                step();
                d.ui().io.dropped_files.clear();
                ASSERT_NE(project().graph_generation, before) << "the dropped project is open";
                EXPECT_EQ(st().id, 0u) << "the edit ended with the project it was editing";
                step();
            } else {
                // The click elsewhere takes the box away: the name typed stays
                // while its owner is there. (The note editor stands over the
                // graph: the click goes to the empty Node Details instead.)
                const qui::Rect details = section("parameters");
                click_at(c.box == Box::Note ? Point{details.x + details.w / 2, details.y + details.h / 2}
                                            : in_graph(node(skybox_id)));
                EXPECT_EQ(st().id, 0u);
                EXPECT_EQ(bound_string(c), "pending") << "the name typed is kept";
                // Keys go to the graph once it was clicked, the pointer over it.
                const qui::Rect graph_area = section("graph");
                click_at({graph_area.x + graph_area.w / 2, graph_area.y + graph_area.h - 20});
                if (fate == Fate::Undone_Away) {
                    for (int i = 0; i < 4 && !owner_gone(c); ++i) keys({qui::Key::Left_Ctrl}, qui::Key::Z);
                } else {
                    keys({qui::Key::Left_Ctrl}, qui::Key::A);
                    if (fate == Fate::Deleted)
                        keys({}, qui::Key::Delete);
                    else
                        keys({qui::Key::Left_Ctrl}, qui::Key::X);
                }
            }
            ASSERT_TRUE(owner_gone(c) || project_owned) << "the owner is gone";
            // Project Settings would stand over the Timeline.
            if (qui::Window* w = window(qui::hash_label("Project Settings", qui::fnv1a64_offset_basis))) w->open = false;
            step();

            // Another box takes the keyboard: nothing of the dropped edit is
            // written, into the project or anywhere else.
            const std::vector<uint8_t> before = bytes();
            ASSERT_FALSE(before.empty());
            click_at(*search_point);
            d.type(U"x");
            step(2);
            EXPECT_EQ(app->editor.panels->timeline.search_text, "x") << "the Timeline's Search has the keyboard";
            EXPECT_TRUE(bytes() == before) << "the project's bytes changed when another box took the keyboard";
            EXPECT_FALSE(contains(bytes(), "pending"));
            d.tap(qui::Key::Escape);
            step();
            app->editor.panels->timeline.search_text.clear();
            step();
        }
    }
}

}  // namespace bound_text_boxes_test
}  // namespace
