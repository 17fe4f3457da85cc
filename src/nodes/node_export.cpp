/*
 * Describes the two exporter nodes to the graph and works out the paths of the files they export.
 * Each info function returns a table of tabs, parameter rows with defaults and input pins, and
 * stores the matching get_parameters function in its vtable. That function is asked for one tab at
 * a time and appends item names: plain names repeat the parameter rows, while names starting with
 * "#" have no row. The two filename functions take the directory and filename templates from the
 * node, add the node's name variables to those of the caller and leave the expansion to
 * expand_export_path. Nothing here opens or writes a file.
 */
#include "nodes/node_export.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "graph/rows.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_volume.hpp"
#include "nodes/tab_items.hpp"

namespace nodes {

using namespace graph;

namespace {

// "$(node)" and "$(safenode)": the node's label, or its type's when it has none.
Path_Variables node_name_variables(const Node& node) {
    // The fallback reads through `info`, so a node without a label needs that pointer set before
    // its path is expanded. An unlabelled VDB exporter then goes by "Export: VDB".
    const std::string& name = node.label.empty() ? node.info->label : node.label;
    // Both variables come from the same name, but only "$(safenode)" goes through safe_name;
    // "$(node)" keeps the label's characters as they were typed.
    return {{"$(node)", name}, {"$(safenode)", safe_name(name)}};
}

// Shared by the stride_frames rows of both exporters, so the two tips cannot drift apart.
const char* const stride_tip =
    "Number of frames between exported frames. A value of 1 means that all consecutives frames will be exported, a "
    "value of 2 means that every other frame is exported.";

}  // namespace

// Appends to `result` without clearing it, and a tab name that matches no branch adds nothing. The
// strings compared here have to equal the entries of info.tabs letter for letter, or the tab comes
// up empty.
void export_vdb_get_parameters(Node_Export_VDB& node, std::string_view tab, Text_List& result) {
    if (tab == "Export") {
        push_all(result, {"#filepath", "#export_now", "#space", "first_frame", "num_frames", "stride_frames",
                          "absolute_frames"});
    } else if (tab == "Controls") {
        push_all(result, {"export_density", "export_temperature", "export_fuel", "export_flames", "export_velocity",
                          "density_name", "temperature_name", "fuel_name", "flames_name", "velocity_name",
                          "density_grid_class", "temperature_grid_class", "fuel_grid_class", "flames_grid_class",
                          "velocity_grid_class", "single_velocity_grid", "coordinate_system", "length_units"});
    } else if (tab == "Advanced") {
        // The switch itself is listed in both states, so remapping can be turned off again from
        // the same tab.
        result.push("remap_values");
        // Remapping and the single threshold exclude each other on this tab: with remap_values
        // set, four ranges appear, each after its histogram, and the threshold is left out.
        // Velocity has no range, so it has no entry here.
        if (node.remap_values)
            push_all(result, {"#density_histogram", "density_range", "#temperature_histogram", "temperature_range",
                              "#fuel_histogram", "fuel_range", "#flames_histogram", "flames_range"});
        else
            result.push("threshold");
    }
}

void export_particles_get_parameters(Node_Export_Particles& node, std::string_view tab, Text_List& result) {
    if (tab == "Controls") {
        push_all(result, {"export_colors", "export_densities", "export_ages", "export_sizes", "coordinate_system"});
    } else if (tab == "Export") {
        // Without a Node_Simulation to be found from this node there are no particles to export,
        // so the warning takes the place of both the path and the export button.
        if (find_first_node_recursive<Node_Simulation>(&node))
            push_all(result, {"#filepath", "#export_now"});
        else
            result.push("#warning No simulation node attached");
        // Pushed in either case, so the frame range can be set up before a simulation is linked.
        push_all(result, {"#space", "single_file", "absolute_frames", "first_frame", "num_frames", "stride_frames"});
    }
}

// Unlike the particle version, this passes `frame` on unchanged whatever its sign, since VDB
// export writes one file per frame.
Export_Path node_export_vdb_get_filename(const Node_Export_VDB& node, int64_t frame, const Path_Variables& variables) {
    const Path_Variables own = node_name_variables(node);
    // The request holds the address of `own`, so the variables need a named local that lives until
    // the expansion returns.
    return expand_export_path({node.directory, node.filename, "vdb", &own, &variables, frame, node.literal_directory});
}

Export_Path node_export_particles_get_filename(const Node_Export_Particles& node, int64_t frame,
                                               const Path_Variables& variables) {
    // As in the VDB version, this has to outlive the request below, which only points to it.
    const Path_Variables own = node_name_variables(node);
    // A negative frame names the one archive of a single-file cache: the
    // first of the series, so the template's "#" runs read 0 (never a
    // literal "#####"), and a name without runs stays as it is.
    Export_Path_Request request{node.directory, node.filename, "abc", &own, &variables, frame, node.literal_directory};
    // Frame -1, for instance, is sent as 0 with frame_runs_only set, while frame 12 is sent as 12
    // with the flag at its default. The negative number itself never reaches expand_export_path.
    if (frame < 0) {
        request.frame = 0;
        request.frame_runs_only = true;
    }
    return expand_export_path(request);
}

Node_Info node_export_vdb_info() {
    Node_Info info;
    info.label = "Export: VDB";
    info.description = "This node represents the ability to export VDB files to other packages.";
    // These names come back as the `tab` argument of export_vdb_get_parameters, so a tab renamed
    // here must be renamed there too.
    info.tabs = {"Export", "Controls", "Advanced"};
    info.exporter = true;
    info.vtable.get_parameters = checked<export_vdb_get_parameters>;
    const auto N = No_Override;
    const auto none = Clamp::None;
    // Row names repeat the fields listed in GRAPH_REFLECT. Run-time members such as
    // literal_directory and num_exported_frames are in neither list, which keeps them out of the
    // parameters. Every row passes No_Override explicitly, because leaving the last argument out
    // would select the default of `row` instead.
    info.parameters = rows({
        row("export_density", "Export density", true, {}, "", none, 0, N),
        row("export_temperature", "Export temperature", false, {}, "", none, 0, N),
        row("export_fuel", "Export fuel", false, {}, "", none, 0, N),
        row("export_flames", "Export flames", true, {}, "", none, 0, N),
        row("export_velocity", "Export velocity", false, {}, "", none, 0, N),
        row("density_name", "Density name", "density", {}, "", none, 0, N),
        row("temperature_name", "Temperature name", "temperature", {}, "", none, 0, N),
        row("fuel_name", "Fuel name", "fuel", {}, "", none, 0, N),
        row("flames_name", "Flames name", "flames", {}, "", none, 0, N),
        row("velocity_name", "Velocity name", "velocity", {}, "", none, 0, N),
        row("density_grid_class", "Density grid class", VDB_Grid_Class::Unknown, {}, "", none, 0, N),
        row("temperature_grid_class", "Temperature grid class", VDB_Grid_Class::Unknown, {}, "", none, 0, N),
        row("fuel_grid_class", "Fuel grid class", VDB_Grid_Class::Unknown, {}, "", none, 0, N),
        row("flames_grid_class", "Flames grid class", VDB_Grid_Class::Unknown, {}, "", none, 0, N),
        row("velocity_grid_class", "Velocity grid class", VDB_Grid_Class::Unknown, {}, "", none, 0, N),
        row("single_velocity_grid", "Single velocity grid", false, {}, "", none, 0, N)
            .tip("If checked, only one vector grid will be used for velocity. Otherwise, three scalar grids will be "
                 "used, one for each component."),
        row("coordinate_system", "Coordinate system", CoordinateSystem::Z_Up_Right_Handed, {}, "", none, 0, N),
        row("length_units", "Length unit", Length_Units::Meters, {}, "", none, 0, N)
            .tip("Length units of the exported file. Defaults to meters."),
        row("remap_values", "Remap values", false, {}, "", none, 0, N)
            .tip("If checked, values in the specified min/max ranges will be remaped to the range [0, 1]."),
        row("threshold", "Threshold", 0.002, {0, 1}, "", Clamp::Min_Only, 0, N)
            .tip("Minimum density value for a cell to be exported, any cell containing less than that threshold "
                 "will not be exported."),
        row("density_range", "Density Range", Min_Max_Float{0.002, 1}, {0, 1}, "", none, 0, N),
        row("temperature_range", "Temperature Range", Min_Max_Float{0.002, 5000}, {0, 10000}, "", none, 0, N),
        row("fuel_range", "Fuel Range", Min_Max_Float{0.002, 1}, {0, 1}, "", none, 0, N),
        row("flames_range", "Flames Range", Min_Max_Float{0.002, 1}, {0, 1}, "", none, 0, N),
        row("first_frame", "First frame", Integer{0}, {0, 1000}, "", Clamp::Min_Only, 0, N),
        row("num_frames", "Num frames", Integer{64}, {0, 1000}, "", Clamp::Min_Only, 0, N),
        row("stride_frames", "Frame stride", Integer{1}, {1, 32}, "", Clamp::Min_Only, 0, N).tip(stride_tip),
        row("absolute_frames", "Absolute frames", false, {}, "", none, 0, N)
            .tip("If checked, the absolute timeline frame number is used instead of starting at 0 and "
                 "incrementing."),
        row("filename", "Filename", "$(project)", {}, "", none, 0, N),
        row("directory", "Directory", "", {}, "", none, 0, N),
    });
    // Each pin names the one node type it accepts: volumes for the data, an Import node for the
    // alignment.
    info.inputs = {
        pin("VDB", "Represents VDB data.", {type_of<Node_Volume>()}, true),
        pin("Transform",
            "The transform of an Import node can be used to align the VDB grids to the geometry.  This works by "
            "using the inverse transform of the Import node as the transform of the VDB grids.",
            {type_of<Node_Import>()}, true),
    };
    return info;
}

Node_Info node_export_particles_info() {
    Node_Info info;
    info.label = "Export: Particles";
    info.description = "This node represents the ability to export particles to .abc Alembic files.";
    info.tabs = {"Export", "Controls"};
    info.exporter = true;
    info.vtable.get_parameters = checked<export_particles_get_parameters>;
    const auto N = No_Override;
    const auto none = Clamp::None;
    // The single_file row is the setting behind the negative frames that
    // node_export_particles_get_filename accepts. The stride range starts at 1 and not at 0, as a
    // step of 0 would never reach another frame.
    info.parameters = rows({
        row("export_densities", "Export densities", false, {}, "", none, 0, N),
        row("export_colors", "Export colors", false, {}, "", none, 0, N),
        row("export_ages", "Export lifetimes", false, {}, "", none, 0, N),
        row("export_sizes", "Export sizes", false, {}, "", none, 0, N),
        row("coordinate_system", "Coordinate system", CoordinateSystem::Z_Up_Right_Handed, {}, "", none, 0, N),
        row("single_file", "Single file", false, {}, "", none, 0, N)
            .tip("If checked, a single file will be exported instead of a sequence of files."),
        row("first_frame", "First frame", Integer{0}, {0, 1000}, "", Clamp::Min_Only, 0, N),
        row("num_frames", "Num frames", Integer{64}, {0, 1000}, "", Clamp::Min_Only, 0, N),
        row("stride_frames", "Frame stride", Integer{1}, {1, 32}, "", Clamp::Min_Only, 0, N).tip(stride_tip),
        row("absolute_frames", "Use absolute frames", false, {}, "", none, 0, N),
        row("filename", "Filename", "$(project)", {}, "", none, 0, N),
        row("directory", "Directory", "", {}, "", none, 0, N),
    });
    // The accepted type is the one export_particles_get_parameters searches for when it decides
    // between the path items and the warning.
    info.inputs = {pin("Particles", "Emitted Particles", {type_of<Node_Simulation>()}, true)};
    return info;
}

}  // namespace nodes
