#pragma once
// Modules: GLSL pieces from a mount's "modules" folder that techniques and
// other modules import by name. A module file holds a "name" directive and
// "import" directives (kept without predicates); its other lines are GLSL,
// kept with the directive lines turned into comments.

#include "qri/shaders/directive.hpp"
#include "qri/shaders/file.hpp"
#include "qri/shaders/maps.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace qri {

struct Module {
    File_Info file;
    std::string name;
    Source_Fragment source;
    Fixed_Map<Empty, 128> imports;
};

// The module of one file, or null after the reason was logged.
std::unique_ptr<Module> module_read(const File& file);

// Kahn's sort of the modules one shader stage pulls in.
struct Dependency_Sorter {
    struct Entry {
        std::set<std::string, std::less<>> dependents;  // the modules importing this one
        int64_t dependencies = 0;                       // distinct imports not yet placed
    };
    std::map<std::string, Entry, std::less<>> entries;
    std::set<std::string, std::less<>> walked;  // modules whose imports were added

    void add_key(std::string_view name);
    bool add_dependency(std::string_view importer, std::string_view imported);
};

// Adds `module` and everything reachable through its imports; false when a
// module imports itself.
bool resolve_module_dependencies(const Module_Map& modules, const Module& module, Dependency_Sorter& sorter);

}  // namespace qri
