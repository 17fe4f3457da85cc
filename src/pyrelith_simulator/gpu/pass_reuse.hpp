// Reuse of a sequence of compute passes whose inputs did not change.
//
// A sequence (the lighting volume and its scattering mips) is first run dry:
// its CPU side runs as usual, but every uniform value, texture binding and
// dispatch it would issue goes into a fingerprint instead of the driver, and
// the textures it samples without writing are noted as its inputs. The
// fingerprint plus the contents of those inputs is the sequence's key. When
// the key matches the one its outputs were last computed with, and nothing
// has written to those outputs since, the outputs still hold what the real
// run would write and the run is skipped.
//
// Anything that writes an output outside the sequence (an image binding, a
// copy into it, a resize) drops the stored key, so the next run is real.
#ifndef PYR_PYRELITH_SIMULATOR_GPU_PASS_REUSE_HPP
#define PYR_PYRELITH_SIMULATOR_GPU_PASS_REUSE_HPP

#include "pyrelith_simulator/gpu/shader_programs.hpp"

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pyrelith_simulator {

struct Pass_Reuse {
    // Switched off by callers that must see every pass run (a reference
    // render in a test, a benchmark timing the passes themselves).
    bool enabled = true;
    // The dry run: the hooks add to `fingerprint` and issue no dispatch and
    // no copy.
    bool recording = false;
    // The real run of the sequence: its own writes to its outputs keep the
    // key it is about to store.
    bool running = false;
    // The outputs hold what the sequence computed under `key`.
    bool valid = false;
    // The simulation time of the last run: after a solver step the voxel
    // field has certainly changed, so no fingerprint is taken (its read-back
    // would be pure cost while the simulation plays).
    double last_simulation_time = 0;
    uint64_t key = 0;
    uint64_t fingerprint = 0;
    // Textures (driver names) the dry run sampled, and those it wrote or
    // copied into; the outputs of the last real run.
    std::vector<Handle> reads, writes, outputs;
    // Read-back space for the inputs' contents, grown once.
    std::vector<std::byte> readback;
    // How many real runs were skipped and taken, for tests and benchmarks.
    int64_t reused = 0;
    int64_t computed = 0;
    // Only uniforms the linked program really reads enter the fingerprint, so
    // a value the program ignores (the simulation time in the sky) does not
    // make each frame look new.
    bool active_uniforms_only = false;
    // A uniform left out of the fingerprint because the caller keys on it
    // itself (the column parity of checkerboard frames).
    std::string_view ignored_uniform;
    // Checkerboard frames draw every other column, alternating: the key each
    // column set was last drawn with, for outputs kept per column set.
    std::array<uint64_t, 2> column_keys{};
    std::array<bool, 2> columns_held{};

    void add(const void* data, size_t bytes) { fingerprint = XXH3_64bits_withSeed(data, bytes, fingerprint); }
    template <class T>
    void add_value(const T& v) {
        add(&v, sizeof v);
    }
    void add_uniform(Program_Type program, std::string_view name, const void* data, size_t bytes, bool active) {
        if ((active_uniforms_only && !active) || name == ignored_uniform) return;
        add_value(program);
        add(name.data(), name.size());
        add(data, bytes);
    }
    void note_read(Handle h) {
        if (std::find(reads.begin(), reads.end(), h) == reads.end()) reads.push_back(h);
    }
    void note_write(Handle h) {
        if (std::find(writes.begin(), writes.end(), h) == writes.end()) writes.push_back(h);
    }
    // A write outside the sequence: the outputs no longer hold its result.
    void written_outside(Handle h) {
        if (valid && !recording && !running && std::find(outputs.begin(), outputs.end(), h) != outputs.end())
            valid = false;
    }
    // Starts a dry run.
    void begin_recording() {
        recording = true;
        fingerprint = 0;
        reads.clear();
        writes.clear();
    }
    // After a real run under `fingerprint`: its writes are the outputs.
    void store_key() {
        key = fingerprint;
        outputs.assign(writes.begin(), writes.end());
        valid = true;
    }
};

}  // namespace pyrelith_simulator

#endif
