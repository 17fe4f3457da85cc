// The check that every geometry a file declares comes back from assimp's
// read: what each geometry owes (one mesh per material its polygons use)
// as the file states it, set against assimp's own read of the same bytes;
// and the accounting itself on scenes made by hand, where names coincide.

#include "fbx_damage.hpp"
#include "fbx_fixtures.hpp"
#include "fbx_text_scene.hpp"
#include "qam/fbx/accounting.hpp"
#include "qam/fbx/attributes.hpp"
#include "support/temp_dir.hpp"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/scene.h>
#include <qam/fbx/fbx.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {
namespace fbx_accounting_test {

using namespace fbx_test;

// assimp's meshes of that name, read as the import reads.
size_t assimp_meshes(const std::string& bytes, const std::string& name) {
    Assimp::Importer importer;
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    const aiScene* ai = importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, "fbx");
    size_t n = 0;
    for (unsigned i = 0; ai && i < ai->mNumMeshes; ++i) n += name == ai->mMeshes[i]->mName.C_Str();
    return n;
}

const fbx::Declared_Mesh* declared_of(const fbx::File_Meshes& file, const std::string& carrier) {
    for (const fbx::Declared_Mesh& m : file.meshes)
        if (std::find(m.carriers.begin(), m.carriers.end(), carrier) != m.carriers.end()) return &m;
    return nullptr;
}

// What a geometry owes is what assimp makes of it: one mesh per material
// index its polygons use where they are given one by one ("ByPolygon"),
// counting polygons past a short list as material 0 and none past the
// polygons, else one; a layer of "no material" (-1) or none the geometry's
// layers name is passed over. The hull of the two-mesh file (960 triangles,
// unnamed, so its meshes take its model's name "Hull"), its material list
// edited, binary as is and compressed, and a text cube of 12 triangles.
TEST(FbxAccounting, AGeometryOwesAMeshPerMaterialItsPolygonsUse) {
    const std::string written = pyr_test::read_file(PYR_SOURCE_ROOT "/tests/qam/data/box_and_hull.fbx");
    const std::optional<Fbx_File> parsed = parse_fbx(written);
    ASSERT_TRUE(parsed);
    const auto ints = [](const std::vector<int32_t>& v) {
        return array_property('i', uint32_t(v.size()), 0, std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4));
    };
    // `f(p)` for each of `n` polygons.
    const auto list = [](size_t n, const std::function<int32_t(size_t)>& f) {
        std::vector<int32_t> v(n);
        for (size_t p = 0; p < n; ++p) v[p] = f(p);
        return v;
    };
    struct Case {
        const char* what;
        const char* mapping;
        std::vector<int32_t> materials;
        size_t meshes;
        bool named_by_layer = true;
        bool compressed = false;
    };
    std::vector<Case> cases;
    {
        // The hull's polygons, counted from its file: the indices that close one.
        Fbx_File f = *parsed;
        const std::string& l = child_named(geometry_of(f, "Hull")->children, "PolygonVertexIndex")->properties[0];
        size_t n = 0;
        for (size_t at = 13; at + 4 <= l.size(); at += 4) n += (uint8_t(l[at + 3]) & 0x80) != 0;
        ASSERT_GT(n, 8u);
        cases = {
            {"one for all", "AllSame", {0}, 1},
            {"three in runs", "ByPolygon", list(n, [&](size_t p) { return int32_t(p * 3 / n); }), 3},
            {"three in runs, compressed", "ByPolygon", list(n, [&](size_t p) { return int32_t(p * 3 / n); }), 3, true,
             true},
            {"two of three used", "ByPolygon", list(n, [](size_t p) { return int32_t(p % 2 ? 2 : 0); }), 2},
            {"no material at all", "ByPolygon", list(n, [](size_t) { return -1; }), 1},
            {"no material and material 4", "ByPolygon", list(n, [](size_t p) { return p % 2 ? -1 : 4; }), 2},
            {"half a list of 1", "ByPolygon", list(n / 2, [](size_t) { return 1; }), 2},
            {"a list longer than the polygons", "ByPolygon",
             list(n + 5, [&](size_t p) { return p < n ? int32_t(p * 3 / n) : 7; }), 3},
            {"three in runs, no layer names them", "ByPolygon", list(n, [&](size_t p) { return int32_t(p * 3 / n); }),
             1, false},
        };
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fbx_File f = *parsed;
        Fbx_Node* hull = geometry_of(f, "Hull");
        Fbx_Node* layer = child_named(hull->children, "LayerElementMaterial");
        child_named(layer->children, "MappingInformationType")->properties[0] = text_property(c.mapping);
        child_named(layer->children, "Materials")->properties[0] = ints(c.materials);
        if (!c.named_by_layer)
            std::erase_if(child_named(hull->children, "Layer")->children, [](const Fbx_Node& e) {
                return e.name == "LayerElement" && !e.children.empty() &&
                       e.children[0].properties[0] == text_property("LayerElementMaterial");
            });
        std::string bytes = write_fbx(f);
        if (c.compressed) {
            const std::optional<Array_Site> site = find_array(bytes, "Materials");
            ASSERT_TRUE(site && compress_array(bytes, *site));
        }
        fbx::File_Meshes file;
        ASSERT_TRUE(fbx::read_file_meshes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, file));
        const fbx::Declared_Mesh* declared = declared_of(file, "Hull");
        ASSERT_NE(declared, nullptr);
        EXPECT_EQ(declared->meshes, c.meshes);
        EXPECT_EQ(assimp_meshes(bytes, "Hull"), c.meshes) << "assimp's read";
    }

    // A text file: a cube of 12 triangles over three materials, four each.
    auto s = new_scene();
    add_node(s->mRootNode, "Cube", {}, {add_mesh(*s, cube_mesh("Cube"))});
    std::string text = text_fbx(*s);
    const size_t mapping = text.find("MappingInformationType: \"AllSame\"");
    const size_t materials = text.find("Materials: *1 {", mapping);
    ASSERT_NE(mapping, std::string::npos);
    ASSERT_NE(materials, std::string::npos);
    text.replace(materials, text.find('}', materials) + 1 - materials,
                 "Materials: *12 {\n\t\t\t\ta: 0,0,0,0,1,1,1,1,2,2,2,2\n\t\t\t}");
    text.replace(mapping, 33, "MappingInformationType: \"ByPolygon\"");
    fbx::File_Meshes file;
    ASSERT_TRUE(fbx::read_file_meshes({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, file));
    ASSERT_EQ(file.meshes.size(), 1u);
    EXPECT_EQ(file.meshes[0].meshes, 3u);
    EXPECT_EQ(assimp_meshes(text, "Cube"), 3u) << "assimp's read (the geometry is unnamed: its model's name)";
}

