// The application side of the FBX bridge: callbacks, layout check, the
// conversions between the bridge's C scene and the shared scene model, and
// the "FBX" reader and writer entries.

#include "qam/format_fbx.hpp"

#include "qam/fbx_process.hpp"

#include "qse/fatal.hpp"
#include "qts/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <source_location>
#include <string>
#include <string_view>

namespace qam {
namespace {

// ---------------------------------------------------------------- callbacks

// A source location that names the bridge's file, line and procedure, so the
// log line shows where the bridge logged. The standard libraries' (and the
// fuzz build's) std::source_location is one pointer to this record, or the
// record itself; anything else gets the caller's location.
struct Location_Record {
    // The fields are copied or pointed at as raw memory, so their order and types must stay those
    // of the record in libstdc++ and libc++: file, function, line, column.
    const char* file;
    const char* function;
    unsigned line;
    unsigned column;
};

// Runs on each message the bridge sends and can do two things with it: keep the text for the
// reader (last_error, left_out) and pass it to the application's logger. A level outside the four
// known ones is dropped. Messages need not end in a NUL, so the text is built from pointer and
// length, and a null pointer or a negative length gives an empty text.
void logger_write(void* context, int32_t level, const FBX_Location* location, FBX_String message) {
    const auto& record = *static_cast<const FBX_Callback_Context*>(context);
    qts::Log_Level log_level;
    switch (level) {
    case FBX_LOG_ERROR: log_level = qts::Log_Level::Error; break;
    case FBX_LOG_WARNING: log_level = qts::Log_Level::Warning; break;
    case FBX_LOG_INFO: log_level = qts::Log_Level::Info; break;
    case FBX_LOG_LEFT_OUT: log_level = qts::Log_Level::Warning; break;
    default: return;
    }
    // With a list in the context the line is kept there and not logged; without one, as on the
    // write path, it goes on to the logger as a warning.
    if (level == FBX_LOG_LEFT_OUT && record.left_out) {
        record.left_out->push_back(qts::printable_text(
            std::string_view(message.data ? message.data : "", message.len > 0 ? size_t(message.len) : 0)));
        return;
    }
    const qts::Logger& logger = record.context.logger;
    // Leaves before any string is built when nobody wants the message. An error goes on even with
    // no logger or a higher lowest level, because last_error must still get it.
    if ((!logger.proc || log_level < logger.lowest) && !(record.last_error && level == FBX_LOG_ERROR)) return;
    // Names from the file may hold any byte.
    const std::string text = qts::printable_text(
        std::string_view(message.data ? message.data : "", message.len > 0 ? size_t(message.len) : 0));
    // Each error replaces the one before, so after a failed read this holds the last one, which
    // fbx_read_untyped checks for the no-mesh refusal.
    if (record.last_error && level == FBX_LOG_ERROR) *record.last_error = text;
    // Tested again because an error may have come this far just to be stored in last_error.
    if (!logger.proc || log_level < logger.lowest) return;
    const Location_Record where{location && location->file ? location->file : "",
                                location && location->procedure ? location->procedure : "",
                                location ? unsigned(location->line) : 0u, 0u};
    std::source_location loc = std::source_location::current();
    // The size tells the two layouts apart: on a 64-bit platform the record takes 24 bytes (two
    // pointers and two 32-bit numbers), a lone pointer 8. With any other size loc keeps the value
    // from current().
    if constexpr (sizeof(std::source_location) == sizeof(Location_Record)) {
        std::memcpy(static_cast<void*>(&loc), &where, sizeof where);  // the record itself (fuzz build's shim)
    } else if constexpr (sizeof(std::source_location) == sizeof(const Location_Record*)) {
#if defined(__GLIBCXX__) || defined(_LIBCPP_VERSION)
        // loc now points at the local record, so it is good only until this function returns; a
        // logger that wants the location later must copy the strings and numbers out during the
        // call.
        const Location_Record* impl = &where;
        std::memcpy(static_cast<void*>(&loc), &impl, sizeof impl);
#endif
    }
    logger.proc(logger.data, log_level, text, loc);
}

// The context must be the FBX_Callback_Context handed to the bridge together with STREAM; the cast
// has no way to check that.
qio::Stream* stream_of(void* context) { return static_cast<FBX_Callback_Context*>(context)->stream; }

uint64_t stream_read_at(void* context, void* destination, uint64_t size, uint64_t offset) {
    // An empty read would clear the stream's ok flag for nothing.
    if (size == 0) return 0;
    return read_bulk_at(*stream_of(context), destination, size, offset);
}

uint64_t stream_write_at(void* context, const void* source, uint64_t size, uint64_t offset) {
    if (size == 0) return 0;
    return qio::stream_write_at(*stream_of(context), source, size, offset);
}

// 0 stands for an empty stream as well as for a failed query, and the stream's ok flag tells the
// two apart.
uint64_t stream_stat(void* context) {
    // Nothing once the stream has failed; a failing size query marks it
    // failed (qio::stream_size), so no stale size is ever reported.
    return qio::stream_size(*stream_of(context)).value_or(0);
}

// ---------------------------------------------------------------- layout check

struct Own_Trait {
    // One row of the layout check: value is what this build computes for the record, and member
    // selects the matching entry in the FBX_Info that the bridge reports.
    const char* name;
    FBX_Trait FBX_Info::* member;
    FBX_Trait value;
};

// Works for any record type with a padding member. The initializers are positional: size,
// alignment, then the size of the padding.
template <class Record>
constexpr FBX_Trait trait_of() {
    return {sizeof(Record), alignof(Record), sizeof(Record::padding)};
}

// assert_traits compares just the records listed here, so a new record shared with the bridge
// needs a row, or a difference in its layout goes unnoticed.
const Own_Trait own_traits[] = {
    {"FBX_Animation", &FBX_Info::animation, trait_of<FBX_Animation_Record>()},
    {"FBX_Keyframe_Animation", &FBX_Info::keyframe_animation, trait_of<FBX_Keyframe_Animation_Record>()},
    {"FBX_Vertex_Animation", &FBX_Info::vertex_animation, trait_of<FBX_Vertex_Animation_Record>()},
    {"FBX_Camera", &FBX_Info::camera, trait_of<FBX_Camera_Record>()},
    {"FBX_Light", &FBX_Info::light, trait_of<FBX_Light_Record>()},
    {"FBX_Mesh", &FBX_Info::mesh, trait_of<FBX_Mesh_Record>()},
    {"FBX_Model", &FBX_Info::model, trait_of<FBX_Model_Record>()},
    {"FBX_Scene", &FBX_Info::scene, trait_of<FBX_Scene_Record>()},
    {"FBX_Bone", &FBX_Info::bone, trait_of<FBX_Bone_Record>()},
    {"FBX_Skeleton", &FBX_Info::skeleton, trait_of<FBX_Skeleton_Record>()},
    {"FBX_Vertices", &FBX_Info::vertices, trait_of<FBX_Vertices_Record>()},
};

// ---------------------------------------------------------------- C scene -> model

std::string text_of(const FBX_String& s) { return s.data && s.len > 0 ? std::string(s.data, size_t(s.len)) : std::string(); }

// Views a C slice as a span without copying. A null pointer or a length of zero or less gives an
// empty span, so the loops over it need no checks of their own.
template <class Slice>
auto records(const Slice& s) {
    using E = std::remove_pointer_t<decltype(Slice::data)>;
    return std::span<const E>(s.data, s.data && s.len > 0 ? size_t(s.len) : 0);
}

// Inside this namespace the plain name FBX_Vector is the model's type and ::FBX_Vector the
// bridge's; the same holds for the other names that exist in both. Dropping the :: silently picks
// the other type.
FBX_Vector vector_of(const ::FBX_Vector& v) { return {v.x, v.y, v.z, v.w}; }
FBX_Vector vector_of(const ::FBX_Quaternion& q) { return {q.x, q.y, q.z, q.w}; }
::FBX_Vector c_vector(const FBX_Vector& v) { return {v.x, v.y, v.z, v.w}; }
// The model's all-zero rotation stands for the identity.
::FBX_Quaternion c_rotation(const FBX_Vector& v) {
    // Just the exact all-zero value is replaced; any other rotation is passed on as stored,
    // without being normalized.
    if (v.x == 0 && v.y == 0 && v.z == 0 && v.w == 0) return {0, 0, 0, 1};
    return {v.x, v.y, v.z, v.w};
}

FBX_Transform transform_of(const ::FBX_Transform& t) {
    return {vector_of(t.translation), vector_of(t.rotation), vector_of(t.scale)};
}
::FBX_Transform c_transform(const FBX_Transform& t) {
    return {c_vector(t.translation), c_rotation(t.rotation), c_vector(t.scale)};
}

// A bone's inverse bind pose is a matrix in the model (scene.hpp).
std::array<float, 16> matrix_of(const ::FBX_Transform& t) {
    // Builds a row-vector matrix: row i is the rotated axis i times scale i, and the translation
    // sits in elements 12 to 14. The formula expects a unit quaternion. Example: a quarter turn
    // about z, (0, 0, 0.7071, 0.7071), with scale (2, 1, 1) gives the first row 0, 2, 0, 0 and the
    // second row -1, 0, 0, 0.
    const float x = t.rotation.x, y = t.rotation.y, z = t.rotation.z, w = t.rotation.w;
    const float r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
                           {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
                           {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}};
    const float s[3] = {t.scale.x, t.scale.y, t.scale.z};
    // Zeroed first, since the loop below fills three columns only and elements 3, 7 and 11 must be
    // 0.
    std::array<float, 16> m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[size_t(4 * i + j)] = r[i][j] * s[i];
    m[12] = t.translation.x;
    m[13] = t.translation.y;
    m[14] = t.translation.z;
    m[15] = 1;
    return m;
}
::FBX_Transform c_transform(const std::array<float, 16>& m) {
    ::FBX_Transform t{{m[12], m[13], m[14], 1}, {0, 0, 0, 1}, {1, 1, 1, 1}};
    // The way back from matrix_of: the length of each row is the scale, the rows divided by it are
    // the rotation, and the rotation is then turned into a quaternion. Shear has no place in the
    // result, so the matrix should be made of scale, rotation and translation alone.
    float r[3][3];
    float s[3];
    for (int i = 0; i < 3; ++i) {
        const float* row = &m[size_t(4 * i)];
        s[i] = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
        // A row of length zero becomes zeros, which avoids a division by zero that would put NaN
        // into the quaternion.
        for (int j = 0; j < 3; ++j) r[i][j] = s[i] > 0 ? row[j] / s[i] : 0;
    }
    t.scale = {s[0], s[1], s[2], 1};
    float q[4];  // x, y, z, w
    const float trace = r[0][0] + r[1][1] + r[2][2];
    // For a rotation, trace + 1 equals 4w², so w is well away from zero here and can be divided
    // by. Example: for the quarter turn about z the trace is 1, k is 1.4142 and h 0.3536, so w =
    // 0.7071 and z = (1 - (-1)) * 0.3536 = 0.7071.
    if (trace > 0) {
        const float k = std::sqrt(trace + 1), h = 0.5f / k;
        q[3] = k / 2;
        q[0] = (r[1][2] - r[2][1]) * h;
        q[1] = (r[2][0] - r[0][2]) * h;
        q[2] = (r[0][1] - r[1][0]) * h;
    } else {
        // Here w may be at or near zero, so the largest diagonal element chooses the component to
        // divide by. Example: a half turn about x has the diagonal 1, -1, -1 and the trace -1; i
        // is 0, e = sqrt(4) = 2, and the result is (1, 0, 0, 0).
        int i = r[1][1] > r[0][0] ? 1 : 0;
        if (r[2][2] > r[i][i]) i = 2;
        // j and k follow i in cyclic order (0, 1, 2 or 1, 2, 0 or 2, 0, 1); swapping them would
        // flip the sign of w below.
        const int j = (i + 1) % 3, k = (j + 1) % 3;
        const float e = std::sqrt(r[i][i] - r[j][j] - r[k][k] + 1), h = 0.5f / e;
        q[i] = e / 2;
        q[j] = (r[i][j] + r[j][i]) * h;
        q[k] = (r[i][k] + r[k][i]) * h;
        q[3] = (r[j][k] - r[k][j]) * h;
    }
    t.rotation = {q[0], q[1], q[2], q[3]};
    return t;
}

// Copies every array into vectors of the model, so the result no longer depends on the bridge's
// memory. Each array keeps its own length, and one that is missing in the C scene stays empty;
// nothing here makes the lengths agree.
FBX_Vertices vertices_of(const ::FBX_Vertices& v) {
    FBX_Vertices out;
    for (const auto& p : records(v.positions)) out.positions.push_back(vector_of(p));
    for (const auto& p : records(v.tangents)) out.tangents.push_back(vector_of(p));
    for (const auto& p : records(v.normals)) out.normals.push_back(vector_of(p));
    for (const auto& p : records(v.colors)) out.colors.push_back(vector_of(p));
    for (size_t c = 0; c < 4; ++c)
        for (const auto& uv : records(v.uv_channels[c])) out.uv_channels[c].push_back({uv.u, uv.v});
    for (const auto& w : records(v.blend_weights)) out.blend_weights.push_back({w.w[0], w.w[1], w.w[2], w.w[3]});
    for (const auto& i : records(v.blend_indices)) out.blend_indices.push_back({i.i[0], i.i[1], i.i[2], i.i[3]});
    return out;
}

std::vector<FBX_Keyframe_Animation> keyframes_of(const FBX_Keyframe_Animation_Slice& s) {
    std::vector<FBX_Keyframe_Animation> out;
    for (const auto& r : records(s)) {
        FBX_Keyframe_Animation& k = out.emplace_back();
        // The id keeps its bits through the signed type: the largest unsigned value becomes -1
        // here, and c_keyframes casts it back to the same value.
        k.id = int64_t(r.head.id);
        for (const auto& f : records(r.head.frames)) k.frames.push_back(transform_of(f));
    }
    return out;
}

// A deep copy, strings included, which is what lets fbx_read_untyped free the bridge's scene right
// after the conversion.
FBX_Mesh mesh_of(const ::FBX_Mesh& m) {
    FBX_Mesh out;
    out.global_transform = transform_of(m.global_transform);
    out.name = text_of(m.name);
    out.material = text_of(m.material);
    const auto elements = records(m.elements);
    out.elements.assign(elements.begin(), elements.end());
    out.keyframe_animations = keyframes_of(m.keyframe_animations);
    for (const auto& r : records(m.vertex_animations)) {
        FBX_Vertex_Animation& a = out.vertex_animations.emplace_back();
        a.id = int64_t(r.head.id);
        for (const auto& f : records(r.head.frames)) a.frames.push_back(vertices_of(f.head));
    }
    // A null pointer stays null in the model, which keeps "no vertices" distinct from a record
    // whose arrays are empty.
    if (m.vertices) out.vertices = std::make_unique<FBX_Vertices>(vertices_of(m.vertices->head));
    out.skinned = m.skinned;
    return out;
}

// ---------------------------------------------------------------- model -> C scene

template <class T>
T* make_block(C_Scene& c, size_t n) {
    // No elements means a null pointer, which the callers pair with a length of 0.
    if (n == 0) return nullptr;
    // The block belongs to the C_Scene and keeps its address while c.blocks grows, so pointers to
    // it may be stored in other records straight away. If the allocation throws, the blocks made
    // so far are freed with the C_Scene.
    std::shared_ptr<T[]> block(new T[n]());  // zeroed: the tails the bridge writes
    c.blocks.push_back(block);
    return block.get();
}

template <class Slice, class T>
Slice alias(const std::vector<T>& v) {
    using E = std::remove_pointer_t<decltype(Slice::data)>;
    // Compares size and alignment but not the order of the fields inside an element; whoever
    // changes the model's or the bridge's element type must keep the order equal by hand.
    static_assert(sizeof(E) == sizeof(T) && alignof(E) <= alignof(T), "the model's array serves as the slice");
    // Nothing is copied, so the vector must stay alive and unchanged for as long as the C scene is
    // used. The const_cast is there because the C slices hold non-const pointers.
    return {reinterpret_cast<E*>(const_cast<T*>(v.data())), int64_t(v.size())};
}

// Borrows the characters as alias does. A short string may keep them inside the std::string object
// itself, so even moving the model's string would leave the pointer dangling.
FBX_String c_string(const std::string& s) { return {const_cast<char*>(s.data()), int64_t(s.size())}; }

::FBX_Vertices c_vertices(const FBX_Vertices& v) {
    ::FBX_Vertices out{};
    out.positions = alias<FBX_Vector_Slice>(v.positions);
    out.tangents = alias<FBX_Vector_Slice>(v.tangents);
    out.normals = alias<FBX_Vector_Slice>(v.normals);
    out.colors = alias<FBX_Vector_Slice>(v.colors);
    for (size_t c = 0; c < 4; ++c) out.uv_channels[c] = alias<FBX_Channel_Slice>(v.uv_channels[c]);
    out.blend_weights = alias<FBX_Blend_Weights_Slice>(v.blend_weights);
    out.blend_indices = alias<FBX_Blend_Indices_Slice>(v.blend_indices);
    return out;
}

// Frames are converted one by one into new blocks rather than aliased, because c_rotation has to
// replace all-zero rotations.
FBX_Keyframe_Animation_Slice c_keyframes(C_Scene& c, const std::vector<FBX_Keyframe_Animation>& in) {
    auto* records = make_block<FBX_Keyframe_Animation_Record>(c, in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        auto* frames = make_block<::FBX_Transform>(c, in[i].frames.size());
        for (size_t f = 0; f < in[i].frames.size(); ++f) frames[f] = c_transform(in[i].frames[f]);
        records[i].head.frames = {frames, int64_t(in[i].frames.size())};
        records[i].head.id = uint64_t(in[i].id);
    }
    return {records, int64_t(in.size())};
}

// Fills a record that make_block has already zeroed. Strings, elements and vertex arrays point
// into the model; animation records and their frames are blocks owned by the C_Scene.
void c_mesh(C_Scene& c, const FBX_Mesh& m, ::FBX_Mesh& out) {
    out.global_transform = c_transform(m.global_transform);
    out.name = c_string(m.name);
    out.material = c_string(m.material);
    out.elements = alias<FBX_U32_Slice>(m.elements);
    out.keyframe_animations = c_keyframes(c, m.keyframe_animations);
    auto* animations = make_block<FBX_Vertex_Animation_Record>(c, m.vertex_animations.size());
    for (size_t i = 0; i < m.vertex_animations.size(); ++i) {
        const FBX_Vertex_Animation& a = m.vertex_animations[i];
        auto* frames = make_block<FBX_Vertices_Record>(c, a.frames.size());
        for (size_t f = 0; f < a.frames.size(); ++f) frames[f].head = c_vertices(a.frames[f]);
        animations[i].head.frames = {frames, int64_t(a.frames.size())};
        animations[i].head.id = uint64_t(a.id);
    }
    out.vertex_animations = {animations, int64_t(m.vertex_animations.size())};
    // The record is made even when the model has no vertices, so the bridge gets a pointer to an
    // empty record and not null.
    auto* vertices = make_block<FBX_Vertices_Record>(c, 1);
    if (m.vertices) vertices->head = c_vertices(*m.vertices);
    out.vertices = vertices;
    out.skinned = m.skinned;
}

}  // namespace

const FBX_Logger_Interface LOGGER = {logger_write};
// The initializers are positional: read, write, then stat. Each callback gets the
// FBX_Callback_Context that is passed next to this table.
const FBX_Stream_Interface STREAM = {stream_read_at, stream_write_at, stream_stat};

// Compares this build's idea of every listed record with the bridge's and ends the program on any
// difference. It has to run before a scene crosses the bridge, since both sides access the same
// memory through their own declarations.
void assert_traits(FBX_Info_Proc info_proc) {
    const FBX_Info& info = *info_proc();
    bool differ = false;
    auto check = [&](const char* attribute, const char* name, uint64_t own, uint64_t bridge) {
        if (own == bridge) return;
        differ = true;
        std::printf("%s(%s)\t\tdoes not match! - application: %llu, bridge: %llu\n", attribute, name,
                    static_cast<unsigned long long>(own), static_cast<unsigned long long>(bridge));
    };
    // The loop goes through the whole table before giving up, so one run prints every difference.
    for (const Own_Trait& t : own_traits) {
        const FBX_Trait& theirs = info.*(t.member);
        check("padding_of", t.name, t.value.padding, theirs.padding);
        check("size_of", t.name, t.value.size, theirs.size);
        check("align_of", t.name, t.value.align, theirs.align);
    }
    if (differ) {
        // Pushes the printed lines out of the buffer before the fatal call.
        std::fflush(stdout);
        qse::fatal_message("panic: the application's and the FBX bridge's structure layouts do not match");
    }
}

// Makes a model that owns all its data. The C scene is only read and still has to be freed by the
// caller; its ref_count is not carried over.
std::unique_ptr<FBX_Scene> scene_from_c(const ::FBX_Scene& c) {
    auto out = std::make_unique<FBX_Scene>();
    out->system_unit = c.system_unit;
    for (const auto& model : records(c.models)) {
        FBX_Model& m = out->models.emplace_back();
        for (const auto& mesh : records(model.head.meshes)) m.meshes.push_back(mesh_of(mesh.head));
        // The skeleton is optional: null in the C scene leaves the model's pointer null.
        if (const FBX_Skeleton_Record* s = model.head.skeleton) {
            m.skeleton = std::make_unique<FBX_Skeleton>();
            for (const auto& b : records(s->head.bones))
                m.skeleton->bones.push_back({text_of(b.head.name), matrix_of(b.head.inv_bind_pose),
                                             transform_of(b.head.global_transform), b.head.parent});
            m.skeleton->animations = keyframes_of(s->head.animations);
        }
    }
    for (const auto& r : records(c.lights)) {
        const ::FBX_Light& l = r.head;
        FBX_Light& out_light = out->lights.emplace_back();
        out_light.name = text_of(l.name);
        out_light.type = l.type;
        out_light.color = vector_of(l.color);
        out_light.intensity = l.intensity;
        // The C light stores different fields for each type, while the model has one transform for
        // all. A direction, itself a quaternion, goes into the rotation and a position into the
        // translation; what a type lacks keeps its initial value. Any type other than directional
        // or spot is read as a point light.
        if (l.type == FBX_LIGHT_DIRECTIONAL) {
            out_light.global_transform.rotation = vector_of(l.u.directional.direction);
        } else if (l.type == FBX_LIGHT_SPOT) {
            out_light.global_transform.translation = vector_of(l.u.spot.position);
            out_light.global_transform.rotation = vector_of(l.u.spot.direction);
            out_light.inner_angle = l.u.spot.inner_angle;
            out_light.outer_angle = l.u.spot.outer_angle;
        } else {
            out_light.global_transform.translation = vector_of(l.u.point.position);
        }
        out_light.animations = keyframes_of(l.animations);
    }
    for (const auto& r : records(c.cameras)) {
        const ::FBX_Camera& cam = r.head;
        FBX_Camera& o = out->cameras.emplace_back();
        o.name = text_of(cam.name);
        o.film_dimensions = {cam.film_dimensions[0], cam.film_dimensions[1]};
        o.fov = cam.fov;
        o.near_plane = cam.near_plane;
        o.far_plane = cam.far_plane;
        o.global_transform = transform_of(cam.global_transform);
        o.animations = keyframes_of(cam.animations);
    }
    for (const auto& r : records(c.animations)) {
        const ::FBX_Animation& a = r.head;
        out->animations.push_back(
            {text_of(a.name), a.frame_rate, int64_t(a.frame_count), {a.time_range.beg, a.time_range.end}, a.duration});
    }
    return out;
}

// Builds the C scene partly from blocks owned by the result and partly from pointers into the
// model, so the model must outlive the result and stay unchanged meanwhile. Throws std::bad_alloc
// when memory runs out.
std::unique_ptr<C_Scene> to_c_scene(const FBX_Scene& scene) {
    auto c = std::make_unique<C_Scene>();
    ::FBX_Scene& head = c->record.head;
    auto* models = make_block<FBX_Model_Record>(*c, scene.models.size());
    for (size_t i = 0; i < scene.models.size(); ++i) {
        const FBX_Model& m = scene.models[i];
        auto* meshes = make_block<FBX_Mesh_Record>(*c, m.meshes.size());
        // Each mesh is filled in place, in its slot of the zeroed block.
        for (size_t k = 0; k < m.meshes.size(); ++k) c_mesh(*c, m.meshes[k], meshes[k].head);
        models[i].head.meshes = {meshes, int64_t(m.meshes.size())};
        if (m.skeleton) {
            auto* skeleton = make_block<FBX_Skeleton_Record>(*c, 1);
            auto* bones = make_block<FBX_Bone_Record>(*c, m.skeleton->bones.size());
            for (size_t b = 0; b < m.skeleton->bones.size(); ++b) {
                const FBX_Bone& bone = m.skeleton->bones[b];
                bones[b].head.name = c_string(bone.name);
                // The model's matrix is split into translation, rotation and scale here, because
                // the bridge's bone holds a transform.
                bones[b].head.inv_bind_pose = c_transform(bone.inv_bind_pose);
                bones[b].head.global_transform = c_transform(bone.global_transform);
                bones[b].head.parent = bone.parent;
            }
            skeleton->head.bones = {bones, int64_t(m.skeleton->bones.size())};
            skeleton->head.animations = c_keyframes(*c, m.skeleton->animations);
            models[i].head.skeleton = skeleton;
        }
    }
    head.models = {models, int64_t(scene.models.size())};

    auto* lights = make_block<FBX_Light_Record>(*c, scene.lights.size());
    for (size_t i = 0; i < scene.lights.size(); ++i) {
        const FBX_Light& l = scene.lights[i];
        ::FBX_Light& o = lights[i].head;
        o.name = c_string(l.name);
        o.color = c_vector(l.color);
        o.intensity = l.intensity;
        o.type = l.type;
        // The same split by type as in scene_from_c, the other way round; the two must change
        // together, or a light that is read and written again loses fields.
        if (l.type == FBX_LIGHT_DIRECTIONAL) {
            o.u.directional.direction = c_rotation(l.global_transform.rotation);
        } else if (l.type == FBX_LIGHT_SPOT) {
            o.u.spot.position = c_vector(l.global_transform.translation);
            o.u.spot.direction = c_rotation(l.global_transform.rotation);
            o.u.spot.inner_angle = l.inner_angle;
            o.u.spot.outer_angle = l.outer_angle;
        } else {
            o.u.point.position = c_vector(l.global_transform.translation);
        }
        o.animations = c_keyframes(*c, l.animations);
    }
    head.lights = {lights, int64_t(scene.lights.size())};

    auto* cameras = make_block<FBX_Camera_Record>(*c, scene.cameras.size());
    for (size_t i = 0; i < scene.cameras.size(); ++i) {
        const FBX_Camera& cam = scene.cameras[i];
        ::FBX_Camera& o = cameras[i].head;
        o.name = c_string(cam.name);
        o.film_dimensions[0] = cam.film_dimensions[0];
        o.film_dimensions[1] = cam.film_dimensions[1];
        o.fov = cam.fov;
        o.near_plane = cam.near_plane;
        o.far_plane = cam.far_plane;
        o.global_transform = c_transform(cam.global_transform);
        o.animations = c_keyframes(*c, cam.animations);
    }
    head.cameras = {cameras, int64_t(scene.cameras.size())};

    auto* animations = make_block<FBX_Animation_Record>(*c, scene.animations.size());
    for (size_t i = 0; i < scene.animations.size(); ++i) {
        const FBX_Animation& a = scene.animations[i];
        ::FBX_Animation& o = animations[i].head;
        o.name = c_string(a.name);
        o.frame_rate = a.frame_rate;
        // The C field has 32 bits and the model's 64, so the count must fit into 32 bits.
        o.frame_count = uint32_t(a.frame_count);
        o.time_range = {a.time_range[0], a.time_range[1]};
        o.duration = a.duration;
    }
    head.animations = {animations, int64_t(scene.animations.size())};
    head.system_unit = scene.system_unit;
    // A snapshot taken at this moment; later changes to the model's count do not reach the C
    // scene.
    head.ref_count = scene.ref_count.load();
    return c;
}

// ---------------------------------------------------------------- handler entries

bool fbx_refused_for_no_mesh(std::string_view last_error) { return last_error.ends_with(FBX_NO_MESH_TO_IMPORT); }

// Stores lines until the scene holds 16 but counts every one, so the reader of the scene can tell
// how many are not shown. Example: 20 lines added to a fresh scene leave 16 texts and a count of
// 20.
void add_left_out(FBX_Scene& scene, const std::vector<std::string>& lines) {
    constexpr size_t WORDS = 16;
    for (const std::string& line : lines) {
        if (scene.left_out.size() < WORDS) scene.left_out.push_back(line);
        ++scene.left_out_count;
    }
}

// Recognizes the binary form of FBX alone; the text form lacks this signature and is refused. The
// stream's position is set to the start and not put back afterwards.
bool fbx_test(Context&, qio::Stream& s) {
    if (!s.ok) return false;
    // A stream that cannot tell its size is turned down before anything is read from it.
    const std::optional<uint64_t> size = qio::stream_size(s);
    if (!size) return false;
    s.position = 0;
    static constexpr char MAGIC[21] = "Kaydara FBX Binary  ";  // and its NUL
    char bytes[21];
    if (!qio::stream_read(s, bytes, sizeof bytes)) return false;  // repeats short reads; none: failed
    return std::memcmp(bytes, MAGIC, sizeof bytes) == 0;
}

// Reads in one of two ways: with fbx_reader set, the whole file goes to read_fbx_in_child;
// otherwise the bridge is called here. The bridge gets the low 32 bits of flags combined with the
// memory limit in whole MiB. Example: 3.5 MiB is passed as 3, and 512 KiB as 1, since rounding it
// down to 0 would look like no limit.
void* fbx_read_untyped(Context& ctx, qio::Stream& stream, uint64_t flags) {
    if (!ctx.fbx_reader.empty()) {
        std::vector<uint8_t> file;
        if (!read_whole(stream, file)) return nullptr;
        return read_fbx_in_child(ctx, file, flags);
    }
    assert_traits();
    std::string last_error;
    std::vector<std::string> left_out;
    // One record serves as context for both the logger and the stream callbacks. The bridge writes
    // through its pointers during fbx_read, so the two locals must be declared before that call.
    FBX_Callback_Context record{qts::thread_context(), &stream, &last_error, &left_out};
    // A fixed reader limit holds here too, for the arrays a file announces.
    const uint64_t memory_mib =
        ctx.fbx_reader_memory_bytes == 0 ? 0 : std::max<uint64_t>(ctx.fbx_reader_memory_bytes >> 20, 1);
    ::FBX_Scene* scene =
        fbx_read(&LOGGER, &record, &STREAM, &record, (flags & 0xffffffffu) | FBX_IMPORT_MEMORY_MIB(memory_mib));
    if (!scene) {
        // Only the refusal for lack of a mesh gets the UNSUPPORTED status here; every other
        // failure just returns null.
        if (fbx_refused_for_no_mesh(last_error)) reader_failed(Status::UNSUPPORTED, last_error);
        return nullptr;
    }
    std::unique_ptr<FBX_Scene> model;
    // Running out of memory is caught here so that fbx_free below is still reached; the half-built
    // model is dropped and the caller gets null.
    try {
        model = scene_from_c(*scene);
        add_left_out(*model, left_out);
    } catch (const std::bad_alloc&) {
        model.reset();
    }
    // Done on success and on failure alike, and only after the copy, because scene_from_c reads
    // from this memory.
    fbx_free(scene);
    // Ownership passes to the caller, who gives the scene back through fbx_free_untyped.
    return model.release();
}

// Deletes without looking at ref_count, so shares taken with fbx_clone_untyped must be given back
// first. Null is allowed.
void fbx_free_untyped(Context&, void* data) { delete static_cast<FBX_Scene*>(data); }

// The C scene points into data, so the scene must not change until fbx_write has returned. A null
// scene, a failed allocation and a failed write all return false.
bool fbx_write_untyped(Context&, qio::Stream& dst, void* data, uint64_t flags) {
    if (!data) return false;
    assert_traits();
    std::unique_ptr<C_Scene> scene;
    try {
        scene = to_c_scene(*static_cast<const FBX_Scene*>(data));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Without last_error and left_out, errors and left-out lines go to the logger alone.
    FBX_Callback_Context record{qts::thread_context(), &dst};
    return fbx_write(&LOGGER, &record, &STREAM, &record, scene->head(), flags);
}

// A clone is the same scene with its count raised by one, not a copy. Without CLONE_SHARE the
// answer is null, so a caller that needs a separate copy gets none.
void* fbx_clone_untyped(Context&, void* data, uint64_t clone_flags) {
    if (!data || !(clone_flags & CLONE_SHARE)) return nullptr;
    static_cast<FBX_Scene*>(data)->ref_count.fetch_add(1);
    return data;
}

// Gives back one share taken by fbx_clone_untyped. It lowers the count and never deletes, not even
// at zero; that is left to fbx_free_untyped.
void fbx_writer_free_untyped(Context&, void* data) {
    if (data) static_cast<FBX_Scene*>(data)->ref_count.fetch_sub(1);
}

}  // namespace qam
