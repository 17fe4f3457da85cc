// Placement of nodes controlled by an Import node, and the animation maths it
// relies on.

#include "nodes_fixture.hpp"

#include "graph/links.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_shape_burst.hpp"
#include "nodes/xform.hpp"

#include <cmath>

namespace {

using nodes::Node_Import;
using nodes_test::Nodes_Test;

// Drives a force line node from an Import node and compares the placement with worked numbers,
// then checks the key selection and blending on their own. The fixture turns parent_control on and
// runs one update, because the control pin must exist before a test can link to it. Each further
// update recomputes the node's transform from the linked output, the Import's placement, the
// inherit switches and the offsets. Imported models are state shared between tests, so the fixture
// empties them at the end.
void expect_near3(const std::array<double, 3>& a, const std::array<double, 3>& b, double tolerance = 1e-4) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "component " << i;
}

// Holds one Import and one controlled node. The position (5, 6, 7) and rotation (10, 20, 30)
// differ from the expected driven results, so falling back to the node's own placement is noticed.
class Transform_Test : public Nodes_Test {
protected:
    void SetUp() override {
        // The base set-up has to come first, as add needs the graph it prepares.
        Nodes_Test::SetUp();
        import = add<Node_Import>();
        line = add<nodes::Node_Force_Line>();
        line->position = {5, 6, 7};
        line->rotation = {10, 20, 30};
        line->parent_control = true;
        line->vtable->update(line);
    }
    void TearDown() override {
        // The model list is set through a free function and does not belong to the graph, so
        // without this the next test would start with these models.
        nodes::set_imported_models({});
        Nodes_Test::TearDown();
    }
    // Hides the four-argument link of the base class. It needs a non-null control_pin, and a
    // failed assertion leaves only this helper, not the calling test.
    void link(graph::Output_Pin* out) { ASSERT_TRUE(graph::try_link_pin(registry, out, line->control_pin, false).can_link); }
    // Picked by index, so it depends on the order of the Import's outputs.
    graph::Output_Pin* transform_output() { return import->outputs[5].get(); }
    // Returns a reference to the live transform: a later update changes what an earlier result
    // reads.
    const nodes::Node_Transform& update() {
        line->vtable->update(line);
        return line->transform;
    }

    Node_Import* import = nullptr;
    nodes::Node_Force_Line* line = nullptr;
};

TEST_F(Transform_Test, ControlPinFollowsTheSwitch) {
    ASSERT_NE(line->control_pin, nullptr);
    EXPECT_EQ(line->control_pin->info->label, "Import control");
    for (int i = 0; i < 3; ++i) line->vtable->update(line);
    EXPECT_EQ(std::count_if(line->inputs.begin(), line->inputs.end(),
                            [](const auto& p) { return p->info->label == "Import control"; }),
              1);
    // Nothing linked: the node's own placement; the offset does nothing.
    line->position_offset = {1, 1, 1};
    expect_near3(update().position, {5, 6, 7});
    expect_near3(line->transform.rotation, {10, 20, 30});

    link(transform_output());
    line->parent_control = false;
    update();
    EXPECT_EQ(line->control_pin, nullptr);
    // Removing the pin must also drop the link on the Import's side, or the output would keep a
    // link to a pin that is gone.
    EXPECT_TRUE(transform_output()->raw_links.empty());
    EXPECT_EQ(graph::find_input_pin_by_label(*line, "Import control"), nullptr);
}

TEST_F(Transform_Test, ImportPlacementDrivesTheNode) {
    link(transform_output());
    line->position_offset = {1, 2, 3};
    line->rotation_offset = {30, -45, 120};
    // The Import still has its default placement, so the offset alone gives the result and the
    // node's own (5, 6, 7) is ignored.
    expect_near3(update().position, {1, 2, 3});
    expect_near3(line->transform.rotation, {30, -45, 120}, 1e-3);

    import->curr_xform.scale = 200;
    // Scale is a percentage: 200 doubles the offset (1, 2, 3) to (2, 4, 6).
    expect_near3(update().position, {2, 4, 6});
    import->curr_xform.scale = 100;
    import->curr_xform.master_scale = nodes::Master_Scale::X_10;
    // The master scale multiplies on top of that: 100 percent times 10 gives (10, 20, 30).
    expect_near3(update().position, {10, 20, 30}, 1e-3);

    import->curr_xform.master_scale = nodes::Master_Scale::X_1;
    import->curr_xform.rotation = {0, 0, 90};
    import->curr_xform.position = {1, 0, 0};
    line->position_offset = {1, 0, 0};
    line->rotation_offset = {0, 0, 0};
    // The offset is turned before the Import's position is added: 90 degrees about z takes (1, 0,
    // 0) to (0, 1, 0), and adding (1, 0, 0) gives (1, 1, 0).
    expect_near3(update().position, {1, 1, 0});
    expect_near3(line->transform.rotation, {0, 0, 90}, 1e-3);

    import->curr_xform.rotation = {0, 0, 0};
    import->curr_xform.pivot = {0, 0, 1};
    line->position_offset = {0, 0, 0};
    // Without rotation and offset, the pivot (0, 0, 1) simply adds to the position (1, 0, 0),
    // which is still set from above.
    expect_near3(update().position, {1, 0, 1});
}

