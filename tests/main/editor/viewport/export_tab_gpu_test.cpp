// The Export tab's frame loading on llvmpipe: files written by the image
// writers and read back through the readers land upright and unskewed in
// the source texture, layers with no display path count as files that did
// not load, and the conversion pass composes the chosen channels as the
// table of channel masks says.

#include "export/export_gpu_fixture.hpp"

#include "main/editor/viewport/export_frames.hpp"
#include "main/editor/viewport/export_tab.hpp"
#include "qui/context.hpp"
#include "main/shell/export_host.hpp"
#include "main/export/export.hpp"
#include "main/editor/main_window/sections.hpp"
#include "nodes/node_render.hpp"
#include "qam/image.hpp"
#include "qam/qam.hpp"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <cmath>
#include <thread>

namespace {
namespace export_tab_gpu_test {

namespace ps = pyrelith_simulator;
using namespace pyrelith;
using ITF = ps::Internal_Texture_Format;

class Export_Frames_Gpu : public main_test::Export_Gpu_Test {
protected:
    void TearDown() override {
        release_export_preview_state(state);
        Export_Gpu_Test::TearDown();
    }
    // Writes one layer with the named writer; the path.
    std::string write(const std::string& name, std::string_view handler, qam::Image_Format format, uint32_t w,
                      uint32_t h, std::vector<uint8_t> bytes, std::string_view layer = "main") {
        auto image = qam::image_new("");
        EXPECT_TRUE(qam::image_add_layer(*image, layer, format, w, h, bytes, qam::Layer_Data_Mode::Copy));
        const std::string path = tmp / name;
        EXPECT_TRUE(qam::write(qam::write_file(app->services.assets, path, image.get(), handler, 0, 0)));
        return path;
    }
    // Reads `path` the way the tab does and takes the result once it is in.
    void load(const std::string& path, std::string_view handler) {
        state.pending = qam::read_file(app->services.assets, path, handler, 2, {4096, 256});
        ASSERT_NE(state.pending, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (qam::status(state.pending) == qam::Status::PENDING && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        export_adopt_read(*app->gpu.simulator, node, state);
    }
    // The bytes of a texture's level 0 in its own format, rows packed.
    static std::vector<uint8_t> texels(const ps::Texture_Swap_Chain& c, size_t bytes) {
        const auto& info = ps::internal_texture_format_table[size_t(c.internal)];
        std::vector<uint8_t> out(bytes, 0xCD);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTextureImage(GLuint(c.current_handle), 0, ps::texture_format_table[size_t(info.format)],
                          ps::texture_type_table[size_t(info.type)], GLsizei(out.size()), out.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return out;
    }
    std::vector<float> display() {
        const auto& c = state.display_texture;
        std::vector<float> out(size_t(c.size[0]) * c.size[1] * 4, -1);
        glGetTextureImage(GLuint(c.current_handle), 0, GL_RGBA, GL_FLOAT, GLsizei(out.size() * 4), out.data());
        return out;
    }

    nodes::Node_Render node{};
    Export_Preview_State state{};
};

// Rows of 3 one- or two-byte texels are 3 or 6 bytes long: read with the
// default 4-byte row alignment every row after the first would start late.
TEST_F(Export_Frames_Gpu, NarrowGreyPngsLoadUprightWithoutSkew) {
    struct Case {
        qam::Image_Format format;
        ITF texture;
        uint32_t w, h;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {qam::Image_Format::R_UNORM8, ITF::R8, 3, 3, {10, 20, 30, 40, 50, 60, 70, 80, 90}},
        {qam::Image_Format::RG_UNORM8, ITF::RG8, 3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const Case& c : cases) {
        const std::string path = write("narrow.png", "PNG", c.format, c.w, c.h, c.bytes);
        // Another user of the context left the driver's default behind.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        load(path, "PNG");
        ASSERT_NE(state.request, nullptr);
        EXPECT_EQ(state.source_texture.internal, c.texture);
        EXPECT_EQ(texels(state.source_texture, c.bytes.size()), c.bytes);
        release_export_preview_state(state);
    }
}

TEST_F(Export_Frames_Gpu, PackedUploadsOfOddWidthsWhateverTheUnpackState) {
    struct Case {
        ITF format;
        int32_t w, h, texel_bytes;
    };
    for (const Case c : {Case{ITF::R8, 3, 3, 1}, Case{ITF::RG8, 5, 2, 2}, Case{ITF::RGB8, 3, 3, 3},
                         Case{ITF::RGB16F, 3, 2, 6}}) {
        std::vector<uint8_t> bytes(size_t(c.w * c.h * c.texel_bytes));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(c.format == ITF::RGB16F && i % 2 ? 0x3C : 7 + i);
        ps::Texture_Swap_Chain chain = ps::make_texture_chain(ps::Texture_Name::External, c.format, c.w, c.h, 0, false,
                                                              ps::Texture_Addressing_Mode::Clamp, false,
                                                              ps::Swap_Chain_Size::Single);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 64);
        export_upload_packed(*app->gpu.simulator, chain, bytes.data());
        GLint alignment = 0, row_length = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
        EXPECT_EQ(alignment, 8) << "the caller's unpack state is restored";
        EXPECT_EQ(row_length, 64);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        EXPECT_EQ(texels(chain, bytes.size()), bytes) << int(c.format);
        ps::delete_texture_chain(&chain);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

TEST_F(Export_Frames_Gpu, LayersWithoutADisplayPathDoNotLoad) {
    // An EXR of unsigned integers (object ids, say) has nothing to show.
    std::vector<uint8_t> u32(2 * 2 * 4, 1);
    load(write("ids.exr", "EXR", qam::Image_Format::R_U32, 2, 2, u32), "EXR");
    EXPECT_EQ(state.request, nullptr);
    EXPECT_EQ(state.source_texture.current_handle, 0u);
    // A 16-bit PNG comes back from the reader at 8 bits and is shown.
    std::vector<uint8_t> u16(2 * 2 * 2, 0x80);
    load(write("deep.png", "PNG", qam::Image_Format::R_UNORM16, 2, 2, u16), "PNG");
    ASSERT_NE(state.request, nullptr);
    EXPECT_EQ(state.source_texture.internal, ITF::R8);
    EXPECT_EQ(texels(state.source_texture, 4), std::vector<uint8_t>(4, 0x80));
    release_export_preview_state(state);
    // A missing file and a file of another format than its reader's.
    load(tmp / "missing.png", "PNG");
    EXPECT_EQ(state.request, nullptr);
    load(write("really.png", "PNG", qam::Image_Format::R_UNORM8, 1, 1, {9}), "EXR");
    EXPECT_EQ(state.request, nullptr);
    // A multi-layer EXR without the pass's layer keeps what is shown.
    std::vector<uint8_t> half(4 * 2, 0);
    load(write("one.exr", "EXR", qam::Image_Format::RGBA_F16, 1, 1, half), "EXR");
    ASSERT_NE(state.request, nullptr);
    const ps::Handle shown = state.source_texture.current_handle;
    auto image = qam::image_new("");
    std::vector<uint8_t> px(4 * 2, 0);
    qam::image_add_layer(*image, "a", qam::Image_Format::RGBA_F16, 1, 1, px, qam::Layer_Data_Mode::Copy);
    qam::image_add_layer(*image, "b", qam::Image_Format::RGBA_F16, 1, 1, px, qam::Layer_Data_Mode::Copy);
    const std::string two = tmp / "two.exr";
    ASSERT_TRUE(qam::write(qam::write_file(app->services.assets, two, image.get(), "EXR", 0, 0)));
    nodes::node_render_add_row(node, nodes::Capture_Type::Render_All, false);
    node.rows[0]->dst.name = "c";
    load(two, "EXR");
    EXPECT_NE(state.request, nullptr);
    EXPECT_EQ(state.source_texture.current_handle, shown);
}

// A frame file that cannot be read is read once: read again every frame, a
// read was always on its way, so the tab never showed "Could not load image
// file" and kept reading the file. Another frame is read again.
TEST_F(Export_Frames_Gpu, AFrameThatCannotBeReadIsReadOnceAndItsFailureShows) {
    auto* render = builder.add<nodes::Node_Render>();
    render->directory = std::string(tmp / "out");
    render->filename = "damaged_#####";
    nodes::node_render_add_row(*render, nodes::Capture_Type::Render_All, false);
    const Viewport_View view = build_viewport_view(*app);
    const auto path_of = [&](int64_t frame) {
        return get_export_node_filename(view.export_session, *render, export_file_number(*render, frame),
                                        render->export_preview_idx);
    };
    std::filesystem::create_directories(tmp / "out");
    for (int64_t frame : {0, 1}) pyr_test::write_file(path_of(frame), "not an image at all");
    qui::Context ui;
    // The tab's frames until the failure shows (nothing loaded, no read on
    // its way); then it stays shown.
    const auto failure_shows = [&](int64_t frame) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            ui_export_preview_update_texture(ui, view, *render, state, frame);
            if (!state.request && !state.pending) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    };
    for (int64_t frame : {0, 1}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        ASSERT_TRUE(failure_shows(frame)) << path_of(frame);
        for (int i = 0; i < 20; ++i) {
            ui_export_preview_update_texture(ui, view, *render, state, frame);
            EXPECT_EQ(state.pending, nullptr) << "read again in frame " << i;
            EXPECT_EQ(state.request, nullptr);
        }
    }
}

// One opaque and one half-transparent texel through the conversion pass.
// Gamma-compressed sources compose in their own encoding: out = c + bg (1 - a),
// with c premultiplied by a first for straight alpha.
TEST_F(Export_Frames_Gpu, ChannelMaskTable) {
    const std::vector<uint8_t> bytes = {255, 128, 0, 255, 200, 100, 50, 128};
    load(write("two.png", "PNG", qam::Image_Format::RGBA_UNORM8, 2, 1, bytes), "PNG");
    ASSERT_NE(state.request, nullptr);
    ASSERT_EQ(state.source_texture.internal, ITF::RGBA8);
    const std::array<uint8_t, 3> bg{51, 102, 153};
    auto unorm = [](uint8_t v) { return float(v) / 255.0f; };
    struct Case {
        int32_t mask;
        bool straight;
    };
    for (const Case c : {Case{15, false}, Case{15, true}, Case{2, false}, Case{8, false}, Case{3, false}, Case{0, false},
                         Case{5, true}}) {
        state.channel_mask = c.mask;
        export_convert(*app->gpu.simulator, state, c.straight, bg);
        const std::vector<float> out = display();
        const std::array<int32_t, 4> ch = export_channels_uniform(c.mask);
        for (size_t p = 0; p < 2; ++p) {
            const uint8_t* t = &bytes[p * 4];
            const float a = ch[3] < 0 ? 1.0f : unorm(t[ch[3]]);
            for (size_t i = 0; i < 3; ++i) {
                float v = ch[i] < 0 ? 0.0f : unorm(t[ch[i]]);
                if (c.straight) v *= a;
                const float expected = v + unorm(bg[i]) * (1 - a);
                EXPECT_NEAR(out[p * 4 + i], expected, 2e-3) << "mask " << c.mask << " texel " << p << " channel " << i;
            }
            EXPECT_EQ(out[p * 4 + 3], 1.0f);
        }
    }
    // One channel alone is grey on an opaque image: G of texel 1 everywhere.
    state.channel_mask = 2;
    export_convert(*app->gpu.simulator, state, false, bg);
    const std::vector<float> g = display();
    EXPECT_NEAR(g[4], 100 / 255.0f, 2e-3);
    EXPECT_NEAR(g[5], 100 / 255.0f, 2e-3);
    EXPECT_NEAR(g[6], 100 / 255.0f, 2e-3);
}

// Every texel of a frame larger than one work group is converted.
TEST_F(Export_Frames_Gpu, TheWholeFrameIsConverted) {
    const uint32_t w = 37, h = 21;
    std::vector<uint8_t> bytes(size_t(w) * h * 4);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = i % 4 == 3 ? 255 : uint8_t(i % 4 * 100);
    load(write("wide.png", "PNG", qam::Image_Format::RGBA_UNORM8, w, h, bytes), "PNG");
    ASSERT_NE(state.request, nullptr);
    state.channel_mask = 15;
    export_convert(*app->gpu.simulator, state, false, {0, 0, 0});
    const std::vector<float> out = display();
    ASSERT_EQ(out.size(), size_t(w) * h * 4);
    for (size_t p = 0; p < size_t(w) * h; ++p)
        ASSERT_NEAR(out[p * 4 + 1], 100 / 255.0f, 2e-3) << "texel " << p % w << ", " << p / w;
}

// A half-float source is linear: the pass encodes it for display, and the
// background, given in linear terms, comes out as the panel colour.
TEST_F(Export_Frames_Gpu, FloatSourcesAreEncodedForDisplay) {
    const uint16_t half_quarter = 0x3400, half_zero = 0;  // 0.25 and 0
    std::vector<uint8_t> bytes(16);
    const uint16_t texels[8] = {half_quarter, half_quarter, half_quarter, 0x3C00, half_zero, half_zero, half_zero, half_zero};
    std::memcpy(bytes.data(), texels, 16);
    load(write("hdr.exr", "EXR", qam::Image_Format::RGBA_F16, 2, 1, bytes), "EXR");
    ASSERT_NE(state.request, nullptr);
    ASSERT_EQ(state.source_texture.internal, ITF::RGBA16F);
    state.channel_mask = 15;
    export_convert(*app->gpu.simulator, state, false, {51, 102, 153});
    const std::vector<float> out = display();
    EXPECT_NEAR(out[0], std::pow(0.25f, 1 / 2.2f), 3e-3);
    // The transparent texel shows the background bytes as they are.
    EXPECT_NEAR(out[4], 51 / 255.0f, 3e-3);
    EXPECT_NEAR(out[5], 102 / 255.0f, 3e-3);
    EXPECT_NEAR(out[6], 153 / 255.0f, 3e-3);
}

}  // namespace export_tab_gpu_test
}  // namespace
