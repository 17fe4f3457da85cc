// The Node Details tag handler over headless frames of the main window: the
// per-type table of tags, the tags any node may list, and the Simulation and
// Camera rows it draws itself.

#include "main_window_fixture.hpp"

#include "graph/color_nodes.hpp"
#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "graph/signal_nodes.hpp"
#include "main/editor/node_details/parameters_entry.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "main/editor/node_details/tags/tag_handler.hpp"
#include "main/project/project.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_shape_burst.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/style.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace {
namespace tag_handler_test {

using pyrelith::node_details::Tag_Row;
namespace qgp = pyrelith::node_details;

// Each check runs one tag in one headless frame and then looks at what that frame left behind: the
// answer, the layout position before and after in start and end, and the draw list that prims()
// decodes. That draw list belongs to the latest frame, so a result needed later has to be saved
// before tag() runs again.
class Tag_Handler : public main_test::Main_Window_Test {
protected:
    // One frame drawing only `tag` of `node` through the options' installed
    // tag procedure; whether it answered true. `start` and `end` are where
    // the layout's next row was before and after.
    bool tag(graph::Node* node, std::string_view text) {
        // The answer stays false when the window does not open, when the text is empty or when the
        // options hold no tag procedure, so a true answer proves the procedure was reached.
        bool answered = false;
        d.frame([&](qui::Context& ctx) {
            // The window sits at the origin without title or movement, so layout positions serve
            // directly as pointer positions and a click cannot drag the window away. Its 900
            // pixels of width leave room for the 880 that the pointer scans cover.
            if (!qui::begin_window(ctx, "Tags", {0, 0}, {900, 600}, qui::NO_TITLE | qui::NO_MOVE)) return;
            qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)}, true);
            qgp::Parameters_Options options = qgp::build_parameters_options(*app);
            start = remaining(ctx);
            // The empty text is tested before the node is passed on, which is what lets baseline()
            // hand in a null node.
            if (!text.empty()) answered = options.param_tag && options.param_tag(&ctx, &options, node, text);
            end = remaining(ctx);
            // Hover is looked up only while a label is being searched for, and after the tag has
            // drawn, so the widget has already had its chance to claim the pointer in this same
            // frame.
            if (!hover_label.empty()) hovered = ctx.hover_id == qui::get_id_string(ctx, hover_label);
            qui::end_window(ctx);
        });
        return answered;
    }
    // The y is the body's top plus the rows already used, so end.y - start.y tells how far a tag
    // advanced the column. A tag that opens no row leaves the two equal.
    static qui::Rect remaining(qui::Context& ctx) {
        const qui::Layout& l = qui::current_layout(ctx);
        return {l.body.x, l.body.y + l.next_row, l.body.w, l.body.h - l.next_row};
    }
    std::vector<qui_renderer::Decoded_Primitive> prims() { return qui_renderer::decode_draw_list(d.ui().draw_list()); }
    // The primitives of a frame that draws no tag at all.
    size_t baseline() {
        // The window itself may add primitives, so tests compare against this count and not
        // against zero.
        tag(nullptr, "");
        return prims().size();
    }
    // Moves the pointer along the tag's row until the widget `label` is
    // hovered, then clicks it; whether it was found.
    bool click_widget(graph::Node* node, std::string_view text, std::string_view label, int32_t row = 0) {
        hover_label = std::string(label);
        // This frame comes before any pointer movement because it sets start, from which the scan
        // coordinates below are computed.
        tag(node, text);
        const int32_t h = d.ui().style.size(qui::Size_Id::Height);
        // Aims at the middle of the wanted row, counting from 0 and assuming rows of the standard
        // height. With a height of 20 and a spacing of 4, row 1 would be at start.y + 24 + 10.
        const int32_t y = start.y + row * (h + d.ui().style.size(qui::Size_Id::Spacing_Y)) + h / 2;
        // Walks in steps of 6 pixels, drawing a frame at each stop because hover is known only
        // once the widget has been drawn under the pointer. A widget narrower than the step could
        // be stepped over.
        for (int32_t x = start.x; x < start.x + 880; x += 6) {
            d.move(x, y);
            tag(node, text);
            if (!hovered) continue;
            // Press and release each get a frame of their own, so the toolkit sees the button go
            // down and come up over the same widget. The click's effects are in place when this
            // returns.
            d.press();
            tag(node, text);
            d.release();
            tag(node, text);
            hover_label.clear();
            return true;
        }
        hover_label.clear();
        return false;
    }
    // Counts exact matches with the style's colour in the latest frame, so a blended or faded
    // variant of the colour is not counted.
    size_t count_color(qui::Color_Id color) {
        const qui_renderer::Color c = d.ui().style.color(color);
        size_t n = 0;
        for (const auto& p : prims())
            if (p.color == c) ++n;
        return n;
    }

    qui::Rect start{}, end{};
    std::string hover_label;
    bool hovered = false;
};