// ---------------------------------------------------------------- the accounting, by hand

// A scene of nodes under the root, each placing meshes of the given names:
// a triangle each, or a line where the name starts with "-" (which is not
// part of the name).
struct Placed {
    const char* node;
    std::vector<const char*> meshes;
};
std::unique_ptr<aiScene> scene_of(const std::vector<Placed>& nodes) {
    auto s = std::make_unique<aiScene>();
    s->mRootNode = new aiNode("RootNode");
    for (const Placed& p : nodes) {
        std::vector<unsigned> indices;
        for (const char* name : p.meshes) {
            auto* m = new aiMesh();
            const bool line = name[0] == '-';
            m->mName = name + (line ? 1 : 0);
            m->mNumVertices = 3;
            m->mVertices = new aiVector3D[3];
            m->mNumFaces = 1;
            m->mFaces = new aiFace[1];
            m->mFaces[0].mNumIndices = line ? 2 : 3;
            m->mFaces[0].mIndices = new unsigned[3]{0, 1, 2};
            indices.push_back(add_mesh(*s, m));
        }
        add_node(s->mRootNode, p.node, {}, indices);
    }
    return s;
}

// A declared geometry: its own name, or none ("" : named by its models),
// the models that carry it, the meshes it owes and its record's bytes.
fbx::Declared_Mesh geometry(const std::string& name, std::vector<std::string> carriers, size_t meshes,
                            uint64_t begin) {
    fbx::Declared_Mesh g;
    g.by_node = name.empty();
    g.object = name.empty() ? "Geometry of Model \"" + carriers[0] + "\"" : "Geometry \"" + name + "\"";
    g.mesh_name = name;
    g.carriers = std::move(carriers);
    g.meshes = meshes;
    g.begin = begin;
    g.end = begin + 0x100;
    return g;
}

