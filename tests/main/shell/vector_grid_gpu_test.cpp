// The vector-field preview on llvmpipe: the reduction of the grid buffer to
// its longest arrow checked against a CPU maximum for many buffer sizes, and
// the fill of the arrows from the simulation's velocity. Also the preview
// settings taken from the active node and the arrow limit.

#include "main/shell/vector_grid.hpp"

#include "gpu_fixture.hpp"
#include "volume_chains.hpp"

#include "graph/context.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_types.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/setup/setup_forces.hpp"
#include "pyrelith_simulator/setup/setup_shapes.hpp"

#include <cmath>
#include <random>

namespace {
namespace vector_grid_gpu_test {

namespace ps = pyrelith_simulator;
using T = ps::Texture_Name;
using F = ps::Internal_Texture_Format;

// Exercises the arrow preview on a real GL buffer and compares what the GPU leaves there with
// values worked out on the CPU. The buffer holds four floats per element: arrows fill the first
// half, and the second half is scratch space for the reduction. A test sets the grid fields of the
// simulation context, calls make_buffer, runs the reduction or the fill, and then looks in
// read_buffer at vector_grid_max_index, the element whose first float is the greatest length. The
// last test covers the setup step, which chooses those grid fields from a node, and uses no
// buffer.
class VectorGrid : public pyr_test::Simulator_Test {
protected:
    void TearDown() override {
        // Deleted before the base teardown, because the call needs a current GL context.
        if (buffer_) glDeleteBuffers(1, &buffer_);
        Simulator_Test::TearDown();
    }
    void make_buffer(const std::vector<float>& data) {
        if (buffer_) glDeleteBuffers(1, &buffer_);
        glCreateBuffers(1, &buffer_);
        glNamedBufferData(buffer_, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_DYNAMIC_DRAW);
        ctx->sim_ctx.ssbo_vector_grid = buffer_;
        // The size is published in elements of four floats, not in floats or bytes: 96 floats give
        // 24 elements, which is 12 arrows and 12 of scratch.
        ctx->sim_ctx.ssbo_vector_grid_size = int64_t(data.size() / 4);
    }
    // Returns the scratch half too, since the reduction's result lies there. The length comes from
    // the published size, so make_buffer has to run first.
    std::vector<float> read_buffer() {
        std::vector<float> out(size_t(ctx->sim_ctx.ssbo_vector_grid_size) * 4);
        glGetNamedBufferSubData(buffer_, 0, GLsizeiptr(out.size() * sizeof(float)), out.data());
        return out;
    }
    GLuint buffer_ = 0;
};

TEST_F(VectorGrid, ReductionFindsTheLongestArrowForEverySize) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    struct Case {
        int64_t n;
        int where;  // the longest arrow: 0 first, 1 last, 2 random
    };
    // n counts elements, so the arrows are half of it: 2 is a single arrow, and 6, 30 and 34 give
    // the odd counts 3, 15 and 17. A longest arrow in last place is the one lost if a reduction
    // drops the remainder of an odd count.
    const Case cases[] = {{2, 2},  {4, 1},   {6, 1},    {8, 0},      {16, 1},     {24, 1},     {30, 1},
                          {34, 1}, {1000, 2}, {1002, 1}, {4096, 0},   {70000, 1}, {140002, 1}, {1 << 20, 2}};
    for (const Case& c : cases) {
        const int64_t arrows = c.n / 2;
        std::vector<float> data(size_t(c.n) * 4, 1e6f);  // scratch: must never be taken for an arrow
        for (int64_t i = 0; i < arrows; ++i)
            for (int k = 0; k < 4; ++k) data[size_t(i * 4 + k)] = k < 3 ? u(rng) : 1.0f;
        const int64_t at = c.where == 0 ? 0 : c.where == 1 ? arrows - 1 : int64_t(rng() % uint64_t(arrows));
        // The random components stay within 1, so the other arrows are at most sqrt(3) = 1.73 long
        // and this one, at 3.0 or more, is the longest. The n % 5 term varies the expected length
        // between sizes.
        data[size_t(at * 4)] = 3.0f + float(c.n % 5) * 0.1f;
        double cpu = 0;
        for (int64_t i = 0; i < arrows; ++i)
            cpu = std::max(cpu, std::hypot(double(data[i * 4]), double(data[i * 4 + 1]), double(data[i * 4 + 2])));
        make_buffer(data);
        pyrelith::reduce_vector_grid(*ctx);
        const int64_t index = ctx->sim_ctx.vector_grid_max_index;
        ASSERT_LT(index, c.n) << c.n;
        // The fourth float of an arrow is no part of its length, which is why the CPU maximum
        // above uses three. The tolerance is relative because the GPU works in single precision.
        EXPECT_NEAR(read_buffer()[size_t(index * 4)], cpu, 1e-5 * cpu) << "n " << c.n;
    }
}

TEST_F(VectorGrid, PassOffsetsOfSixteenElements) {
    std::vector<pyrelith::Vector_Grid_Pass> passes;
    // Eight arrows shrink by half in each pass and the results are stored one after another behind
    // them: 4 at element 8, 2 at 12 and 1 at 14.
    pyrelith::vector_grid_reduction_passes(16, passes);
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_EQ(passes[0].write_offset, 8);
    EXPECT_EQ(passes[0].count, 4);
    EXPECT_EQ(passes[1].write_offset, 12);
    EXPECT_EQ(passes[1].count, 2);
    EXPECT_EQ(passes[2].write_offset, 14);
    EXPECT_EQ(passes[2].count, 1);
    // The vector still holds three passes here, so a size of 1 also shows that the call replaces
    // old entries. Three arrows are reduced in a single pass, written right behind them at element
    // 3.
    pyrelith::vector_grid_reduction_passes(6, passes);
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].write_offset, 3);
}