// Holds a node, a tag text and the row that the pair must resolve to. The text is a view, so it
// must outlive the case; the tables here use string literals.
struct Row_Case {
    graph::Node* node;
    std::string_view tag;
    Tag_Row row;
};

// Checks two things for each pair: tag_row() names the expected row, and drawing the tag through
// the installed procedure answers true. Unlisted tags answer true as well, so only the first check
// tells a listed tag from an unlisted one.
TEST_F(Tag_Handler, EveryListedTagOfEveryListedTypeReachesItsRow) {
    using namespace nodes;
    auto* sim = make<Node_Simulation>();
    auto* render = make<Node_Render>();
    auto* vdb = make<Node_Export_VDB>();
    auto* particles = make<Node_Export_Particles>();
    auto* camera = make<Node_Camera>();
    auto* import = make<Node_Import>();
    auto* vector_field = make<Node_Force_Vector_Field>();
    auto* shape_particles = make<Node_Shape_Particles>();
    auto* force_noise = make<Node_Force_Noise>();
    auto* shape_noise = make<Node_Shape_Noise>();
    auto* volume = make<Node_Volume>();
    auto* shading = make<Node_Shading>();
    auto* gradient = make<graph::Node_Color_Gradient>();

    // The row depends on the node's type as well as on the text: "#import_file" is Backplate_File
    // on a camera but Import_File on an import node, and "#fuel_histogram" differs between the VDB
    // export and shading. "#filepath" gives the same row on the three types listed with it.
    std::vector<Row_Case> cases = {
        {sim, "#current_size", Tag_Row::Current_Size},
        {sim, "#apply_new_resolution", Tag_Row::Apply_New_Resolution},
        {sim, "#loop_bounds", Tag_Row::Loop_Bounds},
        {sim, "#projection_controls_quality", Tag_Row::Projection_Quality},
        {render, "#capture_types", Tag_Row::Capture_Types},
        {render, "#flipbook_col_row", Tag_Row::Flipbook_Col_Row},
        {render, "#filepath", Tag_Row::Filepath},
        {render, "#export_now", Tag_Row::Export_Now},
        {vdb, "#filepath", Tag_Row::Filepath},
        {vdb, "#export_now", Tag_Row::Export_Now},
        {vdb, "#density_histogram", Tag_Row::Density_Histogram},
        {vdb, "#temperature_histogram", Tag_Row::Temperature_Histogram},
        {vdb, "#fuel_histogram", Tag_Row::Fuel_Histogram},
        {vdb, "#flames_histogram", Tag_Row::Flames_Histogram},
        {particles, "#filepath", Tag_Row::Filepath},
        {particles, "#export_now", Tag_Row::Export_Now},
        {camera, "#camera_activate_and_copy", Tag_Row::Camera_Activate_And_Copy},
        {camera, "#import_file", Tag_Row::Backplate_File},
        {camera, "#set_resolution_from_backplate", Tag_Row::Set_Resolution_From_Backplate},
        {import, "#import_file", Tag_Row::Import_File},
        {import, "#animations", Tag_Row::Animations},
        {import, "#playback_info", Tag_Row::Playback_Info},
        {import, "#control", Tag_Row::Control},
        {import, "#mask0", Tag_Row::Mask0},
        {import, "#mask1", Tag_Row::Mask1},
        {import, "#mask2", Tag_Row::Mask2},
        {import, "#mask3", Tag_Row::Mask3},
        {import, "#scale_and_center_to_fit_and_auto_pivot", Tag_Row::Scale_And_Center},
        {vector_field, "#open_file", Tag_Row::Vector_Field_Open_File},
        {vector_field, "#vf_stats", Tag_Row::Vector_Field_Stats},
        {shape_particles, "#size_scale_life", Tag_Row::Size_Scale_Life},
        {shape_particles, "#advection_scale_life", Tag_Row::Advection_Scale_Life},
        {shape_particles, "#tightness_scale_life", Tag_Row::Tightness_Scale_Life},
        {shape_particles, "#drag_scale_life", Tag_Row::Drag_Scale_Life},
        {shape_particles, "#chaos_scale_life", Tag_Row::Chaos_Scale_Life},
        {force_noise, "#noise_force_preview", Tag_Row::Noise_Force_Preview},
        {shape_noise, "#noise_preview", Tag_Row::Noise_Preview},
        {volume, "#noise_preview_0", Tag_Row::Volume_Noise_Preview0},
        {volume, "#noise_preview_1", Tag_Row::Volume_Noise_Preview1},
        {volume, "#noise_preview_2", Tag_Row::Volume_Noise_Preview2},
        {volume, "#noise_preview_3", Tag_Row::Volume_Noise_Preview3},
        {shading, "#fuel_histogram", Tag_Row::Shading_Fuel_Histogram},
        {shading, "#smoke_histogram", Tag_Row::Shading_Smoke_Histogram},
        {shading, "#temperature_histogram_for_smoke", Tag_Row::Shading_Temperature_Histogram_Smoke},
        {shading, "#temperature_histogram_for_flames", Tag_Row::Shading_Temperature_Histogram_Flames},
        {shading, "#color_ramp_output_flames", Tag_Row::Color_Ramp_Flames},
        {shading, "#color_ramp_output_smoke", Tag_Row::Color_Ramp_Smoke},
        {gradient, "#color_gradient", Tag_Row::Color_Gradient},
    };
    // The thirteen types that inherit a transform accept the three inherit tags.
    const std::vector<graph::Node*> inheriting = {
        make<Node_Collider>(),       make<Node_Emitter>(),         make<Node_Force_Line>(),
        make<Node_Force_Point>(),    make<Node_Force_Toroidal>(),  make<Node_Force_Vorticles>(),
        make<Node_Particles_Emitter>(), make<Node_Shape_Burst>(),  make<Node_Shape_Primitive>(),
        make<Node_Shape_Transform>(), vector_field, shape_particles, force_noise};
    // Adds 13 times 3, so 39 cases, to the 48 written out above. The vector field, shape particles
    // and force noise nodes are reused, so they are checked for their own tags and the inherit
    // tags alike.
    for (graph::Node* n : inheriting) {
        cases.push_back({n, "#position_inherit", Tag_Row::Position_Inherit});
        cases.push_back({n, "#rotation_inherit", Tag_Row::Rotation_Inherit});
        cases.push_back({n, "#scale_inherit", Tag_Row::Scale_Inherit});
    }
    // Tags listed for another type, or for no type, reach nothing.
    const Row_Case unlisted[] = {
        {sim, "#export_now", Tag_Row::None},
        {sim, "#position_inherit", Tag_Row::None},
        {render, "#density_histogram", Tag_Row::None},
        {particles, "#fuel_histogram", Tag_Row::None},
        {camera, "#animations", Tag_Row::None},
        {import, "#camera_activate_and_copy", Tag_Row::None},
        {shape_noise, "#noise_preview_0", Tag_Row::None},
        {volume, "#noise_preview", Tag_Row::None},
        {shading, "#density_histogram", Tag_Row::None},
        {gradient, "#color_ramp_output_smoke", Tag_Row::None},
        {shape_noise, "#scale_inherit", Tag_Row::None},
        {vector_field, "#noise_force_preview", Tag_Row::None},
        {sim, "#loop_bounds ", Tag_Row::None},
        {sim, "#LOOP_BOUNDS", Tag_Row::None},
        {make<graph::Node_Adsr>(), "#filepath", Tag_Row::None},
    };
    // The unlisted pairs go through the same loop, with None as the expected row. The ones with a
    // trailing blank and with capitals show that the text must match exactly, including case.
    cases.insert(cases.end(), std::begin(unlisted), std::end(unlisted));

    for (const Row_Case& c : cases) {
        EXPECT_EQ(pyrelith::node_details::tag_row(*c.node, c.tag), c.row) << c.node->info->label << " " << c.tag;
        EXPECT_TRUE(tag(c.node, c.tag)) << c.node->info->label << " " << c.tag;
    }
}

