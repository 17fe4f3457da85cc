// The render set-up's tables on a real context: colour tables and their
// running sums land in their rows of the gradient array texture, a table
// whose pin loses its link leaves its rows alone, and curve parameters fill
// consecutive rows of the curve array texture.

#include "setup_gpu_fixture.hpp"

#include "curve/curve.hpp"
#include "graph/color_nodes.hpp"
#include "graph/links.hpp"
#include "nodes/node_volume.hpp"
#include "pyrelith_simulator/setup/setup_render.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace setup_render_gpu_test {

class RenderSetup_Gpu : public setup_test::Setup_Gpu_Fixture {
protected:
    void SetUp() override {
        Setup_Gpu_Fixture::SetUp();
        basic_scene();
    }

    // Every texel of an array texture, `channels` floats each, row after row.
    std::vector<float> read_rows(Texture_Name name, GLenum format, int channels) {
        glFinish();
        const Texture_Swap_Chain& c = ctx->textures[static_cast<size_t>(name)];
        std::vector<float> out(static_cast<size_t>(c.size[0]) * c.size[1] * channels, -1.0f);
        glGetTextureImage(static_cast<GLuint>(c.current_handle), 0, format, GL_FLOAT,
                          static_cast<GLsizei>(out.size() * sizeof(float)), out.data());
        return out;
    }
    static const float* texel(const std::vector<float>& rows, int row, int k, int channels) {
        return &rows[(static_cast<size_t>(row) * 256 + k) * channels];
    }
};

TEST_F(RenderSetup_Gpu, ColourTablesAndTheirSumsLandInTheirRows) {
    shading->smoke_coloring_source = nodes::Smoke_Coloring_Type::Exposed_Color_Gradient;
    nodes::shading_update(*shading);
    auto* g = add<graph::Node_Color_Gradient>();
    g->color_gradient.color_space = color_gradient::Color_Space::RGB;
    g->color_gradient.keys = {{{0, 0, 0, 1}, 0.0}, {{1, 0.5, 1, 1}, 1.0}};
    link(g, "Color", shading, "Smoke color");
    ASSERT_TRUE(run());

    const std::vector<float> rows = read_rows(Texture_Name::Gradient_Array_Texture, GL_RGBA, 4);
    const float* last = texel(rows, gradient_row_smoke, 255, 4);
    EXPECT_FLOAT_EQ(last[0], 1.0f);
    EXPECT_NEAR(last[1], std::pow(0.5f, 2.2f), 1e-5);  // linear
    EXPECT_FLOAT_EQ(last[3], 1.0f);
    // Running sums: entry k adds the colours 0..k.
    double sum = 0;
    for (int k = 0; k < 256; ++k) sum += texel(rows, gradient_row_smoke, k, 4)[0];
    EXPECT_NEAR(texel(rows, gradient_row_smoke_sums, 255, 4)[0], sum, 1e-3);
    EXPECT_FLOAT_EQ(texel(rows, gradient_row_smoke_sums, 255, 4)[3], 256.0f);
    EXPECT_FLOAT_EQ(texel(rows, gradient_row_smoke_sums, 0, 4)[3], 1.0f);

    // Without the link the flag goes, the rows stay as they were.
    graph::Input_Pin* pin = graph::find_input_pin_by_label(*shading, "Smoke color");
    graph::unlink_pin(pin->link(0), pin);
    g->color_gradient.keys[1].color = {0, 1, 0, 1};
    ASSERT_TRUE(run());
    EXPECT_EQ(ctx->sim_ctx.uniforms_gradients.gradient_flags & gradient_flag_smoke, 0u);
    EXPECT_EQ(read_rows(Texture_Name::Gradient_Array_Texture, GL_RGBA, 4), rows);
}

TEST_F(RenderSetup_Gpu, CurveParametersFillConsecutiveRows) {
    auto* volume = add<nodes::Node_Volume>();
    graph::Input_Pin* scene_volume = graph::find_input_pin_by_label(*scene, "Volume");
    graph::unlink_pin(scene_volume->link(0), scene_volume);
    link(simulation, "Volume", volume, "Volume");
    link(volume, "Volume", scene, "Volume");
    // Each curve a constant of its own.
    for (size_t i = 0; i < volume->curve_datas.size(); ++i) {
        curve::clear_keys_array(volume->curve_datas[i].keys);
        curve::add_key_to_array(volume->curve_datas[i].keys, false, 0.5, 0.1 * static_cast<double>(i + 1));
    }
    ASSERT_TRUE(run());
    ASSERT_FALSE(volume->curve_datas.empty());
    const std::vector<float> rows = read_rows(Texture_Name::Curve_Array_Texture, GL_RED, 1);
    for (const graph::Curve_Data& curve : volume->curve_datas) {
        ASSERT_LT(curve.unique_id, 64);
        for (int k : {0, 100, 255})
            EXPECT_FLOAT_EQ(*texel(rows, static_cast<int>(curve.unique_id), k, 1), curve.values[static_cast<size_t>(k)])
                << curve.name << " " << k;
    }
}

}  // namespace setup_render_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
