/*
 * Copies live particles from the simulator's GPU pool into Alembic caches, either one archive per
 * node or one per taken frame. Starting an export lists the nodes in the session's
 * `Particles_Export`, which the later calls share. The progress call has to run before the frame
 * call can take anything, because it sets `ready_for_export`; it also closes and unlists nodes
 * that have reached their count. A frame goes from `read_pool` through `particles_decode_pool`
 * into the node's sample and then its cache. Cancelling closes what is still listed and frees the
 * shared state, including the failure text, which must therefore be read first.
 */
#include "main/export/particles_export.hpp"

#include "main/export/export.hpp"
#include "main/export/pack.hpp"
#include "main/project/project.hpp"
#include "main/export/export_session.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qam/half.hpp"
#include "qts/log.hpp"
#include "qts/qts.hpp"
#include "qts/utf8.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

namespace pyrelith {

namespace ps = pyrelith_simulator;
using nodes::Node_Export_Particles;

namespace {

// Words of a pool record the cache is made of.
enum Record_Word : size_t {
    position_x = 0,
    // Half floats share a word in pairs. The low half here is the size; the high half is not read
    // by the decoder.
    size_timeoffset = 3,
    velocity_xy = 4,
    velocityz_fuel = 5,
    lifetime = 7,
    color_rg = 8,
    // The low half is the third colour component, and the high half is what the decoder stores as
    // density.
    color_ba = 9,
};

// Reinterprets the bits rather than converting the number: 0x3F800000 gives 1.0, not 1065353216.
float word_f32(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
float low_half(uint32_t w) { return qam::half_to_f32(uint16_t(w & 0xFFFF)); }
float high_half(uint32_t w) { return qam::half_to_f32(uint16_t(w >> 16)); }

// The test for `stride >= 1` comes before the modulo, so a stride rounded to 0 takes no frame
// instead of dividing by zero. With a start frame of 10 and a stride of 3, steps 10, 13 and 16 are
// taken. The exported count is not checked here: a node that has all its frames must already have
// been unlisted by `particles_export_progress`.
bool takes_frame(const ps::Simulation_Context& sim, const Node_Export_Particles& node) {
    const int64_t stride = particles_export_stride(node);
    return node.ready_for_export && stride >= 1 && (sim.steps - particles_export_start_frame(sim, node)) % stride == 0;
}

// Copies the first `pool_size` records of the pool and their ids; the GPU's
// particle work is waited for. A copy that cannot be allocated is empty.
void read_pool(ps::Context& ctx, std::vector<uint32_t>& pool, std::vector<uint64_t>& ids) {
    const ps::GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    int64_t n = p.ssbo ? std::max<int64_t>(p.pool_size, 0) : 0;
    if (n > 0) {
        // Never past the buffer: a read out of range is a GL error.
        GLint64 bytes = 0;
        glGetNamedBufferParameteri64v(p.ssbo, GL_BUFFER_SIZE, &bytes);
        // A record is 20 words, or 80 bytes, so an 8000-byte buffer limits the read to 100 records
        // even if `pool_size` says 128.
        n = std::min<int64_t>(n, bytes / int64_t(particle_record_words * 4));
        bytes = 0;
        // `bytes` was reset to 0, so without an id buffer `n` drops to 0 and no record is read
        // without its id.
        if (p.ssbo_ids) glGetNamedBufferParameteri64v(p.ssbo_ids, GL_BUFFER_SIZE, &bytes);
        n = std::min<int64_t>(n, bytes / 8);
    }
    try {
        // This also runs when `n` is 0, which empties both vectors, so records from an earlier
        // frame cannot be decoded again.
        pool.resize(size_t(n) * particle_record_words);
        ids.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        // The first resize may have succeeded before the second threw. Clearing both keeps their
        // record counts equal, and `n = 0` skips the reads below.
        pool.clear();
        ids.clear();
        n = 0;
    }
    const GLbitfield barriers = GL_QUERY_BUFFER_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT |
                                GL_BUFFER_UPDATE_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT;
    // Shader writes to storage buffers are not made visible to later buffer reads by themselves.
    // `GL_BUFFER_UPDATE_BARRIER_BIT` is the bit that covers the `glGetNamedBufferSubData` calls
    // below.
    glMemoryBarrier(barriers);
    if (n > 0) {
        glGetNamedBufferSubData(p.ssbo, 0, GLsizeiptr(pool.size() * 4), pool.data());
        glGetNamedBufferSubData(p.ssbo_ids, 0, GLsizeiptr(ids.size() * 8), ids.data());  // little-endian pairs
    }
    glMemoryBarrier(barriers);
}

// Opens the cache for one exported frame, or for the whole export when `frame` is negative. The
// sample's `properties` must be set beforehand, since they fix the attributes the archive is
// opened with.
alembic::Particle_Cache_Status open_cache(Export_Session& session, Particles_Export_Node& e, int64_t frame) {
    const Node_Export_Particles& node = *e.node;
    std::string path = particles_export_filename(session, node, frame);
    if (path.empty()) return alembic::Particle_Cache_Status::Open_Failed;
    if (frame < 0) {
        // The final name is kept aside for `complete_single_archive`; from here on the cache knows
        // the ".partial" path only.
        e.single_path = path;
        path = particles_partial_path(path);
    }
    // The number of samples is announced up front: the node's full count for a single archive, 1
    // for an archive of its own.
    const int64_t count = frame < 0 ? particles_export_frame_count(node) : 1;
    const double rate = session.state.particles->frame_rate;
    // The sample index sets the start time. The single archive passes -1, which is raised to 0, so
    // it starts at the node's first frame, while archive 3 starts three strides later.
    return e.cache.begin(session.files(), path, rate, count, e.sample.properties, node.label,
                         particles_export_sample_times(node, rate, std::max<int64_t>(frame, 0)));
}

bool ok(alembic::Particle_Cache_Status s) { return s == alembic::Particle_Cache_Status::Ok; }

// The native file of an export path; empty when it names none.
std::string native_path(Export_Session& session, std::string_view path) {
    return confined_data_path(session.files(), path).value_or(std::string());
}

// A closed single archive takes its own name, over an earlier cache of that
// name only now that it is complete. False, the archive removed and the
// failure kept, when the rename fails.
bool complete_single_archive(Export_Session& session, Particles_Export_Node& e) {
    Particles_Export& px = *session.state.particles;
    // Both names are turned into native paths first; if either one is refused, the rename is not
    // attempted and the failure is reported as an invalid argument.
    const std::string from = native_path(session, e.cache.path()), to = native_path(session, e.single_path);
    std::error_code ec;
    if (from.empty() || to.empty()) ec = std::make_error_code(std::errc::invalid_argument);
    else std::filesystem::rename(from, to, ec);
    if (!ec) return true;
    // The code is copied before the removal, because `remove` overwrites `ec` and the report needs
    // the reason the rename failed.
    const int why = ec.value();
    if (!from.empty()) std::filesystem::remove(from, ec);
    if (px.failure.empty()) px.failure = export_file_failure(e.single_path, why);
    return false;
}

// Keeps the first failure's file and reason for the report; false, so a
// caller fails in one statement.
bool failed(Particles_Export& px, const alembic::Particle_Cache& cache) {
    if (px.failure.empty()) px.failure = export_file_failure(cache.path(), cache.error());
    return false;
}

}  // namespace

uint32_t particles_export_selection(const Node_Export_Particles& node) {
    using P = alembic::Particles_Property;
    return (node.export_colors ? alembic::particles_bit(P::COLORS) : 0u) |
           (node.export_densities ? alembic::particles_bit(P::DENSITIES) : 0u) |
           (node.export_ages ? alembic::particles_bit(P::AGES) : 0u) |
           (node.export_sizes ? alembic::particles_bit(P::SIZES) : 0u);
}

int64_t particles_export_frame_count(const Node_Export_Particles& node) { return round_count(node.num_frames.value); }
int64_t particles_export_stride(const Node_Export_Particles& node) { return round_count(node.stride_frames.value); }

// The range covers whole strides, not just the taken frames. First frame 10, 5 frames and a stride
// of 2 give 5 * 2 + 10 - 1 = 19, although the last frame taken is 18.
std::pair<double, double> particles_export_frame_range(const Node_Export_Particles& node) {
    // In doubles: typed counts past the 64-bit range must not overflow.
    const auto first = double(round_count(node.first_frame.value));
    return {first, double(particles_export_frame_count(node)) * double(particles_export_stride(node)) + first - 1};
}

// For a range of 10 to 19 the node starts at step 10, or at step 20 when the simulation loops.
// `takes_frame` counts its strides from this step, so changing it shifts which frames are taken.
int64_t particles_export_start_frame(const ps::Simulation_Context& sim, const Node_Export_Particles& node) {
    const auto [first, last] = particles_export_frame_range(node);
    return sim.looping_mode == nodes::Simulation_Looping_Mode::Loop_Simulation ? int64_t(last) + 1 : int64_t(first);
}

// Returns the time of the first sample and the spacing between samples. With first frame 10,
// stride 2 and a rate of 60, sample 3 lies at (10 + 3 * 2) / 60, about 0.267 s, with a spacing of
// 2 / 60 s. `frame_rate` must be above 0, which `particles_export_start` ensures for the stored
// rate.
alembic::Sample_Times particles_export_sample_times(const Node_Export_Particles& node, double frame_rate,
                                                    int64_t sample) {
    const double stride = double(std::max<int64_t>(particles_export_stride(node), 1));
    const double first = double(round_count(node.first_frame.value)) + double(sample) * stride;
    return {first / frame_rate, stride / frame_rate};
}

std::string particles_export_filename(Export_Session& session, const Node_Export_Particles& node, int64_t frame, std::string* error) {
    const std::map<std::string, std::string> v = path_variables(session);
    const nodes::Path_Variables vars(v.begin(), v.end());
    nodes::Export_Path p = nodes::node_export_particles_get_filename(node, frame, vars);
    // Assigned on success too, so a message left from an earlier call does not survive.
    if (error) *error = p.error;
    return p.ok() ? std::move(p.path) : std::string();
}

// A single archive is looked up under its final name, so a leftover ".partial" file does not
// count. Otherwise the numbered paths are tried in turn up to the first that exists. A path that
// cannot be expanded or is refused counts as not existing.
bool particles_export_would_overwrite(Export_Session& session, const Node_Export_Particles& node) {
    const auto exists = [&](int64_t frame) {
        const std::string path = particles_export_filename(session, node, frame);
        return !path.empty() && std::filesystem::exists(confined_data_path(session.files(), path).value_or(""));
    };
    if (node.single_file) return particles_export_frame_count(node) > 0 && exists(-1);
    for (int64_t f = 0; f < particles_export_frame_count(node); ++f)
        if (exists(f)) return true;
    return false;
}

// Works in two passes: the first counts live records so the sample can be sized once, the second
// fills it without gaps. `s.properties` must be set before the call, as it decides which optional
// arrays are written.
bool particles_decode_pool(std::span<const uint32_t> words, std::span<const uint64_t> ids, uint8_t coordinate_system,
                           alembic::Particles_Sample& s) {
    // The shorter input decides: 200 words are 10 records, but with 3 ids just 3 are decoded.
    const size_t records = std::min(words.size() / particle_record_words, ids.size());
    const auto record = [&](size_t i) { return words.subspan(i * particle_record_words, particle_record_words); };
    size_t live = 0;
    for (size_t i = 0; i < records; ++i)
        if (word_f32(record(i)[lifetime]) > 0) ++live;
    if (!alembic::particles_resize_sample(s, live)) return false;
    const auto cs = static_cast<qam::Coordinate_System>(coordinate_system);
    using P = alembic::Particles_Property;
    const bool colors = s.properties & alembic::particles_bit(P::COLORS);
    const bool densities = s.properties & alembic::particles_bit(P::DENSITIES);
    const bool ages = s.properties & alembic::particles_bit(P::AGES);
    const bool sizes = s.properties & alembic::particles_bit(P::SIZES);
    size_t k = 0;
    for (size_t i = 0; i < records; ++i) {
        const std::span<const uint32_t> r = record(i);
        const float life = word_f32(r[lifetime]);
        // Must reject exactly what the counting pass rejected, or `k` would run past the sized
        // arrays. Written this way, a NaN lifetime is skipped here just as it fails `> 0` above.
        if (!(life > 0)) continue;
        s.ids[k] = ids[i];
        s.positions[k] = alembic::particles_convert_axes(
            cs, {word_f32(r[position_x]), word_f32(r[position_x + 1]), word_f32(r[position_x + 2])});
        // Velocity is stored as three halves over two words, unlike the full-float position, but
        // goes through the same axis conversion so that both stay in one coordinate system.
        s.velocities[k] = alembic::particles_convert_axes(
            cs, {low_half(r[velocity_xy]), high_half(r[velocity_xy]), low_half(r[velocityz_fuel])});
        if (colors) s.colors[k] = {low_half(r[color_rg]), high_half(r[color_rg]), low_half(r[color_ba])};
        if (densities) s.densities[k] = high_half(r[color_ba]);
        if (ages) s.ages[k] = life;  // the particle's life span, as the cache has always carried it
        if (sizes) s.sizes[k] = low_half(r[size_timeoffset]);
        ++k;
    }
    return true;
}

// Archives of single-file nodes are opened here; per-frame archives wait until
// `particles_export_frame` takes their frame. A failed open does not end the loop, it just makes
// the result false.
bool particles_export_start(Export_Session& session, std::span<graph::Node* const> list, double simulation_timestep) {
    Export_State& state = session.state;
    if (!state.particles) state.particles = std::make_unique<Particles_Export>();
    state.particles->nodes.clear();
    // The node's own value: the simulation's copy may not have been set up
    // yet, and stands in 1 Hz for a rate that is not above 0.
    state.particles->frame_rate =
        simulation_timestep > 0 && std::isfinite(simulation_timestep) ? simulation_timestep : 60.0;
    const ps::Simulation_Context& sim = session.simulator->sim_ctx;
    bool opened = true;
    for (graph::Node* n : list) {
        auto* node = graph::node_cast<Node_Export_Particles>(n);
        if (!node || particles_export_frame_count(*node) == 0) continue;
        // The total is the largest end step over the nodes. First frame 10, 5 frames and a stride
        // of 2 end at 20, or at 30 when looping, where the start is step 20.
        state.frames_total =
            std::max(state.frames_total, particles_export_start_frame(sim, *node) +
                                             particles_export_frame_count(*node) * particles_export_stride(*node));
        node->ready_for_export = false;
        node->num_exported_frames = 0;
        auto e = std::make_unique<Particles_Export_Node>();
        e->node = node;
        e->sample.properties = particles_export_selection(*node);
        if (node->single_file && !ok(open_cache(session, *e, -1))) opened = failed(*state.particles, e->cache);
        state.particles->nodes.push_back(std::move(e));
    }
    // Recorded once, because the list itself shrinks as nodes finish.
    state.particles_count = int64_t(state.particles->nodes.size());
    return opened;
}

bool particles_export_nodes_left(const Export_State& state) {
    return state.particles && !state.particles->nodes.empty();
}

bool particles_export_progress(Export_Session& session) {
    if (!session.state.particles) return true;
    auto& list = session.state.particles->nodes;
    const ps::Simulation_Context& sim = session.simulator->sim_ctx;
    // `i` advances only past nodes that stay. After an erase the next node has moved into the same
    // slot and is visited there.
    for (size_t i = 0; i < list.size();) {
        Node_Export_Particles& n = *list[i]->node;
        if (sim.steps >= particles_export_start_frame(sim, n)) n.ready_for_export = true;
        const int64_t frames = particles_export_frame_count(n);
        // The divisor is at least 1, so a count edited to 0 during the export cannot divide by
        // zero.
        n.export_progress = std::min(1.0, double(n.num_exported_frames) / double(std::max<int64_t>(1, frames)));
        if (n.num_exported_frames < frames) {
            ++i;
            continue;
        }
        // A single archive is complete only once it is closed and has its
        // own name; a node whose archive failed stays listed for the teardown.
        if (list[i]->cache.is_open()) {
            if (!ok(list[i]->cache.finish())) return failed(*session.state.particles, list[i]->cache);
            if (!complete_single_archive(session, *list[i])) return false;
            export_file_written(session.state, n.id, list[i]->single_path);
        }
        int64_t& through = session.state.frames_written[n.id];
        // For per-frame nodes the count was already stored as each archive closed, and the maximum
        // leaves it unchanged; for a single archive this is where all its frames are credited
        // together.
        through = std::max(through, n.num_exported_frames);
        list.erase(list.begin() + ptrdiff_t(i));
    }
    return true;
}

bool particles_export_frame(Export_Session& session) {
    if (!session.state.particles || !session.simulator) return true;
    Particles_Export& px = *session.state.particles;
    ps::Context& ctx = *session.simulator;
    bool pool_read = false;
    for (const std::unique_ptr<Particles_Export_Node>& e : px.nodes) {
        Node_Export_Particles& node = *e->node;
        if (!takes_frame(ctx.sim_ctx, node)) continue;
        BEGIN_BLOCK("Export: Dump Particles");
        // Nodes taking the same frame share one read-back.
        if (!pool_read) read_pool(ctx, px.pool, px.ids);
        pool_read = true;
        if (!particles_decode_pool(px.pool, px.ids, uint8_t(node.coordinate_system), e->sample)) return false;
        // The count before its increment numbers the archive, so the first frame taken goes to
        // archive 0.
        if (!node.single_file && !ok(open_cache(session, *e, node.num_exported_frames))) return failed(px, e->cache);
        if (!ok(e->cache.add_frame(e->sample))) return failed(px, e->cache);
        if (!node.single_file && !ok(e->cache.finish())) return failed(px, e->cache);
        // Counted after the sample is written, so a failed write does not advance the node. The
        // per-frame bookkeeping below needs the increased value.
        ++node.num_exported_frames;
        // Each archive of its own is complete once closed.
        if (!node.single_file) {
            session.state.frames_written[node.id] = node.num_exported_frames;
            export_file_written(session.state, node.id, e->cache.path());
        }
    }
    return true;
}

std::string particles_export_failure(const Export_State& state) {
    return state.particles ? state.particles->failure : std::string();
}

std::string particles_partial_path(std::string_view path) { return std::string(path) + ".partial"; }

std::vector<Kept_Partial_Archive> particles_export_cancel(Export_Session& session) {
    Export_State& state = session.state;
    std::vector<Kept_Partial_Archive> kept;
    if (!state.particles) return kept;
    for (const std::unique_ptr<Particles_Export_Node>& e : state.particles->nodes) {
        // Read before `cancel`, which closes the cache; afterwards an interrupted archive could
        // not be told from one that had already been completed.
        const bool single = e->node->single_file && e->cache.is_open();
        // The samples written so far stay readable; the file announces no others.
        e->cache.cancel();
        e->node->export_progress = 0;
        if (!single) continue;
        // An archive stopped early keeps the name that says so; one that a
        // failure removed, or that holds nothing, leaves nothing behind.
        const std::string partial = native_path(session, e->cache.path());
        std::error_code ec;
        const uint32_t held = e->cache.frames_written();
        if (partial.empty() || !std::filesystem::exists(partial, ec)) continue;
        if (held == 0) {
            std::filesystem::remove(partial, ec);
            continue;
        }
        qts::log_warn("The particle cache {} was not completed: {} holds {} of {} frames",
                      qts::quoted(e->single_path), qts::quoted(e->cache.path()), held, e->cache.frame_count());
        kept.push_back({partial, int64_t(held), int64_t(e->cache.frame_count())});
    }
    // Frees the pool copy, the samples and the failure text together. After this
    // `particles_export_failure` returns an empty string.
    state.particles.reset();
    return kept;
}

}  // namespace pyrelith