TEST_F(VectorGrid, ArrowsOfTheSimulationVelocityInsideTheVolume) {
    pyr_test::Volume_Chains chains(*ctx);
    const std::array<int32_t, 3> n{8, 8, 8};
    // The other textures are zeroed, so the arrows can take their values from the velocity alone.
    for (T t : {T::Vector_Field, T::Animation_SDF_Velocity0, T::Animation_SDF_Velocity1, T::Animation_SDF_Velocity2,
                T::Animation_SDF_Velocity3, T::Animation_Mask0, T::Animation_Mask1, T::Animation_Mask2,
                T::Animation_Mask3, T::Advection})
        chains.make_zeroed(t, F::RGBA16F, n, 1, true);
    ps::Texture_Swap_Chain& velocity = chains.make(T::Velocity, F::RGBA32F, n, 1, true);
    const float v[4] = {1, 2, 3, 0};
    glClearTexImage(GLuint(velocity.current_handle), 0, GL_RGBA, GL_FLOAT, v);

    ps::Simulation_Context& s = ctx->sim_ctx;
    s.voxel_size = 0.5f;
    s.vector_grid_density = 0.5f;  // one arrow every 2 scene units: every 4 voxels
    s.vector_grid_mode = 0;
    // Type 2 shows the simulation's velocity, so the fill below needs neither a simulation nor a
    // force node.
    s.vector_grid_type = 2;
    s.vector_grid_size = {3, 2, 2};  // the third column lies outside the 8 voxels
    // The -7 filling shows whether arrows outside the volume are really written as zero or merely
    // skipped. 3 * 2 * 2 = 12 arrows, doubled for the scratch half.
    make_buffer(std::vector<float>(12 * 2 * 4, -7.0f));
    pyrelith::fill_vector_grid(*ctx, nullptr, nullptr);
    const std::vector<float> out = read_buffer();
    for (int i = 0; i < 12; ++i) {
        // x runs fastest in the buffer, so i % 3 is the column. The fourth float is 1 for an arrow
        // inside the volume and 0 outside.
        const bool inside = i % 3 != 2;
        const float* a = &out[size_t(i) * 4];
        EXPECT_FLOAT_EQ(a[0], inside ? 1 : 0) << i;
        EXPECT_FLOAT_EQ(a[2], inside ? 3 : 0) << i;
        EXPECT_FLOAT_EQ(a[3], inside ? 1 : 0) << i;
    }
    // The fill also runs the reduction, so the index is valid already. The length of (1, 2, 3) is
    // sqrt(1 + 4 + 9) = 3.742.
    EXPECT_NEAR(out[size_t(s.vector_grid_max_index) * 4], std::sqrt(14.0f), 1e-5);
}

