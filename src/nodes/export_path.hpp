#pragma once
// The output path of an export node (Render, Export: VDB, Export: Particles):
// directory + "/" + file-name template + "." + extension, with "$(name)"
// style variables replaced and runs of "#" replaced by the zero-padded frame
// number.
//
// Substituted values are data: expansion is a single pass (a value is never
// expanded again, so a value naming its own variable cannot grow), path
// separators and ".." in a value cannot change which directory the file lands
// in, and a "#" in a value is not a frame run. Only "$(projectdir)", which the
// program builds from the project's own location, is taken as a path.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nodes {

// Variable text ("$(project)") to value.
using Path_Variables = std::map<std::string, std::string, std::less<>>;

// Results longer than this are refused.
inline constexpr size_t max_export_path_length = 4096;

struct Export_Path {
    std::string path;
    std::string error;  // empty when `path` may be written to
    bool ok() const { return error.empty(); }
};

struct Export_Path_Request {
    std::string_view directory;
    std::string_view filename;   // the template
    std::string_view extension;  // without the dot
    const Path_Variables* node_variables = nullptr;    // the node's own; win over the caller's
    const Path_Variables* caller_variables = nullptr;  // project-wide and user variables
    std::optional<int64_t> frame;                      // none: no frame number is written
    // The directory is used as given: no variable and no frame run in it is
    // replaced (a directory named on the command line).
    bool literal_directory = false;
    // The frame fills the template's "#" runs only; a name without runs gets
    // no number appended (the one file of a single-file cache).
    bool frame_runs_only = false;
};

// The path of one exported file. An empty directory is refused (it would put
// the files at the root of the file system).
Export_Path expand_export_path(const Export_Path_Request& request);

}  // namespace nodes
