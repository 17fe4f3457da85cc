// Building trees from dense textures: axis mappings with the velocity
// directions, 32-bit velocity past the half range, thresholds and
// remapping, which leaves the masks call for, partial leaves, upscaling, the
// export transforms, and the half conversions the per-voxel loops use.

#include "vdb_fixture.hpp"

#include "color_gradient/half.hpp"
#include "qam/half.hpp"
#include "qam/volume_build.hpp"

#include <cmath>
#include <random>

namespace {
namespace volume_build_test {

using namespace qam;
using namespace vdb_fixture;

TEST(Half, WideningIsExactForEveryHalf) {
    for (uint32_t h = 0; h < 65536; ++h) {
        const double want = color_gradient::half_to_f64(static_cast<uint16_t>(h));
        const float got = half_to_f32(static_cast<uint16_t>(h));
        if (std::isnan(want)) {
            ASSERT_TRUE(std::isnan(got)) << h;
            ASSERT_EQ(std::signbit(got), std::signbit(want)) << h;
        } else {
            ASSERT_EQ(static_cast<double>(got), want) << h;
            ASSERT_EQ(std::signbit(got), std::signbit(want)) << h;
        }
    }
}

TEST(Half, NarrowingRoundsToNearestEven) {
    auto check = [](float f) {
        const uint16_t want = color_gradient::f64_to_half(static_cast<double>(f));
        const uint16_t got = f32_to_half(f);
        if (std::isnan(f)) {
            ASSERT_EQ(got & 0x7FFF, 0x7E00) << f;
        } else {
            ASSERT_EQ(got, want) << std::hexfloat << f;
        }
    };
    // Every half, the midpoints to its neighbour (ties) and one float step
    // either side of them.
    for (uint32_t h = 0; h < 0x7C00; ++h) {
        const float a = half_to_f32(static_cast<uint16_t>(h)), b = half_to_f32(static_cast<uint16_t>(h + 1));
        const float mid = static_cast<float>((static_cast<double>(a) + b) / 2);
        for (float f : {a, mid, std::nextafter(mid, 0.0f), std::nextafter(mid, 1e30f)}) {
            check(f);
            check(-f);
        }
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 1000000; ++i) check(std::bit_cast<float>(static_cast<uint32_t>(rng())));
    check(INFINITY);
    check(-INFINITY);
    check(65520.0f);
}

uint64_t texel(uint16_t a, uint16_t b = 0, uint16_t c = 0, uint16_t d = 0) {
    return uint64_t{a} | uint64_t{b} << 16 | uint64_t{c} << 32 | uint64_t{d} << 48;
}
uint16_t half_of(double v) { return color_gradient::f64_to_half(v); }

// A build over one scalar and one velocity texture of the same size.
struct Build {
    qts::Context tasks;
    Volume volume;
    Tree_Build_Context ctx;
    std::vector<uint64_t> scalar, velocity;
    std::vector<uint8_t> scalar_mask, velocity_mask;

    Build() {
        qts::init(tasks, {});
        volume_init(volume, 1, 0, "test");
    }
    ~Build() { qts::fini(tasks); }