// Compares each frame with the bare window: the same number of primitives and, outside the Export
// and Camera columns, no movement of the next row. "#text" without a colon belongs here too, since
// it has no label and value to split.
TEST_F(Tag_Handler, AnUnlistedTagDrawsNothingAndAnswersTrue) {
    auto* sim = make<nodes::Node_Simulation>();
    auto* vdb = make<nodes::Node_Export_VDB>();
    auto* camera = make<nodes::Node_Camera>();
    auto* adsr = make<graph::Node_Adsr>();
    const size_t empty = baseline();
    // Export and Camera tags sit in a column of their own, opened before the
    // tag is looked at: an unlisted tag there still takes that (empty) cell.
    struct Case {
        graph::Node* node;
        std::string_view tag;
        bool in_column;
    };
    const Case cases[] = {
        {sim, "#no_such_tag", false},
        {vdb, "#capture_types", true},
        {camera, "#loop_bounds", true},
        {adsr, "#no_such_tag", false},
        {sim, "#text no colon here", false},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(tag(c.node, c.tag)) << c.tag;
        EXPECT_EQ(prims().size(), empty) << c.node->info->label << " " << c.tag;
        // Only the position check is skipped for nodes with a column of their own; the primitive
        // count must still match the bare window.
        if (!c.in_column) {
            EXPECT_EQ(end.y, start.y) << c.tag;
        }
    }
}