TEST_F(VectorGrid, ArrowsOfAPointForcePointAwayFromItsCentre) {
    pyr_test::Volume_Chains chains(*ctx);
    const std::array<int32_t, 3> n{16, 16, 16};
    for (T t : {T::Vector_Field, T::Animation_SDF_Velocity0, T::Animation_SDF_Velocity1, T::Animation_SDF_Velocity2,
                T::Animation_SDF_Velocity3, T::Animation_Mask0, T::Animation_Mask1, T::Animation_Mask2,
                T::Animation_Mask3, T::Advection, T::Velocity})
        chains.make_zeroed(t, F::RGBA16F, n, 1, true);
    graph::Registry registry;
    nodes::registry_init(registry);
    auto* simulation = graph::new_node<nodes::Node_Simulation>(registry);
    auto* point = graph::new_node<nodes::Node_Force_Point>(registry);
    point->on = true;
    point->repel_strength = 5;
    point->weighting_constant = 1;
    ps::Force record{};
    // The record is built here just to find the centre in voxel units, the units of the arrow
    // positions below. It is not uploaded by the test.
    ASSERT_TRUE(ps::force_record(*simulation, *point, record));
    const ps::f32x3 centre = ps::to_voxel_units(record.pos, *simulation);

    ps::Simulation_Context& s = ctx->sim_ctx;
    s.voxel_size = 1;
    s.vector_grid_density = 0.25f;  // every 4 voxels: 4 x 4 x 4 arrows
    s.vector_grid_mode = 0;
    s.vector_grid_type = 3;
    s.vector_grid_size = {4, 4, 4};
    GLuint forces = 0;
    glCreateBuffers(1, &forces);
    glNamedBufferData(forces, 144 * 4, nullptr, GL_DYNAMIC_DRAW);
    s.ssbo_forces = forces;
    make_buffer(std::vector<float>(64 * 2 * 4, 0.0f));
    pyrelith::fill_vector_grid(*ctx, simulation, point);
    const std::vector<float> out = read_buffer();
    int pushing = 0;
    for (int i = 0; i < 64; ++i) {
        // Arrows sit in the middle of their 4-voxel cells, with x fastest and z slowest: i = 21 is
        // cell (1, 1, 1), at position (6, 6, 6).
        const float p[3] = {float(i % 4) * 4 + 2, float(i / 4 % 4) * 4 + 2, float(i / 16) * 4 + 2};
        const float d[3] = {p[0] - centre[0], p[1] - centre[1], p[2] - centre[2]};
        const float* a = &out[size_t(i) * 4];
        const float cross[3] = {a[1] * d[2] - a[2] * d[1], a[2] * d[0] - a[0] * d[2], a[0] * d[1] - a[1] * d[0]};
        const float len_a = std::hypot(a[0], a[1], a[2]), len_d = std::hypot(d[0], d[1], d[2]);
        // A cross product near zero means that the arrow lies on the line through the centre.
        // Scaling by both lengths makes the bound one on the angle, and the added 1e-6 lets arrows
        // of zero length pass.
        EXPECT_LE(std::hypot(cross[0], cross[1], cross[2]), 1e-4f * len_a * len_d + 1e-6f) << "arrow " << i;
        // The cross product can't tell outward from inward, so the sign of the dot product does.
        // Counting also keeps a grid of zero arrows from passing.
        if (len_a > 0 && a[0] * d[0] + a[1] * d[1] + a[2] * d[2] > 0) ++pushing;
    }
    EXPECT_GT(pushing, 0) << "a repelling point pushes outwards";
    glDeleteBuffers(1, &forces);
    // These nodes were never added to a graph, so the test deletes them itself, before the
    // registry that made them.
    graph::delete_node(point);
    graph::delete_node(simulation);
    graph::registry_fini(registry);
}

