// The small Node Details rows over headless frames: the transform-inherit
// toggles, the voxel count text, the noise seeds and parameters the preview
// programs receive, and the Camera node's backplate file box and
// "resolution from backplate" button, with a scripted file dialog.

#include "main_window_fixture.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "main/shell/file_import.hpp"
#include "main/editor/node_details/parameters_entry.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "main/editor/node_details/tags/small_rows.hpp"
#include "main/project/preferences.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/style.hpp"

#include <stb/stb_image_write.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>

namespace {
namespace small_rows_test {

namespace qgp = pyrelith::node_details;
using namespace pyrelith;
using namespace pyrelith::node_details;

// The probe on the files and assets the section's record gives the rows.
std::optional<std::array<uint32_t, 2>> backplate_image_size(App& app, std::string_view path) {
    // The options record is built anew from the app on each call, and its files and assets members
    // are dereferenced here just as the rows do. The result is empty when the path cannot be read
    // as an image.
    const Parameters_Options options = build_parameters_options(app);
    return qgp::backplate_image_size(*options.files, *options.assets, path);
}

// Drives single tag rows through the installed tag procedure, with a scripted pointer and file
// dialog. tag() draws one frame and records where the row sits and whether the named widget is
// hovered. The click helpers repeat it while moving the pointer, so tests need no fixed widget
// positions.
class Small_Rows : public main_test::Main_Window_Test {
protected:
    // One frame drawing `tag` of `node` through the installed tag procedure.
    // `hover_scope`/`hover_label` name a widget whose hover is recorded.
    bool tag(graph::Node* node, std::string_view text) {
        // Stays false when the window does not open or no tag procedure is installed, so a true
        // result means the procedure handled the text.
        bool answered = false;
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Tags", {0, 0}, {900, 600}, qui::NO_TITLE | qui::NO_MOVE)) return;
            qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)}, true);
            qgp::Parameters_Options options = qgp::build_parameters_options(*app);
            // Read before the tag draws, because drawing moves the layout on to the next row. This
            // is the top edge of the row, and the click helpers add half a row height to hit its
            // middle.
            row_y = qui::current_layout(ctx).body.y + qui::current_layout(ctx).next_row;
            answered = options.param_tag && options.param_tag(&ctx, &options, node, text);
            if (!hover_label.empty()) {
                if (!hover_scope.empty()) qui::push_id_string(ctx, hover_scope);
                // A widget id depends on the scopes pushed around it, so the same scope must be
                // pushed here to arrive at the same id. An empty scope means the widget sits
                // directly in the window. The comparison follows the tag's drawing so that it sees
                // this frame's hover.
                hovered = ctx.hover_id == qui::get_id_string(ctx, hover_label);
                if (!hover_scope.empty()) qui::pop_id(ctx);
            }
            qui::end_window(ctx);
        });
        return answered;
    }
    // Moves along the tag's row until the widget is hovered, then clicks it.
    bool click_widget(graph::Node* node, std::string_view text, std::string_view scope, std::string_view label) {
        hover_scope = std::string(scope);
        hover_label = std::string(label);
        // This first frame only sets row_y, which the pointer's height below is derived from.
        tag(node, text);
        const int32_t y = row_y + d.ui().style.size(qui::Size_Id::Height) / 2;
        bool found = false;
        // Steps of 4 pixels across the 900 pixel window, so a widget must be at least that wide to
        // be found for certain. The sweep ends at the first hit, which keeps a toggle from being
        // flipped twice.
        for (int32_t x = 0; x < 880 && !found; x += 4) {
            d.move(x, y);
            tag(node, text);
            if (!hovered) continue;
            // Press and release each get a frame of their own, since the interface only sees the
            // pointer state once per frame.
            d.press();
            tag(node, text);
            d.release();
            tag(node, text);
            found = true;
        }
        hover_label.clear();
        // Parks the pointer outside the 900 by 600 window and draws once more, so that no hover
        // colour is left in the draw list when a test counts colours afterwards.
        d.move(1200, 790);
        tag(node, text);
        return found;
    }
    // Clicks along the tag's row, right to left, until the file dialog has
    // been shown (the browse button closes the row); whether it was.
    bool click_browse(graph::Node* node, std::string_view text) {
        // The script records one title per dialog shown, so growth of this list is the sign that
        // the browse button was hit.
        const size_t shown = main_test::chooser_script.titles.size();
        tag(node, text);
        const int32_t y = row_y + d.ui().style.size(qui::Size_Id::Height) / 2;
        // Clicks at every step instead of looking for a label. Going from the right reaches the
        // browse button before the rest of the row, which would otherwise receive the clicks
        // first.
        for (int32_t x = 880; x > 0 && main_test::chooser_script.titles.size() == shown; x -= 4) {
            d.move(x, y);
            tag(node, text);
            d.press();
            tag(node, text);
            d.release();
            tag(node, text);
        }
        d.move(1200, 790);
        tag(node, text);
        return main_test::chooser_script.titles.size() > shown;
    }
    // Counts primitives of the last drawn frame with exactly this colour, not widgets. One widget
    // may emit several, so tests compare counts between frames rather than expect absolute
    // numbers.
    size_t count_color(qui::Color_Id color) {
        const qui_renderer::Color c = d.ui().style.color(color);
        size_t n = 0;
        for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
            if (p.color == c) ++n;
        return n;
    }
    std::string native(std::string_view name) { return tmp / "exe" + "/" + std::string(name); }
    // Writes a plain grey RGB image, since only its size and its being a valid PNG matter to the
    // tests, and returns the full path.
    std::string write_png(std::string_view name, int w, int h) {
        std::vector<uint8_t> px(size_t(w) * size_t(h) * 3, 90);
        const std::string path = native(name);
        EXPECT_TRUE(stbi_write_png(path.c_str(), w, h, 3, px.data(), w * 3));
        return path;
    }

    // Written by tag() on each frame whose window opens.
    int32_t row_y = 0;
    std::string hover_scope, hover_label;
    // Updated only while hover_label is set, so it is meaningful only right after a tag() call
    // made with a label.
    bool hovered = false;
};

