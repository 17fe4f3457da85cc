// Backplates on llvmpipe: a PNG written by the asset library is loaded and
// composited under the render; files that cannot be shown (missing, broken,
// or another kind of asset such as a model, binary or text, or a volume) are
// reported once, with why.
#include "gpu_fixture.hpp"

#include "pyrelith_simulator/render/backplate.hpp"
#include "qam/image.hpp"
#include "qam/qam.hpp"
#include "qam/volume.hpp"
#include "qio/qio.hpp"
#include "qts/qts.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <sstream>

namespace pyrelith_simulator {
namespace {
namespace backplate_gpu_test {

class BackplateGpu : public pyr_test::Simulator_Test {
protected:
    pyr_test::Temp_Dir tmp;
    qts::Context tasks;
    qio::Context files;
    qam::Context assets_lib;

    void SetUp() override {
        Simulator_Test::SetUp();
        qts::init(tasks, {});
        files.qts_ctx = &tasks;
        files.sys_mount = qio::mount_unlocked(files, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE},
                                              qio::MOUNT_SYS, {});
        ASSERT_TRUE(files.sys_mount);
        ASSERT_TRUE(qam::init(assets_lib, &tasks, &files));
        ctx->qam_ctx = &assets_lib;
        ctx->qio_ctx = &files;
        Simulation_Context& sim = ctx->sim_ctx;
        sim.render_size = {8, 4};
        sim.cam_aspect = sim.viewport_aspect = 2;
        sim.backplate.active = true;
        target() = make_texture_chain(Texture_Name::Render_Final, Internal_Texture_Format::RGBA32F, 8, 4, 0, true,
                                      Texture_Addressing_Mode::Clamp, false, Swap_Chain_Size::Double);
        clear_target();
    }
    void TearDown() override {
        delete_texture_chain(&target());
        delete_texture_chain(&ctx->textures[static_cast<size_t>(Texture_Name::Backplate_Texture)]);
        qam::fini(assets_lib);
        qio::fini(files);
        qts::fini(tasks);
        Simulator_Test::TearDown();
    }
    Texture_Swap_Chain& target() { return ctx->textures[static_cast<size_t>(Texture_Name::Render_Final)]; }
    void clear_target() {
        const float zero[4] = {0, 0, 0, 0};
        glClearTexImage(static_cast<GLuint>(target().current_handle), 0, GL_RGBA, GL_FLOAT, zero);
    }
    std::vector<float> read_target() {
        std::vector<float> out(8 * 4 * 4);
        glGetTextureImage(static_cast<GLuint>(target().current_handle), 0, GL_RGBA, GL_FLOAT,
                          static_cast<GLsizei>(out.size() * sizeof(float)), out.data());
        return out;
    }
    // The "cannot be shown" lines logged while three frames draw with that
    // file as the backplate. The renders ask for the backplate's frames
    // first and draw it only when there are any.
    std::vector<std::string> reports_of_three_frames(const std::string& file) {
        pyr_test::Log_Capture log;
        ctx->sim_ctx.backplate.filename = file;
        for (int frame = 0; frame < 3; ++frame)
            if (backplate_frames(*ctx) > 0) backplate_render(*ctx, Texture_Name::Render_Final);
        std::vector<std::string> reports;
        for (const std::string& line : log.lines)
            if (line.find("cannot be shown") != std::string::npos) reports.push_back(line);
        return reports;
    }
    // A PNG of `w` x `h` RGBA pixels (rows top to bottom) written through the library.
    std::string write_png(const std::string& name, uint32_t w, uint32_t h, std::vector<uint8_t> rgba) {
        auto image = qam::image_new("plate");
        EXPECT_TRUE(qam::image_add_layer(*image, "rgba", qam::Image_Format::RGBA_UNORM8, w, h, rgba,
                                         qam::Layer_Data_Mode::Copy));
        const std::string path = tmp / name;
        qam::Resource* r = qam::write_file(assets_lib, path, image.get(), "PNG", 0, 0);
        EXPECT_TRUE(qam::write(r));
        qam::dispose(r);
        return path;
    }
};

float at(const std::vector<float>& img, int x, int y, int c) { return img[static_cast<size_t>((y * 8 + x) * 4 + c)]; }

TEST_F(BackplateGpu, StraightAlphaPlateUnderAnEmptyRender) {
    // Opaque-red-at-half-alpha everywhere: linear colour at half intensity.
    const std::vector<uint8_t> px = {255, 0, 0, 128, 255, 0, 0, 128, 255, 0, 0, 128, 255, 0, 0, 128};
    ctx->sim_ctx.backplate.filename = write_png("half.png", 2, 2, px);
    struct Case {
        Blend_Mode mode;
        float red;
    };
    const float a = 128.0f / 255.0f;
    for (const Case c : {Case{Blend_Mode::Straight_Alpha, std::pow(a, 1 / 2.2f)}, Case{Blend_Mode::Premultiplied_Alpha, 1}}) {
        clear_target();
        ctx->sim_ctx.backplate.blend_mode = c.mode;
        backplate_render(*ctx, Texture_Name::Render_Final);
        const std::vector<float> out = read_target();
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                EXPECT_NEAR(at(out, x, y, 0), c.red, 2e-3) << x << "," << y;
                EXPECT_NEAR(at(out, x, y, 1), 0, 1e-6);
                EXPECT_NEAR(at(out, x, y, 3), a, 1e-3);
            }
    }
    EXPECT_EQ(ctx->sim_ctx.backplate.last_filepath, ctx->sim_ctx.backplate.filename);
}

TEST_F(BackplateGpu, RenderCoversThePlateAndTheImageSpansTheHeight) {
    // 1 x 2: red on top, blue below; the camera (2:1) is wider than the
    // image (1:2), so the image spans the frame's height.
    ctx->sim_ctx.backplate.filename = write_png("tall.png", 1, 2, {255, 0, 0, 255, 0, 0, 255, 255});
    // An opaque render pixel hides the plate.
    const float white[4] = {1, 1, 1, 1};
    glClearTexSubImage(static_cast<GLuint>(target().current_handle), 0, 7, 3, 0, 1, 1, 1, GL_RGBA, GL_FLOAT, white);
    backplate_render(*ctx, Texture_Name::Render_Final);
    const std::vector<float> out = read_target();
    EXPECT_NEAR(at(out, 3, 3, 0), 1, 1e-3) << "top row: red";
    EXPECT_NEAR(at(out, 3, 3, 2), 0, 1e-3);
    EXPECT_NEAR(at(out, 3, 0, 0), 0, 1e-3) << "bottom row: blue";
    EXPECT_NEAR(at(out, 3, 0, 2), 1, 1e-3);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(at(out, 7, 3, c), 1, 1e-5) << "the render stays on top";

    // The loaded image is kept: the same path is not read again.
    std::filesystem::remove(ctx->sim_ctx.backplate.filename);
    pyr_test::write_file(ctx->sim_ctx.backplate.filename, "still there");
    clear_target();
    backplate_render(*ctx, Texture_Name::Render_Final);
    EXPECT_NEAR(read_target()[2], 1, 1e-3) << "still blue at the bottom";
}

TEST_F(BackplateGpu, SequenceFrameFollowsTheCurrentFrame) {
    write_png("seq_1.png", 1, 1, {255, 0, 0, 255});
    write_png("seq_2.png", 1, 1, {0, 255, 0, 255});
    Backplate& b = ctx->sim_ctx.backplate;
    b.filename = tmp / "seq_1.png";
    b.animated = true;
    struct Case {
        int64_t frame;
        const char* file;
        int channel;  // the one that is lit
    };
    for (const Case c : {Case{-5, "seq_1.png", 0}, Case{1, "seq_2.png", 1}, Case{40, "seq_2.png", 1}, Case{0, "seq_1.png", 0}}) {
        b.current_frame = c.frame;
        clear_target();
        backplate_render(*ctx, Texture_Name::Render_Final);
        EXPECT_EQ(b.last_filepath, tmp / c.file) << c.frame;
        const std::vector<float> out = read_target();
        EXPECT_NEAR(out[static_cast<size_t>(c.channel)], 1, 1e-3) << c.frame;
    }
}

// Grey pictures as ImageMagick writes them (PNG colour types 0 and 4, 8 and
// 16 bits) show grey, their alpha kept, as every viewer shows them: never
// in the red (and green) their one or two channels would fill. The values
// expected are ImageMagick's reading of the file.
TEST_F(BackplateGpu, GreyPicturesShowGrey) {
    if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
    struct Case {
        const char* file;
        const char* colour;  // ImageMagick's colour of every pixel
        const char* type;    // png:color-type: 0 grey, 4 grey with alpha
        int depth;
    };
    const Case cases[] = {
        {"grey8.png", "gray(50%)", "0", 8},
        {"grey16.png", "gray(30%)", "0", 16},
        {"grey_alpha8.png", "graya(100%,0.5)", "4", 8},
        {"grey_alpha16.png", "graya(70%,0.25)", "4", 16},
    };
    ctx->sim_ctx.backplate.blend_mode = Blend_Mode::Premultiplied_Alpha;
    for (const Case& c : cases) {
        const std::string path = tmp / c.file, values = tmp / "values.txt";
        const std::string command = fmt::format(
            "convert -size 2x2 'xc:{}' -depth {} -define png:color-type={} -define png:bit-depth={} 'PNG:{}' && "
            "identify -format '%[channels] %[fx:p{{0,0}}.r] %[fx:p{{0,0}}.a]' '{}' > '{}'",
            c.colour, c.depth, c.type, c.depth, path, path, values);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::istringstream read(pyr_test::read_file(values));
        std::string channels;
        float grey = -1, alpha = -1;
        read >> channels >> grey >> alpha;
        ASSERT_TRUE(channels.starts_with("gray")) << c.file << ": " << channels;
        ctx->sim_ctx.backplate.filename = path;
        clear_target();
        backplate_render(*ctx, Texture_Name::Render_Final);
        const std::vector<float> out = read_target();
        // Within one step of 8 bits: 16-bit files may be read at 8.
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(at(out, 3, 2, ch), grey, 1.0f / 255) << c.file << " channel " << ch;
        EXPECT_NEAR(at(out, 3, 2, 3), alpha, 1.0f / 255) << c.file;
    }
}

// A missing file named through a mount is not looked for beforehand: its
// read says it does not exist, once, as a plain path's count does.
TEST_F(BackplateGpu, FilesThatCannotBeShownAreReportedOnce) {
    pyr_test::write_file(tmp / "broken.png", "not an image at all");
    const qio::Mount_Flags recursive{qio::Mount_Flag::READ, qio::Mount_Flag::RECURSIVE};
    ASSERT_NE(qio::mount(files, "plates", recursive, qio::MOUNT_PATH, {{qio::File_Flag::READ}, tmp.str()}),
              nullptr);
    struct Case {
        std::string file;
        const char* reason;
    };
    for (const Case& c : {Case{tmp / "missing.png", "the file does not exist"},
                          Case{"plates://missing.png", "the file does not exist"},
                          Case{tmp / "broken.png", "could not be read"}}) {
        const std::vector<std::string> reports = reports_of_three_frames(c.file);
        ASSERT_EQ(reports.size(), 1u) << c.file;
        EXPECT_NE(reports[0].find(c.reason), std::string::npos) << reports[0];
        EXPECT_TRUE(ctx->sim_ctx.backplate.last_filepath.empty());
    }
    const std::vector<float> out = read_target();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0; })) << "nothing drawn";
}