TEST_F(Tag_Handler, MessagesTextsAndSpacing) {
    auto* sim = make<nodes::Node_Simulation>();
    const size_t empty = baseline();

    // The Attention colour is what tells a warning from a label. The same message is used for
    // both, so the difference in colour can come only from the tag.
    EXPECT_TRUE(tag(sim, "#warning Resolution is high"));
    EXPECT_GT(count_color(qui::Color_Id::Attention), 0u);
    EXPECT_TRUE(tag(sim, "#label Resolution is high"));
    EXPECT_EQ(count_color(qui::Color_Id::Attention), 0u);
    // Needed beside the zero count above, because a label that drew nothing would also show no
    // Attention colour.
    EXPECT_GT(prims().size(), empty);

    // The value is trimmed: blanks around it change nothing drawn.
    tag(sim, "#text Speed:fast");
    // Both counts are saved now because the next tag() replaces the frame they are read from. The
    // padded value must then give the same total and the same number of dim primitives.
    const size_t tight = prims().size();
    const size_t tight_dim = count_color(qui::Color_Id::Text_Dim);
    EXPECT_GT(tight, empty);
    EXPECT_GT(tight_dim, 0u);
    tag(sim, "#text Speed:   fast  \t");
    EXPECT_EQ(prims().size(), tight);
    EXPECT_EQ(count_color(qui::Color_Id::Text_Dim), tight_dim);

    // "#space": one empty row of 8, nothing drawn.
    EXPECT_TRUE(tag(sim, "#space"));
    EXPECT_EQ(prims().size(), empty);
    // The row's own 8 pixels plus the spacing that the layout puts after a row.
    EXPECT_EQ(end.y - start.y, 8 + d.ui().style.size(qui::Size_Id::Spacing_Y));
}

// An unknown parameter name must draw exactly what the node's first parameter draws. The "#locked
// timestep" pair is expected to differ, which proves that the comparison can tell two parameters'
// rows apart and does not pass for just anything.
TEST_F(Tag_Handler, LockedAndAttentionRowsFallBackToTheFirstParameter) {
    auto* sim = make<nodes::Node_Simulation>();
    // Taken from the node's own table, so the test keeps working if the parameters are reordered,
    // as long as timestep does not become the first one.
    const std::string first = sim->info->parameters[0].name;
    struct Pair {
        std::string a, b;
        bool same;
    };
    const Pair pairs[] = {
        {"#locked " + first, "#locked no_such_parameter", true},
        {"#locked timestep", "#locked no_such_parameter", false},
        {"#attention " + first + " Too many voxels", "#attention no_such_parameter Too many voxels", true},
    };
    for (const Pair& p : pairs) {
        EXPECT_TRUE(tag(sim, p.a));
        const auto a = prims();
        EXPECT_TRUE(tag(sim, p.b));
        const auto b = prims();
        // The size check also guards the loop, which indexes b with a's range. Kind, position,
        // horizontal texture coordinate and colour are compared, so different text at the same
        // place still counts as a difference.
        bool equal = a.size() == b.size();
        for (size_t i = 0; equal && i < a.size(); ++i)
            equal = a[i].kind == b[i].kind && a[i].position.x == b[i].position.x &&
                    a[i].position.y == b[i].position.y && a[i].uv0.x == b[i].uv0.x && a[i].color == b[i].color;
        EXPECT_EQ(equal, p.same) << p.a << " / " << p.b;
    }
    // An attention tag without a message part still draws its row.
    EXPECT_TRUE(tag(sim, "#attention timestep"));
}

