// Particle caches.

#include "qam/abc/particles.hpp"

#include "qio/qio.hpp"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cstring>

namespace alembic {
namespace {

using Meta = std::vector<Writer_Metadata_Entry>;

// Builds a descriptor in memory and writes nothing. `count` is the number of samples declared up
// front; particles_close_writer later compares it with the frames really written. Compounds pass
// Unknown and zeros, as they carry no samples of their own.
Writer_Property property(std::string name, Property_Type type, Plain_Old_Data_Type pod, uint8_t extent,
                         uint32_t time_sampling, uint32_t count, Meta meta) {
    Writer_Property p;
    p.name = std::move(name);
    p.type = type;
    p.data_type = {pod, extent};
    p.time_sampling_index = time_sampling;
    p.next_sample_index = count;
    p.metadata = std::move(meta);
    return p;
}

// Little-endian images of the sample arrays, into a buffer reused from
// property to property and frame to frame.
const std::vector<uint8_t>& le_floats(std::span<const float> values, std::vector<uint8_t>& out) {
    // The resize gives exactly four bytes per value, so nothing of a longer earlier property
    // remains at the end.
    out.resize(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        // Shifting the bits gives the same bytes on any host: 1.0f is 0x3F800000 and becomes 00 00
        // 80 3F.
        for (int k = 0; k < 4; ++k) out[4 * i + k] = uint8_t(bits >> (8 * k));
    }
    return out;
}
// Reads the vectors as one flat run of floats, so Vec3f must be three floats without padding: two
// positions become 6 floats and 24 bytes. The empty check is needed because front() on an empty
// vector is undefined.
const std::vector<uint8_t>& le_vectors(const std::vector<Vec3f>& v, std::vector<uint8_t>& out) {
    return le_floats({v.empty() ? nullptr : v.front().data(), v.size() * 3}, out);
}
const std::vector<uint8_t>& le_u64(std::span<const uint64_t> values, std::vector<uint8_t>& out) {
    out.resize(values.size() * 8);
    for (size_t i = 0; i < values.size(); ++i)
        for (int k = 0; k < 8; ++k) out[8 * i + k] = uint8_t(values[i] >> (8 * k));
    return out;
}

}  // namespace

// Reads s.properties to decide which optional arrays to size, so set the flags before calling. An
// array whose bit is clear keeps its old size. When memory runs out the result is false and the
// arrays may differ in length, as those sized earlier are not rolled back.
bool particles_resize_sample(Particles_Sample& s, size_t count) {
    try {
        s.ids.resize(count);
        s.positions.resize(count);
        s.velocities.resize(count);
        if (s.properties & particles_bit(Particles_Property::COLORS)) s.colors.resize(count);
        if (s.properties & particles_bit(Particles_Property::DENSITIES)) s.densities.resize(count);
        if (s.properties & particles_bit(Particles_Property::AGES)) s.ages.resize(count);
        if (s.properties & particles_bit(Particles_Property::SIZES)) s.sizes.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Also puts s.properties back to its default, so set it again before the next
// particles_resize_sample.
void particles_destroy_sample(Particles_Sample& s) { s = Particles_Sample{}; }

// axes[k] names the source component that lands in output k, and the flip negates source component
// 1 wherever it lands. With axes {0, 2, 1} and flip set, (1, 2, 3) becomes (1, 3, -2).
Vec3f particles_convert_axes(qam::Coordinate_System cs, Vec3f v) {
    // The volumes' mapping: particles and grids of one export line up.
    const qam::Axis_Mapping m = qam::axis_mapping(cs);
    Vec3f out;
    for (int k = 0; k < 3; ++k) {
        const uint32_t from = m.axes[size_t(k)];
        out[size_t(k)] = m.flip && from == 1 ? -v[from] : v[from];
    }
    return out;
}

// Returns the three minima, then the three maxima: (1, 5, 0) and (3, 2, 0) give {1, 2, 0, 3, 5,
// 0}. No particles give six zeros instead of the inverted FLT_MAX start values.
std::array<double, 6> particles_bounds(const std::vector<Vec3f>& positions) {
    if (positions.empty()) return {};
    Vec3f lo{FLT_MAX, FLT_MAX, FLT_MAX}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (const Vec3f& p : positions)
        for (int k = 0; k < 3; ++k) {
            // The running bound stays the first argument: a NaN coordinate then fails the
            // comparison and leaves the bound as it was.
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    return {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
}

// Takes over the stream and writes the whole object tree before any sample, declaring frame_count
// samples per property. If this fails after the stream was handed over, w still holds it, so the
// caller must run particles_close_writer.
bool particles_open_writer(Particles_Writer& w, qio::Stream_Ptr stream, double frame_rate, uint32_t frame_count,
                           uint32_t properties, std::string_view name, Sample_Times times) {
    w.stream = std::move(stream);
    if (!w.stream || !writer_init(w.writer, *w.stream, frame_rate, frame_count, times.start, times.interval))
        return false;

    using enum Plain_Old_Data_Type;
    const Meta vector_meta = {{"arrayExtent", "1"}, {"geoScope", "var"}, {"interpretation", "vector"},
                              {"isGeomParam", "true"}, {"podExtent", "3"}, {"podName", "float32_t"}};
    const Meta scalar_meta = {{"arrayExtent", "1"}, {"geoScope", "var"}, {"isGeomParam", "true"},
                              {"podExtent", "1"}, {"podName", "float32_t"}};
    // The attributes change with every frame like the fixed properties, so
    // they share their time sampling: on the identity sampling a reader
    // asking by time would get the first frame's values for every frame.
    static constexpr const char* names[] = {"texture", "density", "age", "size"};
    w.arb_props.clear();
    // The bit number selects the name and must agree with the Particles_Property values switched
    // on in particles_write_sample. Entries are packed: bits 0 and 2 give "texture" at index 0 and
    // "age" at index 1.
    for (uint32_t bit = 0; bit < 4; ++bit) {
        if (!(properties & (1u << bit))) continue;
        w.arb_props.push_back(property(names[bit], Property_Type::Array, Float32, bit == 0 ? 3 : 1, 1, frame_count,
                                       bit == 0 ? vector_meta : scalar_meta));
    }
    // The slot order is fixed: particles_write_sample addresses bounds, ids, positions and
    // velocities as 0 to 3, and slot 4 must be the compound that receives the attributes below.
    w.props[0] = property(".selfBnds", Property_Type::Scalar, Float64, 6, 1, frame_count, {{"interpretation", "box"}});
    w.props[1] = property(".pointIds", Property_Type::Array, Uint64, 1, 1, frame_count, {{"geoScope", "var"}});
    w.props[2] = property("P", Property_Type::Array, Float32, 3, 1, frame_count,
                          {{"interpretation", "point"}, {"geoScope", "var"}});
    w.props[3] = property(".velocities", Property_Type::Array, Float32, 3, 1, frame_count,
                          {{"interpretation", "vector"}});
    w.props[4] = property(".arbGeomParams", Property_Type::Compound, Unknown, 0, 0, 0, {});

    // The tree is written from copies; the offsets it fills in are read back.
    Writer_Property geom = property(".geom", Property_Type::Compound, Unknown, 0, 0, 0,
                                    {{"schema", "AbcGeom_Points_v1"}, {"schemaBaseType", "AbcGeom_GeomBase_v1"}});
    geom.properties.assign(w.props.begin(), w.props.end());
    geom.properties[4].properties = w.arb_props;
    Writer_Object points;
    points.name = std::string(name);
    points.metadata = {{"schema", "AbcGeom_Points_v1"},
                       {"schemaBaseType", "AbcGeom_GeomBase_v1"},
                       {"schemaObjTitle", "AbcGeom_Points_v1:.geom"}};
    points.properties.push_back(std::move(geom));
    Writer_Object top;
    top.children.push_back(std::move(points));

    uint64_t top_offset = 0;
    // The root can be linked to the tree only afterwards, since write_object supplies top_offset.
    if (!write_object(w.writer, top, top_offset) ||
        !write_group_element(w.writer, w.writer.root_group_offset, 2, top_offset))
        return false;
    // This path leads to the children of .geom, in the same order as w.props.
    const std::vector<Writer_Property>& written = top.children[0].properties[0].properties;
    std::copy(written.begin(), written.end(), w.props.begin());
    w.arb_props = written[4].properties;
    // The copy above brought the nested attributes along; w.arb_props stays the one list that
    // samples are written through.
    w.props[4].properties.clear();
    w.properties = properties;
    return true;
}

bool particles_write_sample(Particles_Writer& w, const Particles_Sample& s, uint32_t index) {
    std::vector<uint8_t> scratch;
    return particles_write_sample(w, s, index, scratch);
}

// Writes one frame across all properties. Which attributes go out depends on w.properties, fixed
// at opening, not on s.properties. A false result can leave the frame in some properties and not
// in others, so the writer should not be given further frames.
bool particles_write_sample(Particles_Writer& w, const Particles_Sample& s, uint32_t index,
                            std::vector<uint8_t>& scratch) {
    if (!w.stream) return false;
    const std::array<double, 6> bounds = particles_bounds(s.positions);
    std::array<uint8_t, 48> b;
    for (int i = 0; i < 6; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &bounds[i], 8);
        for (int k = 0; k < 8; ++k) b[8 * i + k] = uint8_t(bits >> (8 * k));
    }
    // Three of these calls share scratch. The || chain runs left to right, so each write returns
    // before the next conversion overwrites the buffer.
    if (!write_property_sample(w.writer, w.props[0], b, index) ||
        !write_property_sample(w.writer, w.props[1], le_u64(s.ids, scratch), index) ||
        !write_property_sample(w.writer, w.props[2], le_vectors(s.positions, scratch), index) ||
        !write_property_sample(w.writer, w.props[3], le_vectors(s.velocities, scratch), index))
        return false;
    // k walks the packed attribute list while bit walks the flags: with bits 1 and 3 set, density
    // uses entry 0 and size entry 1.
    size_t k = 0;
    for (uint32_t bit = 0; bit < 4; ++bit) {
        if (!(w.properties & (1u << bit))) continue;
        if (k >= w.arb_props.size()) return false;
        switch (Particles_Property(bit)) {
            case Particles_Property::COLORS: le_vectors(s.colors, scratch); break;
            case Particles_Property::DENSITIES: le_floats(s.densities, scratch); break;
            case Particles_Property::AGES: le_floats(s.ages, scratch); break;
            case Particles_Property::SIZES: le_floats(s.sizes, scratch); break;
        }
        if (!write_property_sample(w.writer, w.arb_props[k++], scratch, index)) return false;
    }
    return true;
}

// Finishes the file and resets w whatever the outcome; without a stream it reports success. Counts
// are patched before writer_destroy, and the stream is closed last.
bool particles_close_writer(Particles_Writer& w, uint32_t written, int* error) {
    bool ok = true;
    int why = 0;
    if (w.stream) {
        ok = w.stream->ok;  // cleared by an earlier failed write
        why = w.stream->error;
        // A cache opened for 100 frames and closed after 40 has its counts patched to 40; a full
        // one needs no patch. The first failed patch stops the rest.
        if (ok && written < w.props[0].next_sample_index) {
            for (const Writer_Property& p : w.props) ok = ok && patch_sample_count(w.writer, p, written);
            for (const Writer_Property& p : w.arb_props) ok = ok && patch_sample_count(w.writer, p, written);
            ok = ok && patch_frame_sampling_max(w.writer, written);
        }
        // Only a cache whose counts are right is marked complete; any
        // failure deletes the file at close.
        if (!ok) w.stream->ok = false;
        if (ok) ok = writer_destroy(w.writer);
        int close_error = 0;
        // The close stands left of && so that it runs even after a failure.
        ok = qio::stream_close(w.stream, close_error) && ok;
        if (why == 0) why = close_error;
    }
    w = Particles_Writer{};
    if (error) *error = ok ? 0 : why;
    return ok;
}

// Finishes a cache that is still open, dropping its status, and clears error_ only then so that
// the old cache's error does not carry over. A frame rate that is not positive becomes 60, and an
// empty name "particles".
Particle_Cache_Status Particle_Cache::begin(qio::Context& ctx, std::string_view path, double frame_rate,
                                            int64_t frame_count, uint32_t properties, std::string_view name,
                                            Sample_Times times) {
    if (is_open()) finish();
    error_ = 0;
    path_.assign(path);
    if (frame_count < 1 || frame_count > int64_t(UINT32_MAX)) return Particle_Cache_Status::Refused;
    qio::make_tree(ctx, qio::path_dirname(ctx, path));
    const qio::File_Flags flags{qio::File_Flag::WRITE, qio::File_Flag::CREATE, qio::File_Flag::CACHED,
                                qio::File_Flag::REMOVE_ON_FAILURE};
    // Cleared so that a value left by creating the directories is not reported as the reason for a
    // failed open.
    errno = 0;
    qio::Stream_Ptr stream = qio::stream_open_file(ctx, path, flags, {4096, 256});
    if (!stream) {
        error_ = errno;
        return Particle_Cache_Status::Open_Failed;
    }
    frame_count_ = uint32_t(frame_count);
    written_ = 0;
    failed_ = false;
    if (!particles_open_writer(writer_, std::move(stream), frame_rate > 0 ? frame_rate : 60.0, frame_count_,
                               properties & PARTICLES_ALL, name.empty() ? "particles" : name, times)) {
        if (writer_.stream) {
            error_ = writer_.stream->error;
            // Must come before the close, which reads this flag and would otherwise patch the
            // counts to 0 and complete the file.
            writer_.stream->ok = false;  // a half-written file is removed
        }
        int why = 0;
        particles_close_writer(writer_, 0, &why);
        if (error_ == 0) error_ = why;
        return Particle_Cache_Status::Open_Failed;
    }
    return Particle_Cache_Status::Ok;
}

// Appends the next frame, with written_ as its index. A frame beyond the declared count is refused
// without marking the cache failed, so it can still finish normally.
Particle_Cache_Status Particle_Cache::add_frame(const Particles_Sample& sample) {
    if (!is_open()) return Particle_Cache_Status::Not_Open;
    if (failed_) return Particle_Cache_Status::Write_Failed;
    if (written_ >= frame_count_) return Particle_Cache_Status::Refused;
    if (!particles_write_sample(writer_, sample, written_, scratch_)) {
        // Stays set until finish, so later frames are turned away instead of following a partly
        // written one.
        failed_ = true;
        if (error_ == 0) error_ = writer_.stream->error;
        writer_.stream->ok = false;
        return Particle_Cache_Status::Write_Failed;
    }
    // Advances only after a complete frame, which makes it the count finish can patch in.
    ++written_;
    return Particle_Cache_Status::Ok;
}

// Stopping before the declared frame count is no error. An earlier write failure takes precedence
// over the close result, and error_ keeps the first code recorded.
Particle_Cache_Status Particle_Cache::finish() {
    if (!is_open()) return Particle_Cache_Status::Not_Open;
    const bool failed = failed_;
    int why = 0;
    const bool closed = particles_close_writer(writer_, written_, &why);
    if (!closed && error_ == 0) error_ = why;
    failed_ = false;
    if (failed) return Particle_Cache_Status::Write_Failed;
    return closed ? Particle_Cache_Status::Ok : Particle_Cache_Status::Close_Failed;
}

}  // namespace alembic
