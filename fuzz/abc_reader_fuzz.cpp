// libFuzzer target for the Alembic (Ogawa) reader and the scene import: every
// input is loaded as an archive and, when it loads, turned into a scene, whose
// triangle lists must be whole triangles with one normal and colour per corner,
// and whose words (refusal, left out, remarks) must be printable.
//
// With PYR_FUZZ_SEED_DIR set, initialisation writes particle caches of our
// own writer (one and three frames, with and without attributes) into that
// directory as a starting corpus; scripts/fuzz-reader.sh adds the scene
// fixtures committed in fuzz/corpus/abc_reader.

#include "memory_files.hpp"
#include "qam/abc/alembic.hpp"
#include "qam/abc/format_abc.hpp"
#include "qam/abc/particles.hpp"
#include "qio/qio.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

void write_seeds(const std::string& dir) {
    int n = 0;
    for (uint32_t frames : {1u, 3u})
        for (uint32_t props : {0u, alembic::PARTICLES_ALL}) {
            qio::Stream_Ptr s = fuzz::open_memory(nullptr, 0, {qio::File_Flag::READ, qio::File_Flag::WRITE});
            if (!s) return;
            qio::Stream* raw = s.get();
            const std::string path = raw->path;
            alembic::Particles_Writer w;
            if (!alembic::particles_open_writer(w, std::move(s), 24, frames, props, "seed")) return;
            alembic::Particles_Sample sample;
            sample.properties = props;
            alembic::particles_resize_sample(sample, 3);
            for (size_t i = 0; i < 3; ++i) {
                sample.ids[i] = i * 7;
                sample.positions[i] = {float(i), 1, 2};
            }
            for (uint32_t f = 0; f < frames; ++f) alembic::particles_write_sample(w, sample, f);
            // Read the bytes back before the close removes nothing: memory files stay until removed.
            raw->position = 0;
            auto bytes = qio::stream_read_all(*raw);
            alembic::particles_close_writer(w, frames);
            qio::mount_remove(*fuzz::files().mem_mount, path);
            if (!bytes) return;
            (*bytes)[5] = 0xFF;
            std::ofstream(dir + "/seed-" + std::to_string(n++) + ".abc", std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("PYR_FUZZ_SEED_DIR")) write_seeds(dir);
    return 0;
}

// Words the import logs: no byte of them can break or drive a log line.
void check_printable(const std::string& words) {
    for (const char c : words)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qam::Abc_Refusal refusal;
    auto scene = qam::abc_read_scene({data, size}, &refusal);
    check_printable(refusal.why);
    if (!scene) return 0;
    if (scene->left_out.size() > 16 || scene->left_out.size() < std::min<uint64_t>(scene->left_out_count, 16))
        __builtin_trap();
    for (const std::string& words : scene->left_out) check_printable(words);
    for (const std::string& words : scene->remarks) check_printable(words);
    for (const auto& model : scene->models)
        for (const auto& mesh : model.meshes)
            for (const auto& anim : mesh.vertex_animations)
                for (const auto& frame : anim.frames) {
                    const size_t n = frame.positions.size();
                    if (n % 3 != 0 || frame.normals.size() != n || frame.colors.size() != n) __builtin_trap();
                }
    for (const auto& cam : scene->cameras)
        for (const auto& anim : cam.animations)
            if (anim.frames.size() % 2 != 0) __builtin_trap();
    return 0;
}