TEST_F(Transform_Test, InheritSwitches) {
    link(transform_output());
    import->curr_xform.position = {1, 2, 3};
    import->curr_xform.rotation = {30, 20, 40};
    import->curr_xform.scale = 200;
    // Each axis has its own switch. With y off, the Import's 2 is replaced by 0; the zero offset
    // keeps rotation and scale out of this check.
    line->position_inherit = {true, false, true};
    line->position_offset = {0, 0, 0};
    expect_near3(update().position, {1, 0, 3});

    line->rotation_inherit = {false, false, true};
    line->scale_inherit = {false, false, false};
    line->position_offset = {1, 0, 0};
    const nodes::Node_Transform& t = update();
    expect_near3(t.rotation, {0, 0, 40}, 1e-3);
    // Unit scale, turned by 40 degrees about z, from (1, 0, 3).
    expect_near3(t.position, {1 + std::cos(40 * nodes::deg_to_rad), std::sin(40 * nodes::deg_to_rad), 3});
}

TEST_F(Transform_Test, BonesAndMeshesOfTheModel) {
    nodes::Imported_Model model;
    model.uploaded = true;
    nodes::Imported_Bone bone;
    // The matrix is stored by columns, so elements 12 to 14 hold the translation.
    bone.global_transform[12] = 4;  // translation (4, 0, 0)
    model.bones = {bone};
    nodes::Imported_Mesh mesh;
    nodes::Xform a, b;
    a.translation = {0, 0, 0, 0};
    b.translation = {0, 10, 0, 0};
    // One animation with two keys, 10 apart in y, which keyframe_anim_index selects.
    mesh.keyframe_animations = {{a, b}};
    mesh.keyframe_anim_index = 0;
    model.meshes = {mesh};
    const std::vector<nodes::Imported_Model> models = {model};
    nodes::set_imported_models(models);

    // The Import keeps the address of this local object, so the pointer has to be reset before the
    // test returns.
    nodes::Import_Asset asset;
    asset.model_index = 0;
    asset.animations = {nodes::Animation_Clip{1, 2, 1}};  // two frames, one second
    asset.curr_anim_index = 0;
    asset.timeline_time = 0.5;
    import->asset = &asset;
    import->loop_animation = false;
    import->override_fps = false;

    // A model without skeleton frames: the bone's rest placement.
    graph::Output_Pin* bone_pin = nodes::node_import_add_bone_pin(*import, 0, "root");
    link(bone_pin);
    line->position_offset = {0, 0, 0};
    expect_near3(update().position, {4, 0, 0});

    // A mesh with keys: the blend of the keys around the asset's time.
    graph::Output_Pin* mesh_pin = nodes::node_import_add_mesh_pin(*import, 0, "body");
    // The control pin takes a single link, so the old one must go before the next is made.
    graph::unlink_pin(bone_pin, line->control_pin);
    link(mesh_pin);
    // Half a second into a one-second clip lies midway between the keys, at y = 5.
    expect_near3(update().position, {0, 5, 0});

    // A pin for a mesh the model does not have: the Import's own placement.
    nodes::node_import_add_mesh_pin(*import, 3, "gone");
    graph::unlink_pin(mesh_pin, line->control_pin);
    link(import->mesh_pins.back());
    import->curr_xform.position = {0, 0, 2};
    expect_near3(update().position, {0, 0, 2});
    import->asset = nullptr;
}

