#pragma once
// The Camera node and its Look At controller.
//
// A camera keeps the values the user edits (`exposed`) apart from the values
// the renderer and the viewport read (the effective `projection`,
// `position`, angles, planes). Every update copies the exposed values into
// the effective ones and derives the direction vectors; a controller linked
// to the "Control" input (a Camera: Look At node) then overwrites the
// effective values. When the link goes away the last controlled view becomes
// the exposed one, so the camera stays where the controller left it.
//
// Angles are in degrees; the world is right-handed with +Z up, and a camera
// with yaw, pitch and roll 0 looks along +Y with +X to its right.

#include "graph/node.hpp"
#include "graph/values.hpp"
#include "nodes/parameter_types.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace nodes {

QSE_ENUM(Camera_Projection, uint8_t, Perspective, Orthographic)
QSE_ENUM(Camera_Sensor_Fit, uint8_t, Horizontal, Vertical)
QSE_ENUM(Camera_Coordinate_Space, uint8_t, Fixed_Position, Fixed_Orientation)

struct Camera_Exposed {
    Camera_Projection projection;
    std::array<double, 3> position;
    double orthographic_width, field_of_view, near_plane, far_plane, pitch, roll, yaw;
};
GRAPH_REFLECT(Camera_Exposed, projection, position, orthographic_width, field_of_view, near_plane, far_plane, pitch,
              roll, yaw)

struct Node_Camera : graph::Node {
    bool locked;
    Camera_Exposed exposed;
    // Effective view, rebuilt by every update.
    Camera_Projection projection;
    std::array<double, 3> position;
    double field_of_view, orthographic_width, pitch, roll, yaw;
    bool custom_clip_planes;
    double near_plane, far_plane;
    Camera_Sensor_Fit sensor_fit;
    graph::Image_Dimensions display_resolution;
    bool scale_to_fit;
    double display_scale_multiplier;
    bool moved_by_input;      // set by the viewport's camera control
    bool had_camera_control;  // the "Control" input had a link at the last update
    double distance;          // of the viewport's orbit pivot in front of the camera
    double pending_distance;  // the pivot distance a Look At implies
    std::array<double, 3> forward, right, up;
    double pitch_offset, roll_offset, yaw_offset;
    bool use_back_plate, animated_backplate;
    std::string backplate_filename;
    graph::Integer backplate_frame_rate, backplate_first_frame;
    Blend_Mode backplate_blend_mode;
};
GRAPH_REFLECT(Node_Camera, locked, exposed, custom_clip_planes, sensor_fit, display_resolution, scale_to_fit,
              display_scale_multiplier, distance, pitch_offset, roll_offset, yaw_offset, use_back_plate,
              animated_backplate, backplate_filename, backplate_frame_rate, backplate_first_frame,
              backplate_blend_mode)

struct Node_Camera_Utility_Look_At : graph::Node {
    std::array<double, 3> focus_position;
    double field_of_view;
    Camera_Coordinate_Space coordinate_space;
    std::array<double, 3> camera_position;
    double camera_radius, yaw, pitch;
};
GRAPH_REFLECT(Node_Camera_Utility_Look_At, focus_position, field_of_view, coordinate_space, camera_position,
              camera_radius, yaw, pitch)

// x wrapped into [-h, h): ((x + h) mod 2h) - h with a non-negative modulus.
double wrap_angle(double x, double h);

// Wraps the effective angles (pitch into [-179.999, 179.999), yaw and roll
// into [-359.999, 359.999)) and derives forward, right and up from them.
void update_camera_vectors(Node_Camera& camera);
// Aims the camera along `direction` with `up_hint` as up, turned by the
// camera's roll, and derives yaw and pitch. A zero direction, or one along
// the up hint, defines no orientation: the camera then keeps its vectors
// and angles and the result is false.
bool update_camera_vectors_from_forward_and_up(Node_Camera& camera, std::array<double, 3> direction,
                                               std::array<double, 3> up_hint);
// The destination takes the source's effective view as its exposed values,
// with the source's display, pivot and backplate settings.
void copy_camera(Node_Camera& destination, const Node_Camera& source);
// The output pin linked to the camera's "Control" input, or null.
graph::Output_Pin* is_camera_controlled(const Node_Camera& camera);

void camera_update(Node_Camera& camera);
void camera_get_parameters(Node_Camera& camera, std::string_view tab, graph::Text_List& result);
void camera_look_at_get_parameters(Node_Camera_Utility_Look_At& node, std::string_view tab, graph::Text_List& result);

graph::Node_Info node_camera_info();
graph::Node_Info node_camera_utility_look_at_info();

}  // namespace nodes
