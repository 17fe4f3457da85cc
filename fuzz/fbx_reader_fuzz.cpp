// libFuzzer target for the "FBX" reader entry: every input is read through
// a memory-mounted stream into the shared scene model (through the FBX
// bridge and assimp), with a reader memory limit of 256 MiB. A scene that
// loads must be consistent (every element names a vertex, every stream as
// long as the positions) and must hold every mesh the file declares (a
// geometry with polygons that a model of the scene carries) unless the
// log names it, must hold each of those geometries by itself (assimp's own
// read of the bytes made its meshes, by the import's own check), is written
// again with the "FBX" writer entry, and when it holds a triangle the
// written file must read back with as many meshes.
//
// With PYR_FUZZ_SEED_DIR set, initialisation writes a few files made in code
// (text and binary FBX 7.4: meshes, a skin, a clip, a light and a camera;
// binary files with compressed arrays, one of them damaged; two geometries
// on one model; three geometries whose names coincide; small text files of
// the reader's own rules) into that directory as a starting corpus; the
// committed seeds in fuzz/corpus/fbx_reader are read beside it.

#include "memory_files.hpp"
#include "qam/fbx/accounting.hpp"
#include "qam/fbx/attributes.hpp"
#include "qam/fbx_damage.hpp"
#include "qam/fbx_scenes.hpp"
#include "qam/fbx_text_scene.hpp"
#include "qam/format_fbx.hpp"
#include "qts/log.hpp"

#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// assimp's own assertions (Debian's build keeps them) abort the process. In
// the program a read runs in a reader process, and an abort there fails the
// read with the assertion's words; here, in one process, the assertion ends
// the read as a failed import instead (assimp's importer catches what its
// reading throws), so the target goes on to the files that load.
namespace Assimp {
void aiAssertViolation(const char* expression, const char* file, int line) {
    throw std::runtime_error(std::string("assertion failed in assimp: ") + expression + " (" + file + ":" +
                             std::to_string(line) + ")");
}
}  // namespace Assimp

