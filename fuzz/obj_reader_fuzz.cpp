// libFuzzer target for the OBJ reader. Every input is parsed as OBJ text; a
// scene that loads holds a triangle (a text without one is refused), and it
// is written again and the written text must parse too; what it left out
// is counted whole and named in printable words. A byte order mark
// put before a text that has none changes nothing: the same scene or the
// same refusal.
//
// With PYR_FUZZ_SEED_DIR set, initialisation writes a few small texts
// (faces of every corner form, groups, negative indices, colours) into that
// directory as a starting corpus.

#include "qam/format_obj.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace {

void write_seeds(const std::string& dir) {
    const char* seeds[] = {
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n",
        "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nvt 0 0\nvt 1 0\nvn 0 0 1\nf 1/1/1 2/2/1 3/1/1\n",
        "o a\nv -1e3 inf 0x1p-3\nv 1_0 .5 -2\nv 1-2 3\ng b c\nf -3//1 -2 -1 # c\nvn 0 0 0\n",
        "g\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/ 2/ 3/\ng\nf 3 2 1\n",
    };
    int n = 0;
    for (const char* s : seeds) std::ofstream(dir + "/seed-" + std::to_string(n++) + ".obj") << s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("PYR_FUZZ_SEED_DIR")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const qam::Obj_Read_Result r = qam::obj_parse(input);
    if (!input.starts_with("\xEF\xBB\xBF")) {
        const qam::Obj_Read_Result marked = qam::obj_parse("\xEF\xBB\xBF" + std::string(input));
        if (bool(marked.scene) != bool(r.scene) || marked.error != r.error) __builtin_trap();
        if (r.scene) {
            const auto& a = r.scene->models;
            const auto& b = marked.scene->models;
            if (a.size() != b.size()) __builtin_trap();
            for (size_t m = 0; m < a.size(); ++m) {
                if (a[m].meshes.size() != b[m].meshes.size()) __builtin_trap();
                for (size_t k = 0; k < a[m].meshes.size(); ++k)
                    if (a[m].meshes[k].elements != b[m].meshes[k].elements) __builtin_trap();
            }
        }
    }
    if (!r.scene) return 0;
    bool triangles = false;
    for (const auto& model : r.scene->models)
        for (const auto& mesh : model.meshes) {
            const size_t n = mesh.vertices->positions.size();
            for (uint32_t e : mesh.elements)
                if (e >= n) __builtin_trap();  // an index past the mesh's vertices
            triangles |= !mesh.elements.empty();
        }
    // What the import says it left out is counted whole and named in
    // printable words (a name from the file cannot break a log line).
    const qam::FBX_Scene& scene = *r.scene;
    if (scene.left_out.size() > scene.left_out_count || scene.left_out.size() > 16) __builtin_trap();
    if (scene.left_out.size() < std::min<uint64_t>(scene.left_out_count, 16)) __builtin_trap();
    for (const std::string& words : scene.left_out)
        for (const char c : words)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
    std::string text;
    if (!qam::obj_write_text(*r.scene, text)) __builtin_trap();  // a read scene is always writable
    if (!triangles) __builtin_trap();  // a scene of empty sections stood for a mesh
    if (!qam::obj_parse(text).scene) __builtin_trap();
    return 0;
}
