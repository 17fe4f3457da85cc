#pragma once
// The two non-image exporters: Export: VDB (the simulated grids as volume
// files, one per frame) and Export: Particles (the particles as a particle
// cache, one file per frame or a single file).

#include "graph/node.hpp"
#include "graph/values.hpp"
#include "nodes/export_path.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace nodes {

QSE_ENUM(VDB_Grid_Class, uint8_t, Unknown, Level_Set, Fog_Volume, Staggered)
QSE_ENUM(CoordinateSystem, uint8_t, Y_Up_Left_Handed, Y_Up_Right_Handed, Z_Up_Left_Handed, Z_Up_Right_Handed)
QSE_ENUM(Length_Units, uint8_t, Millimeters, Centimeters, Inches, Feet, Meters)

struct Node_Export_VDB : graph::Node {
    bool export_density, export_temperature, export_fuel, export_flames, export_velocity;
    std::string density_name, temperature_name, fuel_name, flames_name, velocity_name;
    VDB_Grid_Class density_grid_class, temperature_grid_class, fuel_grid_class, flames_grid_class,
        velocity_grid_class;
    bool single_velocity_grid;
    CoordinateSystem coordinate_system;
    Length_Units length_units;
    bool remap_values;
    double threshold;
    graph::Min_Max_Float density_range, temperature_range, fuel_range, flames_range;
    graph::Integer first_frame, num_frames, stride_frames;
    bool absolute_frames;
    std::string directory, filename;
    // State of a running export, kept by the export pipeline.
    int64_t num_exported_frames = 0;
    bool ready_for_export = false;
    // Run-time, never saved: `directory` is used as given (set by the command-line export).
    bool literal_directory = false;
};
GRAPH_REFLECT(Node_Export_VDB, export_density, export_temperature, export_fuel, export_flames, export_velocity,
              density_name, temperature_name, fuel_name, flames_name, velocity_name, density_grid_class,
              temperature_grid_class, fuel_grid_class, flames_grid_class, velocity_grid_class, single_velocity_grid,
              coordinate_system, length_units, remap_values, threshold, density_range, temperature_range, fuel_range,
              flames_range, first_frame, num_frames, stride_frames, absolute_frames, directory, filename)

struct Node_Export_Particles : graph::Node {
    bool export_colors, export_densities, export_ages, export_sizes;
    CoordinateSystem coordinate_system;
    bool single_file, absolute_frames;
    graph::Integer first_frame, num_frames, stride_frames;
    std::string directory, filename;
    // State of a running export, kept by the export pipeline (which also owns
    // the particle-cache writer and sample while it runs).
    int64_t num_exported_frames = 0;
    bool ready_for_export = false;
    // Run-time, never saved: `directory` is used as given (set by the command-line export).
    bool literal_directory = false;
};
GRAPH_REFLECT(Node_Export_Particles, export_colors, export_densities, export_ages, export_sizes, coordinate_system,
              single_file, absolute_frames, first_frame, num_frames, stride_frames, directory, filename)

void export_vdb_get_parameters(Node_Export_VDB& node, std::string_view tab, graph::Text_List& result);
void export_particles_get_parameters(Node_Export_Particles& node, std::string_view tab, graph::Text_List& result);

// The path of one exported frame; `variables` are the project-wide and user
// variables. A negative frame of Export: Particles writes no frame number
// (single-file exports).
Export_Path node_export_vdb_get_filename(const Node_Export_VDB& node, int64_t frame, const Path_Variables& variables);
Export_Path node_export_particles_get_filename(const Node_Export_Particles& node, int64_t frame,
                                               const Path_Variables& variables);

graph::Node_Info node_export_vdb_info();
graph::Node_Info node_export_particles_info();

}  // namespace nodes
