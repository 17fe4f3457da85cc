#pragma once
// The parameters of the open project that differ from a reference project
// (the built-in template, the project's own file as last saved, or any
// project file): marked as favourites, or listed in a CSV file.
//
// The CSV has one line per parameter, "type label, tab, parameter label",
// no header. Labels are user text: a field holding a comma, a double quote
// or a line break, or starting with a blank, is written in double quotes
// with its quotes doubled (RFC 4180), so a reader that skips the blank after
// each comma reads every field back; all other fields are written as they
// are, so plain lines keep their ", " form.
//
// Main thread only; file dialogs block the frame.

#include "graph/modulation.hpp"

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace graph {
struct Node;
}

namespace pyrelith {

struct Project;
struct Project_Settings_View;

// Appends `field` as a CSV field (quoted only when it needs to be).
void append_csv_field(std::string& out, std::string_view field);

// The name of the first tab of the node listing parameter `index`; empty
// when no tab does (or the type has no tabs).
std::string parameter_tab_name(graph::Node& node, int64_t index);

// One line per changed parameter, in list order.
std::string node_parameter_slice_to_csv(std::span<const graph::Changed_Parameter> changed);

// The built-in template as a project of its own (null when it cannot be
// read). Loading it leaves the application's state alone.
std::unique_ptr<Project> load_template_project(const Project_Settings_View& view);

// Favourites the open project's parameters changed from the built-in
// template. False when the template could not be read.
bool favorite_changed_parameters_from_template(const Project_Settings_View& view);
// Favourites the open project's parameters changed from the project file at
// `path`. A file that does not load shows "Project Error" with the reader's
// error and changes nothing (false).
bool favorite_all_changed_parameters_from_file(const Project_Settings_View& view, std::string_view path);

// The CSV of the parameters changed from the built-in template.
std::string changed_parameters_csv(const Project_Settings_View& view);
// Writes `text` as the whole file at `path`; a failed write shows an error
// dialog naming the path (false).
bool write_changed_parameters_csv(const Project_Settings_View& view, std::string_view path, std::string_view text);
// "Export": asks for a file and writes the CSV there; a cancelled dialog
// writes nothing.
void export_changed_parameters_to_csv(const Project_Settings_View& view);

}  // namespace pyrelith
