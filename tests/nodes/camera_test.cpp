// The Camera node: angle wrapping, direction vectors, the Look At
// controller and the hand-over when it is unlinked.

#include "nodes_fixture.hpp"

#include "nodes/node_camera.hpp"

#include <cmath>

namespace {

using namespace nodes;
using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;
using Vec3 = std::array<double, 3>;

// Checks the axes one by one with a non-fatal EXPECT_NEAR, so a wrong vector reports each bad
// component by index. The tolerance is absolute and applies to positions and unit vectors alike.
void expect_near(const Vec3& a, const Vec3& b, double tolerance = 1e-9) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "component " << i;
}

bool finite(const Node_Camera& c) {
    for (double v : {c.yaw, c.pitch, c.roll, c.position[0], c.position[1], c.position[2]})
        if (!std::isfinite(v)) return false;
    for (const Vec3* v : {&c.forward, &c.right, &c.up})
        for (double x : *v)
            if (!std::isfinite(x)) return false;
    return true;
}

// The second argument is half the range: a result lies in [-h, h) and the step is 2h. So 400 with
// h = 359.999 gives 400 - 719.998 = -319.998.
TEST(CameraAngles, WrapIntoTheHalfOpenRange) {
    struct Case {
        double x, h, expected;
    };
    // The ends matter most: -359.999 stays as it is, while 359.999 is already outside and becomes
    // -359.999. The -1500 case needs two steps of 720 to reach -60, so subtracting or adding one
    // period is not enough.
    const Case cases[] = {
        {400, 359.999, 400 - 719.998},  {190, 179.999, 190 - 359.998}, {359, 359.999, 359},
        {-360, 359.999, 359.998},       {-359.999, 359.999, -359.999}, {359.999, 359.999, -359.999},
        {95, 89.999, 95 - 179.998},     {-1500, 360, 660 - 720},       {0, 360, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(wrap_angle(c.x, c.h), c.expected, 1e-9) << c.x << " within " << c.h;
}

// Nothing is set before the first update, so the expected vector pins the defaults of a new node:
// yaw 30.5 and pitch -3.5 degrees. Z is up, and yaw 0 with pitch 0 looks along +Y.
TEST_F(Nodes_Test, CameraUpdateDerivesTheView) {
    auto* camera = add<Node_Camera>();
    camera->vtable->update(camera);
    const double y = 30.5 * M_PI / 180, p = -3.5 * M_PI / 180;
    expect_near(camera->forward, {-std::cos(p) * std::sin(y), std::cos(p) * std::cos(y), std::sin(p)});
    // The right vector has no Z part, which means the default view is level.
    EXPECT_NEAR(camera->right[2], 0, 1e-12);
    EXPECT_GT(camera->up[2], 0);
    expect_near(camera->position, camera->exposed.position);

    // Yaw 90 looks along -X, pitch 90 along +Z.
    camera->exposed.yaw = 90;
    // The default pitch is not zero, so it has to be cleared here or the forward vector would keep
    // a Z part.
    camera->exposed.pitch = 0;
    camera->vtable->update(camera);
    expect_near(camera->forward, {-1, 0, 0});
    camera->exposed.yaw = 0;
    camera->exposed.pitch = 90;
    camera->vtable->update(camera);
    expect_near(camera->forward, {0, 0, 1});

    // Exposed angles outside the range are wrapped into the effective ones;
    // planes and the display resolution are held to their limits.
    camera->exposed.yaw = 400;
    // The camera's own pitch wraps with a half range of 179.999, so 190 becomes 190 - 359.998 =
    // -169.998. It may pass the vertical, unlike the pitch of the Look At node.
    camera->exposed.pitch = 190;
    camera->exposed.near_plane = 20;
    camera->exposed.far_plane = 5;
    // Only the width is too small: 4 is raised to 8 and the height of 300 stays.
    camera->display_resolution = {graph::Integer{4}, graph::Integer{300}};
    camera->vtable->update(camera);
    EXPECT_NEAR(camera->yaw, -319.998, 1e-9);
    EXPECT_NEAR(camera->pitch, -169.998, 1e-9);
    EXPECT_EQ(camera->exposed.yaw, 400) << "the exposed value is left as typed";
    // The far plane is corrected in the exposed value itself, raised from 5 to the near plane's
    // 20. The angles differ: they keep what was typed, and only the effective copy is wrapped.
    EXPECT_EQ(camera->exposed.far_plane, 20);
    EXPECT_EQ(camera->display_resolution, (graph::Image_Dimensions{graph::Integer{8}, graph::Integer{300}}));
}

TEST_F(Nodes_Test, LookAtAimsTheCamera) {
    auto* camera = add<Node_Camera>();
    auto* look = add<Node_Camera_Utility_Look_At>();
    ASSERT_TRUE(link(look, "Camera Control", camera, "Control").can_link);

    // The camera stands ten units from the focus on the -Y side, so the direction is +Y. That is
    // the zero position of both angles, and the distance is 10.
    look->camera_position = {0, -10, 0};
    look->focus_position = {0, 0, 0};
    look->field_of_view = 45;
    camera->vtable->update(camera);
    expect_near(camera->forward, {0, 1, 0});
    expect_near(camera->right, {1, 0, 0});
    expect_near(camera->up, {0, 0, 1});
    EXPECT_NEAR(camera->yaw, 0, 1e-9);
    EXPECT_NEAR(camera->pitch, 0, 1e-9);
    // While the controller is linked the distance waits in pending_distance.
    // UnlinkingTheControllerKeepsItsView checks that it ends up in distance after the hand-over.
    EXPECT_NEAR(camera->pending_distance, 10, 1e-12);
    expect_near(camera->position, {0, -10, 0});
    // The field of view is written through to the exposed value, so the controller replaces
    // whatever the camera had there.
    EXPECT_EQ(camera->exposed.field_of_view, 45);
    // Position, yaw and pitch are driven by the controller and appear as read-only text; roll and
    // the two planes stay editable.
    EXPECT_EQ(items(camera, "Transform"),
              (Strings{"#text Position: 0.000 m, -10.000 m, 0.000 m", "#text Yaw: 0.000 °", "#text Pitch: 0.000 °",
                       "exposed.roll", "exposed.near_plane", "exposed.far_plane"}));

    // From above and to the side: the camera looks down at the focus.
    look->camera_position = {10, 0, 10};
    camera->vtable->update(camera);
    // The direction is (-10, 0, -10) divided by its length, the square root of 200. With pitch -45
    // the horizontal part is cos(45), all of it along -X, which gives yaw 90.
    expect_near(camera->forward, {-std::sqrt(0.5), 0, -std::sqrt(0.5)});
    expect_near(camera->right, {0, 1, 0});
    expect_near(camera->up, {-std::sqrt(0.5), 0, std::sqrt(0.5)});
    EXPECT_NEAR(camera->yaw, 90, 1e-9);
    EXPECT_NEAR(camera->pitch, -45, 1e-9);

    // Fixed orientation: the node's own angles and radius are held in range.
    look->coordinate_space = Camera_Coordinate_Space::Fixed_Orientation;
    // This pitch has a half range of 89.999, so 95 becomes -84.998. The wrapped value is stored
    // back in the Look At node, and the camera then takes the same angle.
    look->pitch = 95;
    // A zero radius would put the camera on its focus and leave no direction, so the update raises
    // it to 0.001.
    look->camera_radius = 0;
    look->yaw = 0;
    camera->vtable->update(camera);
    EXPECT_NEAR(look->pitch, 95 - 179.998, 1e-9);
    EXPECT_EQ(look->camera_radius, 0.001);
    EXPECT_NEAR(camera->pitch, look->pitch, 1e-9);
    EXPECT_NEAR(camera->pending_distance, 0.001, 1e-12);
    // In this mode camera_position is not listed; the radius and the two angles describe the place
    // of the camera instead.
    EXPECT_EQ(items(look, ""), (Strings{"focus_position", "field_of_view", "coordinate_space", "camera_radius", "yaw",
                                        "pitch"}));
}

TEST_F(Nodes_Test, LookAtWithoutADirectionKeepsTheLastView) {
    auto* camera = add<Node_Camera>();
    auto* look = add<Node_Camera_Utility_Look_At>();
    ASSERT_TRUE(link(look, "Camera Control", camera, "Control").can_link);
    look->camera_position = {0, -10, 0};
    camera->vtable->update(camera);
    // Reference view from a valid position. Both degenerate positions below must reproduce it.
    const Vec3 forward = camera->forward;

    // The camera stands on its focus point; then straight below it, looking
    // along the up hint.
    for (Vec3 position : {Vec3{0, 0, 0}, Vec3{0, 0, -5}}) {
        // At the origin the direction has length zero. At (0, 0, -5) it is parallel to the up
        // hint, so their cross product vanishes and gives no right vector. Normalizing either
        // would divide by zero.
        look->camera_position = position;
        camera->vtable->update(camera);
        ASSERT_TRUE(finite(*camera));
        expect_near(camera->forward, forward);
        EXPECT_NEAR(camera->yaw, 0, 1e-9);
        EXPECT_NEAR(camera->pitch, 0, 1e-9);
    }
    // Unlinked, the camera takes the last view as its own: still finite.
    graph::unlink_pin(look->outputs[0].get(), camera->inputs[0].get());
    // This update copies the effective view into the exposed values, where a NaN would stay for
    // good because no controller overwrites it any more.
    camera->vtable->update(camera);
    EXPECT_TRUE(finite(*camera));
    EXPECT_TRUE(std::isfinite(camera->exposed.yaw) && std::isfinite(camera->exposed.pitch));
}

TEST_F(Nodes_Test, UnlinkingTheControllerKeepsItsView) {
    auto* camera = add<Node_Camera>();
    auto* look = add<Node_Camera_Utility_Look_At>();
    ASSERT_TRUE(link(look, "Camera Control", camera, "Control").can_link);
    // The offset (3, -4, 0) has length 5, the distance expected after unlinking.
    look->camera_position = {3, -4, 0};
    camera->vtable->update(camera);
    // The flag remembers that the last update had a controller. The next update compares it with
    // the current link to notice the unlinking, so the hand-over happens once and then the flag is
    // cleared.
    EXPECT_TRUE(camera->had_camera_control);
    // Copied before the unlinking, since the next update writes these fields again.
    const Vec3 position = camera->position;
    const double yaw = camera->yaw, pitch = camera->pitch;

    graph::unlink_pin(look->outputs[0].get(), camera->inputs[0].get());
    camera->vtable->update(camera);
    EXPECT_FALSE(camera->had_camera_control);
    expect_near(camera->exposed.position, position);
    EXPECT_NEAR(camera->exposed.yaw, yaw, 1e-9);
    EXPECT_NEAR(camera->exposed.pitch, pitch, 1e-9);
    EXPECT_NEAR(camera->distance, 5, 1e-12);
    expect_near(camera->position, position);
    EXPECT_EQ(items(camera, "Transform").front(), "exposed.position");
}

TEST_F(Nodes_Test, CameraItems) {
    auto* camera = add<Node_Camera>();
    EXPECT_EQ(items(camera, "Display"),
              (Strings{"exposed.projection", "exposed.field_of_view", "display_resolution", "sensor_fit"}));
    camera->exposed.projection = Camera_Projection::Orthographic;
    // The projection swaps one item for another at the same place: the width of the view stands
    // where the field of view was.
    EXPECT_EQ(items(camera, "Display")[1], "exposed.orthographic_width");
    EXPECT_EQ(items(camera, "Backplate"), (Strings{"use_back_plate"}));
    camera->use_back_plate = true;
    camera->animated_backplate = true;
    camera->backplate_filename = "plate.png";
    EXPECT_EQ(items(camera, "Backplate"),
              (Strings{"use_back_plate", "#import_file", "backplate_blend_mode", "#set_resolution_from_backplate",
                       "animated_backplate", "backplate_frame_rate", "backplate_first_frame"}));
    // Tab names are matched with their case, and an unknown name gives an empty list.
    EXPECT_TRUE(items(camera, "transform").empty());
}

TEST_F(Nodes_Test, CopyCameraTakesTheEffectiveView) {
    auto* source = add<Node_Camera>();
    auto* destination = add<Node_Camera>();
    source->exposed.yaw = 400;
    source->backplate_filename = "sky.exr";
    source->locked = true;
    // The copy takes the effective yaw, which exists only after an update. The destination
    // therefore gets -319.998 in its exposed value and not the typed 400.
    source->vtable->update(source);
    copy_camera(*destination, *source);
    EXPECT_NEAR(destination->exposed.yaw, -319.998, 1e-9);
    EXPECT_EQ(destination->backplate_filename, "sky.exr");
    // The lock belongs to the single node and is not copied, so the destination remains editable.
    EXPECT_FALSE(destination->locked);
}

}  // namespace
