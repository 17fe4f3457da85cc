// libFuzzer target for the VDB reader. Every input is read as a VDB file
// through a memory-mounted stream; a volume that loads is written again, and
// what the writer accepts must read back.
//
// With PYR_FUZZ_SEED_DIR set, initialisation writes a few files of our own
// writer (one grid of each format) into that directory as a starting
// corpus; scripts/fuzz-vdb-reader.sh adds files OpenVDB writes when its
// Python module and vdb_tool are installed.

#include "qam/format_vdb.hpp"
#include "qam/volume.hpp"
#include "memory_files.hpp"
#include "qio/qio.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {


std::vector<uint8_t> write_to_memory(const qam::Volume& v, bool* ok) {
    *ok = false;
    qio::Stream_Ptr s = fuzz::open_memory(nullptr, 0, {qio::File_Flag::READ, qio::File_Flag::WRITE});
    if (!s) return {};
    *ok = qam::volume_write(*s, v);
    s->position = 0;
    auto bytes = qio::stream_read_all(*s);
    fuzz::close_memory(s);
    return bytes.value_or(std::vector<uint8_t>{});
}

std::unique_ptr<qam::Volume> read_from_memory(const uint8_t* data, size_t size) {
    qio::Stream_Ptr s = fuzz::open_memory(data, size, {qio::File_Flag::READ});
    if (!s) return nullptr;
    auto v = qam::volume_read(*s);
    fuzz::close_memory(s);
    return v;
}

void write_seeds(const std::string& dir) {
    qam::Volume v;
    qam::volume_init(v, 1, 0.5f, "seed");
    for (auto f : {qam::Grid_Format::Float_Half, qam::Grid_Format::Float, qam::Grid_Format::Vec3s_Half,
                   qam::Grid_Format::Vec3s}) {
        qam::Volume one;
        qam::Grid* g = qam::volume_add_grid(one, "g", f, qam::Grid_Class::Fog_Volume, {8, 8, 8}, qam::MATRIX4_IDENTITY);
        auto leaf = qam::leaf_new(*g);
        leaf->value_mask[3] = 0x8001;
        leaf->voxel_count = 2;
        leaf->bbox_min = {3, 0, 0};
        leaf->bbox_max = {3, 1, 7};
        qam::grid_link_leaf(*g, leaf, 8, 16, 4096);
        bool ok = false;
        const std::vector<uint8_t> bytes = write_to_memory(one, &ok);
        std::ofstream out(dir + "/ours-" + std::string(qse::enum_info<qam::Grid_Format>().name_of(int(f))) + ".vdb",
                          std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// Volumes whose file would be up to this size are written and read back.
// Larger ones (a few bytes of tiles make them, up to the reader's budget;
// every node is written with all its tile values) would spend each run
// writing megabytes that add no coverage.
constexpr uint64_t ROUND_TRIP_BYTES = uint64_t{1} << 20;

// What the writer will write, near enough: node masks and tile values, and
// every leaf in full.
uint64_t written_size(const qam::Volume& v) {
    uint64_t n = 0;
    for (const auto& g : v.grids) {
        const uint64_t width = qam::grid_format_width(g->format);
        for (const auto& upper : g->root) {
            if (!upper) continue;
            n += 8192 + 32768 * width;
            for (uint32_t i = 0; i < 32768; ++i) {
                if (!qam::mask_bit(upper->child_mask, i)) continue;
                uint64_t leaves = 0;
                for (uint64_t w : upper->children[i]->child_mask) leaves += uint64_t(__builtin_popcountll(w));
                n += 1024 + 4096 * width + leaves * (129 + 512 * width);
            }
        }
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("PYR_FUZZ_SEED_DIR")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto v = read_from_memory(data, size);
    if (!v || written_size(*v) > ROUND_TRIP_BYTES) return 0;
    bool ok = false;
    const std::vector<uint8_t> again = write_to_memory(*v, &ok);
    if (ok && !read_from_memory(again.data(), again.size())) __builtin_trap();
    return 0;
}