TEST(Noise_Seed_Hash, WrapsFiniteSeedsThroughInt64AndGivesZeroOtherwise) {
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut towards zero, so 1.9 hashes as 1 and -1.5 as -1. 2^40 hashes as 0 and 2^40
    // + 1 as 1, because the bits above the low 32 do not count. The row with 9223372036854774784
    // is the largest double below 2^63 and still converts. 2^63 itself, infinities and NaN do not
    // fit an int64 and give 0.
    const struct {
        double seed;
        uint32_t hash;
    } cases[] = {
        {0, 0},           {1, 24759},       {1.9, 24759},  {-1, 40776},     {-1.5, 40776}, {-7, 23290},
        {65536, 42039},   {0x1p40, 0},      {0x1p40 + 1, 24759},             {9223372036854774784.0, 8559},
        {-0x1p63, 0},     {0x1p63, 0},      {1e300, 0},    {-1e300, 0},     {inf, 0},      {-inf, 0},
        {std::nan(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(noise_seed_hash(c.seed), c.hash) << c.seed;
}

TEST(Voxel_Count_Text, PadsEachAxisToThirtyTwoAndScalesByTheUpscaling) {
    using V = std::array<graph::Integer, 3>;
    // Each axis is cut to a whole number, then raised to a multiple of 32 with a minimum of 32:
    // 100 becomes 128, 33 becomes 64, 32.9 stays 32, and -5 or NaN gives 32. Setting n stands for
    // a factor of n + 1 per axis, so 2x multiplies 524288 by 8 to 4194304. Setting 0 leaves the
    // factor out of the text, and the unknown setting 7 shows a factor and total of 0.
    const struct {
        int64_t upscaling;
        V counts;
        std::string_view text;
    } cases[] = {
        {0, V{{{100}, {50}, {33}}}, "128 x 64 x 64 = 524288 (0.52 million) voxels"},
        {1, V{{{100}, {50}, {33}}}, "128 x 64 x 64 with 2x upscaling = 4194304 (4.19 million) voxels"},
        {0, V{{{0}, {31}, {32}}}, "32 x 32 x 32 = 32768 (0.03 million) voxels"},
        {0, V{{{-5}, {32.9}, {64.5}}}, "32 x 32 x 64 = 65536 (0.07 million) voxels"},
        {2, V{{{33}, {33}, {33}}}, "64 x 64 x 64 with 3x upscaling = 7077888 (7.08 million) voxels"},
        {3, V{{{64}, {64}, {64}}}, "64 x 64 x 64 with 4x upscaling = 16777216 (16.78 million) voxels"},
        {7, V{{{64}, {64}, {64}}}, "64 x 64 x 64 with 0x upscaling = 0 (0.00 million) voxels"},
        {0, V{{{std::nan("")}, {32}, {32}}}, "32 x 32 x 32 = 32768 (0.03 million) voxels"},
    };
    for (const auto& c : cases) EXPECT_EQ(voxel_count_text(c.upscaling, c.counts), c.text);
}

TEST_F(Small_Rows, SimulationSizeRowsShowTheVoxelCountText) {
    auto* sim = make<nodes::Node_Simulation>();
    sim->num_voxels = {{{100}, {50}, {33}}};
    sim->upscaling = nodes::Upscaler_Setting::X2;
    const size_t before = count_color(qui::Color_Id::Text_Dim);
    // An empty tag text gives the baseline: the dim text in the window without a size row.
    tag(sim, "");
    const size_t empty = count_color(qui::Color_Id::Text_Dim);
    EXPECT_TRUE(tag(sim, "#current_size"));
    EXPECT_GT(count_color(qui::Color_Id::Text_Dim), empty) << before;

    // A requested change shows the "Requested Size" text next to the button.
    tag(sim, "#apply_new_resolution");
    const size_t hidden = count_color(qui::Color_Id::Text_Dim);
    // A change of 64 is two padding steps, so the padded size is sure to differ. A smaller one
    // could vanish in the rounding, as 100 and 110 both become 128.
    sim->requested_num_voxels[0].value += 64;
    tag(sim, "#apply_new_resolution");
    EXPECT_GT(count_color(qui::Color_Id::Text_Dim), hidden);
}

TEST_F(Small_Rows, InheritTogglesFlipOnlyTheirAxisAndShowTheSelectedColour) {
    auto* emitter = make<nodes::Node_Emitter>();
    auto* force = make<nodes::Node_Force_Noise>();
    // Emitter flags start off and the force's start on, so the clicks below test both directions
    // of the toggle.
    emitter->position_inherit = emitter->rotation_inherit = emitter->scale_inherit = {false, false, false};
    force->scale_inherit = {true, true, true};

    tag(emitter, "#position_inherit");
    const size_t unselected = count_color(qui::Color_Id::Widget_Selected);
    ASSERT_TRUE(click_widget(emitter, "#position_inherit", "#position_inherit", "Y"));
    EXPECT_EQ(emitter->position_inherit, (std::array<bool, 3>{false, true, false}));
    EXPECT_EQ(emitter->rotation_inherit, (std::array<bool, 3>{false, false, false}));
    EXPECT_EQ(emitter->scale_inherit, (std::array<bool, 3>{false, false, false}));
    // Exactly one more selected primitive than before: the lit button. This depends on
    // click_widget having moved the pointer away.
    EXPECT_EQ(count_color(qui::Color_Id::Widget_Selected), unselected + 1);

    // A second click on the same axis must bring back the starting state.
    ASSERT_TRUE(click_widget(emitter, "#position_inherit", "#position_inherit", "Y"));
    EXPECT_EQ(emitter->position_inherit, (std::array<bool, 3>{false, false, false}));

    ASSERT_TRUE(click_widget(force, "#scale_inherit", "#scale_inherit", "Z"));
    EXPECT_EQ(force->scale_inherit, (std::array<bool, 3>{true, true, false}));
    ASSERT_TRUE(click_widget(emitter, "#rotation_inherit", "#rotation_inherit", "X"));
    EXPECT_EQ(emitter->rotation_inherit, (std::array<bool, 3>{true, false, false}));

    // A type without inheritance draws nothing for the tags.
    auto* shape_noise = make<nodes::Node_Shape_Noise>();
    qui::Context& ctx = d.ui();
    // A false answer has two causes: here the node type has no inherit flags, and on the next line
    // the type has them but the tag is not an inherit tag.
    EXPECT_FALSE(transform_inherit_params(ctx, *shape_noise, "#position_inherit"));
    EXPECT_FALSE(transform_inherit_params(ctx, *emitter, "#noise_preview"));
}

TEST_F(Small_Rows, PreviewParametersCarryTheHashedSeedInFirstPlace) {
    nodes::Node_Shape_Noise shape{};
    shape.seed = {1};
    shape.octaves = {3};
    shape.lacunarity = 2;
    shape.gain = 0.5;
    shape.amplitude = 0.7;
    shape.bias = -0.1;
    shape.animation_speed = 0.25;
    shape.scale = 1.5;
    // These slots are the ones expect_shape reads in small_rows_gpu_test.cpp: hashed seed,
    // octaves, lacunarity, gain, amplitude, bias, speed and scale, then a fixed 0 and 1. Seed 1
    // arrives as 24759. Reordering them means changing the programs and that function together.
    EXPECT_EQ(shape_noise_preview_params(shape), (std::array<double, 10>{24759, 3, 2, 0.5, 0.7, -0.1, 0.25, 1.5, 0, 1}));

    nodes::Node_Force_Noise force{};
    force.seed = {-1};
    force.octaves = {2};
    force.lacunarity = 3;
    force.gain = 0.25;
    force.amplitude = 4;
    force.bias = {1, 2, 3};
    force.animation_speed = 0.5;
    force.scale = 8;
    // The force needs three slots for its bias, which pushes speed and scale to the last two
    // places. Its layout therefore differs from the shape's after the amplitude.
    EXPECT_EQ(force_noise_preview_params(force), (std::array<double, 10>{40776, 2, 3, 0.25, 4, 1, 2, 3, 0.5, 8}));

    nodes::Node_Volume_Modulation m{};
    m.noise_seed = {std::nan("")};
    m.noise_octaves = {4};
    m.noise_lacunarity = 2.5;
    m.noise_gain = 0.6;
    m.noise_speed = 0.3;
    m.noise_size = 12;
    // A NaN seed becomes 0 instead of reaching the program. The amplitude is a fixed 1, and the
    // row index 2 travels in the ninth slot.
    EXPECT_EQ(volume_noise_preview_params(2, m), (std::array<double, 10>{0, 4, 2.5, 0.6, 1, 0, 0.3, 12, 2, 0}));

    // The time is folded to the remainder after 1000 seconds, which keeps it small enough for
    // precise floats. The remainder takes the sign of the input, so -1250.5 gives -250.5 and not
    // 749.5.
    EXPECT_EQ(noise_preview_time(2500.25), 500.25);
    EXPECT_EQ(noise_preview_time(-1250.5), -250.5);
}

TEST_F(Small_Rows, NoisePreviewRowsDrawThroughTheDispatchWithoutASimulator) {
    auto* volume = make<nodes::Node_Volume>();
    auto* shape = make<nodes::Node_Shape_Noise>();
    auto* force = make<nodes::Node_Force_Noise>();
    // The first entry spells out the pair type, which lets the remaining ones be bare braces with
    // different node pointers.
    for (const auto& [node, text] : {std::pair<graph::Node*, std::string_view>{volume, "#noise_preview_0"},
                                     {volume, "#noise_preview_3"}, {shape, "#noise_preview"},
                                     {force, "#noise_force_preview"}}) {
        EXPECT_TRUE(tag(node, text)) << text;
        // The checkerboard under the (absent) image is drawn.
        size_t checker = 0;
        // Counts the two opaque greys of the checkerboard, so a row that claims the tag but draws
        // nothing still fails.
        for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
            if (p.color == qui_renderer::Color{204, 204, 204, 255} || p.color == qui_renderer::Color{128, 128, 128, 255})
                ++checker;
        EXPECT_GT(checker, 0u) << text;
    }
}

TEST_F(Small_Rows, BackplateFileBoxLoadsAChosenImageAndRefusesAFifo) {
    auto* camera = make<nodes::Node_Camera>();
    camera->use_back_plate = false;
    // Starts away from 0 so that the reset to the first frame after loading can be seen.
    camera->backplate_first_frame = {12};
    const std::string png = write_png("plate.png", 8, 4);
    // A default-constructed context is enough here, because only the file paths in its backplate
    // record are used.
    app->gpu.simulator = std::make_unique<pyrelith_simulator::Context>();
    pyrelith_simulator::Backplate& loaded = app->gpu.simulator->sim_ctx.backplate;
    // The same file was shown before: choosing it again must load it again.
    loaded.last_filepath = png;
    // The path of an earlier failure has to be cleared as well, even though it names a different
    // file.
    loaded.failed_filepath = "elsewhere.png";
    auto& last = app->preferences.last_directories[size_t(Last_Directory_Type::Backplate)];

    main_test::chooser_script.answers = {png};
    ASSERT_TRUE(click_browse(camera, "#import_file"));
    ASSERT_EQ(main_test::chooser_script.titles.size(), 1u);
    EXPECT_EQ(main_test::chooser_script.titles[0], "Open backplate image");
    EXPECT_EQ(camera->backplate_filename, png);
    EXPECT_TRUE(camera->use_back_plate);
    EXPECT_EQ(camera->backplate_first_frame.value, 0);
    EXPECT_TRUE(loaded.last_filepath.empty());
    EXPECT_TRUE(loaded.failed_filepath.empty());
    // Checked before the comparison because std::filesystem::equivalent throws for a path that
    // does not exist. It compares the folders themselves, so a different spelling of the same path
    // passes.
    ASSERT_FALSE(last.empty());
    EXPECT_TRUE(std::filesystem::equivalent(last, tmp / "exe")) << last;

    // A FIFO is refused before anything opens it (an open would wait for a
    // writer forever); a cancelled dialog changes nothing.
    const std::string fifo = native("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    camera->use_back_plate = false;
    camera->backplate_first_frame = {5};
    loaded.last_filepath = png;
    // A marker rather than a real folder. last refers to the stored preference, so any write to it
    // by a refused or cancelled choice would show.
    last = "kept";
    // First the FIFO's path, then an empty optional for a cancelled dialog. The state is not set
    // up again in between, since neither answer may change it.
    for (const std::optional<std::string>& answer : {std::optional<std::string>(fifo), std::optional<std::string>()}) {
        main_test::chooser_script.answers = {answer};
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(click_browse(camera, "#import_file"));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        EXPECT_FALSE(camera->use_back_plate);
        EXPECT_EQ(camera->backplate_first_frame.value, 5);
        EXPECT_EQ(loaded.last_filepath, png);
        EXPECT_EQ(last, "kept");
    }
    // loaded refers into this context and must not be used after this line.
    app->gpu.simulator.reset();
}

TEST_F(Small_Rows, LoadingTheCamerasOwnFileNameKeepsItAndItsFolder) {
    auto* camera = make<nodes::Node_Camera>();
    // Longer than any short-string buffer, so the old text lives on the heap.
    const std::string dir = tmp / "exe" + "/a_folder_with_a_name_long_enough_to_leave_the_short_buffer";
    std::filesystem::create_directories(dir);
    // Only the folder exists; no image is written. The name and folder must be remembered even
    // though there is nothing to load.
    camera->backplate_filename = dir + "/plate_image_with_a_long_name.png";
    // Copied before the call, because the field passed as the argument is the one the call
    // assigns. Comparing with the field itself would hide text damaged by that overlap.
    const std::string expected = camera->backplate_filename;
    load_camera_node_backplate(*app, *camera, camera->backplate_filename);
    EXPECT_EQ(camera->backplate_filename, expected);
    EXPECT_TRUE(std::filesystem::equivalent(
        app->preferences.last_directories[size_t(Last_Directory_Type::Backplate)], dir));
}

TEST_F(Small_Rows, ResolutionFromBackplateReadsTheImageSizeOrLeavesTheResolution) {
    auto* camera = make<nodes::Node_Camera>();
    // Width and height differ from each other and from 640 by 360, so swapped axes or an untouched
    // resolution cannot pass.
    const std::string png = write_png("plate.png", 37, 21);
    camera->backplate_filename = png;
    camera->display_resolution = {{640}, {360}};
    // The scope is empty because this button's id is made directly in the window, unlike the axis
    // toggles, which sit under their tag's text.
    ASSERT_TRUE(click_widget(camera, "#set_resolution_from_backplate", "", "Set Display Resolution From Backplate"));
    EXPECT_EQ(camera->display_resolution.width.value, 37);
    EXPECT_EQ(camera->display_resolution.height.value, 21);

    const std::string fifo = native("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The name ends in .png but the content does not match, so a probe that trusted the extension
    // would fail. The temporary stream closes at the end of the statement, leaving the file
    // complete.
    std::ofstream(native("notes.png")) << "not an image at all, only some words";
    std::filesystem::create_directories(native("folder.png"));
    {
        // A volume file probes as a volume, not as an image.
        std::ofstream vdb(native("volume.png"), std::ios::binary);
        const unsigned char magic[] = {0x20, 0x42, 0x44, 0x56, 0, 0, 0, 0};
        // The enclosing block ends right after this, which closes the stream and puts the bytes on
        // disk before the probe reads them.
        vdb.write(reinterpret_cast<const char*>(magic), sizeof magic);
    }
    // Covers an empty path, a missing file, a FIFO, plain text, a folder and a volume. Each is
    // probed directly and then through the button, which must leave the resolution alone.
    for (const std::string& path : {std::string(), native("missing.png"), fifo, native("notes.png"),
                                    native("folder.png"), native("volume.png")}) {
        EXPECT_FALSE(backplate_image_size(*app, path).has_value()) << path;
        camera->backplate_filename = path;
        // Set again for each path, so a wrong result for one cannot carry over into the next
        // check.
        camera->display_resolution = {{640}, {360}};
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(click_widget(camera, "#set_resolution_from_backplate", "", "Set Display Resolution From Backplate"));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        EXPECT_EQ(camera->display_resolution.width.value, 640) << path;
        EXPECT_EQ(camera->display_resolution.height.value, 360) << path;
    }
    // Probing the valid image once more after all the failures shows that none of them spoils
    // later probes.
    EXPECT_EQ(*backplate_image_size(*app, png), (std::array<uint32_t, 2>{37, 21}));
}

}  // namespace small_rows_test
}  // namespace
