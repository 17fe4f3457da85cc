/*
 * Writes an edited text back to the project string that an owner record describes. The owner's
 * scope is checked first, then its kind selects either a project-wide setting or a string on the
 * node found by id. Targets are looked up afresh on each call, so no pointer to a node has to
 * outlive an edit. The result tells whether the target was found, not whether its text changed.
 */
#include "main/project/text_owners.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "main/project/project.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_render.hpp"

#include <string>

namespace pyrelith {

namespace {

// Id 0 stands for no node and is refused before the search.
graph::Node* node_by_id(const Project& project, uint64_t id) {
    if (!project.graph || id == 0) return nullptr;
    for (graph::Node* node : project.graph->nodes)
        if (node && node->id == id) return node;
    return nullptr;
}

// The directory or file name of an export node (Render, Export VDB, Export
// Particles).
std::string* export_path(graph::Node* node, bool directory) {
    if (auto* n = graph::node_cast<nodes::Node_Render>(node)) return directory ? &n->directory : &n->filename;
    if (auto* n = graph::node_cast<nodes::Node_Export_VDB>(node)) return directory ? &n->directory : &n->filename;
    if (auto* n = graph::node_cast<nodes::Node_Export_Particles>(node)) return directory ? &n->directory : &n->filename;
    return nullptr;
}

// Accepts null so that callers can pass on a failed lookup or cast directly. An equal text is not
// assigned again but still counts as success.
bool write(std::string* target, std::string_view text) {
    if (!target) return false;
    if (*target != text) target->assign(text);
    return true;
}

}  // namespace

bool write_project_text(Project& project, const qui::Text_Owner& owner, std::string_view text) {
    // This comes before every lookup, so an owner made under another graph_generation can't reach
    // a node that happens to have the same id. It holds for the project-wide texts too.
    if (owner.scope == 0 || owner.scope != project.graph_generation) return false;
    const auto kind = Project_Text(owner.kind);
    switch (kind) {
        case Project_Text::Project_Notes: return write(&project.settings.notes_text, text);
        case Project_Text::Projection_Recipe: return write(&project.settings.projection_recipe, text);
        default: break;
    }
    graph::Node* node = node_by_id(project, owner.object);
    if (!node || !node->info) return false;
    // The index is compared while still unsigned, so a huge value can't turn into a negative one
    // that passes. With 3 parameters, 0 to 2 are returned and 3 gives -1.
    const auto parameter = [&]() -> int64_t {
        return owner.index < uint64_t(node->info->parameter_count) ? int64_t(owner.index) : -1;
    };
    switch (kind) {
        case Project_Text::Node_Label: return write(&node->label, text);
        case Project_Text::Parameter_Label: {
            const int64_t i = parameter();
            if (i < 0) return false;
            // As the row confirms a name: an empty one gives the type's label back.
            if (text.empty())
                node->parameter_label_overrides.erase(i);
            else
                node->parameter_label_overrides[i].assign(text);
            return true;
        }
        case Project_Text::Text_Parameter: {
            const int64_t i = parameter();
            // The type must be exactly std::string because the untyped address is cast to one
            // below. The range test stands first so that the parameter info is read only for a
            // valid index.
            if (i < 0 || graph::get_parameter_info(*node->info, i).type != graph::type_of<std::string>()) return false;
            return write(static_cast<std::string*>(graph::parameter_address(*node, i)), text);
        }
        case Project_Text::Render_Channel_Name: {
            auto* render = graph::node_cast<nodes::Node_Render>(node);
            // A row slot can be null, so the bounds test and then the pointer test must both
            // precede the write.
            if (!render || owner.index >= render->rows.size() || !render->rows[owner.index]) return false;
            return write(&render->rows[owner.index]->dst.name, text);
        }
        // On a node that isn't one of the export types export_path gives null, and write turns
        // that into false.
        case Project_Text::Export_Directory: return write(export_path(node, true), text);
        case Project_Text::Export_Filename: return write(export_path(node, false), text);
        case Project_Text::Import_Path: {
            auto* n = graph::node_cast<nodes::Node_Import>(node);
            return write(n ? &n->filename : nullptr, text);
        }
        case Project_Text::Vector_Field_Path: {
            auto* n = graph::node_cast<nodes::Node_Force_Vector_Field>(node);
            return write(n ? &n->filename : nullptr, text);
        }
        case Project_Text::Backplate_Path: {
            auto* n = graph::node_cast<nodes::Node_Camera>(node);
            return write(n ? &n->backplate_filename : nullptr, text);
        }
        default: return false;
    }
}

}  // namespace pyrelith
