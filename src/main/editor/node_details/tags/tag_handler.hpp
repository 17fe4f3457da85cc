#pragma once
// The application's tag handler: every "#..." item of a node's parameter
// list reaches it from the Node Details panel. Tags any node may list go to
// the panel's generic layer; the rest are looked up by the node's type in
// one table and drawn by their row's procedure. Every tag answers true, so
// the panel never draws a tag as an ordinary parameter row.

#include "main/editor/node_details/parameters_options.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace pyrelith {
struct Project;
}

namespace pyrelith::node_details {

// What a (node type, tag) pair draws. `None`: the type does not list the tag.
enum class Tag_Row : uint8_t {
    None,
    // Simulation
    Current_Size, Apply_New_Resolution, Loop_Bounds, Projection_Quality,
    // Render, VDB Export, Particles Export
    Capture_Types, Flipbook_Col_Row, Filepath, Export_Now,
    Density_Histogram, Temperature_Histogram, Fuel_Histogram, Flames_Histogram,
    // Camera
    Camera_Activate_And_Copy, Backplate_File, Set_Resolution_From_Backplate,
    // Import
    Import_File, Animations, Playback_Info, Control, Mask0, Mask1, Mask2, Mask3, Scale_And_Center,
    // Transform inheritance
    Position_Inherit, Rotation_Inherit, Scale_Inherit,
    // Vector field force
    Vector_Field_Open_File, Vector_Field_Stats,
    // Particle shape curves by life
    Size_Scale_Life, Advection_Scale_Life, Tightness_Scale_Life, Drag_Scale_Life, Chaos_Scale_Life,
    // Noise previews
    Noise_Force_Preview, Noise_Preview, Volume_Noise_Preview0, Volume_Noise_Preview1, Volume_Noise_Preview2,
    Volume_Noise_Preview3,
    // Shading
    Shading_Fuel_Histogram, Shading_Smoke_Histogram, Shading_Temperature_Histogram_Smoke,
    Shading_Temperature_Histogram_Flames, Color_Ramp_Flames, Color_Ramp_Smoke,
    // Colour gradient
    Color_Gradient,
};

// The row `tag` draws on `node`'s type; None for a type or tag not listed.
// Signal node types are not in this table: their tags go to their own
// procedures unchanged.
Tag_Row tag_row(const graph::Node& node, std::string_view tag);

// The tag procedure installed in `Parameters_Options::param_tag`.
bool ui_parameters_param_tag(qui::Context* ctx, Parameters_Options* options, graph::Node* node, std::string_view tag);

// The Simulation node's loop bounds are in simulation steps and the
// project's loop region in seconds; both ways go through one rate, the
// node's steps per second held to at least 1, so that a timestep of 0 or
// below 1 neither collapses nor scales the region.
double loop_bounds_rate(double timestep);
std::array<double, 2> loop_bounds_from_region(std::array<double, 2> region, double timestep);
std::array<double, 2> loop_region_from_bounds(std::array<double, 2> bounds, double timestep);

}  // namespace pyrelith::node_details
