// The CPU side of capture renders: the per-capture-type settings against the
// published table, the values derived from them for the geometry, shape and
// volume passes, and the six-point light directions.

#include "pyrelith_simulator/render/capture_render.hpp"
#include "pyrelith_simulator/render/sky_ground.hpp"

#include "qse/enum_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace pyrelith_simulator {
namespace {
namespace capture_render_test {

using C = Capture_Type;
using M = Shape_Rendering_Mode;

// The table as users of the export see it documented, written out apart
// from the implementation: type, layer, A D F E P K V S, em, sc, shapes, N, X.
constexpr const char* documented_rows[] = {
    "Render_Viewport Render_Combined 0 0 0 0 0 1 0 1 1 1 Regular_lit 0 0",
    "Render_All Render_Combined 0 0 0 0 0 1 0 1 1 1 Regular_lit 1 0",
    "Smoke Render_Combined 0 0 0 0 1 0 1 1 0 0 Node 1 0",
    "Emissive_Scattering Render_Emissive_Scattering 1 1 0 0 0 1 1 1 1 1 Node 1 0",
    "Emissive Render_Emissive 1 1 1 1 1 1 1 1 1 0 Node 1 0",
    "Scattering Render_Scattering 1 1 0 0 0 1 1 1 0 1 Node 1 0",
    "Direct_Light Render_Key 1 0 1 1 1 1 1 1 0 0 Node 1 0",
    "Ambient_Light Render_Ambient 0 1 1 1 1 1 1 1 0 0 Node 1 0",
    "Alpha Render_Alpha 0 0 0 0 0 1 1 1 0 0 Node 1 0",
    "Depth Depth 0 0 0 0 0 1 1 1 0 0 Regular_black 1 0",
    "Motion_Vector Motion_Vector 0 0 0 0 0 1 1 1 0 0 Regular_black 1 0",
    "Gradient_Normal_Map Derivative_Normal 0 0 0 0 0 1 1 1 0 0 Regular_black 1 0",
    "Albedo Albedo 0 0 0 0 0 1 1 1 0 0 Regular_unlit 1 0",
    "Smoke_Mask Smoke_mask 0 0 0 0 0 1 1 1 0 0 Regular_black 1 0",
    "Flames_Mask Flames_mask 0 0 0 0 0 1 1 1 0 0 Regular_black 1 0",
    "Temperature Temperature 0 0 0 0 0 1 1 1 0 0 Regular_black 1 0",
    "Shapes_All Shapes_Combined 0 0 0 0 0 1 0 0 1 1 Regular_lit 0 1",
    "Shapes_Direct_Light Shapes_Key 1 0 1 1 0 1 0 0 0 0 Regular_lit 0 1",
    "Shapes_Ambient_Light Shapes_Ambient 0 1 1 1 0 1 0 0 0 0 Regular_lit 0 1",
    "Shapes_Emissive Shapes_Emissive 1 1 1 0 0 1 0 0 1 1 Regular_lit 0 1",
    "Shapes_Scattering Shapes_Scattering 1 1 0 0 0 1 0 0 0 1 Regular_lit 0 1",
    "Shapes_Emissive_Scattering Shapes_Emissive_Scattering 1 1 0 0 0 1 0 0 1 1 Regular_lit 0 1",
    "Shapes_Shadow_RGB Shapes_Shadow_RGB 0 0 0 0 0 1 1 0 0 0 Regular_lit 0 1",
    "Shapes_Alpha Shapes_Alpha 0 0 0 0 0 1 1 0 0 0 Regular_lit 0 1",
};

// Each row is split on whitespace into fifteen tokens, looked up by its type name and compared
// field by field with the row the implementation returns. The order of extraction is the format of
// the strings, so a new column has to be added to the strings, the variables and the extraction
// together.
TEST(Capture, RowsMatchTheDocumentedTable) {
    int rows = 0;
    for (const char* text : documented_rows) {
        std::istringstream in(text);
        std::string type, layer, shapes;
        int a, d, f, e, p, k, v, s, n, x;
        float em, sc;
        in >> type >> layer >> a >> d >> f >> e >> p >> k >> v >> s >> em >> sc >> shapes >> n >> x;
        // A row with too few tokens, or with a word where a number belongs, leaves the stream in a
        // failed state and stops here, before half-read values are compared.
        ASSERT_TRUE(in) << text;
        // Names are matched against the enumerators themselves, so renaming one means changing its
        // row too. The lookup gives an empty result for an unknown name, which has to stop the
        // test before the value is dereferenced below.
        const auto t = qse::enum_from_name<Capture_Type>(type);
        ASSERT_TRUE(t) << type;
        const Capture_Row* row = find_capture_row(*t);
        ASSERT_NE(row, nullptr) << type;
        SCOPED_TRACE(type);
        EXPECT_EQ(row->type, *t);
        EXPECT_EQ(qse::enum_name(row->layer), layer);
        // A 1 in these columns takes light away: Direct_Light has A = 1 and D = 0, so the ambient
        // part is skipped and the direct part stays.
        EXPECT_EQ(row->lighting.skip_ambient, a == 1);
        EXPECT_EQ(row->lighting.skip_direct, d == 1);
        EXPECT_EQ(row->lighting.no_flames_scattering, f == 1);
        EXPECT_EQ(row->lighting.no_shapes_emissive, e == 1);
        EXPECT_EQ(row->lighting.no_particles_scattering, p == 1);
        // These three flags have no column. The first two must be off in every row, and the third
        // is on for Shapes_Emissive alone.
        EXPECT_FALSE(row->lighting.pure_shadow);
        EXPECT_FALSE(row->lighting.occlusion_cache);
        EXPECT_EQ(row->lighting.scattering_only, *t == C::Shapes_Emissive);
        EXPECT_EQ(row->keep_flames, k == 1);
        EXPECT_EQ(row->full_volume, v == 1);
        EXPECT_EQ(row->soit_allowed, s == 1);
        EXPECT_EQ(row->render_emissive, em);
        EXPECT_EQ(row->render_scattering, sc);
        // Indexed by the numeric value of the row's shapes setting, so the four names must stay in
        // the order of that enumeration: 0 is Node, 3 is Regular_black.
        const char* shape_names[] = {"Node", "Regular_lit", "Regular_unlit", "Regular_black"};
        EXPECT_EQ(shape_names[static_cast<int>(row->shapes)], shapes);
        EXPECT_EQ(row->shapes_follow_node, n == 1);
        EXPECT_EQ(row->no_particles, x == 1);
        ++rows;
    }
    EXPECT_EQ(rows, 24);
    // The six-point maps have no row: they are rendered by their own pass.
    for (C t : {C::Sixpoint_TLR, C::Sixpoint_BBF, C::Sixpoint_Normal_Map}) EXPECT_EQ(find_capture_row(t), nullptr);
}

TEST(CaptureDeathTest, SixPointTypesStopTheProgram) {
    // Where find_capture_row answers null for a six-point type, capture_row ends the process, and
    // its error output must contain this word. The death test runs the call in a child process, so
    // the remaining tests still run.
    EXPECT_DEATH(capture_row(C::Sixpoint_BBF), "unreachable");
}

// The program is chosen from three independent inputs: the simulation mode picks the Combustion or
// Colored_Smoke family, the second argument adds the SOIT suffix, and a false third argument picks
// the LW variant. Colored smoke with true and false therefore gives LW_Colored_Smoke_SOIT.
TEST(Capture, VolumeProgramAndSoit) {
    using P = Program_Type;
    EXPECT_EQ(capture_volume_program(Simulation_Mode::Combustion, false, true), P::Raytrace_Raymarch_Combustion);
    EXPECT_EQ(capture_volume_program(Simulation_Mode::Colored_Smoke, true, true), P::Raytrace_Raymarch_Colored_Smoke_SOIT);
    EXPECT_EQ(capture_volume_program(Simulation_Mode::Combustion, false, false), P::Raytrace_Raymarch_LW_Combustion);
    EXPECT_EQ(capture_volume_program(Simulation_Mode::Colored_Smoke, true, false),
              P::Raytrace_Raymarch_LW_Colored_Smoke_SOIT);

    auto sim = std::make_unique<Simulation_Context>();
    sim->particles_data.has_particles = true;
    sim->particles_data.main_rendering_mode = Main_Rendering_Mode::Hybrid_Experimental;
    // All conditions hold here: particles exist, the mode is hybrid, the Smoke row has S = 1 and
    // the count is 5. The checks that follow break the count, the row and the mode in turn, and
    // each alone is enough to turn SOIT off.
    EXPECT_TRUE(capture_soit(*sim, capture_row(C::Smoke), 5));
    EXPECT_FALSE(capture_soit(*sim, capture_row(C::Smoke), 0));               // nothing compacted
    EXPECT_FALSE(capture_soit(*sim, capture_row(C::Shapes_All), 5));          // S = 0
    sim->particles_data.main_rendering_mode = Main_Rendering_Mode::Volumetric;
    EXPECT_FALSE(capture_soit(*sim, capture_row(C::Smoke), 5));
}

// Follows the node's shape mode through three decisions: whether the shapes are held out, which
// mode the capture type really uses, and which shape program that mode and the stack depths lead
// to.
TEST(Capture, HoldoutAndShapeProgram) {
    EXPECT_TRUE(capture_holdout(C::Render_All, M::Holdout));
    EXPECT_TRUE(capture_holdout(C::Shapes_Alpha, M::Holdout));
    // The node asks for a holdout here as well, but the preview and the shadow layer do not honour
    // it, so the capture type has to be tested along with the mode.
    EXPECT_FALSE(capture_holdout(C::Render_Viewport, M::Holdout));
    EXPECT_FALSE(capture_holdout(C::Shapes_Shadow_RGB, M::Holdout));
    EXPECT_FALSE(capture_holdout(C::Render_All, M::Regular_black));

    // The shapes column picks the level: node mode for Smoke, fixed otherwise.
    EXPECT_EQ(capture_shapes_mode(capture_row(C::Smoke), M::Regular_unlit), M::Regular_unlit);
    EXPECT_EQ(capture_shapes_mode(capture_row(C::Depth), M::Regular_unlit), M::Regular_black);
    // A fixed column wins even over Ignore: the shape layers still draw lit shapes when the node
    // hides them.
    EXPECT_EQ(capture_shapes_mode(capture_row(C::Shapes_All), M::Ignore), M::Regular_lit);
    // This level is the digit after L in the shape program names, so lit shapes use L0, unlit ones
    // L1 and the remaining modes L2.
    EXPECT_EQ(capture_shape_level(M::Regular_lit), 0);
    EXPECT_EQ(capture_shape_level(M::Regular_unlit), 1);
    for (M m : {M::Ignore, M::Regular_black, M::Holdout}) EXPECT_EQ(capture_shape_level(m), 2);

    // Tier by the deeper of the two stacks; none at 22 levels.
    using P = Program_Type;
    auto sim = std::make_unique<Simulation_Context>();
    // A tier includes its own number: depths 2, 4 and 8 stay in the tiers of that name, while 9
    // and 21 both go to the 16 tier. For {1, 8, Regular_black} the deeper stack is 8 and the level
    // is 2, which gives SDF_L2_8.
    const struct {
        int64_t shapes, colliders;
        M mode;
        std::optional<P> program;
    } cases[] = {
        {0, 2, M::Regular_lit, P::Raytrace_Raymarch_SDF_L0_2},
        {4, 1, M::Regular_unlit, P::Raytrace_Raymarch_SDF_L1_4},
        {1, 8, M::Regular_black, P::Raytrace_Raymarch_SDF_L2_8},
        {21, 3, M::Holdout, P::Raytrace_Raymarch_SDF_L2_16},
        {9, 5, M::Regular_lit, P::Raytrace_Raymarch_SDF_L0_16},
        {3, 22, M::Regular_lit, std::nullopt},
    };
    // One context serves all the cases, so both depths are set on each turn; a depth left from the
    // case before could otherwise decide the maximum.
    for (const auto& c : cases) {
        sim->uniforms_distance_ops_max_depth = c.shapes;
        sim->uniforms_distance_ops_colliders_max_depth = c.colliders;
        EXPECT_EQ(capture_shape_program(*sim, c.mode), c.program) << c.shapes << " " << c.colliders;
    }
}

// The options depend on the capture type and the node's shape mode together. Render_All changes
// with the node from row to row, whereas Render_Viewport with an unlit node gets the same options
// as Render_All with a lit one.
TEST(Capture, GeometryOptions) {
    const struct {
        C type;
        M node;
        bool force_volumetric, unlit_black, lit, occlusion, white, dark;
    } cases[] = {
        {C::Render_Viewport, M::Regular_unlit, false, false, true, false, false, false},
        {C::Render_All, M::Regular_lit, false, false, true, false, false, false},
        {C::Render_All, M::Regular_black, true, true, true, false, false, false},
        {C::Render_All, M::Holdout, true, true, true, false, false, false},  // holdout darkens
        {C::Render_All, M::Regular_unlit, true, false, false, false, false, false},
        {C::Smoke, M::Regular_black, false, false, true, false, false, false},
        {C::Emissive, M::Regular_lit, true, true, true, false, false, false},
        {C::Scattering, M::Regular_black, true, true, true, false, false, false},
        {C::Direct_Light, M::Regular_lit, false, false, true, false, false, false},
        {C::Alpha, M::Regular_black, true, false, true, false, false, false},
        {C::Depth, M::Regular_unlit, false, false, false, false, false, false},
        {C::Shapes_All, M::Regular_black, true, false, true, false, false, false},
        {C::Shapes_Direct_Light, M::Regular_lit, false, false, true, false, false, true},
        {C::Shapes_Ambient_Light, M::Regular_lit, true, false, true, false, false, true},
        {C::Shapes_Emissive, M::Regular_lit, true, true, true, false, true, true},
        {C::Shapes_Emissive_Scattering, M::Regular_lit, true, false, true, false, false, true},
        {C::Shapes_Shadow_RGB, M::Holdout, true, false, true, true, false, false},
        {C::Shapes_Alpha, M::Regular_lit, true, false, true, false, false, false},
    };
    for (const auto& c : cases) {
        // The holdout flag comes from capture_holdout rather than from the mode alone. For
        // Shapes_Shadow_RGB with a Holdout node it is false, a combination that a plain comparison
        // with the mode would get wrong.
        const Geometry_Render_Options o = capture_geometry_options(c.type, c.node, capture_holdout(c.type, c.node));
        SCOPED_TRACE(std::string(qse::enum_name(c.type)) + " / " + std::string(qse::enum_name(c.node)));
        EXPECT_EQ(o.force_volumetric_shading, c.force_volumetric);
        EXPECT_EQ(o.unlit_black, c.unlit_black);
        EXPECT_EQ(o.lit, c.lit);
        EXPECT_EQ(o.occlusion_pass, c.occlusion);
        EXPECT_EQ(o.white_albedo, c.white);
        EXPECT_EQ(o.dark_outside, c.dark);
    }
}

TEST(Capture, VolumeValuesInversionAndGround) {
    Capture_Data cap{};
    cap.invert_render_alpha = true;
    EXPECT_EQ(capture_invert_alpha(C::Alpha, cap), 1.0f);
    EXPECT_EQ(capture_invert_alpha(C::Shapes_Alpha, cap), 0.0f);  // follows the shapes' own switch
    cap.invert_shapes_alpha = true;
    EXPECT_EQ(capture_invert_alpha(C::Shapes_Alpha, cap), 1.0f);
    // Both switches are on by now, and a colour layer still keeps its alpha: inversion belongs to
    // the two alpha layers.
    EXPECT_EQ(capture_invert_alpha(C::Render_All, cap), 0.0f);

    // Expected values start from a default-built record and change just the fields that should
    // differ. The whole record is compared, so a field that changes unexpectedly fails too, and
    // changing a default changes what is expected here.
    Capture_Volume_Values viewport;
    viewport.composite_background = 1.0f;
    EXPECT_EQ(capture_volume_values(capture_row(C::Render_Viewport), false, 0.0f, Shape_Masking_Mode::Mask_RGBA, false),
              viewport);
    // With the holdout argument true the shapes lose their alpha, the third argument is passed on
    // as the inversion, and the last one becomes show_masking.
    Capture_Volume_Values held;
    held.sdf_alpha = 0.0f;
    held.invert_alpha = 1.0f;
    held.show_masking = true;
    EXPECT_EQ(capture_volume_values(capture_row(C::Alpha), true, 1.0f, Shape_Masking_Mode::No_masking, true), held);
    // Shape layers: transparent volume, shapes always opaque, masking by the node.
    const struct {
        Shape_Masking_Mode masking;
        float rgb, a;
    } masks[] = {{Shape_Masking_Mode::No_masking, 0, 0}, {Shape_Masking_Mode::Mask_RGB, 1, 0},
                 {Shape_Masking_Mode::Mask_RGBA, 1, 1}};
    for (const auto& m : masks) {
        // Holdout is passed as true on purpose: for a shape layer sdf_alpha must still come out as
        // 1, unlike the Alpha layer above, where it drops to 0.
        const Capture_Volume_Values v = capture_volume_values(capture_row(C::Shapes_All), true, 0.0f, m.masking, false);
        EXPECT_EQ(v.enforce_blank_alpha, 0.0f);
        EXPECT_EQ(v.show_volumetric, 0.0f);
        EXPECT_EQ(v.composite_background, 1.0f);
        EXPECT_EQ(v.sdf_alpha, 1.0f);
        EXPECT_EQ(v.volumetric_mask_rgb, m.rgb);
        EXPECT_EQ(v.volumetric_mask_a, m.a);
    }

    // Both ground switches are still off from the value initialisation of cap, so the two shape
    // layers get a transparent ground. Once both are on, the scattering layer gets emission only
    // and the shadow layer white.
    EXPECT_EQ(capture_ground_shadow_pass(C::Render_Viewport, cap), Ground_Normal);
    EXPECT_EQ(capture_ground_shadow_pass(C::Shapes_Scattering, cap), Ground_Transparent);
    EXPECT_EQ(capture_ground_shadow_pass(C::Shapes_Shadow_RGB, cap), Ground_Transparent);
    cap.ground_receives_scattering = cap.ground_receives_shadows = true;
    EXPECT_EQ(capture_ground_shadow_pass(C::Shapes_Scattering, cap), Ground_Emission_Only);
    EXPECT_EQ(capture_ground_shadow_pass(C::Shapes_Shadow_RGB, cap), Ground_White);
}

TEST(Capture, PostprocessDecision) {
    for (uint8_t t = 0; t < 28; ++t) {
        const auto type = static_cast<C>(t);
        if (!find_capture_row(type)) continue;
        // Relies on the declaration order of Capture_Type: the colour layers must have values up
        // to that of Alpha, and data layers such as Depth must come after it. A type inserted on
        // the wrong side changes the expected result.
        const bool colour = t <= static_cast<uint8_t>(C::Alpha) || is_shape_capture(type);
        EXPECT_EQ(capture_full_postprocess(type, false), colour) << qse::enum_name(type);
        EXPECT_FALSE(capture_full_postprocess(type, true)) << qse::enum_name(type);
    }
    // The offset names the image of the flipbook chain that a capture without full post-processing
    // is taken from. Motion vectors end in offset 2 because their last border pass writes there;
    // depth uses the ray march output at offset 1.
    EXPECT_EQ(capture_raw_source_offset(C::Motion_Vector), 2);
    EXPECT_EQ(capture_raw_source_offset(C::Depth), 1);
}

// ---- Six-point directions ----

float dot(std::array<float, 3> a, std::array<float, 3> b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// A camera turned about the z axis: yaw 0 looks along +y with right along +x, and a growing yaw
// swings the view towards +x. The lengths 2, 3 and 0.5 differ, so a direction that was not
// normalised shows up.
Uniforms_Raymarch camera_block(float yaw) {
    Uniforms_Raymarch u{};
    const float c = std::cos(yaw), s = std::sin(yaw);
    // Unnormalised on purpose: the ray march keeps the field of view in their lengths.
    u.cam_f = {2 * s, 2 * c, 0};
    u.cam_r = {3 * c, -3 * s, 0};
    u.cam_u = {0, 0, 0.5f};
    return u;
}

TEST(SixPoint, CameraSpaceDirectionsTurnWithTheCamera) {
    // The two spaces order their axes differently. Index 2 is +y in world space but the camera's
    // up, +z, in camera space, and index 4 is +z in world space but the camera's forward.
    const std::array<std::array<float, 3>, 6> world{{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
    for (float yaw : {0.0f, 0.7f, 2.5f}) {
        const Uniforms_Raymarch u = camera_block(yaw);
        const float c = std::cos(yaw), s = std::sin(yaw);
        const std::array<std::array<float, 3>, 6> expected{
            {{c, -s, 0}, {-c, s, 0}, {0, 0, 1}, {0, 0, -1}, {s, c, 0}, {-s, -c, 0}}};
        for (int i = 0; i < 6; ++i) {
            const auto d = sixpoint_light_direction(i, u, false);
            // The expected vectors have unit length, so the dot product is 1 for a matching unit
            // direction. The raw cam_r would give 3 instead.
            EXPECT_NEAR(dot(d, expected[static_cast<size_t>(i)]), 1.0f, 1e-6f) << yaw << " " << i;
            // World space ignores the camera.
            EXPECT_EQ(sixpoint_light_direction(i, u, true), world[static_cast<size_t>(i)]);
        }
    }
    // A quarter turn of the camera turns "right" by a quarter turn too.
    const auto r0 = sixpoint_light_direction(0, camera_block(0.0f), false);
    // The angle is pi / 2, which takes right from (1, 0, 0) to about (0, -1, 0), so the two are
    // perpendicular up to rounding.
    const auto r1 = sixpoint_light_direction(0, camera_block(1.5707964f), false);
    EXPECT_NEAR(dot(r0, r1), 0.0f, 1e-6f);
}

// Every percentage is different, so a direction that reads its neighbour's field, or the global
// one, gives a wrong number. The results are fractions: 50 percent becomes 0.5.
TEST(SixPoint, AttenuationAndDirections) {
    Capture_Data cap{};
    cap.six_points_global_att_pc = 50;
    cap.six_points_global_att_pc_rg = 10;
    cap.six_points_global_att_pc_lt = 20;
    cap.six_points_global_att_pc_up = 30;
    cap.six_points_global_att_pc_dn = 40;
    cap.six_points_global_att_pc_fr = 60;
    cap.six_points_global_att_pc_bk = 70;
    cap.normal_global_att_pc = 80;
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(sixpoint_attenuation(i, cap, false), 0.5f);  // per-direction values off
        // A normal map takes its own percentage, 80, for all six directions.
        EXPECT_FLOAT_EQ(sixpoint_attenuation(i, cap, true), 0.8f);
    }
    cap.six_points_per_direction_params = true;
    // Listed by direction index: right, left, up, down, forward, back.
    const float per_direction[] = {0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f};
    for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(sixpoint_attenuation(i, cap, false), per_direction[i]);

    // The pair holds the first and last direction, both included: {0, 2} is right, left and up. A
    // normal map needs all six, so the second argument makes no difference to it. In the
    // light-direction chain, direction i is stored at offset i + 1.
    EXPECT_EQ(sixpoint_directions(false, false), (Sixpoint_Directions{0, 2}));
    EXPECT_EQ(sixpoint_directions(false, true), (Sixpoint_Directions{3, 5}));
    EXPECT_EQ(sixpoint_directions(true, false), (Sixpoint_Directions{0, 5}));
    EXPECT_EQ(sixpoint_directions(true, true), (Sixpoint_Directions{0, 5}));
}

}  // namespace capture_render_test
}  // namespace
}  // namespace pyrelith_simulator
