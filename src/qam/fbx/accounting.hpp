#pragma once
// The check that assimp's read of a file holds every geometry the file
// declares. assimp drops a geometry it cannot read and reads on; what it
// made is matched against what each declared geometry must give (one mesh
// per material its polygons use, named as the geometry or as the node of a
// model that carries it), by name and in all, so that neither the extra
// meshes of a many-material geometry nor names that coincide stand in for
// a lost one; and a geometry the reader says it dropped (its error placed
// inside the geometry's record) is lost whatever the counts. The import
// refuses a file this check finds short, and the FBX fuzz target holds
// every file that loads to the same check.
//
// What a geometry owes follows the reader's own rules (assimp 5.2's FBX
// reader and converter), each beside the case it decides:
//  - Text. Tokens are cut at commas and at spaces, tabs, "\r", "\n", "\f"
//    and NUL; a comment runs from ";" to the first "\r", "\n" or "\f",
//    each of which starts a line of its own in the places the reader's
//    messages name (a CR LF file's lines count twice). An integer is an
//    optional sign and digits to the token's end, kept in 32 bits. An
//    array holds the tokens of its "a" record, whatever count ("*n") it
//    states. An object's id, and each end of a link, is the digits its
//    token starts with. (A material list "0,1\f}" holds two indices;
//    polygons stated as "*0" are polygons all the same; a geometry of id
//    "2x" linked by "2x" is the object 2; a polygon's error in a CR LF file
//    is placed in the geometry's record.)
//  - Links. Every "C" record links its two objects except "PP" (property
//    to property): "OO", a kind the reader does not know, and "OP" when the
//    property it names is empty; an "OP" link naming a property links no
//    object. A model is in the scene when such links join it to the root
//    (0) through models; a geometry is carried by the models it is linked
//    to. (A geometry linked to its model, or a model to the root, by
//    "OP" with "" or by "XY" is owed; by "OP" with "X" or by "PP" it is not.)
//  - Models of class "IKEffector" or "FKEffector" make no node, and the
//    models below them are not reached. (A geometry on one is owed nothing.)
//  - An object whose id was used before replaces that object. (A geometry
//    whose id a later model takes is owed nothing.)
//  - Only a geometry of class "Mesh" makes meshes of polygons; a "Line"
//    makes a mesh of lines named as itself (or as the root node), and shapes
//    and NURBS make none.
//  - A polygon is closed by a negative index (indices after the last one
//    close none); a mesh geometry without polygons makes no mesh. Polygons
//    of one or two corners are points and lines, which the import leaves
//    out: a mesh of nothing else is owed by no geometry and stands in for
//    none. (A line, or a mesh of two-corner polygons, named like a lost
//    geometry does not cover for it.)
//  - Materials. The first material layer the geometry's "Layer" records
//    name (every layer, in order) that holds more than "no material" gives
//    the polygons their indices; the geometry makes one mesh when they are
//    all one index (or there is no such layer), else one mesh per distinct
//    index of that list:
//      "AllSame": one mesh; an empty list or a single negative index is
//        "no material", two or more indices are material 0 for all;
//      "ByPolygon" with "IndexToDirect": the list cut to the polygons, or
//        filled with material 0 past its end; all negative is "no
//        material";
//      any other mapping or reference ("ByPolygon" with "Direct" or
//        "Index", "ByVertice", "ByVertex", "ByPolygonVertex", "ByEdge",
//        ...): the reader says it ignores the layer but keeps the list as
//        it stands: empty or all negative is "no material", else its n-th
//        index is the n-th polygon's. A list of differing indices that is
//        longer or shorter than the polygons would be walked past them
//        (the reader crashes, or allocates what the garbage says) or drop
//        those past its end: the bridge reads such a file without its
//        material assignments (below).
//    Only meshes that hold a polygon of three corners or more are owed.
//    (Three materials by "ByPolygon" with "Direct" owe three meshes, not
//    one, so they cannot cover for a lost sibling of the same name.)
//  - A file read without material assignments (one geometry of the scene
//    has such a material layer, whether or not it owes a mesh) has every
//    geometry make one mesh of all its polygons, whatever its layers say:
//    each mesh geometry with a polygon of three corners or more owes one.
//    (Beside a list of two indices for a cube's six quads, three materials
//    by "ByPolygon" with "Direct" owe one mesh, not three; a misread layer
//    on a mesh of lines still has the file so read.)
//  - A geometry's meshes are made once, however many links or models carry
//    it, and named as the geometry (without "Geometry::"), or when it has no
//    name, as the node of the first model that carries it (which the
//    reader may number to keep node names unique).

//
// A file that gives no mesh (every polygon of one or two corners, or none
// closed; geometries of other classes; geometries no model of the scene
// carries; meshes only on hidden models) is refused by the import as what
// it holds, not loaded as an empty model.

#include "qam/fbx/attributes.hpp"

#include <span>
#include <string>
#include <vector>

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

// What a file that gives the import no mesh holds instead, by the rules
// above, for the words that refuse it: "it holds lines (Geometry
// "Edges")...", each kind of geometry naming the first of its kind, ending
// in `FBX_NO_MESH_TO_IMPORT`.
std::string no_mesh_words(const File_Meshes& file);

// The geometries of the scene that make no mesh and that assimp's read
// passes over without a word (vertices without polygons, as a curve or a
// point cloud exported as a mesh is written; a polygon left open; NURBS;
// geometries of other classes), each as the words that name it as content
// the import leaves out, by the model that carries it: "Model "Wire" is left
// out: it holds 4 vertices and no polygons, which are not imported". Lines
// and points make meshes of their own, which the import names where it
// meets them; blend-shape targets belong to their mesh.
std::vector<std::string> geometries_left_out(const File_Meshes& file);

}  // namespace fbx
