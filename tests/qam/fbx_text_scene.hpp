#pragma once
// Small text FBX files written field by field: geometries (meshes of given
// polygons with a material layer of any mapping, or lines), models and the
// links between them, of any kind. A geometry may be damaged so that
// assimp's reader drops it and reads on: one of its polygons names a point
// the geometry lacks ("polygon vertex index out of range", placed by line),
// and one of its vertex values holds bytes that are no number (which the
// reader reads as far as they go, and so passes over). The space that ends a number list, and the file's line ends, may be any
// the reader takes ("\f", "\r\n"); lines are counted as the reader places
// them (each "\r", "\n" and "\f" ends one).

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fbx_test {

struct Text_Geometry {
    int64_t id = 0;
    std::string name;            // "" : unnamed (its meshes take the name of its model's node)
    std::string kind = "Mesh";   // "Mesh" or "Line"
    // The corners of each polygon over the eight corners of a unit cube;
    // empty: the cube's six quads.
    std::vector<std::vector<int>> polygons;
    // Its material layer: none when `mapping` is empty.
    std::string mapping, reference = "IndexToDirect";
    std::vector<int> materials;
    bool damaged = false;
    std::string list_end = "\n";  // after each number list, before its "}"
    int stated = -1;               // the count each number list states ("*n"); -1: as many as it holds
    // The cube's corners and no polygon at all (an empty polygon list), as
    // a curve or a point cloud exported as a mesh is written.
    bool vertices_only = false;
};
struct Text_Model {
    int64_t id = 0;
    std::string name;
    std::string kind = "Mesh";
};
// "C: kind, from, to[, property]"; `property` is written for "OP" links.
struct Text_Link {
    std::string kind = "OO";
    int64_t from = 0, to = 0;
    std::string property;
};

struct Text_Scene {
    std::vector<Text_Geometry> geometries;
    std::vector<Text_Model> models;
    std::vector<Text_Link> links;
    std::string line_end = "\n";
};

inline std::vector<std::vector<int>> cube_quads() {
    return {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
}

// The file of `scene`, with the geometries of the ids `damaged` damaged.
inline std::string text_scene(const Text_Scene& scene, const std::vector<int64_t>& damaged = {}) {
    const auto join = [](const std::vector<int>& v) {
        std::string s;
        for (size_t k = 0; k < v.size(); ++k) s += (k ? "," : "") + std::to_string(v[k]);
        return s;
    };
    std::string t = "; FBX 7.4.0 project file\n"
                    "FBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n"
                    "GlobalSettings:  {\n\tVersion: 1000\n\tProperties70:  {\n"
                    "\t\tP: \"UnitScaleFactor\", \"double\", \"Number\", \"\",100\n\t}\n}\n"
                    "Objects:  {\n";
    const std::vector<int> points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
    for (Text_Geometry g : scene.geometries) {
        g.damaged = g.damaged || std::find(damaged.begin(), damaged.end(), g.id) != damaged.end();
        t += "\tGeometry: " + std::to_string(g.id) + ", \"Geometry::" + g.name + "\", \"" + g.kind + "\" {\n";
        std::vector<int> indices;
        for (const std::vector<int>& p : g.polygons.empty() ? cube_quads() : g.polygons)
            for (size_t k = 0; k < p.size(); ++k) indices.push_back(k + 1 == p.size() ? -p[k] - 1 : p[k]);
        if (g.vertices_only) indices.clear();
        if (g.damaged && !indices.empty()) indices[0] = 99;
        const auto count = [&](size_t n) { return "*" + std::to_string(g.stated >= 0 ? size_t(g.stated) : n); };
        std::string vertices = join(points);
        if (g.damaged) vertices.insert(vertices.find(",1,1,1"), "\xe8\xe8");  // a value of bytes that are no number
        if (g.kind == "Line") {
            t += "\t\tPoints: " + count(points.size()) + " {\n\t\t\ta: " + join(points) + g.list_end + "\t\t}\n";
            t += "\t\tPointsIndex: " + count(indices.size()) + " {\n\t\t\ta: " + join(indices) + g.list_end +
                 "\t\t}\n";
            t += "\t}\n";
            continue;
        }
        t += "\t\tVertices: " + count(points.size()) + " {\n\t\t\ta: " + vertices + g.list_end + "\t\t}\n";
        t += "\t\tPolygonVertexIndex: " + count(indices.size()) + " {\n\t\t\ta: " + join(indices) +
             g.list_end + "\t\t}\n\t\tGeometryVersion: 124\n";
        if (!g.mapping.empty()) {
            t += "\t\tLayerElementMaterial: 0 {\n\t\t\tVersion: 101\n\t\t\tName: \"\"\n";
            t += "\t\t\tMappingInformationType: \"" + g.mapping + "\"\n";
            t += "\t\t\tReferenceInformationType: \"" + g.reference + "\"\n";
            t += "\t\t\tMaterials: " + count(g.materials.size()) + " {\n\t\t\t\ta: " + join(g.materials) +
                 g.list_end + "\t\t\t}\n\t\t}\n";
            t += "\t\tLayer: 0 {\n\t\t\tVersion: 100\n\t\t\tLayerElement:  {\n"
                 "\t\t\t\tType: \"LayerElementMaterial\"\n\t\t\t\tTypedIndex: 0\n\t\t\t}\n\t\t}\n";
        }
        t += "\t}\n";
    }
    for (const Text_Model& m : scene.models)
        t += "\tModel: " + std::to_string(m.id) + ", \"Model::" + m.name + "\", \"" + m.kind +
             "\" {\n\t\tVersion: 232\n\t\tShading: Y\n\t\tCulling: \"CullingOff\"\n\t}\n";
    t += "}\nConnections:  {\n";
    for (const Text_Link& l : scene.links) {
        t += "\tC: \"" + l.kind + "\"," + std::to_string(l.from) + "," + std::to_string(l.to);
        if (l.kind == "OP") t += ", \"" + l.property + "\"";
        t += "\n";
    }
    t += "}\n";
    if (scene.line_end == "\n") return t;
    std::string out;
    for (const char c : t) out += c == '\n' ? scene.line_end : std::string(1, c);
    return out;
}

// The line (from 1) of the record of the object `id` in a file of
// text_scene, as the reader counts lines; 0 when there is none.
inline size_t line_of(const std::string& text, int64_t id) {
    for (const char* kind : {"\tGeometry: ", "\tModel: "}) {
        const size_t at = text.find(kind + std::to_string(id) + ",");
        if (at != std::string::npos)
            return size_t(std::count_if(text.begin(), text.begin() + long(at),
                                        [](char c) { return c == '\r' || c == '\n' || c == '\f'; })) +
                   1;
    }
    return 0;
}

}  // namespace fbx_test
