// Render-node exports end to end on llvmpipe at 64³: the default scene seen
// through a Camera node, exported by the post-frame procedure frame by frame
// until the export ends, and the files checked with pngcheck, ImageMagick's
// identify, exrheader and OpenEXR.

#include "export/export_fixture.hpp"

#include "support/child.hpp"

#include "main/export/thumbnail_export.hpp"
#include "main/project/project.hpp"
#include "main/shell/variation_host.hpp"
#include "qio/qio.hpp"

#include <ImfArray.h>
#include <ImfInputFile.h>
#include <ImfMultiPartInputFile.h>
#include <ImfHeader.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfInputPart.h>
#include <ImfPartType.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <sys/stat.h>

namespace {
namespace export_gpu_test {

namespace ps = pyrelith_simulator;
using nodes::Node_Render;


std::string run(const std::string& command) { return main_test::command_output(command); }


// One half channel of part `part` of an EXR file, top row first.
std::vector<uint16_t> read_half_channel(const std::string& path, int part, const std::string& channel) {
    Imf::MultiPartInputFile file(path.c_str());
    Imf::InputPart in(file, part);
    const Imath::Box2i dw = in.header().dataWindow();
    const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
    std::vector<uint16_t> out(size_t(w) * size_t(h));
    Imf::FrameBuffer fb;
    fb.insert(channel, Imf::Slice(Imf::HALF, reinterpret_cast<char*>(out.data()) - (dw.min.x + dw.min.y * w) * 2, 2,
                                  size_t(w) * 2));
    in.setFrameBuffer(fb);
    in.readPixels(dw.min.y, dw.max.y);
    return out;
}

using main_test::ExportGpu;
using main_test::keep_artifact;
using main_test::png_ok;



TEST_F(ExportGpu, PngSequenceOfTenFrames) {
    const std::string dir = tmp / "seq";
    Node_Render* n = render_node(dir, "smoke_$(safename)");
    n->export_mode = nodes::Export_Image_Mode::Sequence;
    n->sizes.sprite_size = {{64}, {48}};
    n->unbounded_num_frames.value = 10;
    n->rows[0]->dst.name = "beauty";
    ASSERT_TRUE(export_nodes({n}));
    EXPECT_FALSE(pyrelith::dialog_open(*app)) << app->editor.dialog_box.detail;
    for (int f = 0; f < 10; ++f) {
        const std::string file = dir + "/smoke_beauty_" + std::to_string(f) + ".png";
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        EXPECT_TRUE(png_ok(file)) << file;
        EXPECT_EQ(run("identify -format '%w %h' '" + file + "'"), "64 48") << file;
    }
    keep_artifact(dir + "/smoke_beauty_9.png", "export_sequence_9.png");
}

// Three cells across a 1000 px sheet: 333, 333 and 334 px wide, each an
// upright picture (sky above, ground below) at its own place.
TEST_F(ExportGpu, FlipbookOfThreeColumns) {
    const std::string dir = tmp / "flip";
    Node_Render* n = render_node(dir, "sheet_$(safename)");
    n->export_mode = nodes::Export_Image_Mode::Flipbook;
    n->sizes.flipbook_size = {{1000}, {60}};
    n->sizes.flipbook_col_row = {graph::Integer{3}, graph::Integer{1}};
    n->unbounded_num_frames.value = 3;
    n->rows[0]->dst.name = "beauty";
    ASSERT_TRUE(export_nodes({n}));
    EXPECT_FALSE(pyrelith::dialog_open(*app)) << app->editor.dialog_box.detail;
    const std::string file = dir + "/sheet_beauty.png";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_TRUE(png_ok(file));
    EXPECT_EQ(run("identify -format '%w %h' '" + file + "'"), "1000 60");
    keep_artifact(file, "export_flipbook.png");
    // Blue sky in the top row and darker ground in the bottom row of every cell,
    // sampled on both sides of each cell border.
    for (int x : {2, 330, 336, 663, 669, 997}) {
        const std::string top = run("convert '" + file + "' -format '%[fx:p{" + std::to_string(x) + ",1}.b - p{" +
                                    std::to_string(x) + ",1}.r]' info:");
        const std::string low = run("convert '" + file + "' -format '%[fx:p{" + std::to_string(x) + ",1}.b - p{" +
                                    std::to_string(x) + ",58}.b]' info:");
        EXPECT_GT(std::stod(top), 0.1) << "sky at x " << x;
        EXPECT_GT(std::stod(low), 0.1) << "ground at x " << x;
    }
}

// The same frames as one single-layer EXR per destination, one multi-layer
// file and one multi-part file: half channels whose values agree, and a
// one-channel PNG destination written as 8-bit grey, a two-channel TGA
// destination as grey + alpha.
TEST_F(ExportGpu, LayeredExrAndOneChannelImages) {
    const std::string dir = tmp / "exr";
    const auto make = [&](std::string_view filename, nodes::Exported_Image_File_Type type, nodes::EXR_Type exr) {
        Node_Render* n = render_node(dir, filename);
        n->export_mode = nodes::Export_Image_Mode::Sequence;
        n->sizes.sprite_size = {{40}, {30}};
        n->unbounded_num_frames.value = 2;
        n->file_type = type;
        n->exr_type = exr;
        unlink_all(*n);
        nodes::node_render_add_row(*n, nodes::Capture_Type::Render_All, false);
        n->rows[0]->dst.name = "color";
        n->rows[0]->dst.channel_count = 3;
        n->rows[1]->dst.name = "lum";
        n->rows[1]->dst.channel_count = 1;
        for (int c = 0; c < 3; ++c) connect(*n, 0, c, c);
        connect(*n, 1, 3, 0);  // the fourth source channel gives the luminance
        return n;
    };
    using T = nodes::Exported_Image_File_Type;
    using E = nodes::EXR_Type;
    Node_Render* single = make("single_$(name)", T::Exr, E::Single_Layer);
    Node_Render* layered = make("layered", T::Exr, E::Multi_Layer);
    Node_Render* parts = make("parts", T::Exr, E::Multi_Part);
    Node_Render* png = make("png_$(name)", T::Png, E::Single_Layer);
    Node_Render* tga = make("tga_$(name)", T::Tga, E::Single_Layer);
    tga->rows[1]->dst.channel_count = 2;  // luminance + red as grey + alpha
    connect(*tga, 1, 0, 1);
    ASSERT_TRUE(export_nodes({single, layered, parts, png, tga}));
    EXPECT_FALSE(pyrelith::dialog_open(*app)) << app->editor.dialog_box.detail;

    const std::string layered_header = run("exrheader '" + dir + "/layered_1.exr'");
    for (std::string_view c : {"color.R, 16-bit floating-point", "color.B, 16-bit floating-point",
                               "lum.R, 16-bit floating-point"})
        EXPECT_NE(layered_header.find(c), std::string::npos) << c << "\n" << layered_header;
    const std::string parts_header = run("exrheader '" + dir + "/parts_1.exr'");
    EXPECT_NE(parts_header.find("name (type string): \"color\""), std::string::npos) << parts_header;
    EXPECT_NE(parts_header.find("name (type string): \"lum\""), std::string::npos) << parts_header;
    const std::string single_lum = run("exrheader '" + dir + "/single_lum_1.exr'");
    EXPECT_NE(single_lum.find("R, 16-bit floating-point"), std::string::npos) << single_lum;
    EXPECT_EQ(single_lum.find("G, 16-bit"), std::string::npos) << single_lum;

    // All three EXR kinds carry the same capture.
    const std::vector<uint16_t> red = read_half_channel(dir + "/single_color_1.exr", 0, "R");
    const std::vector<uint16_t> lum = read_half_channel(dir + "/single_lum_1.exr", 0, "R");
    EXPECT_EQ(read_half_channel(dir + "/layered_1.exr", 0, "color.R"), red);
    EXPECT_EQ(read_half_channel(dir + "/layered_1.exr", 0, "lum.R"), lum);
    EXPECT_EQ(read_half_channel(dir + "/parts_1.exr", 0, "R"), red);
    EXPECT_EQ(read_half_channel(dir + "/parts_1.exr", 1, "R"), lum);
    EXPECT_TRUE(std::ranges::any_of(red, [](uint16_t h) { return h != 0; })) << "an empty capture";

    const std::string grey = dir + "/png_lum_1.png";
    EXPECT_TRUE(png_ok(grey));
    EXPECT_NE(run("pngcheck -v '" + grey + "'").find("8-bit grayscale"), std::string::npos);
    keep_artifact(grey, "export_luminance.png");
    const std::string tga_file = dir + "/tga_lum_1.tga";
    // ImageMagick opens it (it shows grey TGAs without their alpha); the
    // header says what was written.
    EXPECT_EQ(run("identify -format '%w %h' '" + tga_file + "'"), "40 30");
    std::ifstream tga_in(tga_file, std::ios::binary);
    std::array<unsigned char, 18> header{};
    tga_in.read(reinterpret_cast<char*>(header.data()), 18);
    EXPECT_EQ(header[2] & 3, 3) << "a grey image";
    EXPECT_EQ(header[16], 16) << "grey + alpha: two bytes per pixel";
    EXPECT_EQ(header[17] & 0x0F, 8) << "eight alpha bits";
}

// The Simulation node's looping mode against the exported range: No_Looping
// clears the project loop; Loop_Simulation with other bounds asks first, and
// "Set Bounds" starts the export with the bounds and the project loop set;
// Repeat_Simulation long enough starts without asking.
TEST_F(ExportGpu, LoopingModes) {
    Node_Render* n = render_node(tmp / "loop", "f_$(safename)");
    n->export_mode = nodes::Export_Image_Mode::Sequence;
    n->unbounded_num_frames.value = 10;
    n->first_frame.value = 5;
    n->rows[0]->dst.name = "a";
    graph::Node* list[] = {n};
    using L = nodes::Simulation_Looping_Mode;
    app->session.project->settings.loop = true;
    scene.simulation->looping_mode = L::No_Looping;
    pyrelith::export_init(*app, list, false, false, 0);
    EXPECT_TRUE(app->export_session.state.running);
    EXPECT_FALSE(app->session.project->settings.loop);
    pyrelith::export_cancel(*app);

    scene.simulation->looping_mode = L::Loop_Simulation;
    app->gpu.simulator->sim_ctx.loop_bounds = {0, 3};
    pyrelith::export_init(*app, list, false, false, 0);
    EXPECT_FALSE(app->export_session.state.running);
    EXPECT_EQ(app->editor.dialog_box.title, "Cannot Export");
    EXPECT_EQ(app->editor.dialog_box.buttons, (std::vector<std::string>{"Set Bounds", "Cancel"}));
    pyrelith::dialog_press(*app, 0);
    EXPECT_TRUE(app->export_session.state.running);
    EXPECT_EQ(app->gpu.simulator->sim_ctx.loop_bounds[0], 5);
    EXPECT_EQ(app->gpu.simulator->sim_ctx.loop_bounds[1], 14);
    EXPECT_TRUE(app->session.project->settings.loop);
    pyrelith::export_cancel(*app);

    app->editor.dialog_box = {};
    app->session.project->settings.loop = false;
    scene.simulation->looping_mode = L::Repeat_Simulation;
    scene.simulation->repeat_frames.value = 14;
    pyrelith::export_init(*app, list, false, false, 0);
    EXPECT_TRUE(app->export_session.state.running);
    EXPECT_FALSE(pyrelith::dialog_open(*app));
    EXPECT_FALSE(app->session.project->settings.loop);
}

// A folder that cannot be made refuses the start, named with the system's
// reason, before anything is simulated; a later frame's folder (a "#" run in
// the directory) is made as its frame comes, and one that cannot be fails
// the export then, named the same way;
// a file that cannot be written fails it with its dialog, naming the file
// and the reason. A cancelled export leaves every file it wrote complete.
TEST_F(ExportGpu, FailedWritesAndCancel) {
    // Running as root ignores permissions: a plain file in a folder's place
    // makes every write below it fail.
    const std::string blocked = tmp / "blocked";
    pyr_test::write_file(blocked, "not a directory");
    Node_Render* n = render_node(blocked + "/out", "f_$(safename)");
    n->export_mode = nodes::Export_Image_Mode::Sequence;
    n->sizes.sprite_size = {{32}, {32}};
    n->unbounded_num_frames.value = 6;
    n->rows[0]->dst.name = "beauty";
    graph::Node* list[] = {n};
    pyrelith::export_init(*app, list, false, false, 0);
    EXPECT_FALSE(app->export_session.state.running);
    EXPECT_EQ(app->editor.dialog_box.title, "Export Error");
    EXPECT_EQ(app->editor.dialog_box.message, "Cannot Export");
    EXPECT_EQ(app->editor.dialog_box.detail, "The output folder \"" + blocked + "/out\" of \"Render\" cannot be used: \"" +
                                                 blocked + "\": " + std::strerror(ENOTDIR) + ".");

    // Frame 1's folder: frame 0's is made at the start and written.
    app->editor.dialog_box = {};
    pyr_test::write_file(tmp / "frame_1", "not a directory");
    n->directory = tmp / "frame_#/in";
    EXPECT_TRUE(export_nodes({n}));
    EXPECT_EQ(app->editor.dialog_box.message, "Failed to export");
    EXPECT_EQ(app->editor.dialog_box.detail, "Could not write \"" + tmp / "frame_1/in/f_beauty.png" + "\": \"" +
                                                 tmp / "frame_1" + "\": " + std::strerror(ENOTDIR) + ".");
    EXPECT_TRUE(png_ok(tmp / "frame_0/in/f_beauty.png"));
    // Each frame's folder is made as its frame comes.
    app->editor.dialog_box = {};
    n->directory = tmp / "each_#/in";
    EXPECT_TRUE(export_nodes({n}));
    EXPECT_FALSE(pyrelith::dialog_open(*app)) << app->editor.dialog_box.detail;
    for (int f = 0; f < 6; ++f) EXPECT_TRUE(png_ok(tmp / ("each_" + std::to_string(f) + "/in/f_beauty.png"))) << f;

    // Every frame's file taken by a folder of that name.
    app->editor.dialog_box = {};
    const std::string taken = tmp / "taken";
    for (int f = 0; f < 6; ++f) std::filesystem::create_directories(taken + "/f_beauty_" + std::to_string(f) + ".png");
    n->directory = taken;
    EXPECT_TRUE(export_nodes({n}));
    EXPECT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Export Error");
    EXPECT_EQ(app->editor.dialog_box.message, "Failed to export");
    // Which file, and the system's reason (any frame's: the writes run at once).
    const std::string& detail = app->editor.dialog_box.detail;
    EXPECT_TRUE(detail.starts_with("Could not write \"" + taken + "/f_beauty_")) << detail;
    EXPECT_TRUE(detail.ends_with(std::string(".png\": ") + std::strerror(EISDIR) + ".")) << detail;
    EXPECT_EQ(n->export_progress, 0);

    app->editor.dialog_box = {};
    const std::string dir = tmp / "cancel";
    n->directory = dir;
    n->unbounded_num_frames.value = 40;
    pyrelith::export_init(*app, list, false, false, 0);
    ASSERT_TRUE(app->export_session.state.running);
    for (int i = 0; i < 8; ++i) pyrelith::run_post_frame(*app, stages);
    pyrelith::export_cancel(*app);
    EXPECT_FALSE(app->export_session.state.running);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        ++files;
        EXPECT_TRUE(png_ok(e.path().string())) << e.path();
    }
    EXPECT_GE(files, 2);
    EXPECT_FALSE(pyrelith::dialog_open(*app));
}

// Nothing frees a node a running export holds: a project replaced (New,
// Open, a recovery file loaded) and a variation series putting its graph
// back stop the export first, leaving complete files, and the frames after
// read no node freed (run under AddressSanitizer or MALLOC_PERTURB_ to see
// one read).
TEST_F(ExportGpu, WhatFreesItsNodesStopsTheExportFirst) {
    const auto start = [&](const std::string& dir) {
        Node_Render* n = render_node(dir, "f_$(safename)");
        n->export_mode = nodes::Export_Image_Mode::Sequence;
        n->sizes.sprite_size = {{32}, {32}};
        n->unbounded_num_frames.value = 40;
        n->rows[0]->dst.name = "beauty";
        return n;
    };
    const auto complete_files = [&](const std::string& dir) {
        int files = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
            ++files;
            EXPECT_TRUE(png_ok(e.path().string())) << e.path();
        }
        return files;
    };
    Node_Render* n = start(tmp / "replaced");
    pyrelith::export_init(*app, std::vector<graph::Node*>{n}, false, false, 0);
    ASSERT_TRUE(app->export_session.state.running) << app->editor.dialog_box.detail;
    for (int i = 0; i < 6; ++i) pyrelith::run_post_frame(*app, stages);
    pyrelith::new_project_internal(*app, false);
    EXPECT_FALSE(app->export_session.state.running);
    EXPECT_GE(complete_files(tmp / "replaced"), 1);
    for (int i = 0; i < 3; ++i) pyrelith::run_post_frame(*app, stages);