// The project keeps the loop region in seconds, while the node shows it in steps: region times
// timestep. Drawing the row is what fills the node's bounds, here 1 * 30 = 30 and 2 * 30 = 60.
TEST_F(Tag_Handler, LoopBoundsFollowTheProjectsLoopRegion) {
    auto* sim = make<nodes::Node_Simulation>();
    pyrelith::Project& project = *app->session.project;
    project.settings.loop_region = {1, 2};
    sim->timestep = 30;
    tag(sim, "#loop_bounds");
    EXPECT_EQ(sim->loop_bounds.min, 30);
    EXPECT_EQ(sim->loop_bounds.max, 60);

    // An edit of the bounds goes back through the same rate.
    struct Back {
        std::array<double, 2> bounds;
        double timestep;
        std::array<double, 2> region;
    };
    // The way back divides by the rate: 45 / 30 = 1.5 and 120 / 60 = 2. A rate of 0, 0.5 or NaN
    // counts as 1, so the bounds pass through unchanged and nothing is divided by zero. These
    // values convert exactly in doubles, which is why plain equality works.
    const Back backs[] = {
        {{30, 45}, 30, {1, 1.5}},
        {{30, 45}, 0, {30, 45}},
        {{30, 45}, 0.5, {30, 45}},
        {{30, 45}, std::numeric_limits<double>::quiet_NaN(), {30, 45}},
        {{0, 120}, 60, {0, 2}},
    };
    for (const Back& b : backs) {
        EXPECT_EQ(pyrelith::node_details::loop_region_from_bounds(b.bounds, b.timestep), b.region) << b.timestep;
        // Bounds shown for that region are the bounds edited.
        EXPECT_EQ(pyrelith::node_details::loop_bounds_from_region(b.region, b.timestep), b.bounds) << b.timestep;
    }
}

// Drawing the row without editing it must never write to the project. A conversion to steps and
// back on every frame could otherwise alter the region a little each time.
TEST_F(Tag_Handler, LoopRegionUnchangedOverOneHundredFrames) {
    auto* sim = make<nodes::Node_Simulation>();
    pyrelith::Project& project = *app->session.project;
    struct Case {
        std::array<double, 2> region;
        double timestep;
    };
    const Case cases[] = {
        {{1, 2}, 0},          // no rate: must not collapse the region
        {{1, 2}, 0.5},        // below one step per second: must not halve it
        {{0.0123, 1.777}, 30},  // off the step grid: must not creep onto it
        {{0.3, 2.2}, 60},
        {{1, 2}, 30},
    };
    for (const Case& c : cases) {
        project.settings.loop_region = c.region;
        sim->timestep = c.timestep;
        // A hundred frames let a small error per frame add up. Storing whole steps, for example,
        // would turn 1.777 at rate 30 into 53 / 30, about 1.767.
        for (int f = 0; f < 100; ++f) tag(sim, "#loop_bounds");
        // Compares bytes, so even a change in the last bit of either bound fails.
        EXPECT_EQ(std::memcmp(project.settings.loop_region.data(), c.region.data(), sizeof c.region), 0)
            << c.timestep << ": " << project.settings.loop_region[0] << " " << project.settings.loop_region[1];
    }
}

