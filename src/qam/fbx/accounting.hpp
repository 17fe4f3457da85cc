#pragma once
// The check that assimp's read of a file holds every geometry the file
// declares. assimp drops a geometry it cannot read and reads on; what it
// made is matched against what each declared geometry must give (one mesh
// per material its polygons use, named as the geometry or as the node of a
// model that carries it), by name and in all, so that neither the extra
// meshes of a many-material geometry nor names that coincide stand in for
// a lost one. The import refuses a file this check finds short, and the FBX
// fuzz target holds every file that loads to the same check.

#include "qam/fbx/attributes.hpp"

#include <span>
#include <string>

struct aiScene;

namespace fbx {

// Empty when every geometry of `file` is accounted for by the meshes of
// `scene` (assimp's read of the same bytes). Otherwise the words for the
// loss: each lost geometry named with why ("Geometry "Box" cannot be read:
// the reader dropped it (...)"), or, where a shortfall cannot be pinned on
// particular geometries, the geometries that may have lost it, with the
// reader's reason. `reader_errors`: assimp's error lines of that read, in
// order (a geometry is pinned by the one whose place lies in its record).
std::string lost_geometries(const File_Meshes& file, const aiScene& scene,
                            std::span<const std::string> reader_errors);

}  // namespace fbx
