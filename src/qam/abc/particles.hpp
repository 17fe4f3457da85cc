#pragma once
// Particle caches: Alembic archives holding one points object
// ("AbcGeom_Points_v1") whose samples are the exported particles of
// successive frames: bounds, ids, positions, velocities and the chosen
// attributes ("texture", "density", "age", "size" under ".arbGeomParams").
// A cache holds either every frame of an export (one sample per frame) or a
// single frame.
//
// For the export pipeline, `Particle_Cache` is the whole life of one file:
//   begin(...)      opens the file and lays out the tree for `frame_count`
//                   samples (a count below 1 is refused);
//   add_frame(s)    writes the next sample; a failed write fails the frame
//                   and every later call;
//   finish()        closes it; a cache that received fewer frames than it
//                   was opened for announces only the frames it holds;
//   cancel()        the same for an export that stops early.
// A cache whose writes failed, or whose sample counts cannot be lowered, is
// deleted when it is closed, so no file announces samples it does not hold.
// One archive per exported frame is a cache begun with a frame count of 1,
// one frame added and finished.

#include "qam/abc/writer.hpp"
#include "qam/volume_build.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qio {
struct Context;
}

namespace alembic {

enum class Particles_Property : uint8_t { COLORS = 0, DENSITIES = 1, AGES = 2, SIZES = 3 };
inline constexpr uint32_t particles_bit(Particles_Property p) { return 1u << uint32_t(p); }
inline constexpr uint32_t PARTICLES_ALL = 0xF;

using Vec3f = std::array<float, 3>;

struct Particles_Sample {
    std::vector<uint64_t> ids;
    std::vector<Vec3f> positions;
    std::vector<Vec3f> velocities;
    std::vector<Vec3f> colors;
    std::vector<float> densities;
    std::vector<float> ages;
    std::vector<float> sizes;
    uint32_t properties = 0;  // Particles_Property bits
};

// Sizes ids, positions, velocities and the selected attributes to `count`.
bool particles_resize_sample(Particles_Sample& s, size_t count);
void particles_destroy_sample(Particles_Sample& s);

// A vector of the simulation (Z up, right-handed) as written in the given
// coordinate system, as the volume export maps its grids: Y-up left-handed
// (x, z, y), Y-up right-handed (x, z, -y), Z-up left-handed (x, -y, z), Z-up
// right-handed unchanged.
Vec3f particles_convert_axes(qam::Coordinate_System cs, Vec3f v);

// Minimum x, y, z then maximum x, y, z of the positions (all 0 without any).
std::array<double, 6> particles_bounds(const std::vector<Vec3f>& positions);

// When a cache's samples lie in time: the first at `start` seconds, then one
// every `interval` seconds (1 / frame rate when not above 0).
struct Sample_Times {
    double start = 0;
    double interval = 0;
};

struct Particles_Writer {
    Writer writer;
    qio::Stream_Ptr stream;
    std::array<Writer_Property, 5> props;  // ".selfBnds", ".pointIds", "P", ".velocities", ".arbGeomParams"
    std::vector<Writer_Property> arb_props;  // the selected attributes, in bit order
    uint32_t properties = 0;
};

// Lays out the cache on `stream`: frame rate `frame_rate`, `frame_count`
// samples at `times`, attributes `properties`, the points object `name`.
bool particles_open_writer(Particles_Writer& w, qio::Stream_Ptr stream, double frame_rate, uint32_t frame_count,
                           uint32_t properties, std::string_view name, Sample_Times times = {});
// Sample `index` of every property, in file order; stops at the first failure.
bool particles_write_sample(Particles_Writer& w, const Particles_Sample& s, uint32_t index);
// The same with the byte images of the arrays built in `scratch`, which keeps
// its memory for the next sample.
bool particles_write_sample(Particles_Writer& w, const Particles_Sample& s, uint32_t index,
                            std::vector<uint8_t>& scratch);
// Lowers the announced sample counts to `written` (when below the count the
// cache was opened for), marks the archive complete and closes the stream.
// False, and the file removed, when any of that fails or an earlier write
// failed; `error` then takes the system's reason of the first failed write
// (0 when it gave none). Safe on a writer never opened or already closed.
bool particles_close_writer(Particles_Writer& w, uint32_t written, int* error = nullptr);

enum class Particle_Cache_Status : uint8_t {
    Ok,
    Refused,       // a frame count below 1, or a frame past the count
    Open_Failed,   // the file could not be created or laid out
    Write_Failed,  // a sample write failed (the file is deleted at close)
    Close_Failed,  // completing the file failed (it is deleted)
    Not_Open,
};

class Particle_Cache {
public:
    // An empty name becomes "particles"; a frame rate not above 0 becomes 60.
    // Creates the file's folder when missing.
    Particle_Cache_Status begin(qio::Context& ctx, std::string_view path, double frame_rate, int64_t frame_count,
                                uint32_t properties, std::string_view name, Sample_Times times = {});
    Particle_Cache_Status add_frame(const Particles_Sample& sample);
    Particle_Cache_Status finish();
    Particle_Cache_Status cancel() { return finish(); }

    bool is_open() const { return writer_.stream != nullptr; }
    // The file of the last begin, and the system's reason (an errno value,
    // 0 when it gave none) of its first failure to open, write or close.
    const std::string& path() const { return path_; }
    int error() const { return error_; }
    uint32_t frames_written() const { return written_; }
    uint32_t frame_count() const { return frame_count_; }
    uint32_t properties() const { return writer_.properties; }

private:
    Particles_Writer writer_;
    uint32_t frame_count_ = 0;
    uint32_t written_ = 0;
    bool failed_ = false;
    int error_ = 0;
    std::string path_;
    std::vector<uint8_t> scratch_;  // outlives the archives of a per-frame export
};

}  // namespace alembic