    void textures(std::array<int64_t, 3> size, int64_t up = 1) {
        ctx.velocity_size = size;
        ctx.up = up;
        ctx.scalar_size = {size[0] * up, size[1] * up, size[2] * up};
        scalar.assign(ctx.scalar_size[0] * ctx.scalar_size[1] * ctx.scalar_size[2], 0);
        velocity.assign(size[0] * size[1] * size[2], 0);
        auto blocks = [](const std::array<int64_t, 3>& s) { return ((s[0] + 7) / 8) * ((s[1] + 7) / 8) * ((s[2] + 7) / 8); };
        scalar_mask.assign(blocks(ctx.scalar_size), 0);
        velocity_mask.assign(blocks(size), 0);
        ctx.scalar_texels = scalar;
        ctx.velocity_texels = velocity;
    }
    Grid* add(Build_Grid slot, const char* name, Grid_Format f) {
        ctx.grids[slot] = volume_add_grid(volume, name, f, Grid_Class::Fog_Volume, {}, MATRIX4_IDENTITY);
        return ctx.grids[slot];
    }
    uint64_t& at(std::vector<uint64_t>& t, const std::array<int64_t, 3>& size, int64_t x, int64_t y, int64_t z) {
        return t[x + size[0] * (y + size[1] * z)];
    }
    bool run(bool velocity_on = false, bool single = true) {
        return tree_build(tasks, ctx, scalar_mask, velocity_mask, velocity_on, single);
    }
};

uint16_t stored_half(const Grid& g, int64_t x, int64_t y, int64_t z, int k = 0) {
    return qse::load_le<uint16_t>(voxel_bytes(g, x, y, z).data() + 2 * k);
}

TEST(Tree_Build, AxisMappingsPlaceTexelsAndTurnVelocities) {
    struct Case {
        Coordinate_System cs;
        // texel read by exported voxel (x, y, z); ny = texture size in y
        std::array<int64_t, 3> (*texel_of)(int64_t x, int64_t y, int64_t z, int64_t ny);
        // the exported velocity of a texel velocity (vx, vy, vz)
        std::array<double, 3> (*velocity_of)(double vx, double vy, double vz);
    };
    const Case cases[] = {
        {Coordinate_System::Z_Up_Right_Handed, [](int64_t x, int64_t y, int64_t z, int64_t) { return std::array<int64_t, 3>{x, y, z}; },
         [](double a, double b, double c) { return std::array<double, 3>{a, b, c}; }},
        {Coordinate_System::Z_Up_Left_Handed, [](int64_t x, int64_t y, int64_t z, int64_t ny) { return std::array<int64_t, 3>{x, ny - 1 - y, z}; },
         [](double a, double b, double c) { return std::array<double, 3>{a, -b, c}; }},
        {Coordinate_System::Y_Up_Left_Handed, [](int64_t x, int64_t y, int64_t z, int64_t) { return std::array<int64_t, 3>{x, z, y}; },
         [](double a, double b, double c) { return std::array<double, 3>{a, c, b}; }},
        {Coordinate_System::Y_Up_Right_Handed, [](int64_t x, int64_t y, int64_t z, int64_t ny) { return std::array<int64_t, 3>{x, ny - 1 - z, y}; },
         [](double a, double b, double c) { return std::array<double, 3>{a, c, -b}; }},
    };
    for (const Case& c : cases) {
        for (bool single : {true, false}) {
            SCOPED_TRACE(std::string(qse::enum_info<Coordinate_System>().name_of(int(c.cs))) + (single ? " vector" : " components"));
            Build b;
            const std::array<int64_t, 3> size = {16, 24, 8};
            b.textures(size);
            b.ctx.mapping = axis_mapping(c.cs);
            Grid* density = b.add(BUILD_DENSITY, "density", Grid_Format::Float_Half);
            Grid* vel = single ? b.add(BUILD_VELOCITY, "v", Grid_Format::Vec3s_Half) : nullptr;
            if (!single) {
                b.add(BUILD_VELOCITY_X, "v_x", Grid_Format::Float_Half);
                b.add(BUILD_VELOCITY_Y, "v_y", Grid_Format::Float_Half);
                b.add(BUILD_VELOCITY_Z, "v_z", Grid_Format::Float_Half);
            }
            tree_build_set_thresholds(b.ctx, false, 0.0, {});
            for (int64_t z = 0; z < size[2]; ++z)
                for (int64_t y = 0; y < size[1]; ++y)
                    for (int64_t x = 0; x < size[0]; ++x) {
                        // Distinct positive densities; velocities that tell the axes apart.
                        b.at(b.scalar, size, x, y, z) = texel(static_cast<uint16_t>(0x3C00 + x + 16 * y + 384 * z));
                        b.at(b.velocity, size, x, y, z) = texel(half_of(x + 0.5), half_of(-(y + 0.25)), half_of(z + 100.0));
                    }
            std::fill(b.scalar_mask.begin(), b.scalar_mask.end(), 1);
            std::fill(b.velocity_mask.begin(), b.velocity_mask.end(), 1);
            ASSERT_TRUE(b.run(true, single));
            const auto& ax = b.ctx.mapping.axes;
            const std::array<int64_t, 3> out = {size[ax[0]], size[ax[1]], size[ax[2]]};
            EXPECT_EQ(density->voxel_count, size[0] * size[1] * size[2]);
            EXPECT_EQ(density->bbox_max, (Int3{int32_t(out[0] - 1), int32_t(out[1] - 1), int32_t(out[2] - 1)}));
            for (int64_t z = 0; z < out[2]; ++z)
                for (int64_t y = 0; y < out[1]; ++y)
                    for (int64_t x = 0; x < out[0]; ++x) {
                        const auto t = c.texel_of(x, y, z, size[1]);
                        ASSERT_EQ(stored_half(*density, x, y, z), 0x3C00 + t[0] + 16 * t[1] + 384 * t[2]) << x << " " << y << " " << z;
                        const auto v = c.velocity_of(t[0] + 0.5, -(t[1] + 0.25), t[2] + 100.0);
                        for (int k = 0; k < 3; ++k) {
                            const Grid& g = single ? *vel : *b.ctx.grids[BUILD_VELOCITY_X + k];
                            ASSERT_EQ(color_gradient::half_to_f64(stored_half(g, x, y, z, single ? k : 0)), color_gradient::half_to_f64(half_of(v[k])))
                                << x << " " << y << " " << z << " component " << k;
                        }
                    }
        }
    }
}

// 32-bit velocity grids hold every velocity in the file's unit as it is:
// millimetres per second pass the largest half (65,504) and are not clipped;
// the mirrored axis turns its component's sign, a not-a-number stays one.
TEST(Tree_Build, FloatVelocityGridsKeepValuesPastTheHalfRange) {
    struct Case {
        double texel[3];     // x, y, z in the texture, metres per second
        double expected[3];  // exported x, y, z in millimetres per second (y mirrored)
    };
    const Case cases[] = {
        {{116.5, -70.0, 0.0999755859375}, {116500.0, 70000.0, 99.9755859375}},
        {{65504.0, 1.0, -65504.0}, {65504000.0, -1000.0, -65504000.0}},
        {{-0.5, 0.0, 2.0}, {-500.0, 0.0, 2000.0}},
    };
    for (bool single : {true, false}) {
        SCOPED_TRACE(single ? "vector" : "components");
        Build b;
        b.textures({8, 8, 8});
        b.ctx.mapping = axis_mapping(Coordinate_System::Z_Up_Left_Handed);  // x, -y, z
        b.ctx.velocity_scale = 1000;
        if (single) {
            b.add(BUILD_VELOCITY, "v", Grid_Format::Vec3s);
        } else {
            b.add(BUILD_VELOCITY_X, "v_x", Grid_Format::Float);
            b.add(BUILD_VELOCITY_Y, "v_y", Grid_Format::Float);
            b.add(BUILD_VELOCITY_Z, "v_z", Grid_Format::Float);
        }
        for (size_t i = 0; i < std::size(cases); ++i)
            b.at(b.velocity, {8, 8, 8}, int64_t(i), 0, 0) =
                texel(half_of(cases[i].texel[0]), half_of(cases[i].texel[1]), half_of(cases[i].texel[2]));
        b.at(b.velocity, {8, 8, 8}, 5, 0, 0) = texel(0x7E00, 0, 0);
        b.velocity_mask[0] = 1;
        ASSERT_TRUE(b.run(true, single));
        const auto stored = [&](int64_t x, int64_t y, int k) {
            const Grid& g = single ? *b.ctx.grids[BUILD_VELOCITY] : *b.ctx.grids[BUILD_VELOCITY_X + k];
            return qse::load_le<float>(voxel_bytes(g, x, y, 0).data() + (single ? 4 * k : 0));
        };
        for (size_t i = 0; i < std::size(cases); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(stored(int64_t(i), 7, k), float(cases[i].expected[k])) << "texel " << i << " component " << k;
        EXPECT_TRUE(std::isnan(stored(5, 7, 0)));
        EXPECT_EQ(stored(5, 7, 1), 0.0f);
    }
}

TEST(Tree_Build, ThresholdsOffsetsAndScales) {
    Build b;
    b.textures({8, 8, 8});
    Grid* density = b.add(BUILD_DENSITY, "density", Grid_Format::Float_Half);
    Grid* flames = b.add(BUILD_FLAMES, "flames", Grid_Format::Float_Half);
    const uint16_t thr = half_of(0.5);
    const uint16_t step = thr + 1;  // one half step above
    b.scalar[0] = texel(thr, 0, 0, half_of(3.0));
    b.scalar[1] = texel(step, 0, 0, half_of(0.25));
    b.scalar[2] = texel(0x7E00);               // not-a-number stays active
    b.scalar[3] = texel(half_of(-4.0));        // negative: inactive
    b.scalar_mask[0] = 1 | 8;
    tree_build_set_thresholds(b.ctx, false, 0.5, {});
    ASSERT_TRUE(b.run());
    EXPECT_FALSE(voxel_active(*density, 0, 0, 0));
    EXPECT_TRUE(voxel_active(*density, 1, 0, 0));
    EXPECT_EQ(color_gradient::half_to_f64(stored_half(*density, 1, 0, 0)), color_gradient::half_to_f64(step) - 0.5);
    EXPECT_TRUE(voxel_active(*density, 2, 0, 0));
    EXPECT_FALSE(voxel_active(*density, 3, 0, 0));
    EXPECT_EQ(density->voxel_count, 2);
    EXPECT_EQ(color_gradient::half_to_f64(stored_half(*flames, 0, 0, 0)), 2.5);
    EXPECT_EQ(flames->voxel_count, 1);

    // With a zero threshold and a scale of 1 values pass unchanged; a
    // not-a-number is stored as the quiet one either way.
    Build z;
    z.textures({8, 8, 8});
    Grid* zd = z.add(BUILD_DENSITY, "density", Grid_Format::Float_Half);
    z.scalar[0] = texel(0x7E01);
    z.scalar[1] = texel(0x0001);  // the smallest subnormal
    z.scalar[2] = texel(0x8001);
    z.scalar_mask[0] = 1;
    tree_build_set_thresholds(z.ctx, false, 0.0, {});
    ASSERT_TRUE(z.run());
    EXPECT_EQ(stored_half(*zd, 0, 0, 0), 0x7E00);
    EXPECT_EQ(stored_half(*zd, 1, 0, 0), 0x0001);
    EXPECT_FALSE(voxel_active(*zd, 2, 0, 0));

    // Remapping: density over (0.5, 2.5) runs 0..1; flames with a range of
    // zero width keep a finite scale of 1; a tiny width holds the scale at
    // the largest half.
    Build r;
    r.textures({8, 8, 8});
    Grid* d = r.add(BUILD_DENSITY, "density", Grid_Format::Float_Half);
    Grid* t = r.add(BUILD_TEMPERATURE, "temperature", Grid_Format::Float_Half);
    Grid* f = r.add(BUILD_FLAMES, "flames", Grid_Format::Float_Half);
    r.scalar[0] = texel(half_of(2.5), half_of(1.0), 0, half_of(3.0));
    r.scalar[1] = texel(half_of(1.5), half_of(2.0), 0, half_of(0.5));
    r.scalar_mask[0] = 1 | 2 | 8;
    tree_build_set_thresholds(r.ctx, true, 0, {Value_Range{0.5, 2.5}, Value_Range{1.0, 1.000001}, Value_Range{}, Value_Range{2.0, 2.0}});
    EXPECT_EQ(r.ctx.scales[3], 0x3C00);
    EXPECT_EQ(r.ctx.scales[1], 0x7BFF);
    ASSERT_TRUE(r.run());
    EXPECT_EQ(color_gradient::half_to_f64(stored_half(*d, 0, 0, 0)), 1.0);
    EXPECT_EQ(color_gradient::half_to_f64(stored_half(*d, 1, 0, 0)), 0.5);
    EXPECT_EQ(color_gradient::half_to_f64(stored_half(*f, 0, 0, 0)), 1.0);  // (3 - 2) * 1
    EXPECT_FALSE(voxel_active(*f, 1, 0, 0));
    EXPECT_EQ(color_gradient::half_to_f64(stored_half(*t, 1, 0, 0)), 65504.0);  // (2 - 1) * largest
    EXPECT_TRUE(std::isfinite(color_gradient::half_to_f64(stored_half(*t, 1, 0, 0))));
}

TEST(Tree_Build, MasksDecideWhichLeavesExist) {
    Build b;
    b.textures({16, 8, 8});
    Grid* density = b.add(BUILD_DENSITY, "density", Grid_Format::Float_Half);
    Grid* temperature = b.add(BUILD_TEMPERATURE, "temperature", Grid_Format::Float_Half);
    Grid* fuel = b.add(BUILD_FUEL, "fuel", Grid_Format::Float_Half);
    for (auto& t : b.scalar) t = texel(half_of(-1.0), half_of(5.0), half_of(5.0));
    // Block 0: marked for density (by |value|) and temperature, but every
    // density is negative. Block 1: temperature and fuel without smoke or flames.
    b.scalar_mask = {1 | 2, 2 | 4};
    tree_build_set_thresholds(b.ctx, false, 0.0, {});
    ASSERT_TRUE(b.run());
    const Leaf_Node* empty = grid_find_leaf(*density, 0, 0, 0);
    ASSERT_NE(empty, nullptr);  // an empty leaf is still linked
    EXPECT_EQ(empty->voxel_count, 0);
    EXPECT_EQ(density->voxel_count, 0);
    EXPECT_EQ(density->bbox_min[0], BBOX_EMPTY_MIN);
    EXPECT_EQ(temperature->voxel_count, 512);
    EXPECT_EQ(grid_find_leaf(*temperature, 8, 0, 0), nullptr);
    EXPECT_EQ(grid_find_leaf(*fuel, 8, 0, 0), nullptr);
    EXPECT_EQ(fuel->voxel_count, 0);

    // Nothing marked: no work, empty trees.
    std::fill(b.scalar_mask.begin(), b.scalar_mask.end(), 0);
    Build none;
    none.textures({8, 8, 8});
    Grid* g = none.add(BUILD_DENSITY, "density", Grid_Format::Float_Half);
    ASSERT_TRUE(none.run(true));
    EXPECT_TRUE(none.ctx.scalar_work.empty());
    for (const auto& slot : g->root) EXPECT_EQ(slot, nullptr);
    // Masks smaller than the textures say are refused.
    none.scalar_mask.clear();
    EXPECT_FALSE(none.run());
}

TEST(Tree_Build, PartialLeavesAndUpscaling) {
    Build b;
    b.textures({10, 9, 3}, 2);  // scalar 20 x 18 x 6
    Grid* density = b.add(BUILD_DENSITY, "density", Grid_Format::Float_Half);
    b.add(BUILD_VELOCITY, "v", Grid_Format::Vec3s_Half);
    for (auto& t : b.scalar) t = texel(half_of(1.0));
    std::fill(b.scalar_mask.begin(), b.scalar_mask.end(), 1);
    std::fill(b.velocity_mask.begin(), b.velocity_mask.end(), 1);
    tree_build_set_thresholds(b.ctx, false, 0.0, {});
    ASSERT_TRUE(tree_build_enumerate(b.ctx, b.scalar_mask, b.velocity_mask, true, true));
    // 2 x 2 x 1 velocity blocks, each covering up to 8 scalar blocks of the
    // 3 x 3 x 1 scalar block grid: 9 scalar items in all.
    EXPECT_EQ(b.ctx.velocity_work.size(), 4u);
    EXPECT_EQ(b.ctx.scalar_work.size(), 9u);
    // The first velocity block's scalar blocks come first, x fastest.
    EXPECT_EQ(b.ctx.scalar_work[0].origin, (std::array<int64_t, 3>{0, 0, 0}));
    EXPECT_EQ(b.ctx.scalar_work[1].origin, (std::array<int64_t, 3>{8, 0, 0}));
    EXPECT_EQ(b.ctx.scalar_work[2].origin, (std::array<int64_t, 3>{0, 8, 0}));
    tree_build_fill(b.tasks, b.ctx);
    tree_build_insert(b.ctx);
    EXPECT_EQ(density->voxel_count, 20 * 18 * 6);
    EXPECT_EQ(density->bbox_max, (Int3{19, 17, 5}));
    EXPECT_EQ(b.ctx.grids[BUILD_VELOCITY]->voxel_count, 10 * 9 * 3);
    EXPECT_EQ(grid_find_leaf(*density, 16, 16, 0)->voxel_count, 4 * 2 * 6);
}

TEST(Tree_Build, ExportTransformsCarryUnitsUpscaleAndImport) {
    Export_Transform_Input in;
    in.voxel_size = 0.1;
    in.zero_position = {1, 2, 3};
    in.num_voxels = {10, 20, 30};
    in.units = 100;  // centimetres
    in.up = 2;
    auto t = export_grid_transforms(in);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->velocity, (Matrix4{10, 0, 0, 0, 0, 10, 0, 0, 0, 0, 10, 0, -100, -200, -300, 1}));
    EXPECT_EQ(t->scalar, (Matrix4{5, 0, 0, 0, 0, 5, 0, 0, 0, 0, 5, 0, -100, -200, -300, 1}));

    // Y up, right-handed: exported y takes simulation z, exported z the
    // mirrored simulation y, offset by the grid's height.
    in.units = 1;
    in.up = 1;
    in.mapping = axis_mapping(Coordinate_System::Y_Up_Right_Handed);
    t = export_grid_transforms(in);
    ASSERT_TRUE(t);
    EXPECT_NEAR(t->velocity[12], -1, 1e-12);
    EXPECT_NEAR(t->velocity[13], -3, 1e-12);
    EXPECT_NEAR(t->velocity[14], 2 - 20 * 0.1, 1e-12);

    // A linked import moves the grids by the inverse of its model matrix.
    in.mapping = {};
    in.import_transform = Matrix4{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 4, 6, 8, 1};
    t = export_grid_transforms(in);
    ASSERT_TRUE(t);
    const Matrix4 v = t->velocity;
    // Voxel (1, 0, 0): world M^-1 (0.1 - 1, -2, -3) = ((-0.9 - 4) / 2, -4, -5.5).
    EXPECT_NEAR(v[0] + v[12], -2.45, 1e-12);
    EXPECT_NEAR(v[1] + v[13], -4, 1e-12);
    EXPECT_NEAR(v[2] + v[14], -5.5, 1e-12);
    in.import_transform = Matrix4{};
    EXPECT_FALSE(export_grid_transforms(in));

    const Matrix4 m = {1, 2, 0, 0, 0, 1, 3, 0, 4, 0, 1, 0, 5, 6, 7, 1};
    const auto inv = matrix_inverse(m);
    ASSERT_TRUE(inv);
    const Matrix4 id = matrix_multiply(m, *inv);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(id[i], MATRIX4_IDENTITY[i], 1e-12);
}

}  // namespace volume_build_test
}  // namespace
