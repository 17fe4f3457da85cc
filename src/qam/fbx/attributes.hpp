#pragma once
// The own properties of the file's light and camera attributes, read from
// the file's bytes. assimp hands a light over with its colour and intensity
// multiplied together and a camera without its film back; the import takes
// those values from the file itself. Binary FBX 7.x (32- and 64-bit offsets)
// and text FBX are read; anything malformed just yields no values, and the
// import then goes on with what assimp gave.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fbx {

// Property name to its numbers (a "P" record's values after its four texts).
using Property_Values = std::unordered_map<std::string, std::vector<double>>;

struct File_Attributes {
    // Per model name (as assimp names the node), the properties of each light
    // or camera attribute attached to a model of that name, in file order.
    std::unordered_map<std::string, std::vector<Property_Values>> lights;
    std::unordered_map<std::string, std::vector<Property_Values>> cameras;
    // The class defaults of the file's definitions ("FbxLight", "FbxCamera").
    Property_Values light_defaults;
    Property_Values camera_defaults;
};

// False when the bytes are not an FBX file this reader understands (`out`
// then holds what was found before the fault).
bool read_file_attributes(std::span<const uint8_t> file, File_Attributes& out);

// The meshes a file declares, for the check that each of them reaches the
// import: assimp drops a geometry it cannot read and reads on. What counts
// is a geometry of class "Mesh" with polygons of three corners or more that
// a model of the scene carries (one that a chain of models joins to the
// root, by the links assimp follows): shapes (blend-shape targets), NURBS,
// lines, geometries without such polygons and geometries no model of the
// scene uses never become meshes the import keeps, in a sound file as in a
// damaged one. The reader's rules are listed in accounting.hpp.
struct Declared_Mesh {
    std::string object;  // "Geometry \"Hull\"", or by its model: "Geometry of Model \"Hull\""
    // Its record in the file: bytes of a binary file, lines (from 1) of a
    // text file, as assimp's messages place what they are about.
    uint64_t begin = 0, end = 0;
    // The name of each mesh assimp makes of it (one per material): its own
    // name as assimp forms it, or, when that is empty (`by_node`), the name
    // of the node of the first model that carries it, which is one of
    // `carriers` (assimp may have numbered it to keep node names unique).
    std::string mesh_name;
    bool by_node = false;
    std::vector<std::string> carriers;  // the node names of the models that carry it
    // How many meshes assimp makes of it when it reads it that hold a
    // polygon of three corners or more: one per material index where assimp
    // splits it by material, else one (always one in a file read without
    // material assignments, see `File_Meshes::misread_materials`).
    size_t meshes = 1;
};
struct Declared_Model {
    std::string node_name;       // the name of its node, as assimp names it
    std::vector<size_t> meshes;  // the declared meshes it carries (indices)
};
// A geometry of the file as the words that refuse a file without a mesh
// describe it: what it holds and whether the scene places it.
struct Held_Geometry {
    std::string object;       // named as `Declared_Mesh::object`; "Geometry (unnamed)" when nothing names it
    std::string type;         // its class: "Mesh", "Line", "Shape", "NurbsCurve", ...
    bool in_scene = false;    // a model of the scene carries it
    std::string model;        // the node name of the first model of the scene that carries it
    int64_t points = -1;      // its control points, when its vertex list holds whole ones
    // A mesh's closed polygons of one, two, and three or more corners, and
    // whether indices follow the last one that close none.
    uint64_t dots = 0, lines = 0, polygons = 0;
    bool open = false;
};
struct File_Meshes {
    std::vector<Declared_Mesh> meshes;
    std::vector<Held_Geometry> geometries;  // every geometry of the file, in file order
    std::vector<Declared_Model> models;  // every model of the scene, meshes or not
    // The names of the meshes assimp may make of the file's other named
    // geometries (lines, geometries without polygons, ...): such a mesh
    // stands in for no declared one.
    std::vector<std::string> other_mesh_names;
    bool text = false;
    // A structure assimp's reader does not survive (it recurses for ever or
    // stops on an assertion), named with what is wrong: a model among its
    // own parents, a skin cluster naming a control point its geometry
    // lacks, a vertex layer of a geometry of the scene mapped by control
    // point whose index list is longer than its control points. Empty when
    // there is none.
    std::string fault;
    // A geometry of the scene whose material layer assimp would split its
    // polygons by although it does not hold one index per polygon (it
    // would walk past the polygons or drop some), named with the layer:
    // the file is then read without material assignments: every geometry
    // of it, this one or any other, makes one mesh of all its polygons
    // (counted so in `meshes`). Empty when there is none.
    std::string misread_materials;
};
// False when the bytes are not an FBX file this reader understands (`out`
// then holds what was found before the fault).
bool read_file_meshes(std::span<const uint8_t> file, File_Meshes& out);

// The attribute's own value of `property`, else its class default; null
// when neither holds at least `count` numbers.
const std::vector<double>* attribute_value(const Property_Values* own, const Property_Values& defaults,
                                           std::string_view property, size_t count);

}  // namespace fbx
