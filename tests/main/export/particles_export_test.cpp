// Decoding a copy of the GPU particle pool into a particle-cache sample: only
// records whose lifetime is above 0, each with its particle id, halves
// widened exactly, the node's coordinate system (the simulation is Z up,
// right-handed), and only the chosen attributes.

#include "main/export/particles_export.hpp"

#include "nodes/node_export.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {
namespace particles_export_test {

using alembic::Vec3f;
using P = alembic::Particles_Property;

uint32_t bits(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}
uint32_t halves(uint16_t low, uint16_t high) { return uint32_t(low) | uint32_t(high) << 16; }

// IEEE binary16 images of the values the records use.
constexpr uint16_t h0 = 0x0000, h_tiny = 0x0001 /* 2^-24, subnormal */, h_eighth = 0x3000, h_quarter = 0x3400,
                   h_half = 0x3800, h_three_quarters = 0x3A00, h1 = 0x3C00, h2 = 0x4000, h_minus3 = 0xC200;

struct Record {
    Vec3f position;
    uint16_t size;
    std::array<uint16_t, 3> velocity;
    float lifetime;
    std::array<uint16_t, 4> color;
};

std::vector<uint32_t> pool(const std::vector<Record>& records) {
    std::vector<uint32_t> w(records.size() * pyrelith::particle_record_words, 0xDEADBEEF);
    for (size_t i = 0; i < records.size(); ++i) {
        const Record& r = records[i];
        uint32_t* o = w.data() + i * pyrelith::particle_record_words;
        o[0] = bits(r.position[0]);
        o[1] = bits(r.position[1]);
        o[2] = bits(r.position[2]);
        o[3] = halves(r.size, h2);  // the time offset is not exported
        o[4] = halves(r.velocity[0], r.velocity[1]);
        o[5] = halves(r.velocity[2], h1);  // nor the fuel
        o[6] = bits(5.0f);                 // nor the current lifetime
        o[7] = bits(r.lifetime);
        o[8] = halves(r.color[0], r.color[1]);
        o[9] = halves(r.color[2], r.color[3]);
    }
    return w;
}

const std::vector<Record> records = {
    {{1, 2, 3}, h_eighth, {h0, h1, h0}, 2.5f, {h_half, h_quarter, h1, h_three_quarters}},
    {{9, 9, 9}, h1, {h1, h1, h1}, 0.0f, {h1, h1, h1, h1}},   // dead, whatever its current lifetime
    {{9, 9, 9}, h1, {h1, h1, h1}, -1.0f, {h1, h1, h1, h1}},  // discarded
    {{9, 9, 9}, h1, {h1, h1, h1}, std::numeric_limits<float>::quiet_NaN(), {h1, h1, h1, h1}},
    {{-4, 0.5f, 8}, h_tiny, {h2, h_minus3, h_half}, 0.25f, {h0, h0, h0, h_tiny}},
};

TEST(ParticlesDecode, LiveRecordsInEveryCoordinateSystem) {
    using CS = nodes::CoordinateSystem;
    struct Case {
        CS cs;
        Vec3f p0, v0, p1, v1;
    };
    // Up is the simulation's z; the left-handed systems mirror the axis
    // that is neither up nor x.
    const Case cases[] = {
        {CS::Y_Up_Left_Handed, {1, 3, 2}, {0, 0, 1}, {-4, 8, 0.5f}, {2, 0.5f, -3}},
        {CS::Y_Up_Right_Handed, {1, 3, -2}, {0, 0, -1}, {-4, 8, -0.5f}, {2, 0.5f, 3}},
        {CS::Z_Up_Left_Handed, {1, -2, 3}, {0, -1, 0}, {-4, -0.5f, 8}, {2, 3, 0.5f}},
        {CS::Z_Up_Right_Handed, {1, 2, 3}, {0, 1, 0}, {-4, 0.5f, 8}, {2, -3, 0.5f}},
    };
    const std::vector<uint32_t> words = pool(records);
    const std::vector<uint64_t> ids = {100, 7, 8, 9, uint64_t(1) << 40};
    for (const Case& c : cases) {
        alembic::Particles_Sample s;
        s.properties = alembic::PARTICLES_ALL;
        ASSERT_TRUE(pyrelith::particles_decode_pool(words, ids, uint8_t(c.cs), s));
        EXPECT_EQ(s.ids, (std::vector<uint64_t>{100, uint64_t(1) << 40})) << "the particles' own ids";
        EXPECT_EQ(s.positions, (std::vector<Vec3f>{c.p0, c.p1})) << int(c.cs);
        EXPECT_EQ(s.velocities, (std::vector<Vec3f>{c.v0, c.v1})) << int(c.cs);
        // Attributes are not vectors of the scene: never converted.
        EXPECT_EQ(s.colors, (std::vector<Vec3f>{{0.5f, 0.25f, 1}, {0, 0, 0}}));
        EXPECT_EQ(s.densities, (std::vector<float>{0.75f, std::ldexp(1.0f, -24)}));
        EXPECT_EQ(s.ages, (std::vector<float>{2.5f, 0.25f}));
        EXPECT_EQ(s.sizes, (std::vector<float>{0.125f, std::ldexp(1.0f, -24)}));
    }
}

TEST(ParticlesDecode, OnlyTheChosenAttributesAndEmptyPools) {
    alembic::Particles_Sample s;
    s.properties = alembic::particles_bit(P::DENSITIES) | alembic::particles_bit(P::SIZES);
    const std::vector<uint32_t> words = pool(records);
    const std::vector<uint64_t> ids(records.size(), 1);
    ASSERT_TRUE(pyrelith::particles_decode_pool(words, ids, 1, s));
    EXPECT_TRUE(s.colors.empty());
    EXPECT_TRUE(s.ages.empty());
    EXPECT_EQ(s.densities.size(), 2u);
    EXPECT_EQ(s.sizes.size(), 2u);

    // The same sample for a frame without live particles: every list empty.
    ASSERT_TRUE(pyrelith::particles_decode_pool(pool({records[1], records[2]}), ids, 1, s));
    EXPECT_TRUE(s.ids.empty() && s.positions.empty() && s.velocities.empty() && s.densities.empty() &&
                s.sizes.empty());
    EXPECT_EQ(alembic::particles_bounds(s.positions), (std::array<double, 6>{}));
    ASSERT_TRUE(pyrelith::particles_decode_pool({}, ids, 1, s));
    EXPECT_TRUE(s.ids.empty());
    // Records without an id are not read.
    ASSERT_TRUE(pyrelith::particles_decode_pool(words, std::span(ids).first(1), 1, s));
    EXPECT_EQ(s.ids.size(), 1u);
}

// A node's range and the step of its first frame: with a looping simulation
// its frames come from the second pass through the loop.
TEST(ParticlesExportFrames, RangeAndStart) {
    using L = nodes::Simulation_Looping_Mode;
    struct Case {
        double first, count, stride;
        L mode;
        double range_first, range_last;
        int64_t start;
    };
    const Case cases[] = {
        {10, 3, 2, L::No_Looping, 10, 15, 10},
        {0, 10, 1, L::Loop_Simulation, 0, 9, 10},
        {4, 2, 3, L::Repeat_Simulation, 4, 9, 4},
        {2.5, 2.5, 1.5, L::Loop_Simulation, 3, 8, 9},  // halves round away from zero
    };
    for (const Case& c : cases) {
        nodes::Node_Export_Particles node;
        node.first_frame.value = c.first;
        node.num_frames.value = c.count;
        node.stride_frames.value = c.stride;
        pyrelith_simulator::Simulation_Context sim;
        sim.looping_mode = c.mode;
        EXPECT_EQ(pyrelith::particles_export_frame_range(node), std::make_pair(c.range_first, c.range_last)) << c.first;
        EXPECT_EQ(pyrelith::particles_export_start_frame(sim, node), c.start) << c.first;
    }
}

// Samples are stamped with the time of the frame they were taken from: a
// first frame of 5 and a stride of 2 at 60 frames per second put sample n at
// (5 + 2n) / 60 s, 2 / 60 s apart, whether an archive starts at sample 0
// (single file) or at the n-th exported frame (one archive per frame).
TEST(ParticlesExportFrames, SampleTimes) {
    nodes::Node_Export_Particles node;
    node.first_frame.value = 5;
    node.num_frames.value = 4;
    node.stride_frames.value = 2;
    for (int64_t n : {0, 3}) {
        const alembic::Sample_Times t = pyrelith::particles_export_sample_times(node, 60, n);
        EXPECT_DOUBLE_EQ(t.start, double(5 + 2 * n) / 60) << n;
        EXPECT_DOUBLE_EQ(t.interval, 2.0 / 60) << n;
    }
}

}  // namespace particles_export_test
}  // namespace