    // A series whose graph is put back while its export runs (Cancel, a
    // quit): the export ends before the nodes it holds go.
    scene = pyr_test::build_default_scene(builder);
    camera = add<nodes::Node_Camera>();
    start(tmp / "series");
    pyrelith::install_variation_host(*app);
    pyrelith::Variation_Exporter& v = app->export_session.variations;
    app->export_session.variation_config.total_variations = 3;
    ASSERT_TRUE(pyrelith::variation_start(v));
    ASSERT_TRUE(app->export_session.state.running) << app->editor.dialog_box.detail;
    const graph::Graph_Context* before = app->session.project->graph.get();
    for (int i = 0; i < 6; ++i) pyrelith::run_post_frame(*app, stages);
    pyrelith::variation_cancel(v);
    EXPECT_FALSE(v.running);
    EXPECT_FALSE(app->export_session.state.running);
    EXPECT_NE(app->session.project->graph.get(), before) << "the graph was put back";
    EXPECT_GE(complete_files(tmp / "series"), 1);
    for (int i = 0; i < 3; ++i) pyrelith::run_post_frame(*app, stages);
}

// The progress window's preview of a one-node export shows the whole
// captured picture: after the first frame every texel of the preview holds
// the scene (sky or ground, never the cleared black), the bottom-right
// corner as well as the top-left.
TEST_F(ExportGpu, ProgressPreviewCoversTheWholeCapture) {
    const std::string dir = tmp / "preview";
    Node_Render* n = render_node(dir, "preview_$(safename)");
    n->export_mode = nodes::Export_Image_Mode::Sequence;
    n->sizes.sprite_size = {{96}, {72}};
    n->unbounded_num_frames.value = 3;
    n->rows[0]->dst.name = "beauty";
    pyrelith::export_init(*app, std::vector<graph::Node*>{n}, false, false, 0);
    ASSERT_TRUE(app->export_session.state.running) << app->editor.dialog_box.detail;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (n->num_exported_frames < 1 && std::chrono::steady_clock::now() < deadline)
        pyrelith::run_post_frame(*app, stages);
    ASSERT_GE(n->num_exported_frames, 1);
    const ps::Texture_Swap_Chain* preview = app->export_session.state.preview_chain.get();
    ASSERT_TRUE(preview && preview->current_handle != 0);
    ASSERT_EQ(preview->size[0], 96);
    ASSERT_EQ(preview->size[1], 72);
    std::vector<float> texels(size_t(96 * 72 * 4), -1.0f);
    glFinish();
    glGetTextureImage(GLuint(preview->current_handle), 0, GL_RGBA, GL_FLOAT, GLsizei(texels.size() * sizeof(float)),
                      texels.data());
    size_t black = 0;
    for (size_t i = 0; i < texels.size(); i += 4)
        if (texels[i] + texels[i + 1] + texels[i + 2] <= 0) ++black;
    EXPECT_EQ(black, 0u) << "texels of the preview left as cleared, of " << 96 * 72;
    const size_t corner = (size_t(71) * 96 + 95) * 4;
    EXPECT_GT(texels[corner] + texels[corner + 1] + texels[corner + 2], 0.0f) << "the far corner";
    // The preview as the window shows it (upright), for a look.
    std::string ppm = "P6 96 72 255\n";
    for (int y = 71; y >= 0; --y)
        for (int x = 0; x < 96; ++x)
            for (int c = 0; c < 3; ++c)
                ppm += char(std::clamp(int(texels[(size_t(y) * 96 + size_t(x)) * 4 + size_t(c)] * 255.0f + 0.5f), 0, 255));
    pyr_test::write_file(tmp / "preview.ppm", ppm);
    EXPECT_EQ(run("convert '" + std::string(tmp / "preview.ppm") + "' '" + std::string(tmp / "preview.png") + "' && echo ok"), "ok\n");
    keep_artifact(tmp / "preview.png", "export_progress_preview.png");
    pyrelith::export_cancel(*app);
}

