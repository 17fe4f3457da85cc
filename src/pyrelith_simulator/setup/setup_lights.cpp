/*
 * Converts a light node into a single-precision light record by testing it against four light
 * kinds in turn. Directional and spot lights can be aimed by angles or by two positions; the
 * second form goes through a shared helper, so both forms end as azimuth and elevation in degrees.
 * Nothing is kept between calls.
 */
#include "pyrelith_simulator/setup/setup_lights.hpp"

#include "nodes/node_lights.hpp"

#include <cmath>

namespace pyrelith_simulator {

namespace {
constexpr double degrees_per_radian = 57.29577951308232;

f32x3 narrow(const std::array<double, 3>& v) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}
f32x3 narrow(const graph::Color_Rgb& c) {
    return {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b)};
}
}  // namespace

// Only the direction counts, not the distance. Two equal positions give azimuth -90 and elevation
// 0, since atan2 accepts two zeros.
std::array<float, 2> light_angles_from_positions(const std::array<double, 3>& source,
                                                 const std::array<double, 3>& target) {
    const double dx = target[0] - source[0], dy = target[1] - source[1], dz = target[2] - source[2];
    // A target straight along negative y has an atan2 of -90 degrees and so azimuth 0. Results run
    // from -270 to 90 and are not wrapped.
    const double azimuth = -90.0 - std::atan2(dy, dx) * degrees_per_radian;
    // The sign is flipped, so a target below the source gives a positive elevation: one unit
    // across and one down gives 45.
    const double elevation = -std::atan2(dz, std::sqrt(dx * dx + dy * dy)) * degrees_per_radian;
    return {static_cast<float>(azimuth), static_cast<float>(elevation)};
}

std::optional<Light_Data> light_data_from_node(const graph::Node& node) {
    if (const auto* p = graph::node_cast<nodes::Node_Light_Point>(&node)) {
        return Point_Light_Data{narrow(p->light_position), static_cast<float>(p->light_intensity),
                                static_cast<float>(p->light_bulb_size), narrow(p->light_color)};
    }
    if (const auto* d = graph::node_cast<nodes::Node_Light_Directional>(&node)) {
        Directional_Light_Data out{};
        // In position mode the node's own azimuth and elevation are ignored; in the other mode the
        // two positions are.
        if (d->light_dir_definition_prev == nodes::Dir_Light_Definition_Type::Positions) {
            const auto angles = light_angles_from_positions(d->light_source_position, d->light_target_position);
            out.azimuth = angles[0];
            out.elevation = angles[1];
        } else {
            out.azimuth = static_cast<float>(d->light_azimuth);
            out.elevation = static_cast<float>(d->light_elevation);
        }
        out.intensity = static_cast<float>(d->light_intensity);
        out.color = narrow(d->light_color);
        out.inherit_sun = static_cast<float>(d->light_inherit_sun);
        return out;
    }
    if (const auto* s = graph::node_cast<nodes::Node_Light_Spot>(&node)) {
        Spot_Light_Data out{};
        out.position = narrow(s->light_position);
        if (s->light_dir_definition_prev == nodes::Spot_Light_Definition_Type::Positions) {
            // The spot's own position serves as the source, so moving the light also changes its
            // aim while the target stays put.
            const auto angles = light_angles_from_positions(s->light_position, s->light_target_position);
            out.azimuth = angles[0];
            out.elevation = angles[1];
        } else {
            out.azimuth = static_cast<float>(s->light_azimuth);
            out.elevation = static_cast<float>(s->light_elevation);
        }
        out.cone_angle = static_cast<float>(s->light_cone_angle);
        out.penumbra_ramp = static_cast<float>(s->light_penumbra_ramp);
        out.penumbra_angle = static_cast<float>(s->light_penumbra_angle);
        out.intensity = static_cast<float>(s->light_intensity);
        out.bulb_size = static_cast<float>(s->light_bulb_size);
        out.color = narrow(s->light_color);
        return out;
    }
    if (const auto* a = graph::node_cast<nodes::Node_Light_Ambient>(&node)) {
        return Ambient_Light_Data{static_cast<float>(a->ambient_light_intensity), narrow(a->ambient_color),
                                  static_cast<float>(a->ambient_shadowing), narrow(a->ambient_occlusion_color),
                                  static_cast<float>(a->ambient_inherit_sky)};
    }
    // An empty result means the node is of another kind, not that the light is off.
    return std::nullopt;
}

}  // namespace pyrelith_simulator