TEST(VectorGridSetup, TakesTheActiveNodesSettingsAndLimitsArrows) {
    graph::Registry registry;
    nodes::registry_init(registry);
    auto sim = std::make_unique<ps::Context>();
    sim->sim_ctx.num_voxels = {100, 100, 100};
    sim->sim_ctx.voxel_size = 1;

    // Without a node the setup still writes its defaults: no fill, density 2/3 and id -1.
    pyrelith::vector_grid_setup(*sim, nullptr);
    EXPECT_FALSE(sim->sim_ctx.vector_grid_do);
    EXPECT_FLOAT_EQ(sim->sim_ctx.vector_grid_density, 2.0f / 3.0f);
    EXPECT_EQ(sim->sim_ctx.vector_grid_id, -1);

    auto* point = graph::new_node<nodes::Node_Force_Point>(registry);
    point->on = true;
    point->visual_density = 1;
    point->visual_axis = nodes::Vector_Grid_Vis_Axis::Y;
    point->visual_offset_y = 2.5;
    // At density 1 the 100 voxels per axis would give 1,000,000 arrows, four times the limit. In
    // 3D the reduction is spread over three axes, so the density becomes the cube root of 0.25,
    // about 0.63 or 63 arrows per axis.
    point->visual_limit = true;
    pyrelith::vector_grid_setup(*sim, point);
    EXPECT_TRUE(sim->sim_ctx.vector_grid_do);
    EXPECT_EQ(sim->sim_ctx.vector_grid_type, 3);
    EXPECT_EQ(sim->sim_ctx.vector_grid_id, int64_t(point->id));
    EXPECT_EQ(sim->sim_ctx.vector_grid_axis, 1);
    EXPECT_FLOAT_EQ(sim->sim_ctx.vector_grid_offset, 2.5f);
    // 100 x 100 x 100 arrows become about 250,000.
    EXPECT_NEAR(sim->sim_ctx.vector_grid_density, std::cbrt(0.25), 1e-6);
    point->disabled = true;
    pyrelith::vector_grid_setup(*sim, point);
    EXPECT_FALSE(sim->sim_ctx.vector_grid_do) << "settings taken, no fill";
    graph::delete_node(point);

    // A vector field is rescanned for its longest vector only when its records change.
    auto* field = graph::new_node<nodes::Node_Force_Vector_Field>(registry);
    field->on = true;
    field->visual_density = 1;
    // The lengths are 5 and 2, so the scan has to find 5.
    field->vectors = {{3, 4, 0, 0}, {1, 1, 1, 1}};
    field->vectors_hash = 1;
    pyrelith::vector_grid_setup(*sim, field);
    EXPECT_EQ(sim->sim_ctx.vector_grid_type, 0);
    EXPECT_EQ(sim->sim_ctx.vector_grid_id, -1);
    EXPECT_DOUBLE_EQ(field->max_magnitude, 5);
    // No length can be -1, so a rescan would be seen at once: it would put 5 back.
    field->max_magnitude = -1;  // not rescanned while unchanged
    pyrelith::vector_grid_setup(*sim, field);
    EXPECT_DOUBLE_EQ(field->max_magnitude, -1);
    // The fourth component counts here: sqrt(12 * 12 + 5 * 5) = 13, where three components would
    // give 12.
    field->vectors.push_back({0, 0, 12, 5});
    // The hash is what tells the setup that the records changed, so it has to move together with
    // them.
    field->vectors_hash = 2;
    pyrelith::vector_grid_setup(*sim, field);
    EXPECT_DOUBLE_EQ(field->max_magnitude, 13);
    graph::delete_node(field);

    const int64_t exact[3] = {500, 500, 1};  // 250,000 arrows: not reduced
    EXPECT_FLOAT_EQ(pyrelith::limited_vector_grid_density(1, 0, 0, exact, 1), 1);
    // In 2D the 7 across the plane is left out. 1,000,000 arrows are four times the limit, spread
    // over two axes, so the density is sqrt(0.25) = 0.5, or 500 x 500 arrows.
    const int64_t plane[3] = {1000, 1000, 7};  // 2D across Z: 1,000,000 arrows
    EXPECT_FLOAT_EQ(pyrelith::limited_vector_grid_density(1, 1, 2, plane, 1), 0.5f);
    graph::registry_fini(registry);
}

}  // namespace vector_grid_gpu_test
}  // namespace