// A thumbnail capture of one row: the flipbook sheet becomes the project's
// thumbnail as JPEG bytes, marked as chosen, and no file remains on disk or
// in memory; a node without frames only closes the home screen.
TEST_F(ExportGpu, ThumbnailCaptureBecomesTheProjectThumbnail) {
    const std::string dir = tmp / "thumb";
    Node_Render* n = render_node(dir, "never_written");
    n->export_mode = nodes::Export_Image_Mode::Flipbook;
    n->sizes.flipbook_size = {{64}, {32}};
    n->sizes.flipbook_col_row = {graph::Integer{2}, graph::Integer{1}};
    n->unbounded_num_frames.value = 0;
    n->rows[0]->dst.name = "beauty";
    app->editor.show_home_screen = true;
    pyrelith::export_init_thumbnail(*app, *n, 0, false, 0);
    EXPECT_FALSE(app->editor.show_home_screen);
    EXPECT_FALSE(app->export_session.state.running) << "no frames";

    n->unbounded_num_frames.value = 2;
    // A repeating simulation that covers the range loops the project over it
    // (an ordinary export would leave the loop alone).
    scene.simulation->looping_mode = nodes::Simulation_Looping_Mode::Repeat_Simulation;
    scene.simulation->repeat_frames.value = 100;
    app->session.project->settings.loop = false;
    pyrelith::export_init_thumbnail(*app, *n, 0, false, 0);
    ASSERT_TRUE(app->export_session.state.running) << app->editor.dialog_box.detail;
    EXPECT_TRUE(app->session.project->settings.loop);
    const auto [first, last] = nodes::node_render_get_frame_range(*n);
    const double d = std::max(scene.simulation->timestep, 1.0);
    EXPECT_EQ(app->session.project->settings.loop_region, (std::array<double, 2>{first / d, last / d}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (app->export_session.state.running && std::chrono::steady_clock::now() < deadline) {
        pyrelith::run_post_frame(*app, stages);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(app->export_session.state.running);
    EXPECT_FALSE(pyrelith::dialog_open(*app)) << app->editor.dialog_box.detail;
    ASSERT_TRUE(app->session.project->thumbnail);
    const pyrelith::Project_Thumbnail& t = *app->session.project->thumbnail;
    EXPECT_EQ(t.columns, 2);
    EXPECT_EQ(t.rows, 1);
    EXPECT_EQ(t.frame_count, 2);
    EXPECT_TRUE(t.flags & pyrelith::thumbnail_flipbook);
    ASSERT_GT(t.file_bytes.size(), 2u);
    EXPECT_EQ(t.file_bytes[0], 0xFF);
    EXPECT_EQ(t.file_bytes[1], 0xD8);
    const std::string jpg = tmp / "thumbnail.jpg";
    pyr_test::write_file(jpg, std::string(t.file_bytes.begin(), t.file_bytes.end()));
    EXPECT_EQ(run("identify -format '%w %h' '" + jpg + "'"), "64 32");
    EXPECT_FALSE(std::filesystem::exists(dir));
    for (int f = 0; f < 4; ++f)
        EXPECT_FALSE(qio::exists(app->services.files, "mem://thumbnail_" + std::to_string(n->id) + "_" + std::to_string(f) + ".jpg"))
            << f;
}

}  // namespace export_gpu_test
}  // namespace