// A backplate whose file does not exist is said once while the renders ask
// for it frame after frame (none is drawn), again once its name changes,
// and the file is shown as soon as it appears. An unreadable file is said
// with the reader's status; a backplate switched off says nothing.
TEST_F(BackplateGpu, AMissingFileIsSaidOnceAndShownWhenItAppears) {
    const std::string late = tmp / "late.png";
    const std::vector<std::string> missing = reports_of_three_frames(late);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_NE(missing[0].find("The backplate \"" + late + "\" cannot be shown: the file does not exist"),
              std::string::npos)
        << missing[0];
    EXPECT_EQ(reports_of_three_frames(tmp / "other.png").size(), 1u) << "another name is said again";
    EXPECT_EQ(reports_of_three_frames(late).size(), 1u) << "and so is the first name once more";

    write_png("late.png", 1, 1, {0, 0, 255, 255});
    EXPECT_TRUE(reports_of_three_frames(late).empty());
    EXPECT_EQ(ctx->sim_ctx.backplate.last_filepath, late);
    EXPECT_NEAR(read_target()[2], 1, 1e-3) << "blue";

    ctx->sim_ctx.backplate.active = false;
    EXPECT_EQ(backplate_frames(*ctx), 0);
    EXPECT_TRUE(reports_of_three_frames(tmp / "gone.png").empty()) << "a backplate that is off is not looked for";
}