// A shortfall is pinned on the geometry the reader gave up on inside its
// record, else on the only one, else on the one set of geometries whose
// meshes make it up; else the candidates are named together with the
// reader's reason. Neither a many-material geometry, nor one placed twice,
// nor a name that coincides stands in for a lost one; a name assimp forms
// otherwise for a node (a number added, or one the file does not explain)
// never refuses a sound scene.
TEST(FbxAccounting, MeshesAreAccountedForByNameAndInAll) {
    const std::string vertices = "FBX-Parser (TOK_KEY, offset 0x%x) expected float or double array (binary)";
    const auto at = [&](unsigned offset) {
        char text[128];
        std::snprintf(text, sizeof text, vertices.c_str(), offset);
        return std::string(text);
    };
    struct Case {
        const char* what;
        std::vector<fbx::Declared_Mesh> declared;
        std::vector<Placed> made;
        std::vector<std::string> errors;
        std::string words;  // empty when all are accounted for
        std::vector<std::string> not_named = {};
    };
    const Case cases[] = {
        {"sound: three materials, one placed twice, one plain",
         {geometry("TriMatMesh", {"TriMat"}, 3, 0x100), geometry("InstMesh", {"InstA", "InstB"}, 1, 0x200),
          geometry("PlainMesh", {"Plain"}, 1, 0x300)},
         {{"TriMat", {"TriMatMesh", "TriMatMesh", "TriMatMesh"}}, {"InstA", {"InstMesh"}}, {"InstB", {}},
          {"Plain", {"PlainMesh"}}},
         {},
         ""},
        {"sound: names in common, unnamed ones on one model",
         {geometry("", {"TriMat"}, 3, 0x100), geometry("", {"TriMat"}, 1, 0x200), geometry("Same", {"A"}, 2, 0x300),
          geometry("Same", {"B"}, 1, 0x400), geometry("", {"Cube"}, 1, 0x500)},
         {{"TriMat", {"TriMat", "TriMat", "TriMat", "TriMat"}}, {"A", {"Same", "Same"}}, {"B", {"Same"}},
          {"Cube001", {"Cube001"}}},
         {},
         ""},
        {"sound: a node named otherwise than the file says",
         {geometry("", {"Odd"}, 2, 0x100), geometry("Plain", {"Plain"}, 1, 0x200)},
         {{"Odd_1", {"Odd_1", "Odd_1"}}, {"Plain", {"Plain"}}},
         {},
         ""},
        {"the same name: the plain one lost, placed by the reader",
         {geometry("Same", {"TriMat"}, 3, 0x100), geometry("InstMesh", {"InstA", "InstB"}, 1, 0x200),
          geometry("Same", {"Plain"}, 1, 0x300)},
         {{"TriMat", {"Same", "Same", "Same"}}, {"InstA", {"InstMesh"}}, {"InstB", {}}},
         {at(0x350)},
         "Geometry \"Same\" (at offset 0x300) cannot be read: the reader dropped it (" + at(0x350) + ")",
         {"0x100"}},
        {"a geometry named like a model: it is lost",
         {geometry("", {"TriMat"}, 3, 0x100), geometry("TriMat", {"Plain"}, 1, 0x300)},
         {{"TriMat", {"TriMat", "TriMat", "TriMat"}}},
         {at(0x310)},
         "Geometry \"TriMat\" cannot be read: the reader dropped it (" + at(0x310) + ")",
         {"Geometry of Model"}},
        {"unnamed on one model: the three-material one lost, placed by the reader",
         {geometry("", {"TriMat"}, 3, 0x100), geometry("", {"TriMat"}, 1, 0x300)},
         {{"TriMat", {"TriMat"}}},
         {at(0x180)},
         "Geometry of Model \"TriMat\" (at offset 0x100) cannot be read: the reader dropped it (" + at(0x180) + ")",
         {"0x300)", "without giving a reason"}},
        {"unnamed on one model: the plain one lost, placed by the meshes it owes",
         {geometry("", {"TriMat"}, 3, 0x100), geometry("", {"TriMat"}, 1, 0x300)},
         {{"TriMat", {"TriMat", "TriMat", "TriMat"}}},
         {"std::bad_alloc"},
         "Geometry of Model \"TriMat\" (at offset 0x300) cannot be read: the reader dropped it (std::bad_alloc)",
         {"0x100)"}},
        {"the same name, one mesh each: candidates",
         {geometry("Same", {"A"}, 1, 0x100), geometry("Same", {"B"}, 1, 0x300), geometry("Other", {"C"}, 1, 0x500)},
         {{"A", {"Same"}}, {"C", {"Other"}}},
         {"FBX: ignored a mesh's colours", "std::bad_alloc"},
         "Geometry \"Same\" (at offset 0x100) or Geometry \"Same\" (at offset 0x300) cannot be read: the reader "
         "dropped 1 of the 2 meshes they make (std::bad_alloc)",
         {"Other", "FBX: "}},
        {"unnamed, two of three lost: candidates without a reason",
         {geometry("", {"M"}, 1, 0x100), geometry("", {"M"}, 1, 0x200), geometry("", {"M"}, 1, 0x300)},
         {{"M", {"M"}}},
         {at(0x900)},
         "Geometry of Model \"M\" (at offset 0x100), Geometry of Model \"M\" (at offset 0x200) or Geometry of Model "
         "\"M\" (at offset 0x300) cannot be read: the reader dropped 2 of the 3 meshes they make without giving a "
         "reason"},
        {"a plain name is not excused by a node named otherwise",
         {geometry("Plain", {"Plain"}, 1, 0x100), geometry("", {"Odd"}, 1, 0x200)},
         {{"Odd_1", {"Odd_1"}}, {"Odd", {"Odd"}}},
         {},
         "Geometry \"Plain\" cannot be read: the reader dropped it without giving a reason"},
        {"a geometry placed twice stands in for no other",
         {geometry("", {"InstA", "InstB"}, 1, 0x100), geometry("", {"InstB"}, 1, 0x200)},
         {{"InstA", {"InstA"}}, {"InstB", {}}},
         {at(0x210)},
         "Geometry of Model \"InstB\" cannot be read: the reader dropped it (" + at(0x210) + ")",
         {"InstA\" cannot"}},
        {"a line named like a lost geometry, or placed by a node of its name, covers for nothing",
         {geometry("Box", {"Box"}, 1, 0x100), geometry("", {"Odd"}, 1, 0x200)},
         {{"Box", {"-Box"}}, {"Other", {"-Other"}}, {"Odd", {"-Odd", "Odd"}}},
         {at(0x120)},
         "Geometry \"Box\" cannot be read: the reader dropped it (" + at(0x120) + ")"},
        {"the same name: the reader's word stands though another's meshes make up the count",
         {geometry("Same", {"A"}, 1, 0x100), geometry("Same", {"B"}, 1, 0x300)},
         {{"A", {"Same", "Same"}}},
         {"FBX: material index out of bounds, setting default material", at(0x320)},
         "Geometry \"Same\" (at offset 0x300) cannot be read: the reader dropped it (" + at(0x320) + ")",
         {"0x100"}},
        {"five lost: four named and the rest counted",
         {geometry("A", {"A"}, 1, 0x100), geometry("B", {"B"}, 1, 0x200), geometry("C", {"C"}, 1, 0x300),
          geometry("D", {"D"}, 1, 0x400), geometry("E", {"E"}, 1, 0x500), geometry("F", {"F"}, 1, 0x600)},
         {{"F", {"F"}}},
         {},
         "Geometry \"A\" cannot be read: the reader dropped it without giving a reason; Geometry \"B\" cannot be "
         "read: the reader dropped it without giving a reason; Geometry \"C\" cannot be read: the reader dropped it "
         "without giving a reason; Geometry \"D\" cannot be read: the reader dropped it without giving a reason; "
         "and 1 more geometries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fbx::File_Meshes file;
        file.meshes = c.declared;
        const std::unique_ptr<aiScene> scene = scene_of(c.made);
        const std::string words = fbx::lost_geometries(file, *scene, c.errors);
        EXPECT_EQ(words, c.words);
        for (const std::string& part : c.not_named) EXPECT_EQ(words.find(part), std::string::npos) << part;
    }
}

// The scene of three geometries (fbx_damage.hpp) as assimp reads it: six
// meshes when sound, whatever the geometries' names; with one geometry
// dropped, the accounting names that one, by where its record lies when
// another is named alike, with the reader's words.
TEST(FbxAccounting, TheThreeGeometryScenesAreAccountedForAsAssimpReadsThem) {
    const std::string written = pyr_test::read_file(PYR_SOURCE_ROOT "/tests/qam/data/box_and_hull.fbx");
    using Names = Three_Geometries::Names;
    using Lost = Three_Geometries::Lost;
    for (const Names names : {Names::Own, Names::Same, Names::Like_A_Model, Names::Unnamed_Together}) {
        for (const Lost lost : {Lost::None, Lost::Plain, Lost::Three_Materials}) {
            SCOPED_TRACE(testing::Message() << "names " << int(names) << ", lost " << int(lost));
            const Three_Geometries_File f = three_geometries(written, {names, lost});
            ASSERT_FALSE(f.bytes.empty());
            fbx::File_Meshes file;
            ASSERT_TRUE(fbx::read_file_meshes({reinterpret_cast<const uint8_t*>(f.bytes.data()), f.bytes.size()}, file));
            ASSERT_EQ(file.meshes.size(), 3u);
            Assimp::Importer importer;
            importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
            const aiScene* ai = importer.ReadFileFromMemory(f.bytes.data(), f.bytes.size(), 0, "fbx");
            ASSERT_NE(ai, nullptr);
            // assimp makes the placed-twice geometry's mesh once: 3 + 1 + 1.
            EXPECT_EQ(ai->mNumMeshes, lost == Lost::None ? 5u : lost == Lost::Plain ? 4u : 2u);
            size_t owed = 0;
            for (const fbx::Declared_Mesh& m : file.meshes) owed += m.meshes;
            EXPECT_EQ(owed, 5u);
            const std::string words = fbx::lost_geometries(file, *ai, {});
            if (lost == Lost::None) {
                EXPECT_EQ(words, "");
                continue;
            }
            // The one geometry lost, by the meshes it owes (no reader words here).
            const bool plain = lost == Lost::Plain;
            std::string object;
            switch (names) {
                case Names::Own: object = plain ? "Geometry \"PlainMesh\"" : "Geometry \"TriMatMesh\""; break;
                case Names::Same: object = "Geometry \"Same\""; break;
                case Names::Like_A_Model: object = plain ? "Geometry \"TriMat\"" : "Geometry of Model \"TriMat\""; break;
                case Names::Unnamed_Together: object = "Geometry of Model \"TriMat\""; break;
            }
            if (names == Names::Same || names == Names::Unnamed_Together) {
                char place[40];
                std::snprintf(place, sizeof place, " (at offset 0x%zx)", plain ? f.plain_at : f.three_materials_at);
                object += place;
            }
            EXPECT_EQ(words, object + " cannot be read: the reader dropped it without giving a reason");
        }
    }
}

// ---------------------------------------------------------------- the reader's rules

// assimp's meshes that hold a polygon of three corners or more (what the
// import keeps), read with or without material assignments.
size_t kept_meshes(const std::string& bytes, bool without_materials = false) {
    Assimp::Importer importer;
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    if (without_materials) importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_MATERIALS, false);
    const aiScene* ai = importer.ReadFileFromMemory(bytes.data(), bytes.size(), 0, "fbx");
    size_t n = 0;
    for (unsigned i = 0; ai && i < ai->mNumMeshes; ++i)
        for (unsigned f = 0; f < ai->mMeshes[i]->mNumFaces; ++f)
            if (ai->mMeshes[i]->mFaces[f].mNumIndices >= 3) {
                ++n;
                break;
            }
    return n;
}

