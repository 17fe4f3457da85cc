// libFuzzer target for the FGA reader. Every input is read as an FGA file
// through a memory-mounted stream; a field that loads must hold exactly one
// vector per cell of a grid within the reader's limits.
//
// With PYR_FUZZ_SEED_DIR set, initialisation writes a few small fields into
// that directory as a starting corpus.

#include "qam/format_fga.hpp"
#include "memory_files.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void write_seeds(const std::string& dir) {
    const char* seeds[] = {
        "2,1,1,\n0,0,0,\n1,1,1,\n1,0,0,\n0,1,0,\n",
        "1, 1, 2\r\n-50, -50, -50,\r\n50, 50, 50,\r\n1.5e3, -0, +2\r\n 3 , 4 , 5 ,\r\n",
        "\n2.0,1,1\n\n0,0,0\n1,1,1\n1,0,0,,9\n0,1,0,\n",
    };
    int n = 0;
    for (const char* s : seeds) std::ofstream(dir + "/seed-" + std::to_string(n++) + ".fga") << s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("PYR_FUZZ_SEED_DIR")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qio::Stream_Ptr s = fuzz::open_memory(data, size, {qio::File_Flag::READ});
    if (!s) return 0;
    const std::unique_ptr<qam::FGA> f = qam::fga_read(*s);
    fuzz::close_memory(s);
    if (!f) return 0;
    int64_t cells = 1;
    for (int64_t n : f->num) {
        if (n < 1 || n > qam::FGA_MAX_AXIS) __builtin_trap();
        cells *= n;
    }
    if (cells > qam::FGA_MAX_CELLS || f->vectors.size() != size_t(cells) * 4) __builtin_trap();
    for (size_t i = 3; i < f->vectors.size(); i += 4)
        if (f->vectors[i] != 1.0f) __builtin_trap();
    // A field that loads holds finite numbers only.
    for (const float v : f->vectors)
        if (!std::isfinite(v)) __builtin_trap();
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(f->min_bounds[i]) || !std::isfinite(f->max_bounds[i])) __builtin_trap();
    return 0;
}
