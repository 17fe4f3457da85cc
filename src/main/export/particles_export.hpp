#pragma once
// The export of Particles Export nodes into particle caches (Alembic
// archives): either one archive holding a sample per exported frame
// ("single file", open from the export's start until the node has all its
// frames) or one archive per exported frame, numbered 0, 1, 2 ... in export
// order whatever the simulation step.
//
// In a frame a node takes, the whole GPU particle pool is read back at once
// (the only synchronous read of the export), its live records (lifetime
// above 0) become the node's sample in the node's coordinate system, with
// the particle's id (given at spawn, never repeated within a simulation) as
// the point id, and the sample is written. Any failure to
// open, write or complete an archive fails the export, naming the file and
// the system's reason; the archive is removed. A frame counts as written
// (`Export_State::frames_written`) only once its archive is complete: each
// per-frame archive when it is closed, a single archive's frames all at
// once when it is closed after the last of them. A single archive is
// written under its name plus ".partial" and takes its own name only then
// (`particles_partial_path`), so no archive under its own name is one still
// being written or stopped early; an export stopped before its end closes it
// with the samples it holds and leaves it under the ".partial" name, which
// the log names with the frames it holds (one that holds none is removed).
//
// The pool copy and each node's sample keep their memory from frame to
// frame; only a larger pool or more live particles grow them.

#include "main/export/export_state.hpp"
#include "qam/abc/particles.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace graph {
struct Node;
}
namespace nodes {
struct Node_Export_Particles;
}
namespace pyrelith_simulator {
struct Simulation_Context;
}

namespace pyrelith {

struct Export_Session;
struct Export_State;

struct Particles_Export_Node {
    nodes::Node_Export_Particles* node = nullptr;
    std::string single_path;  // a single archive's own name, which it takes once complete
    alembic::Particle_Cache cache;
    alembic::Particles_Sample sample;  // `properties` holds the node's selection for the whole export
};

struct Particles_Export {
    // The nodes still being exported, in start order.
    std::vector<std::unique_ptr<Particles_Export_Node>> nodes;
    // The pool as last read back: 20 little-endian words per record, and the
    // records' particle ids.
    std::vector<uint32_t> pool;
    std::vector<uint64_t> ids;
    double frame_rate = 60;  // samples per second of every archive
    // The first archive that could not be opened, written or completed, and
    // the system's reason, as the report says it.
    std::string failure;
};

inline constexpr size_t particle_record_words = 20;

// The attribute bits a node exports (colours, densities, ages, sizes).
uint32_t particles_export_selection(const nodes::Node_Export_Particles& node);
// round(`num_frames`) and round(`stride_frames`).
int64_t particles_export_frame_count(const nodes::Node_Export_Particles& node);
int64_t particles_export_stride(const nodes::Node_Export_Particles& node);
// The first and last simulation frame of the node's range as the start's
// looping test sees it.
std::pair<double, double> particles_export_frame_range(const nodes::Node_Export_Particles& node);
// The step at which the node takes its first frame: its first frame, or with
// a looping simulation the first frame of the second pass through the loop.
int64_t particles_export_start_frame(const pyrelith_simulator::Simulation_Context& sim,
                                     const nodes::Node_Export_Particles& node);
// When the archive starting at exported frame `sample` places its samples:
// at the simulation frames they were taken from (first frame, then one per
// stride) in seconds of `frame_rate`.
alembic::Sample_Times particles_export_sample_times(const nodes::Node_Export_Particles& node, double frame_rate,
                                                    int64_t sample);
// The node's archive path: frame < 0 names the single archive of a whole
// export, else the archive of that exported frame. Empty with `error` set
// when the template cannot be expanded.
std::string particles_export_filename(Export_Session& session, const nodes::Node_Export_Particles& node, int64_t frame,
                                      std::string* error = nullptr);
// Where a single archive is written until it is complete: "<path>.partial".
std::string particles_partial_path(std::string_view path);
// Whether any archive the node's export would write exists.
bool particles_export_would_overwrite(Export_Session& session, const nodes::Node_Export_Particles& node);

// The live records of a pool copy as a sample in the coordinate system
// (`nodes::CoordinateSystem` as its number): `ids` holds each record's
// particle id (records past it are not read), halves are widened exactly,
// "age" is the particle's life span, and only the attributes of
// `sample.properties` are filled. False when the sample cannot be sized.
bool particles_decode_pool(std::span<const uint32_t> words, std::span<const uint64_t> ids, uint8_t coordinate_system,
                           alembic::Particles_Sample& sample);

// Export start: lists every node of `list` with at least one frame, opening
// the single archives. Samples are 1 / `simulation_timestep` seconds apart
// (the Simulation node's rate in Hz; 60 when it is not above 0). False when
// an archive could not be opened (the nodes are listed all the same, so
// teardown closes what was opened).
bool particles_export_start(Export_Session& session, std::span<graph::Node* const> list, double simulation_timestep);
// Whether any Particles Export node is still listed.
bool particles_export_nodes_left(const Export_State& state);
// Progress, readiness and retirement of the listed nodes; a node that has
// all its frames is finished and unlisted. False when a finished archive
// could not be completed.
bool particles_export_progress(Export_Session& session);
// The frame of the nodes that take it: one pool read-back, one sample per
// node. False when an archive could not be opened, sized or written.
bool particles_export_frame(Export_Session& session);
// Why the particle export failed ("Could not write \"<file>\": <reason>."),
// empty when no archive failed.
std::string particles_export_failure(const Export_State& state);
// Teardown: closes every listed cache with the samples it holds and clears
// the nodes' progress. A single archive stopped before its last frame stays
// under its ".partial" name, logged with the frames it holds, or is removed
// when it holds none. Returns the archives so kept.
std::vector<Kept_Partial_Archive> particles_export_cancel(Export_Session& session);

}  // namespace pyrelith