// A geometry owes what assimp's reader makes of it by its own rules (listed
// in qam/fbx/accounting.hpp), so that a geometry the reader drops beside it
// is named and the file refused. Each case is a small text file: the
// geometry under test (id 1, on the model "A") beside a plain cube "Same"
// (id 2, on the model "B") that is damaged in the case's twin. The sound
// file's meshes are counted three ways: as the file declares them, as
// assimp's own read makes them (the meshes holding polygons), and as the
// bridge loads them; the twin is refused, naming the cube, with the
// reader's reason. A file with a material list the reader would misread
// (differing indices, not one per polygon) is read without material
// assignments, by assimp as by the bridge: every geometry of it, the cube
// and any other, owes one mesh.
TEST(FbxAccounting, EachGeometryOwesWhatTheReaderMakesOfItByItsRules) {
    const auto cube = [](int64_t id, const std::string& name, const std::string& mapping = "",
                         const std::string& reference = "IndexToDirect", std::vector<int> materials = {}) {
        Text_Geometry g;
        g.id = id;
        g.name = name;
        g.mapping = mapping;
        g.reference = reference;
        g.materials = std::move(materials);
        return g;
    };
    // The geometry under test beside the cube, linked as given.
    struct Links {
        Text_Link geometry{"OO"}, model{"OO"};
        std::string model_kind = "Mesh";
        const char* a = "A";
        const char* b = "B";
    };
    const auto beside = [&](Text_Geometry subject, Links l = {}) {
        l.geometry.from = 1;
        l.geometry.to = 101;
        l.model.from = 101;
        l.model.to = 0;
        return Text_Scene{{std::move(subject), cube(2, "Same")},
                          {{101, l.a, l.model_kind}, {102, l.b}},
                          {l.model, {"OO", 102, 0}, l.geometry, {"OO", 2, 102}}};
    };
    const auto shaped = [&](const char* kind, std::vector<std::vector<int>> polygons, const std::string& mapping = "",
                            std::vector<int> materials = {}) {
        Text_Geometry g = cube(1, "Same", mapping, "Direct", std::move(materials));
        g.kind = kind;
        g.polygons = std::move(polygons);
        return g;
    };
    struct Case {
        const char* what;
        Text_Scene scene;
        size_t owed;  // the meshes of the sound file
        bool without_materials = false;  // read without material assignments
    };
    const std::vector<int> three = {0, 0, 1, 1, 2, 2};
    std::vector<Case> cases = {
        // Materials: the list as the reader keeps it for each mapping.
        {"ByPolygon, Direct: three materials", beside(cube(1, "Same", "ByPolygon", "Direct", three)), 4},
        {"ByPolygon, Index: three materials", beside(cube(1, "Same", "ByPolygon", "Index", three)), 4},
        {"ByPolygon, IndexToDirect: one index, filled with 0", beside(cube(1, "Same", "ByPolygon", "IndexToDirect", {2})),
         3},
        {"ByPolygon, IndexToDirect: cut to the polygons",
         beside(cube(1, "Same", "ByPolygon", "IndexToDirect", {0, 0, 0, 0, 0, 0, 5, 6})), 2},
        {"ByPolygon, Direct: two indices for six polygons", beside(cube(1, "Same", "ByPolygon", "Direct", {0, 1})), 2,
         true},
        {"ByPolygon, Direct: no material", beside(cube(1, "Same", "ByPolygon", "Direct", {-1, -1, -1, -1, -1, -1})), 2},
        {"ByPolygon, Direct: no material and material 0",
         beside(cube(1, "Same", "ByPolygon", "Direct", {-1, -1, -1, 0, 0, 0})), 3},
        {"ByVertice, Direct", beside(cube(1, "Same", "ByVertice", "Direct", {0, 1, 1, 0, 2, 2})), 4},
        {"ByVertex, IndexToDirect: two indices for six polygons",
         beside(cube(1, "Same", "ByVertex", "IndexToDirect", {0, 1})), 2, true},
        {"ByVertice, Direct: seven indices for six polygons",
         beside(cube(1, "Same", "ByVertice", "Direct", {0, 1, 1, 0, 2, 2, 3})), 2, true},
        {"ByPolygonVertex, Direct: one index a corner, all alike", beside(cube(1, "Same", "ByPolygonVertex", "Direct",
                                                                              std::vector<int>(24, 1))),
         2},
        {"ByPolygonVertex, IndexToDirect", beside(cube(1, "Same", "ByPolygonVertex", "IndexToDirect", three)), 4},
        {"ByEdge, Direct", beside(cube(1, "Same", "ByEdge", "Direct", {0, 1, 0, 1, 0, 1})), 3},
        {"AllSame: two indices are material 0", beside(cube(1, "Same", "AllSame", "IndexToDirect", {1, 2})), 2},
        {"AllSame: no material", beside(cube(1, "Same", "AllSame", "IndexToDirect", {-1})), 2},
        {"three materials, unnamed, on models of one name",
         beside(cube(1, "", "ByPolygon", "Direct", three), {.a = "M", .b = "M"}), 4},
        {"three materials, unnamed, beside a geometry named like its model",
         beside(cube(1, "", "ByPolygon", "Direct", three), {.a = "Same"}), 4},
        // Points and lines.
        {"a line", beside(shaped("Line", {{0, 1, 3}})), 1},
        {"a mesh of two-corner polygons", beside(shaped("Mesh", {{0, 1}, {2, 3}})), 1},
        {"material 1 on a line only", beside(shaped("Mesh", {{0, 1, 3}, {2, 3}}, "ByPolygon", {0, 1})), 2},
        {"a misread list on a mesh of lines", beside(shaped("Mesh", {{0, 1}, {2, 3}}, "ByVertice", {0, 1, 0})), 1,
         true},
        // Links.
        {"geometry by OP without a property", beside(cube(1, "Same"), {.geometry = {"OP"}}), 2},
        {"geometry by a kind the reader does not know", beside(cube(1, "Same"), {.geometry = {"XY"}}), 2},
        {"geometry by OP to a property", beside(cube(1, "Same"), {.geometry = {"OP", 0, 0, "X"}}), 1},
        {"geometry by PP", beside(cube(1, "Same"), {.geometry = {"PP"}}), 1},
        {"model by OP without a property", beside(cube(1, "Same"), {.model = {"OP"}}), 2},
        {"model by a kind the reader does not know", beside(cube(1, "Same"), {.model = {"XY"}}), 2},
        {"model by OP to a property", beside(cube(1, "Same"), {.model = {"OP", 0, 0, "X"}}), 1},
        // Models and objects.
        {"on an effector", beside(cube(1, "Same"), {.model_kind = "IKEffector"}), 1},
    };
    {
        // A later model takes the geometry's id: the link is then a model's.
        Text_Scene s = beside(cube(1, "Same"));
        s.models.push_back({1, "Late"});
        cases.push_back({"a later model of its id", std::move(s), 1});
    }
    {
        // Beside a misread list, the cube "Same" of three materials owes one
        // mesh, not three.
        Text_Scene s = beside(cube(1, "Same", "ByVertex", "IndexToDirect", {0, 1}));
        s.geometries[1] = cube(2, "Same", "ByPolygon", "Direct", three);
        cases.push_back({"three materials beside a misread list", std::move(s), 2, true});
    }
    {
        // Text as the reader's tokenizer cuts it: a list ended by a form feed
        // holds all its numbers (two differing indices for six quads: a
        // misread list), and a CR LF file's lines count twice where the
        // reader places its error (the three materials do not cover for
        // the cube lost beside them).
        Text_Geometry misread = cube(1, "Same", "ByVertex", "IndexToDirect", {0, 1});
        misread.list_end = "\f";
        cases.push_back({"ByVertex, IndexToDirect: two indices, the list ended by a form feed", beside(misread), 2,
                         true});
        Text_Scene crlf = beside(cube(1, "Same", "ByPolygon", "Direct", three));
        crlf.line_end = "\r\n";
        cases.push_back({"ByPolygon, Direct: three materials, CR LF line ends", std::move(crlf), 4});
    }
    {
        // A misread list no model of the scene carries is never read: the
        // file keeps its material assignments.
        Text_Scene s = beside(cube(1, "Same", "ByPolygon", "Direct", three));
        s.geometries.push_back(cube(3, "Other", "ByVertex", "IndexToDirect", {0, 1}));
        s.models.push_back({103, "Off"});
        s.links.push_back({"OO", 3, 103});
        cases.push_back({"a misread list off the scene", std::move(s), 4});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sound = text_scene(c.scene);
        fbx::File_Meshes file;
        ASSERT_TRUE(fbx::read_file_meshes({reinterpret_cast<const uint8_t*>(sound.data()), sound.size()}, file));
        size_t owed = 0;
        for (const fbx::Declared_Mesh& m : file.meshes) owed += m.meshes;
        EXPECT_EQ(owed, c.owed) << "as declared";
        EXPECT_EQ(file.misread_materials.empty(), !c.without_materials) << file.misread_materials;
        EXPECT_EQ(kept_meshes(sound, c.without_materials), c.owed) << "assimp's read";
        {
            Read r(sound, FBX_IMPORT_MODELS);
            ASSERT_NE(r.scene, nullptr) << r.log.all();
            EXPECT_EQ(size_t(r.model().meshes.len), c.owed) << r.log.all();
        }
        const std::string twin = text_scene(c.scene, {2});
        EXPECT_EQ(kept_meshes(twin, c.without_materials), c.owed - 1) << "assimp's read drops the cube";
        Read r(twin, FBX_IMPORT_MODELS);
        EXPECT_EQ(r.scene, nullptr);
        // Named by where its record lies where the geometry under test is
        // a mesh of the same name.
        const bool alike = c.scene.geometries[0].name == "Same" && c.owed > 1;
        const std::string words = "Geometry \"Same\"" +
                                  (alike ? " (at line " + std::to_string(line_of(twin, 2)) + ")" : std::string()) +
                                  " cannot be read: the reader dropped it (FBX-DOM (TOK_KEY, line ";
        size_t named = 0;
        for (const Logged& l : r.log.lines)
            named += l.level == FBX_LOG_ERROR && l.text.starts_with(words) &&
                     l.text.ends_with(") polygon vertex index out of range)");
        EXPECT_EQ(named, 1u) << words << "\n" << r.log.all();
    }
}