TEST_F(BackplateGpu, ScenesAndVolumesAreSaidAsWhatTheyAreAndNeverShown) {
    // A volume as the library writes it, and a binary FBX scene; each also
    // under a picture's name, since the content decides how it is read.
    qam::Volume volume;
    qam::volume_init(volume, 0, 0, "1.0");
    ASSERT_NE(qam::volume_add_grid(volume, "density", qam::Grid_Format::Float_Half, qam::Grid_Class::Fog_Volume, {},
                                   qam::MATRIX4_IDENTITY),
              nullptr);
    qam::Resource* w = qam::write_file(assets_lib, tmp / "smoke.vdb", &volume, "VDB", 0, qam::CLONE_SHARE);
    ASSERT_TRUE(qam::write(w));
    qam::dispose(w);
    const std::string scene = pyr_test::read_file(PYR_SOURCE_ROOT "/tests/qam/data/box_and_hull.fbx");
    ASSERT_TRUE(scene.starts_with("Kaydara FBX Binary"));
    pyr_test::write_file(tmp / "box.fbx", scene);
    pyr_test::write_file(tmp / "box.png", scene);
    std::filesystem::copy_file(tmp / "smoke.vdb", tmp / "smoke.jpg");
    // Models in text, which no probe takes: a text FBX and an OBJ.
    const std::string text_fbx = "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXVersion: 7400\n}\n";
    const std::string obj = "# a triangle\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    pyr_test::write_file(tmp / "text.fbx", text_fbx);
    pyr_test::write_file(tmp / "text.png", text_fbx);
    pyr_test::write_file(tmp / "tri.obj", obj);
    pyr_test::write_file(tmp / "tri.jpg", obj);
    struct Case {
        std::string file;
        const char* reason;
    };
    for (const Case& c : {Case{tmp / "smoke.vdb", "it is a VDB file, not a picture"},
                          Case{tmp / "smoke.jpg", "it is a VDB file, not a picture"},
                          Case{tmp / "box.fbx", "it is an FBX file, not a picture"},
                          Case{tmp / "box.png", "it is an FBX file, not a picture"},
                          Case{tmp / "text.fbx", "it is an FBX file, not a picture"},
                          Case{tmp / "text.png", "it is an FBX file, not a picture"},
                          Case{tmp / "tri.obj", "it is an OBJ file, not a picture"},
                          Case{tmp / "tri.jpg", "it is an OBJ file, not a picture"}}) {
        SCOPED_TRACE(c.file);
        const std::vector<std::string> reports = reports_of_three_frames(c.file);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(c.reason), std::string::npos) << reports[0];
        EXPECT_TRUE(ctx->sim_ctx.backplate.last_filepath.empty());
        EXPECT_TRUE(ctx->textures[static_cast<size_t>(Texture_Name::Backplate_Texture)].current_handle == 0)
            << "no texture was made from the data";
    }
    const std::vector<float> out = read_target();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0; })) << "nothing drawn";

    // A picture named afterwards is shown as before.
    ctx->sim_ctx.backplate.filename = write_png("after.png", 1, 1, {0, 255, 0, 255});
    backplate_render(*ctx, Texture_Name::Render_Final);
    EXPECT_NEAR(read_target()[1], 1, 1e-3);
}

}  // namespace backplate_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
