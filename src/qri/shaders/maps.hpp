#pragma once
// The context's registries of modules and techniques by name. The context
// owns the records (released by `fini` and by the hot-reload job); a
// technique record never moves while it is registered, because callers keep
// pointers to its programs.

#include <functional>
#include <map>
#include <string>

namespace qri {

struct Module;
struct Technique;

using Module_Map = std::map<std::string, Module*, std::less<>>;
using Technique_Map = std::map<std::string, Technique*, std::less<>>;

}  // namespace qri