// The stored hash decides whether the row appears: zero means no request has been seen yet, an
// equal hash draws nothing, and a different one shows the button until it is clicked.
TEST_F(Tag_Handler, ApplyNewResolutionShowsOnlyForAChangedRequest) {
    auto* sim = make<nodes::Node_Simulation>();
    const size_t empty = baseline();
    sim->requested_resolution_hash = 0;

    tag(sim, "#apply_new_resolution");  // first sight stores the hash
    EXPECT_NE(sim->requested_resolution_hash, 0u);
    EXPECT_EQ(prims().size(), empty);
    tag(sim, "#apply_new_resolution");
    EXPECT_EQ(prims().size(), empty);

    // Doubling and then adding 0.25 changes the value even if it starts at 0, so the hash is
    // computed from a new request.
    sim->requested_voxel_size = sim->requested_voxel_size * 2 + 0.25;
    const std::string_view names[] = {"requested_num_voxels", "requested_voxel_size", "requested_upscaling"};
    // Taken after the edit and before the click, this is the hash the click has to store. It
    // covers the three requested parameters by name.
    const uint64_t requested = graph::hash_parameter_values(*sim, names);
    tag(sim, "#apply_new_resolution");
    EXPECT_GT(prims().size(), empty);
    // Showing the button is not enough to apply anything; the flag must wait for the click.
    EXPECT_FALSE(sim->should_apply_new_resolution);

    // Emptied first so that the hard reset found below comes from this click and not from an
    // earlier frame.
    d.ui().io.shortcuts.performed.clear();
    // The button sits on the row under the "Requested Size" voxel count.
    ASSERT_TRUE(click_widget(sim, "#apply_new_resolution", "Apply New Resolution", 1));
    EXPECT_TRUE(pending("hard-reset"));
    EXPECT_TRUE(sim->should_apply_new_resolution);
    EXPECT_EQ(sim->requested_resolution_hash, requested);
    // The click stored the current request's hash, so the next frame sees no difference and the
    // row is gone again.
    tag(sim, "#apply_new_resolution");
    EXPECT_EQ(prims().size(), empty);
}

// Activating a camera changes the project's current camera and ends a running transition, while
// copying changes only the target's resolution. The starting state makes each effect visible: a
// transition is active and the two resolutions differ.
TEST_F(Tag_Handler, CameraButtonsAreDisabledOnTheCurrentCamera) {
    auto* a = make<nodes::Node_Camera>();
    auto* b = make<nodes::Node_Camera>();
    pyrelith::Project& project = *app->session.project;
    project.current_camera_id = a->id;
    project.camera_transition.active = true;
    a->display_resolution = {1234, 567};
    b->display_resolution = {640, 480};

    // On the current camera neither button acts.
    click_widget(a, "#camera_activate_and_copy", "Activate");
    EXPECT_EQ(project.current_camera_id, a->id);
    EXPECT_TRUE(project.camera_transition.active);

    ASSERT_TRUE(click_widget(b, "#camera_activate_and_copy", "Copy From Active"));
    EXPECT_EQ(b->display_resolution, a->display_resolution);
    // Copying reads from the current camera but must not make b current; that is left to
    // "Activate" below.
    EXPECT_EQ(project.current_camera_id, a->id);

    ASSERT_TRUE(click_widget(b, "#camera_activate_and_copy", "Activate"));
    EXPECT_EQ(project.current_camera_id, b->id);
    EXPECT_FALSE(project.camera_transition.active);
    // Now b is current: its buttons no longer act.
    b->display_resolution = {1, 1};
    click_widget(b, "#camera_activate_and_copy", "Copy From Active");
    EXPECT_EQ(b->display_resolution, (graph::Image_Dimensions{1, 1}));
}