// A text file is read as the reader reads its tokens: an array holds what
// its values hold, whatever count ("*n") it states, and an object's id (or
// a link's end) is the digits its token starts with. A cube whose lists
// state none, or whose id and link read "2x", beside a cube that is kept,
// loads both, and when the reader drops it (a polygon past its points) it
// is named with the reader's reason, not passed over. Vertex values of
// eight points stated as more or fewer beside a normal layer mapped by
// control point through one index a corner: the same eight corners, or
// seven points' values stated as eight (the reader would read past its
// table of seven points, so the file is refused naming the layer).
TEST(FbxAccounting, ATextFileIsReadAsTheReaderReadsItsTokens) {
    const auto pair = [](Text_Geometry lost) {
        return Text_Scene{{{1, "Kept"}, std::move(lost)},
                          {{101, "A"}, {102, "B"}},
                          {{"OO", 101, 0}, {"OO", 102, 0}, {"OO", 1, 101}, {"OO", 2, 102}}};
    };
    Text_Geometry stated_none{2, "Lost"};
    stated_none.stated = 0;
    const auto lettered_id = [](std::string t) {
        for (const std::string from : {"Geometry: 2, ", "\"OO\",2,102"}) {
            const size_t at = t.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) t.insert(at + from.find('2') + 1, "x");
        }
        return t;
    };
    struct Pair_Case {
        const char* what;
        Text_Geometry lost;
        std::function<std::string(std::string)> edit;
    };
    const Pair_Case pairs[] = {
        {"lists stated as none", stated_none, [](std::string t) { return t; }},
        {"an id and a link of \"2x\"", Text_Geometry{2, "Lost"}, lettered_id},
    };
    for (const Pair_Case& c : pairs) {
        SCOPED_TRACE(c.what);
        {
            Read r(c.edit(text_scene(pair(c.lost))), FBX_IMPORT_MODELS);
            ASSERT_NE(r.scene, nullptr) << r.log.all();
            EXPECT_EQ(r.model().meshes.len, 2) << r.log.all();
        }
        Read r(c.edit(text_scene(pair(c.lost), {2})), FBX_IMPORT_MODELS);
        EXPECT_EQ(r.scene, nullptr);
        size_t named = 0;
        for (const Logged& l : r.log.lines)
            named += l.level == FBX_LOG_ERROR &&
                     l.text.starts_with("Geometry \"Lost\" cannot be read: the reader dropped it (FBX-DOM (TOK_KEY, line ") &&
                     l.text.ends_with(") polygon vertex index out of range)");
        EXPECT_EQ(named, 1u) << r.log.all();
    }
    // Two triangles over the points 0..6, then a quad over 3..6 and 0:
    // eight corners, one normal index each.
    const auto normals_by_point = [](const std::string& vertices, const std::string& stated) {
        return "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 7400\n}\n"
               "Objects:  {\n\tGeometry: 1, \"Geometry::Tri\", \"Mesh\" {\n\t\tVertices: " +
               stated + " {\n\t\t\ta: " + vertices +
               "\n\t\t}\n\t\tPolygonVertexIndex: *8 {\n\t\t\ta: 0,1,2,-4,3,4,5,-7\n\t\t}\n"
               "\t\tGeometryVersion: 124\n\t\tLayerElementNormal: 0 {\n\t\t\tVersion: 101\n"
               "\t\t\tMappingInformationType: \"ByVertice\"\n\t\t\tReferenceInformationType: \"IndexToDirect\"\n"
               "\t\t\tNormals: *3 {\n\t\t\t\ta: 0,0,1\n\t\t\t}\n"
               "\t\t\tNormalsIndex: *8 {\n\t\t\t\ta: 0,0,0,0,0,0,0,0\n\t\t\t}\n\t\t}\n"
               "\t\tLayer: 0 {\n\t\t\tVersion: 100\n\t\t\tLayerElement:  {\n"
               "\t\t\t\tType: \"LayerElementNormal\"\n\t\t\t\tTypedIndex: 0\n\t\t\t}\n\t\t}\n\t}\n"
               "\tModel: 101, \"Model::A\", \"Mesh\" {\n\t\tVersion: 232\n\t}\n}\n"
               "Connections:  {\n\tC: \"OO\",101,0\n\tC: \"OO\",1,101\n}\n";
    };
    const std::string seven = "0,0,0,1,0,0,0,1,0,1,1,0,0,0,1,1,0,1,0,1,1";
    const std::string eight = seven + ",1,1,1";
    struct Case {
        const char* what;
        std::string file;
        bool refused;
    };
    const Case cases[] = {
        {"eight points stated as six", normals_by_point(eight, "*18"), false},
        {"eight points stated as nine", normals_by_point(eight, "*27"), false},
        {"seven points stated as eight", normals_by_point(seven, "*24"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Read r(c.file, FBX_IMPORT_MODELS);
        EXPECT_EQ(r.scene == nullptr, c.refused) << r.log.all();
        EXPECT_EQ(r.log.has(FBX_LOG_ERROR, "Geometry \"Tri\" cannot be read: its layer element \"LayerElementNormal\" "
                                           "maps by control point, but its \"NormalsIndex\" holds 8 indices for its 7 "
                                           "control points"),
                  c.refused)
            << r.log.all();
    }
}

// A binary file whose damaged array is refused before the reader reads it
// names an unnamed geometry by the model it is linked to by any link the
// reader follows: the hull of the two-mesh file (its geometry unnamed),
// its "Vertices" damaged, linked to its model "Hull" as given.
TEST(FbxAccounting, ADamagedArrayIsNamedByTheModelOfAnyLinkTheReaderFollows) {
    const std::string written = pyr_test::read_file(PYR_SOURCE_ROOT "/tests/qam/data/box_and_hull.fbx");
    struct Case {
        const char* kind;
        const char* property;  // for "OP"
        const char* object;
    };
    const Case cases[] = {
        {"OO", nullptr, "Geometry of Model \"Hull\""},
        {"OP", "", "Geometry of Model \"Hull\""},
        {"XY", nullptr, "Geometry of Model \"Hull\""},
        {"OP", "X", "Geometry (unnamed)"},
        {"PP", nullptr, "Geometry (unnamed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.property ? std::string(" \"") + c.property + "\"" : ""));
        std::optional<Fbx_File> f = parse_fbx(written);
        ASSERT_TRUE(f);
        const int64_t hull = id_of(*geometry_of(*f, "Hull"));
        size_t relinked = 0;
        for (Fbx_Node& link : child_named(f->top, "Connections")->children) {
            int64_t from = 0;
            if (link.properties.size() < 3) continue;
            std::memcpy(&from, link.properties[1].data() + 1, 8);
            if (from != hull) continue;
            link.properties[0] = text_property(c.kind);
            if (c.property) link.properties.push_back(text_property(c.property));
            ++relinked;
        }
        ASSERT_EQ(relinked, 1u);
        const Damaged_Fixture d = damage_array(write_fbx(*f), "Vertices");
        ASSERT_FALSE(d.damaged.empty());
        Read r(d.damaged, FBX_IMPORT_MODELS);
        EXPECT_EQ(r.scene, nullptr);
        EXPECT_TRUE(r.log.has(FBX_LOG_ERROR, std::string(c.object) +
                                                 " cannot be read: its compressed array \"Vertices\" is damaged "
                                                 "(incorrect data check)"))
            << r.log.all();
    }
}

}  // namespace fbx_accounting_test
}  // namespace
