/*
 * Compares the open project with a reference project that is read just for this, and either marks
 * the differing parameters as favourites or turns them into CSV text. An operation checks that the
 * open project has a graph, loads the reference through a Reference_Context, hands both graphs to
 * the graph library and then deletes the reference. The list of changed parameters holds node
 * pointers, so its text is built while both projects are still alive. Exporting splits into
 * building the text, asking for a path and writing the file.
 */
#include "main/editor/project_settings/changed_parameters.hpp"

#include "graph/node.hpp"
#include "graph/parameters.hpp"
#include "main/editor/editor_operations.hpp"
#include "main/editor/project_settings/ui_project_settings.hpp"
#include "main/project/project.hpp"
#include "qio/dialog.hpp"
#include "qio/qio.hpp"
#include "qse/enum_names.hpp"
#include "serialize/format.hpp"
#include "qts/utf8.hpp"

#include <array>

namespace pyrelith {

namespace {

// A context for reading a reference project: the application's services,
// but a variation-export configuration of its own, since every load resets
// and fills the one it is given.
struct Reference_Context {
    Variation_Export_Config scratch;
    Project_Context ctx;
    explicit Reference_Context(Editor_Operations& ops) : ctx(ops.project_context()) {
        // The context now points into this object, so a Reference_Context must stay where it was
        // built until the load is over; a copy would still point at the first one's scratch.
        ctx.variation_export_config = &scratch;
        ctx.asset_unimport = nullptr;
    }
};

}  // namespace

void append_csv_field(std::string& out, std::string_view field) {
    // A leading blank needs quotes because readers skip the blank after the separator and would
    // lose it. The empty test guards front(); an empty field is written as nothing.
    const bool quote = field.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!field.empty() && (field.front() == ' ' || field.front() == '\t'));
    if (!quote) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (char c : field) {
        // A quote inside the field is written twice: A "b" becomes "A ""b""".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

std::string parameter_tab_name(graph::Node& node, int64_t index) {
    if (!node.info || !node.vtable) return {};
    graph::Text_List tabs, items;
    std::string found;
    graph::for_each_tab_item(node, tabs, items, [&](std::string_view tab, std::string_view item) {
        // An item counts only when the type's name map leads it to this index; names the map does
        // not hold are passed over.
        const auto it = node.info->parameter_name_map.find(item);
        if (it == node.info->parameter_name_map.end() || it->second != index) return false;
        // This copies the name, since the tab view may refer to the local lists, which end with
        // this function.
        found = tab;
        return true;
    });
    return found;
}

std::string node_parameter_slice_to_csv(std::span<const graph::Changed_Parameter> changed) {
    std::string out;
    for (const graph::Changed_Parameter& c : changed) {
        // Entries without a node or type info give no line, so the text can have fewer lines than
        // the list has entries.
        if (!c.node || !c.node->info) continue;
        append_csv_field(out, c.node->info->label);
        out.append(", ");
        append_csv_field(out, parameter_tab_name(*c.node, c.index));
        out.append(", ");
        append_csv_field(out, graph::get_parameter_label(*c.node, c.index));
        out.push_back('\n');
    }
    return out;
}

std::unique_ptr<Project> load_template_project(const Project_Settings_View& view) {
    const std::span<const uint8_t> bytes = view.ops.template_project_bytes();
    Reference_Context reference(view.ops);
    // Only the project is kept from the load result, so callers notice a failure by a null project
    // or a null graph.
    return load_project_from_bytes(reference.ctx, bytes).project;
}

bool favorite_changed_parameters_from_template(const Project_Settings_View& view) {
    Project* project = view.project;
    if (!project || !project->graph) return false;
    std::unique_ptr<Project> reference = load_template_project(view);
    if (!reference || !reference->graph) return false;
    // Both graphs are read here, so the reference may be deleted only afterwards.
    graph::favorite_all_changed_parameters(*project->graph, *reference->graph);
    delete_project(reference);
    return true;
}

bool favorite_all_changed_parameters_from_file(const Project_Settings_View& view, std::string_view path) {
    Project* project = view.project;
    if (!project || !project->graph) return false;
    Reference_Context reference(view.ops);
    Load_Result loaded = load_project_from_file(reference.ctx, path);
    if (loaded.error != serialize::Reader_Error::None || !loaded.project || !loaded.project->graph) {
        // A load can report no error and still lack a project or a graph; the dialog then names
        // Invalid_Data instead of None.
        const serialize::Reader_Error error =
            loaded.error == serialize::Reader_Error::None ? serialize::Reader_Error::Invalid_Data : loaded.error;
        view.ops.show_error_dialog("Project Error", "Failed to load the project", qse::enum_name(error));
        return false;
    }
    graph::favorite_all_changed_parameters(*project->graph, *loaded.project->graph);
    delete_project(loaded.project);
    return true;
}

std::string changed_parameters_csv(const Project_Settings_View& view) {
    Project* project = view.project;
    if (!project || !project->graph) return {};
    std::unique_ptr<Project> reference = load_template_project(view);
    if (!reference || !reference->graph) return {};
    const std::vector<graph::Changed_Parameter> changed =
        graph::get_all_changed_parameters(*project->graph, *reference->graph);
    // The text owns its characters, so it outlives the reference deleted next.
    std::string text = node_parameter_slice_to_csv(changed);
    delete_project(reference);
    return text;
}

bool write_changed_parameters_csv(const Project_Settings_View& view, std::string_view path, std::string_view text) {
    if (qio::write_entire_file(view.files, path, qio::as_bytes(text))) return true;
    view.ops.show_error_dialog("CSV Export Error", "Failed to write the CSV file", qts::printable_text(path));
    return false;
}

void export_changed_parameters_to_csv(const Project_Settings_View& view) {
    // The text is built before the dialog opens, so it lists the changes as they stood when the
    // export was asked for.
    const std::string text = changed_parameters_csv(view);
    if (!view.ops.file_dialog_ready()) return;
    const std::array<qio::File_Filter, 1> filters{{{"CSV Files", {"csv"}}}};
    const std::optional<std::string> path = qio::save_file_dialog(view.files, "Save CSV File", "", "", filters);
    if (!path) return;
    write_changed_parameters_csv(view, *path, text);
}

}  // namespace pyrelith