// Picking a preset writes the whole record; an edit afterwards leaves the
// presets ("Custom").
TEST_F(Tag_Handler, ProjectionQualityPresetsWriteTheWholeRecord) {
    auto* sim = make<nodes::Node_Simulation>();
    // Each of the eight values differs from the Fast preset's value in the same place, so a field
    // that the preset failed to write would show up in the comparison at the end.
    sim->projection_controls = {{7}, {9}, {11}, {13}, {15}, 1, 2, 3};
    const std::string_view text = "#projection_controls_quality";
    // Draws one frame to learn where the row starts, then keeps its middle for all later clicks.
    const int32_t row_y = [&] {
        tag(sim, text);
        return start.y + d.ui().style.size(qui::Size_Id::Height) / 2;
    }();
    // Opens the dropdown by clicking along the row; its popup window.
    auto open_menu = [&]() -> std::optional<qui::Rect> {
        // The dropdown's position in the row is not known, so a full click is tried every 12
        // pixels until some popup window is open. One more frame than a plain click needs is drawn
        // before looking, to give the popup time to appear.
        for (int32_t x = 0; x < 880; x += 12) {
            d.move(x, row_y);
            tag(sim, text);
            d.press();
            tag(sim, text);
            d.release();
            tag(sim, text);
            tag(sim, text);
            for (auto& [id, w] : d.ui().window_state)
                if (w && w->open && w->popup) return w->rect;
        }
        return std::nullopt;
    };
    // Clicks down the menu until the record changes.
    auto pick_first_change = [&](qui::Rect menu) {
        // A copy of the whole record, so a change to any field ends the search.
        const nodes::Projection_Controls before = sim->projection_controls;
        // Steps of 3 pixels from the top make the first entry the first one hit, provided entries
        // are taller than that. Stopping at the first change keeps a later entry from overwriting
        // it.
        for (int32_t y = menu.y + 2; y < menu.y + menu.h; y += 3) {
            d.move(menu.x + menu.w / 2, y);
            tag(sim, text);
            d.press();
            tag(sim, text);
            d.release();
            tag(sim, text);
            if (std::memcmp(&before, &sim->projection_controls, sizeof before) != 0) return true;
        }
        return false;
    };
    const auto menu = open_menu();
    ASSERT_TRUE(menu.has_value());
    ASSERT_TRUE(pick_first_change(*menu));
    // The first entry, Fast.
    const nodes::Projection_Controls& c = sim->projection_controls;
    // Lists all eight fields in the same order as the expected values, so the index printed on
    // failure names the field.
    const double got[] = {c.projection_iterations.value, c.multigrid_iterations.value, c.solve_iterations.value,
                          c.sor_iterations.value, c.correction_iterations.value, c.smooth_omega, c.solve_omega,
                          c.sor_omega};
    const double fast[] = {1, 1, 24, 4, 2, 120, 170, 180};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(got[i], fast[i]) << i;
}

}  // namespace tag_handler_test
}  // namespace

namespace {
namespace tag_handler_test {

// The histogram and ramp rows reach their widgets: each takes more of the
// column than its label row alone and draws more than the label.
TEST_F(Tag_Handler, HistogramAndRampRowsDrawTheirWidgets) {
    auto* vdb = make<nodes::Node_Export_VDB>();
    auto* shading = make<nodes::Node_Shading>();
    const size_t empty = baseline();
    const int32_t row_h = d.ui().style.size(qui::Size_Id::Height);
    const Row_Case cases[] = {
        {vdb, "#density_histogram", Tag_Row::Density_Histogram},
        {vdb, "#flames_histogram", Tag_Row::Flames_Histogram},
        {shading, "#fuel_histogram", Tag_Row::Shading_Fuel_Histogram},
        {shading, "#temperature_histogram_for_flames", Tag_Row::Shading_Temperature_Histogram_Flames},
        {shading, "#color_ramp_output_flames", Tag_Row::Color_Ramp_Flames},
        {shading, "#color_ramp_output_smoke", Tag_Row::Color_Ramp_Smoke},
    };
    // Each row must advance the column by more than one standard height and add at least two
    // primitives to the bare window, which a lone label row is not expected to do.
    for (const Row_Case& c : cases) {
        EXPECT_TRUE(tag(c.node, c.tag)) << c.tag;
        EXPECT_GT(end.y - start.y, row_h) << c.tag << ": the widget's rows follow the label";
        EXPECT_GT(prims().size(), empty + 1) << c.tag;
    }
}

}  // namespace tag_handler_test
}  // namespace

namespace {
namespace tag_handler_test {

// "#color_gradient" opens the gradient editor on the node's own gradient (an
// empty one gets its black-to-white keys); the node's other tags draw nothing.
TEST_F(Tag_Handler, ColorGradientTagEditsTheNodesGradient) {
    auto* node = make<graph::Node_Color_Gradient>();
    // Emptied so that the two keys found afterwards can only have been put there by drawing the
    // tag.
    node->color_gradient.keys.clear();
    const size_t empty = baseline();
    EXPECT_TRUE(tag(node, "#color_gradient"));
    EXPECT_EQ(node->color_gradient.keys.size(), 2u);
    EXPECT_GT(prims().size(), empty + 1);
    // "#noise_preview" is listed for the shape noise node but not for this type, so it answers
    // true and leaves just the bare window.
    EXPECT_TRUE(tag(node, "#noise_preview"));
    EXPECT_EQ(prims().size(), empty);
}

}  // namespace tag_handler_test
}  // namespace