// The clip may run past the frames the skeleton was sampled at: the last
// sampled frame holds.
TEST_F(Transform_Test, BoneKeysBeyondTheSkeletonFramesHoldTheLastFrame) {
    nodes::Imported_Model model;
    model.uploaded = true;
    model.bones = {nodes::Imported_Bone{}};
    model.skeleton_frames = 2;
    // One bone sampled at two frames gives two matrices; index 1 is the last frame.
    model.bone_xforms = {nodes::mat4_identity(), nodes::mat4_identity()};
    model.bone_xforms[1][14] = 3;  // frame 1: translation (0, 0, 3)
    const std::vector<nodes::Imported_Model> models = {model};
    nodes::set_imported_models(models);
    nodes::Import_Asset asset;
    asset.model_index = 0;
    asset.animations = {nodes::Animation_Clip{10, 50, 5}};
    asset.curr_anim_index = 4;  // past the last clip: the last clip
    asset.timeline_time = 4;    // key 40 of a skeleton sampled twice
    import->asset = &asset;
    import->loop_animation = false;
    link(nodes::node_import_add_bone_pin(*import, 0, "root"));
    line->position_offset = {0, 0, 0};
    // Frame 0 is the identity, so z = 3 can come only from the last frame.
    expect_near3(update().position, {0, 0, 3});
    import->asset = nullptr;
}

TEST(Animation_Interpolation, KeysAndBlend) {
    // 30 keys per second and 61 frames over 2 s: the keys run from 0 to 60.
    const nodes::Animation_Clip clip{30, 61, 2};
    struct Case {
        const char* what;
        bool loop, override_fps;
        double time;
        float rate;
        nodes::Animation_Keys expected;
    };
    // Looping at 2.01 s gives 2.01 * 30 = 60.3, so key 60 blends by 0.3 into key 0. The rate of 0
    // in that row has no effect, as the override is off. With an override of 60, half a second
    // lands exactly on key 30.
    const Case cases[] = {
        {"clamped at the end", false, false, 10, 0, {60, 60, 0}},
        {"looping wraps", true, false, 2.01, 0, {60, 0, 0.3f}},
        {"override plays twice as fast", false, true, 0.5, 60, {30, 31, 0}},
        {"negative rate starts at the end", false, true, 0, -30, {60, 60, 0}},
        {"zero rate", false, true, 1, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const nodes::Animation_Keys k =
            nodes::compute_animation_interpolation(c.loop, c.override_fps, &clip, c.time, c.rate, 0, 0);
        EXPECT_EQ(k.key0, c.expected.key0);
        EXPECT_EQ(k.key1, c.expected.key1);
        EXPECT_NEAR(k.blend, c.expected.blend, 1e-3);
    }
    // A missing clip and a clip without frames both yield default keys, so there is no division by
    // a frame count of 0.
    EXPECT_EQ(nodes::compute_animation_interpolation(false, false, nullptr, 1, 0, 0, 0), nodes::Animation_Keys{});
    const nodes::Animation_Clip empty{30, 0, 2};
    EXPECT_EQ(nodes::compute_animation_interpolation(true, false, &empty, 1, 0, 0, 0), nodes::Animation_Keys{});
}

TEST(Animation_Interpolation, XformLerp) {
    nodes::Xform a, b;
    a.translation = {0, 0, 0, 0};
    b.translation = {2, 4, 6, 0};
    // A quaternion holds half the angle, so 90 degrees uses the sine and cosine of 45 degrees.
    const float s = std::sin(0.25f * 3.14159265f), c = std::cos(0.25f * 3.14159265f);
    b.rotation = {0, 0, s, c};  // 90 degrees about z
    const nodes::Xform half = nodes::xform_lerp(0.5f, a, b);
    EXPECT_FLOAT_EQ(half.translation[1], 2);
    // Halfway is a turn of 45 degrees, whose half angle is 22.5 degrees, or 0.125 pi.
    EXPECT_NEAR(half.rotation[2], std::sin(0.125 * 3.14159265), 1e-6);
    // q and -q are one rotation: no detour.
    nodes::Xform negated = a;
    negated.rotation = {0, 0, 0, -1};
    // The absolute value accepts either sign of the result. The in-between 0.3 matters most, as a
    // plain blend of 1 and -1 would shrink there.
    for (float t : {0.0f, 0.3f, 1.0f}) EXPECT_NEAR(std::fabs(nodes::xform_lerp(t, a, negated).rotation[3]), 1, 1e-6);
    const nodes::Mat4f m = nodes::xform_to_mat(b);
    // Elements 0 to 2 are the image of the x axis, so a 1 at index 1 means that it points along y.
    EXPECT_NEAR(m[1], 1, 1e-6);  // x axis turned onto y
    EXPECT_FLOAT_EQ(m[12], 2);
}

}  // namespace
