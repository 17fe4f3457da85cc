// The arrow buffer of a vector-field view on llvmpipe: sized 32 bytes per
// arrow and zeroed when the count changes, left alone when it does not, and
// a huge grid thinned to a buffer the driver can make, with no GL error
// reported through KHR_debug.

#include "overlay/manip_setup.hpp"

#include "graph/context.hpp"
#include "graph/registry.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_types.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"
#include "gl_debug_test.hpp"

#include <string>
#include <vector>

namespace {

class Field_View_Test : public overlay_test::Gl_Debug_Test {
protected:
    void SetUp() override {
        nodes::registry_init(registry);
        noise = graph::new_node<nodes::Node_Force_Noise>(registry);
        graph::add_node_without_selecting(context, noise);
        noise->on = true;
        noise->visual_enable = true;
        noise->visual_mode = nodes::Vector_Grid_Vis_Mode::_3D_Grid;
        sim.voxel_size = 0.125f;
        sim.num_voxels = {80, 32, 16};  // a 10 x 4 x 2 box
        sim.vector_grid_density = 1;
        Gl_Debug_Test::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        glCreateBuffers(1, &sim.ssbo_vector_grid);
        sim.ssbo_vector_grid_size = -1;
    }
    void TearDown() override {
        if (sim.ssbo_vector_grid) glDeleteBuffers(1, &sim.ssbo_vector_grid);
        graph::delete_context(context);
        graph::registry_fini(registry);
        Gl_Debug_Test::TearDown();
    }
    void build() { overlay::generate_manip_specific(overlay, sim, {&context, noise->id, nullptr, true, false}); }
    GLint64 buffer_size() {
        GLint64 size = -1;
        glGetNamedBufferParameteri64v(sim.ssbo_vector_grid, GL_BUFFER_SIZE, &size);
        return size;
    }

    graph::Registry registry;
    graph::Graph_Context context{&registry};
    nodes::Node_Force_Noise* noise = nullptr;
    pyrelith_simulator::Simulation_Context sim{};
    overlay::Overlay_Context overlay;
};

TEST_F(Field_View_Test, ArrowBufferSizedAndZeroed) {
    build();
    ASSERT_EQ(overlay.specific_manipulators.size(), 1u);
    EXPECT_EQ(overlay.specific_manipulators[0].kind, overlay::KIND_NOISE_VIEW);
    EXPECT_EQ(sim.vector_grid_size, (std::array<int32_t, 3>{10, 4, 2}));
    EXPECT_EQ(sim.ssbo_vector_grid_size, 160);
    ASSERT_EQ(buffer_size(), 80 * 32);
    std::vector<uint32_t> words(80 * 8, 0xdeadbeef);
    glGetNamedBufferSubData(sim.ssbo_vector_grid, 0, 80 * 32, words.data());
    for (uint32_t w : words) ASSERT_EQ(w, 0u);

    // The same count again: the buffer and what the simulator wrote stay.
    const uint32_t mark = 0x12345678;
    glNamedBufferSubData(sim.ssbo_vector_grid, 0, 4, &mark);
    build();
    uint32_t first = 0;
    glGetNamedBufferSubData(sim.ssbo_vector_grid, 0, 4, &first);
    EXPECT_EQ(first, mark);

    // A 2D view across z: 38 x 15 arrows at 3.75 times the density.
    noise->visual_mode = nodes::Vector_Grid_Vis_Mode::_2D_Grid;
    noise->visual_axis = nodes::Vector_Grid_Vis_Axis::Z;
    build();
    EXPECT_EQ(sim.ssbo_vector_grid_size, 2 * 38 * 15);
    EXPECT_EQ(buffer_size(), 38 * 15 * 32);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_TRUE(messages().empty()) << messages().front();
}

TEST_F(Field_View_Test, HugeGridIsThinned) {
    sim.num_voxels = {10400, 10400, 10400};  // 1300 units at one arrow per unit
    build();
    const std::array<int32_t, 3> g = sim.vector_grid_size;
    const int64_t count = int64_t(g[0]) * g[1] * g[2];
    EXPECT_LE(count, overlay::max_vector_grid_arrows);
    EXPECT_EQ(sim.ssbo_vector_grid_size, 2 * count);
    EXPECT_EQ(buffer_size(), count * 32);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_TRUE(messages().empty()) << messages().front();
}

}  // namespace