namespace {

constexpr uint64_t FLAGS = FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT;

void write_seeds(const std::string& dir) {
    using namespace fbx_test;
    auto s = new_scene(1, false);  // centimetres, Y up
    aiMesh* body = cube_mesh("Body");
    body->mNumUVComponents[0] = 2;
    body->mTextureCoords[0] = new aiVector3D[body->mNumVertices];
    for (unsigned v = 0; v < body->mNumVertices; ++v) body->mTextureCoords[0][v] = {float(v % 3) / 2, float(v % 2), 0};
    add_bone(body, "Hip", {{0, 0.5f}, {1, 1}, {2, 0.25f}});
    add_bone(body, "Knee", {{0, 0.5f}, {3, 1}}, {0, 0, -1});
    aiNode* hip = add_node(s->mRootNode, "Hip", {0, 0, 1});
    add_node(hip, "Knee", {0, 0, -1});
    const unsigned mesh = add_mesh(*s, body);
    add_node(s->mRootNode, "Body", {}, {mesh});
    add_node(s->mRootNode, "Body", {5, 0, 0}, {mesh});
    add_clip(*s, "Walk", "Hip", {0, 12}, 24);
    const std::string text = text_fbx(*s);
    const std::string binary = binary_fbx(*s);
    // The binary file with its arrays compressed (intact, and one damaged).
    const Damaged_Fixture vertices = damage_array(binary, "Vertices");
    const Damaged_Fixture indices = damage_array(vertices.sound, "PolygonVertexIndex");
    // Two geometries on one model: one of three materials, or linked twice.
    auto pair = new_scene(1, false);
    add_node(pair->mRootNode, "Box", {}, {add_mesh(*pair, triangle("Box"))});
    add_node(pair->mRootNode, "Hull", {}, {add_mesh(*pair, cube_mesh("Hull"))});
    const std::string two = binary_fbx(*pair);
    // Small text files of the reader's own rules: three materials by
    // "ByPolygon" with "Direct" beside a cube of the same name, a line named
    // like a cube, links of kinds other than "OO", a list of two materials
    // for six quads that the reader would misread, also ended by a form feed
    // in a file of CR LF lines (each cube may be damaged).
    Text_Geometry three_materials{1, "Same", "Mesh", {}, "ByPolygon", "Direct", {0, 0, 1, 1, 2, 2}};
    Text_Geometry misread{1, "Same", "Mesh", {}, "ByVertex", "IndexToDirect", {0, 1}};
    Text_Geometry line{1, "Same", "Line", {{0, 1, 3, 2}}};
    // The misread list ended by a form feed (space to the reader), in a file
    // of CR LF lines.
    Text_Geometry misread_fed = misread;
    misread_fed.list_end = "\f";
    const auto beside = [](Text_Geometry g, const char* geometry_link, const char* model_link) {
        return Text_Scene{{std::move(g), {2, "Same"}},
                          {{101, "A"}, {102, "B"}},
                          {{model_link, 101, 0}, {"OO", 102, 0}, {geometry_link, 1, 101}, {"OO", 2, 102}}};
    };
    const std::string files[] = {
        text_scene(beside(three_materials, "OO", "OO")),
        text_scene(beside(three_materials, "OO", "OO"), {2}),
        text_scene(beside(line, "OO", "OO"), {2}),
        text_scene(beside({1, ""}, "XY", "OP"), {2}),
        text_scene(beside(misread, "OO", "OO"), {2}),
        [&] {
            Text_Scene s = beside(misread_fed, "OO", "OO");
            s.line_end = "\r\n";
            return text_scene(s, {2});
        }(),
        geometry_pair(two, {3, false, Geometry_Pair::Box::Intact}),
        geometry_pair(two, {1, true, Geometry_Pair::Box::Intact}),
        geometry_pair(two, {3, false, Geometry_Pair::Box::Integer_Vertices}),
        three_geometries(two, {Three_Geometries::Names::Same, Three_Geometries::Lost::Plain}).bytes,
        three_geometries(two, {Three_Geometries::Names::Unnamed_Together, Three_Geometries::Lost::None}).bytes,
        text,
        binary,
        vertices.sound,
        indices.sound,
        indices.damaged,
        with_objects(text, light_objects(2000001, "Spot", 2, 100) + camera_objects(3000001, "Cam", 50),
                     attach(2000001) + attach(3000001)),
    };
    int n = 0;
    for (const std::string& f : files)
        if (!f.empty()) std::ofstream(dir + "/seed-" + std::to_string(n++) + ".fbx", std::ios::binary) << f;
}

// The lines the reader logs for the input being read.
std::vector<std::string> logged;
void log_line(void*, qts::Log_Level, std::string_view message, const std::source_location&) {
    logged.emplace_back(message);
}
bool logged_has(std::string_view part) {
    for (const std::string& l : logged)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// The bytes as the bridge hands them to the reader: without a text file's
// UTF-8 byte order mark (which assimp's tokenizer would take for a word).
std::span<const uint8_t> as_read(std::span<const uint8_t> file) {
    if (file.size() >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF) return file.subspan(3);
    return file;
}

// Every mesh the file declares came back or is named. Where the bridge
// leaves a mesh out on purpose it says so ("... is being ignored"), and
// then nothing is asserted. Otherwise each model that carries declared
// meshes and whose name is plain (printable, unique among the scene's
// models, kept as it is by the bridge's unique names) must have a mesh of
// its name in the scene.
void expect_declared_meshes(std::span<const uint8_t> file, const qam::FBX_Scene& scene) {
    fbx::File_Meshes declared;
    fbx::read_file_meshes(as_read(file), declared);
    if (logged_has("is being ignored")) return;
    std::map<std::string, size_t> models;
    for (const fbx::Declared_Model& m : declared.models) ++models[m.node_name];
    std::map<std::string, size_t> meshes;
    for (const qam::FBX_Mesh& mesh : scene.models[0].meshes) ++meshes[mesh.name];
    for (const fbx::Declared_Model& m : declared.models) {
        const std::string& name = m.node_name;
        const bool plain = !name.empty() && name.back() != ')' &&
                           std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
        if (m.meshes.empty() || !plain || models[name] != 1) continue;
        if (meshes[name] == 0) __builtin_trap();  // a declared mesh lost without a word
    }
}

// Every geometry the file declares is accounted for by itself in
// assimp's own read of the same bytes, by the check the import makes: a
// loaded scene whose file lost one, beside a geometry of many materials,
// one linked twice or one of the same name, was taken for whole.
void expect_declared_geometries(std::span<const uint8_t> whole) {
    const std::span<const uint8_t> file = as_read(whole);
    fbx::File_Meshes declared;
    fbx::read_file_meshes(file, declared);
    if (declared.meshes.empty()) return;
    Assimp::Importer importer;
    importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    // As the bridge reads a file whose material layer assimp would misread.
    if (!declared.misread_materials.empty()) importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_MATERIALS, false);
    const aiScene* ai = importer.ReadFileFromMemory(file.data(), file.size(), 0, "fbx");
    if (!ai) __builtin_trap();  // the bridge read these bytes
    if (!fbx::lost_geometries(declared, *ai, {}).empty()) __builtin_trap();  // a declared geometry lost without a word
}

// The bytes of the stream, from the start.
std::vector<uint8_t> contents(qio::Stream& s) {
    s.position = 0;
    return qio::stream_read_all(s).value_or(std::vector<uint8_t>{});
}

qam::FBX_Scene* read(const uint8_t* data, size_t size) {
    qio::Stream_Ptr s = fuzz::open_memory(data, size, {qio::File_Flag::READ});
    if (!s) return nullptr;
    qam::Context ctx;
    ctx.fbx_reader_memory_bytes = uint64_t(256) << 20;
    logged.clear();
    auto* scene = static_cast<qam::FBX_Scene*>(qam::fbx_read_untyped(ctx, *s, FLAGS));
    fuzz::close_memory(s);
    return scene;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qts::thread_context().logger = {log_line, nullptr, qts::Log_Level::Info};  // kept, not printed
    if (const char* dir = std::getenv("PYR_FUZZ_SEED_DIR")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<qam::FBX_Scene> scene(read(data, size));
    if (!scene) return 0;
    if (scene->models.size() != 1) __builtin_trap();  // a read yields one model
    size_t triangles = 0, meshes = 0;
    for (const auto& mesh : scene->models[0].meshes) {
        if (!mesh.vertices) __builtin_trap();
        const qam::FBX_Vertices& v = *mesh.vertices;
        const size_t n = v.positions.size();
        for (uint32_t e : mesh.elements)
            if (e >= n) __builtin_trap();  // an index past the mesh's vertices
        for (size_t size : {v.normals.size(), v.colors.size(), v.tangents.size(), v.uv_channels[0].size()})
            if (size != 0 && size != n) __builtin_trap();
        if (mesh.elements.size() % 3 != 0) __builtin_trap();
        triangles += mesh.elements.size() / 3;
        meshes += !mesh.elements.empty() && n > 0;
    }
    expect_declared_meshes({data, size}, *scene);
    expect_declared_geometries({data, size});

    // Written again: a read scene is always writable, and what was written
    // reads back with its meshes.
    qio::Stream_Ptr out = fuzz::open_memory(nullptr, 0, {qio::File_Flag::READ, qio::File_Flag::WRITE});
    if (!out) return 0;
    qam::Context ctx;
    if (!qam::fbx_write_untyped(ctx, *out, scene.get(), 0)) __builtin_trap();
    const std::vector<uint8_t> written = contents(*out);
    fuzz::close_memory(out);
    if (triangles == 0) return 0;
    std::unique_ptr<qam::FBX_Scene> again(read(written.data(), written.size()));
    if (!again || again->models.size() != 1 || again->models[0].meshes.size() != meshes) __builtin_trap();
    return 0;
}
