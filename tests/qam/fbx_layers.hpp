#pragma once
// Text FBX files of one mesh "Grid": a grid of quads over shared control
// points (each inner point is a corner of four quads), on a model with
// three materials, carrying the layer elements a test gives it in layer 0.
// Files carry material, normal, UV and colour layers in every mapping and
// reference kind, sound or not; these make each of them.

#include <fmt/format.h>

#include <string>
#include <vector>

namespace fbx_test {

struct Grid_Size {
    int columns = 4, rows = 3;
    int points() const { return (columns + 1) * (rows + 1); }
    int polygons() const { return columns * rows; }
    int corners() const { return 4 * polygons(); }  // polygon vertices
};

struct Layer_Element {
    std::string type;       // "LayerElementMaterial", "LayerElementNormal", "LayerElementUV", "LayerElementColor"
    std::string mapping;    // "ByPolygon", "AllSame", "ByVertice", "ByPolygonVertex", "ByEdge", ...
    std::string reference;  // "Direct", "IndexToDirect", "Index"
    std::string data_name;  // "Materials", "Normals", "UV", "Colors"
    std::vector<double> data;
    std::string index_name;  // "UVIndex", ...; none when empty
    std::vector<int> indices;
};

inline std::string fbx_array(const std::string& name, const std::vector<double>& values) {
    return fmt::format("\t\t\t{}: *{} {{\n\t\t\t\ta: {}\n\t\t\t}}\n", name, values.size(), fmt::join(values, ","));
}
inline std::string fbx_array(const std::string& name, const std::vector<int>& values) {
    return fmt::format("\t\t\t{}: *{} {{\n\t\t\t\ta: {}\n\t\t\t}}\n", name, values.size(), fmt::join(values, ","));
}

inline std::string grid_fbx(const Grid_Size& size, const std::vector<Layer_Element>& layers) {
    std::vector<double> points;
    for (int y = 0; y <= size.rows; ++y)
        for (int x = 0; x <= size.columns; ++x) points.insert(points.end(), {double(x), double(y), 0.0});
    std::vector<int> polygons;
    for (int y = 0; y < size.rows; ++y)
        for (int x = 0; x < size.columns; ++x) {
            const int a = y * (size.columns + 1) + x, b = a + 1, c = a + size.columns + 1, d = c + 1;
            polygons.insert(polygons.end(), {a, b, d, ~c});  // the last corner is stored negated
        }
    std::string elements, references;
    std::vector<int> typed;  // the index of each element among those of its type
    for (size_t k = 0; k < layers.size(); ++k) {
        const Layer_Element& e = layers[k];
        int same = 0;
        for (size_t j = 0; j < k; ++j) same += layers[j].type == e.type;
        elements += fmt::format(
            "\t\t{}: {} {{\n\t\t\tVersion: 101\n\t\t\tName: \"\"\n\t\t\tMappingInformationType: \"{}\"\n"
            "\t\t\tReferenceInformationType: \"{}\"\n{}{}\t\t}}\n",
            e.type, same, e.mapping, e.reference, fbx_array(e.data_name, e.data),
            e.index_name.empty() ? std::string() : fbx_array(e.index_name, e.indices));
        references += fmt::format("\t\t\tLayerElement:  {{\n\t\t\t\tType: \"{}\"\n\t\t\t\tTypedIndex: {}\n\t\t\t}}\n",
                                  e.type, same);
    }
    std::string materials, links;
    for (int k = 0; k < 3; ++k) {
        materials += fmt::format("\tMaterial: {}, \"Material::M{}\", \"\" {{\n\t\tVersion: 102\n"
                                 "\t\tShadingModel: \"lambert\"\n\t}}\n",
                                 3000 + k, k);
        links += fmt::format("\tC: \"OO\",{},2000\n", 3000 + k);
    }
    return fmt::format(
        "; FBX 7.4.0 project file\nFBXHeaderExtension:  {{\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}}\n"
        "Objects:  {{\n\tGeometry: 1000, \"Geometry::Grid\", \"Mesh\" {{\n{}{}\t\tGeometryVersion: 124\n{}"
        "\t\tLayer: 0 {{\n\t\t\tVersion: 100\n{}\t\t}}\n\t}}\n"
        "\tModel: 2000, \"Model::Grid\", \"Mesh\" {{\n\t\tVersion: 232\n\t}}\n{}}}\n"
        "Connections:  {{\n\tC: \"OO\",2000,0\n\tC: \"OO\",1000,2000\n{}}}\n",
        fbx_array("Vertices", points), fbx_array("PolygonVertexIndex", polygons), elements, references, materials,
        links);
}

// A material layer of `count` indices that take turns over the three
// materials: per polygon where the mapping says so, otherwise a list the
// reader has no polygon for, or too few.
inline Layer_Element material_layer(const std::string& mapping, const std::string& reference, int count) {
    Layer_Element e{"LayerElementMaterial", mapping, reference, "Materials", {}, {}, {}};
    for (int i = 0; i < count; ++i) e.data.push_back(i % 3);
    return e;
}

}  // namespace fbx_test
