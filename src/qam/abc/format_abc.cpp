// Alembic scene import: lookups, transforms and the conversion into the
// shared scene model.

#include "qam/abc/format_abc.hpp"

#include "qam/qam.hpp"
#include "qam/volume_build.hpp"
#include "qts/log.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>

namespace qam {
namespace {

using alembic::Array_Property_Data;
using alembic::Compound_Property_Data;
using alembic::Plain_Old_Data_Type;
using alembic::Scalar_Property_Data;

template <class T>
const T* find_property(const Compound_Property_Data* c, std::string_view name) {
    if (!c) return nullptr;
    const auto it = c->property_map.find(name);
    if (it == c->property_map.end() || it->second >= c->properties.size()) return nullptr;
    return std::get_if<T>(&c->properties[it->second].data);
}

Mat4 rotation(double x, double y, double z, double degrees) {
    const double len = std::sqrt(x * x + y * y + z * z);
    if (len > 0) x /= len, y /= len, z /= len;
    const double th = degrees * 0.017453292519943295;
    const double c = std::cos(th), s = std::sin(th), t = 1 - c;
    return {t * x * x + c,     t * x * y + s * z, t * x * z - s * y, 0,
            t * x * y - s * z, t * y * y + c,     t * y * z + s * x, 0,
            t * x * z + s * y, t * y * z - s * x, t * z * z + c,     0,
            0,                 0,                 0,                 1};
}

double f64_at(std::span<const uint8_t> d, size_t i) {
    const uint64_t bits = alembic::read_u64(d.data() + 8 * i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}
float f32_at(std::span<const uint8_t> d, size_t i) {
    const uint32_t bits = alembic::read_u32(d.data() + 4 * i);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

const FBX_Transform IDENTITY_XFORM{{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 0}};

// Sixteen f64 of a scalar sample (or sixteen f32 widened); false when
// shorter than 64 bytes.
bool read_f64_array_value(const Scalar_Property_Data& p, uint64_t i, std::array<double, 16>& out) {
    out = {};
    if (p.empty()) return false;
    const auto d = p.sample(i).data;
    if (d.size() >= 128) {
        for (size_t k = 0; k < 16; ++k) out[k] = f64_at(d, k);
        return true;
    }
    if (d.size() >= 64) {
        for (size_t k = 0; k < 16; ++k) out[k] = f32_at(d, k);
        return true;
    }
    return false;
}

// A pod type as a reader names it.
std::string_view pod_name(Plain_Old_Data_Type pod) {
    static constexpr std::string_view names[] = {"boolean", "uint8",   "int8",    "uint16",  "int16",
                                                 "uint32",  "int32",   "uint64",  "int64",   "float16",
                                                 "float32", "float64", "string",  "wstring"};
    const auto i = static_cast<size_t>(pod);
    return i < std::size(names) ? names[i] : std::string_view("unknown");
}

// Why a mesh cannot be read; empty when it can. `unsupported`: the file is
// sound and holds what the import does not take (a type), not damage.
struct Mesh_Failure {
    std::string why;
    bool unsupported = false;
};

// Elements of `extent` values of an array sample: a failure for an extent
// other than `extent`, another pod, or data shorter than its first dimension
// says. `what` names the property ("positions (P)").
Mesh_Failure read_vectors(const Array_Property_Data& p, uint64_t i, size_t extent, std::vector<FBX_Vector>& out,
                          std::string_view what) {
    out.clear();
    const alembic::Property& h = *p.header;
    if (h.data_type.extent != extent)
        return {fmt::format("its {} have {} values each, not {}", what, int(h.data_type.extent), extent)};
    if (h.data_type.pod != Plain_Old_Data_Type::Float32 && h.data_type.pod != Plain_Old_Data_Type::Float64)
        return {fmt::format("its {} are {} values, not float32 or float64", what, pod_name(h.data_type.pod)), true};
    if (p.empty()) return {};
    const alembic::Array_Sample& s = p.sample(i);
    const uint64_t n = s.dim(0);
    const bool wide = h.data_type.pod == Plain_Old_Data_Type::Float64;
    const uint64_t value_size = wide ? 8 : 4;
    if (n > s.data.size() / (value_size * extent))
        return {fmt::format("its {} announce {} values but hold {}", what, n, s.data.size() / (value_size * extent))};
    out.resize(n);
    for (uint64_t e = 0; e < n; ++e) {
        float v[4] = {};
        for (size_t k = 0; k < extent; ++k)
            v[k] = wide ? float(f64_at(s.data, e * extent + k)) : f32_at(s.data, e * extent + k);
        out[e] = {v[0], v[1], v[2], v[3]};
    }
    return {};
}

float clip_plane(double v, bool near) {
    if (v > 0) return float(v < 0.1 ? 0.001 : v * 0.01);
    return near ? 0.1f : 1000.0f;
}
float camera_fov(const std::array<double, 16>& c) {
    return float(2 * std::atan2(c[1] * 10, 2 * c[0]) * 57.29577951308232);
}

using Animation_Map = std::unordered_map<const alembic::Time_Sampling*, size_t>;

size_t clip_of(const Animation_Map& map, const alembic::Property* p) {
    if (!p || !p->time_sampling) return 0;
    const auto it = map.find(p->time_sampling);
    return it == map.end() ? 0 : it->second;
}

void read_camera(const alembic::Object_Header& match, const Animation_Map& map, FBX_Scene& scene) {
    const alembic::Object* o = match.object;
    if (!o) return;
    const Compound_Property_Data* geom = find_compound_property(&o->properties, ".geom");
    if (!geom) return;
    FBX_Camera cam;
    const Scalar_Property_Data* core = find_scalar_property(geom, ".core");
    float fov0 = 0;
    std::array<double, 16> c;
    if (core && !core->empty() && read_f64_array_value(*core, 0, c)) {
        cam.film_dimensions = {float(c[1] * 10), float(c[3] * 10)};
        cam.fov = fov0 = camera_fov(c);
        cam.near_plane = clip_plane(c[14], true);
        cam.far_plane = clip_plane(c[15], false);
    }
    const std::vector<Mat4> m = read_global_xform(o->parent);
    cam.global_transform = IDENTITY_XFORM;
    if (!m.empty()) matf64_to_xform(cam.global_transform, true, m[0]);
    cam.name = std::string(match.name);
    cam.animations.resize(map.size());
    const size_t a = core ? clip_of(map, core->header) : 0;
    const uint64_t frames = core ? std::max<uint64_t>(core->size(), m.size()) : m.size();
    cam.animations[a].id = int64_t(a);
    auto& out = cam.animations[a].frames;
    out.resize(2 * frames);
    for (uint64_t f = 0; f < frames; ++f) {
        FBX_Transform t = cam.global_transform;
        if (f > 0 && m.size() > 1) matf64_to_xform(t, true, m[f < m.size() ? f : 0]);
        float fov = fov0;
        if (core && f >= 1 && core->size() >= 2 && read_f64_array_value(*core, f, c)) fov = camera_fov(c);
        out[2 * f] = t;
        out[2 * f + 1] = {{fov, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 0}};
    }
    scene.cameras.push_back(std::move(cam));
}

// One sample of a mesh into `frame`; false after logging why it failed.
// Triangle corners the whole import may emit: frames that share one stored
// topology would otherwise multiply a small file into any size.
struct Import_Budget {
    uint64_t corners = 0;
};

Mesh_Failure read_mesh_sample(const Compound_Property_Data* geom, const Array_Property_Data& counts,
                              const Array_Property_Data& indices, const Array_Property_Data& points, uint64_t s,
                              FBX_Vertices& frame, Import_Budget& budget) {
    const alembic::Property& ch = *counts.header;
    if (ch.data_type.pod != Plain_Old_Data_Type::Uint32 && ch.data_type.pod != Plain_Old_Data_Type::Int32)
        return {fmt::format("its face counts (.faceCounts) are {} values, not 32-bit integers",
                            pod_name(ch.data_type.pod)),
                true};
    const alembic::Array_Sample& cs = counts.sample(s);
    const uint64_t faces = cs.dim(0);
    if (faces > cs.data.size() / 4)
        return {fmt::format("its face counts (.faceCounts) announce {} faces but hold {}", faces, cs.data.size() / 4)};
    uint64_t corners = 0, triangle_corners = 0;
    for (uint64_t f = 0; f < faces; ++f) {
        const uint64_t c = alembic::read_u32(cs.data.data() + 4 * f);
        corners += c;
        if (c >= 3) triangle_corners += 3 * (c - 2);
    }
    const alembic::Property& ih = *indices.header;
    if (ih.data_type.extent != 1)
        return {fmt::format("its face indices (.faceIndices) have {} values each, not 1", int(ih.data_type.extent))};
    std::vector<FBX_Vector> positions, normals, colors;
    if (Mesh_Failure f = read_vectors(points, s, 3, positions, "positions (P)"); !f.why.empty()) return f;
    if (const Array_Property_Data* n = find_array_property(geom, "N")) {
        if (Mesh_Failure f = read_vectors(*n, s, 3, normals, "normals (N)"); !f.why.empty()) return f;
    }
    const bool normals_per_vertex = normals.size() == positions.size();
    if (!normals.empty() && !normals_per_vertex && normals.size() != corners)
        return {fmt::format("its normals (N) are neither per vertex nor per face corner: {} normals, {} positions, "
                            "{} face corners",
                            normals.size(), positions.size(), corners)};
    const Compound_Property_Data* arb = find_compound_property(geom, ".arbGeomParams");
    if (const Array_Property_Data* vals = find_array_property(find_compound_property(arb, "Color"), ".vals")) {
        // Colours are optional: a mesh whose colours cannot be read keeps
        // its shape in white, with a warning.
        const size_t extent = vals->header->data_type.extent == 4 ? 4 : 3;
        const Mesh_Failure f = read_vectors(*vals, s, extent, colors, "colors (Color)");
        if (!f.why.empty()) {
            qts::log_warn("mesh colors are left out: {}", f.why);
            colors.clear();
        } else if (extent == 3) {
            for (FBX_Vector& c : colors) c.w = 1.0f;
        }
    }
    const bool colors_per_vertex = colors.size() == positions.size();
    if (!colors.empty() && !colors_per_vertex && colors.size() != corners) {
        qts::log_warn("mesh colors are neither per-vertex nor per-element: {} colors, {} positions, {} elements",
                      colors.size(), positions.size(), corners);
        colors.clear();
    }
    size_t width = 0;
    switch (ih.data_type.pod) {
        case Plain_Old_Data_Type::Uint32:
        case Plain_Old_Data_Type::Int32: width = 4; break;
        case Plain_Old_Data_Type::Uint16:
        case Plain_Old_Data_Type::Int16: width = 2; break;
        default:
            return {fmt::format("its face indices (.faceIndices) are {} values, not 16- or 32-bit integers",
                                pod_name(ih.data_type.pod)),
                    true};
    }
    const alembic::Array_Sample& is = indices.sample(s);
    if (corners > is.data.size() / width)
        return {fmt::format("its faces use {} indices but {} are stored", corners, is.data.size() / width)};
    auto index = [&](uint64_t q) -> uint64_t {
        const uint8_t* p = is.data.data() + width * q;
        return width == 4 ? alembic::read_u32(p) : uint64_t(p[0] | p[1] << 8);
    };
    for (uint64_t q = 0; q < corners; ++q) {
        const uint64_t i = index(q);
        if (i >= positions.size() || (normals_per_vertex && !normals.empty() && i >= normals.size()) ||
            (colors_per_vertex && !colors.empty() && i >= colors.size()))
            return {fmt::format("its face index {} is past its {} positions", i, positions.size())};
    }

    if (triangle_corners > budget.corners) return {"it has more triangles than its archive can hold"};
    budget.corners -= triangle_corners;
    frame.positions.reserve(triangle_corners);
    frame.normals.reserve(triangle_corners);
    uint64_t p = 0;
    for (uint64_t f = 0; f < faces; ++f) {
        const uint64_t c = alembic::read_u32(cs.data.data() + 4 * f);
        for (uint64_t r = 0; r + 2 < c; ++r) {
            // Clockwise in the archive: the second and third corners swap.
            const uint64_t qs[3] = {p, p + r + 2, p + r + 1};
            for (uint64_t q : qs) {
                const FBX_Vector& v = positions[index(q)];
                frame.positions.push_back({v.x, -v.z, v.y, 1});
                if (!normals.empty()) {
                    const FBX_Vector& n = normals[normals_per_vertex ? index(q) : q];
                    frame.normals.push_back({n.x, -n.z, n.y, n.w});
                }
                if (!colors.empty()) frame.colors.push_back(colors[colors_per_vertex ? index(q) : q]);
            }
            if (normals.empty()) {
                const size_t k = frame.positions.size() - 3;
                const FBX_Vector& u0 = frame.positions[k];
                const FBX_Vector& u1 = frame.positions[k + 1];
                const FBX_Vector& u2 = frame.positions[k + 2];
                const float ax = u1.x - u0.x, ay = u1.y - u0.y, az = u1.z - u0.z;
                const float bx = u2.x - u0.x, by = u2.y - u0.y, bz = u2.z - u0.z;
                FBX_Vector n{ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx, 0};
                const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
                n = len != 0 ? FBX_Vector{n.x / len, n.y / len, n.z / len, 0} : FBX_Vector{};
                for (int k2 = 0; k2 < 3; ++k2) frame.normals.push_back(n);
            }
        }
        p += c;
    }
    if (colors.empty()) frame.colors.assign(frame.positions.size(), {1, 1, 1, 1});
    return {};
}

// Whether samples `a` and `b` of a mesh share their faces: the same face
// counts and face indices (a constant property's samples share one block).
bool same_topology(const Array_Property_Data& counts, const Array_Property_Data& indices, uint64_t a, uint64_t b) {
    const auto same = [](std::span<const uint8_t> x, std::span<const uint8_t> y) {
        return x.data() == y.data() ? x.size() == y.size()
                                    : x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size()) == 0;
    };
    return same(counts.sample(a).data, counts.sample(b).data) && same(indices.sample(a).data, indices.sample(b).data);
}

// Frames whose faces change from sample to sample: each keeps its own
// triangles; all are padded to the largest with triangles collapsed onto
// one of the frame's corners (or the first corner of any frame), so that
// one vertex range holds every sample, and numbered by topology, so that
// the animation shows each sample as it is instead of blending corners of
// unrelated faces. Empty when every sample shares one topology; else the
// remark that says so.
Mesh_Failure pad_changing_topology(const Array_Property_Data& counts, const Array_Property_Data& indices,
                                   FBX_Vertex_Animation& va, Import_Budget& budget, std::string& remark) {
    const size_t n = va.frames.size();
    std::vector<uint32_t> topology(n, 0);
    for (size_t s = 1; s < n; ++s)
        topology[s] = topology[s - 1] + (same_topology(counts, indices, s - 1, s) ? 0 : 1);
    if (n < 2 || topology.back() == 0) return {};
    size_t fewest = SIZE_MAX, most = 0;
    const FBX_Vector* anywhere = nullptr;
    for (const FBX_Vertices& f : va.frames) {
        fewest = std::min(fewest, f.positions.size());
        most = std::max(most, f.positions.size());
        if (!anywhere && !f.positions.empty()) anywhere = &f.positions.front();
    }
    uint64_t padding = 0;
    for (const FBX_Vertices& f : va.frames) padding += most - f.positions.size();
    if (padding > budget.corners)
        return {"its samples of changing faces need more triangles than its archive can hold"};
    budget.corners -= padding;
    const FBX_Vector point = anywhere ? *anywhere : FBX_Vector{0, 0, 0, 1};
    for (FBX_Vertices& f : va.frames) {
        const FBX_Vector at = f.positions.empty() ? point : f.positions.back();
        const FBX_Vector color = f.colors.empty() ? FBX_Vector{1, 1, 1, 1} : f.colors.back();
        f.positions.resize(most, at);
        f.normals.resize(most, FBX_Vector{});
        f.colors.resize(most, color);
    }
    va.topology = std::move(topology);
    remark = fmt::format("its faces change over its {} samples ({} to {} triangles): each sample is shown with its "
                         "own faces, held until the next",
                         n, fewest / 3, most / 3);
    return {};
}

Mesh_Failure read_mesh(const alembic::Object_Header& match, const Animation_Map& map, FBX_Mesh& mesh,
                       Import_Budget& budget, std::string& remark) {
    const alembic::Object* o = match.object;
    if (!o) return {"its object is not in the archive"};
    const Compound_Property_Data* geom = find_compound_property(&o->properties, ".geom");
    if (!geom) return {"it has no geometry (.geom)"};
    const Array_Property_Data* counts = find_array_property(geom, ".faceCounts");
    const Array_Property_Data* indices = find_array_property(geom, ".faceIndices");
    const Array_Property_Data* points = find_array_property(geom, "P");
    if (!counts) return {"it has no face counts (.faceCounts)"};
    if (!indices) return {"it has no face indices (.faceIndices)"};
    if (!points) return {"it has no positions (P)"};
    if (counts->num_samples != indices->num_samples)
        return {fmt::format("it has {} face count samples but {} face index samples", counts->num_samples,
                            indices->num_samples)};
    if (counts->num_samples != points->num_samples)
        return {fmt::format("it has {} face count samples but {} position samples", counts->num_samples,
                            points->num_samples)};
    if (counts->header->data_type.extent != 1)
        return {fmt::format("its face counts (.faceCounts) have {} values each, not 1",
                            int(counts->header->data_type.extent))};
    const size_t a = clip_of(map, counts->header);
    mesh.name = std::string(match.name);
    mesh.global_transform = IDENTITY_XFORM;
    const std::vector<Mat4> m = read_global_xform(o->parent);
    if (m.size() == 1) matf64_to_xform(mesh.global_transform, false, m[0]);
    if (!m.empty()) {
        mesh.keyframe_animations.resize(map.size());
        mesh.keyframe_animations[a].id = int64_t(a);
        auto& frames = mesh.keyframe_animations[a].frames;
        frames.resize(m.size());
        for (size_t f = 0; f < m.size(); ++f) matf64_to_xform(frames[f], false, m[f]);
    }
    FBX_Vertex_Animation& va = mesh.vertex_animations.emplace_back();
    va.id = int64_t(a);
    va.frames.resize(std::max<uint64_t>(counts->num_samples, 1));
    if (!counts->empty())
        for (uint64_t s = 0; s < va.frames.size(); ++s) {
            Mesh_Failure f = read_mesh_sample(geom, *counts, *indices, *points, s, va.frames[s], budget);
            if (f.why.empty()) continue;
            if (va.frames.size() > 1) f.why = fmt::format("{} (in sample {} of {})", f.why, s + 1, va.frames.size());
            return f;
        }
    if (!counts->empty())
        if (Mesh_Failure f = pad_changing_topology(*counts, *indices, va, budget, remark); !f.why.empty()) return f;
    mesh.vertices = std::make_unique<FBX_Vertices>(va.frames[0]);
    return {};
}

// The object's path from the top of the archive ("/xform/cube"), as
// Alembic names objects.
std::string object_path(const alembic::Object_Header& h) {
    std::vector<std::string_view> names{h.name};
    for (const alembic::Object* o = h.object ? h.object->parent : nullptr; o && o->parent; o = o->parent) {
        const alembic::Object* up = o->parent;
        const auto it = std::find_if(up->children.begin(), up->children.end(),
                                     [&](const alembic::Object_Header& c) { return c.object == o; });
        if (it == up->children.end()) break;
        names.push_back(it->name);
    }
    std::string path;
    for (auto n = names.rbegin(); n != names.rend(); ++n) path += fmt::format("/{}", *n);
    return path;
}

// What an archive without a mesh holds instead, for the words that refuse
// it: its points objects (particle caches) and their particles, other
// geometry, or nothing at all.
std::string what_it_holds(const alembic::Archive& archive) {
    std::vector<const alembic::Object_Header*> points;
    find_all_objects_by_schema(archive.root, &points, 0, {"AbcGeom_Points_v1", "AbcGeom_GeomBase_v1", ".geom", 0});
    if (!points.empty()) {
        uint64_t most = 0;
        for (const alembic::Object_Header* h : points) {
            const Compound_Property_Data* geom = h->object ? find_compound_property(&h->object->properties, ".geom")
                                                           : nullptr;
            const Array_Property_Data* p = find_array_property(geom, "P");
            if (!p) continue;
            for (uint64_t s = 0; s < p->size(); ++s) most = std::max(most, p->sample(s).dim(0));
        }
        return fmt::format("it holds particles ({} points object{} {}{}, at most {} points in a sample) and no "
                           "mesh: there is no mesh to import",
                           points.size(), points.size() == 1 ? "" : "s", qts::quoted(object_path(*points.front())),
                           points.size() == 1 ? "" : " ...", most);
    }
    static constexpr std::pair<std::string_view, std::string_view> others[] = {
        {"AbcGeom_Curve_v2", "curves"},
        {"AbcGeom_Curve_v1", "curves"},
        {"AbcGeom_NuPatch_v2", "NURBS patches"},
        {"AbcGeom_NuPatch_v1", "NURBS patches"}};
    for (const auto& [schema, words] : others) {
        std::vector<const alembic::Object_Header*> found;
        find_all_objects_by_schema(archive.root, &found, 0, {schema, "", ".geom", 0});
        if (!found.empty())
            return fmt::format("it holds {} ({}) and no polygon mesh: there is no mesh to import", words,
                               qts::quoted(object_path(*found.front())));
    }
    return "it holds no mesh: there is no mesh to import";
}

// Every object below `o`, depth first, each before its children.
void all_objects(const alembic::Object* o, std::vector<const alembic::Object_Header*>& out) {
    if (!o) return;
    for (const alembic::Object_Header& h : o->children) {
        out.push_back(&h);
        all_objects(h.object, out);
    }
}

std::string_view schema_of(const alembic::Object_Header& h) {
    return h.metadata ? h.metadata->get("schema") : std::string_view();
}

// Objects the import reads, as the words name them: polygon meshes and
// subdivision surfaces (a polygon mesh the surface is made from) become
// meshes, cameras cameras, transforms place them; groups of no schema hold
// them.
constexpr std::string_view POLY_MESH = "AbcGeom_PolyMesh_v1", SUBD = "AbcGeom_SubD_v1";
bool is_mesh(std::string_view schema) { return schema == POLY_MESH || schema == SUBD; }
// Every version of the transform schema writers have used (the format's own
// library writes the third): each keeps its operations and values under
// ".xform", which is what places the objects below it.
bool is_transform(std::string_view schema) {
    return schema == "AbcGeom_Xform_v3" || schema == "AbcGeom_Xform_v2" || schema == "AbcGeom_Xform_v1";
}
std::string_view mesh_title(std::string_view schema) { return schema == SUBD ? "SubD" : "PolyMesh"; }

// What an object the import does not take is, and why it is left out;
// none for the objects it takes.
struct Left_Out {
    std::string_view title, why;
};
std::optional<Left_Out> left_out_kind(std::string_view schema) {
    static constexpr std::pair<std::string_view, Left_Out> known[] = {
        {"AbcGeom_Points_v1", {"Points", "points are not imported"}},
        {"AbcGeom_Curve_v2", {"Curve", "curves are not imported"}},
        {"AbcGeom_Curve_v1", {"Curve", "curves are not imported"}},
        {"AbcGeom_NuPatch_v2", {"NuPatch", "NURBS patches are not imported"}},
        {"AbcGeom_NuPatch_v1", {"NuPatch", "NURBS patches are not imported"}},
        {"AbcGeom_FaceSet_v1", {"FaceSet", "face sets are not imported (their faces load with their mesh)"}},
        {"AbcGeom_Light_v1", {"Light", "lights are not imported"}},
        {"AbcMaterial_Material_v1", {"Material", "materials are not imported"}},
    };
    if (schema.empty() || is_mesh(schema) || schema == "AbcGeom_Camera_v1" || is_transform(schema))
        return std::nullopt;
    for (const auto& [name, kind] : known)
        if (schema == name) return kind;
    return Left_Out{"Object", {}};
}

// Why an instance could not be placed (the archive reader places the
// others as their sources' content); empty for any other object.
std::string instance_left_out(const alembic::Object_Header& h) {
    using alembic::Instance;
    const std::string source = qts::quoted(h.instance_source);
    switch (h.instance) {
        case Instance::No_Source: return "it names no source object (.instanceSource)";
        case Instance::Missing_Source: return fmt::format("its source {} leads to no object in the archive", source);
        case Instance::Cycle: return fmt::format("its source {} leads back to the instance itself", source);
        case Instance::Too_Deep:
            return fmt::format("placed there, its source {} would nest past the {} levels the import reads", source,
                               alembic::MAX_DEPTH);
        case Instance::Too_Many:
            return fmt::format("its source {} would pass the objects the archive's instances may place", source);
        default: return {};
    }
}

void count_matches(const alembic::Object* o, size_t& count, const Abc_Schema_Info& info) {
    if (!o) return;
    for (const alembic::Object_Header& h : o->children) {
        if ((h.metadata ? h.metadata->get("schema") : std::string_view()) == info.title) ++count;
        count_matches(h.object, count, info);
    }
}

}  // namespace

const Compound_Property_Data* find_compound_property(const Compound_Property_Data* c, std::string_view name) {
    return find_property<Compound_Property_Data>(c, name);
}
const Scalar_Property_Data* find_scalar_property(const Compound_Property_Data* c, std::string_view name) {
    return find_property<Scalar_Property_Data>(c, name);
}
const Array_Property_Data* find_array_property(const Compound_Property_Data* c, std::string_view name) {
    return find_property<Array_Property_Data>(c, name);
}

void find_all_objects_by_schema(const alembic::Object* object, std::vector<const alembic::Object_Header*>* result,
                                int depth, const Abc_Schema_Info& info) {
    if (!object || !result) return;
    if (depth == 0) {
        size_t count = 0;
        count_matches(object, count, info);
        result->reserve(result->size() + count);
    }
    for (const alembic::Object_Header& h : object->children) {
        if ((h.metadata ? h.metadata->get("schema") : std::string_view()) == info.title) result->push_back(&h);
        find_all_objects_by_schema(h.object, result, depth + 1, info);
    }
}

namespace {

// 1000 as "1,000": a count the words say.
std::string grouped_digits(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The operation codes of one ".ops" block, reduced for a given extent: the
// codes that take values while values are left, then what the rest does.
// Past the extent every value reads 0, so a later translation or rotation is
// the identity, a scale keeps only w and a matrix clears everything: the
// tail is one of three matrices, however many codes it holds.
struct Xform_Program {
    std::vector<uint8_t> ops;  // value-taking codes, high nibble only
    enum Tail : uint8_t { NONE, SCALE_ZERO, ALL_ZERO } tail = NONE;
};

size_t values_taken(uint8_t op) {
    static constexpr uint8_t taken[7] = {3, 3, 4, 16, 1, 1, 1};
    return op < 7 ? taken[op] : 0;
}

Xform_Program compile_xform(std::span<const uint8_t> codes, size_t extent) {
    Xform_Program p;
    size_t cur = 0;
    for (uint8_t code : codes) {
        const uint8_t op = code >> 4;
        if (op >= 7) continue;
        if (cur < extent) {
            p.ops.push_back(op);
            cur += values_taken(op);
        } else if (op == 3) {
            p.tail = Xform_Program::ALL_ZERO;
        } else if (op == 0 && p.tail == Xform_Program::NONE) {
            p.tail = Xform_Program::SCALE_ZERO;
        }
    }
    return p;
}

}  // namespace

std::vector<Mat4> read_local_xform(const alembic::Object* object) {
    if (!object) return {};
    const Compound_Property_Data* xform = find_compound_property(&object->properties, ".xform");
    // The operation codes are one scalar sample of one byte per operation;
    // the values a scalar of one double per channel, or, for a transform of
    // more channels than a scalar's extent holds, an array of doubles.
    const Scalar_Property_Data* ops = find_scalar_property(xform, ".ops");
    const Scalar_Property_Data* scalar_vals = find_scalar_property(xform, ".vals");
    const Array_Property_Data* array_vals = scalar_vals ? nullptr : find_array_property(xform, ".vals");
    const uint64_t samples = scalar_vals ? scalar_vals->size() : array_vals ? array_vals->size() : 0;
    if (samples == 0) return {};
    std::vector<Mat4> out(samples, MATRIX4_IDENTITY);
    if (!ops || ops->empty()) return out;
    // Samples mostly share one block of codes; each block is reduced once
    // for each count of values, and samples sharing both their blocks
    // (constant properties) share their matrix.
    std::map<std::pair<const uint8_t*, size_t>, Xform_Program> programs;
    std::map<std::pair<const uint8_t*, const uint8_t*>, uint64_t> done;
    for (uint64_t i = 0; i < samples; ++i) {
        // Values past the extent or past the stored bytes read 0.
        const auto data = scalar_vals ? scalar_vals->sample(i).data : array_vals->sample(i).data;
        const size_t extent = scalar_vals ? size_t(scalar_vals->header->data_type.extent) : data.size() / 8;
        const size_t stored = std::min(extent, data.size() / 8);
        auto value = [&](size_t k) { return k < stored ? f64_at(data, k) : 0.0; };
        const auto codes = ops->sample(i < ops->size() ? i : 0).data;
        const auto [same, first] = done.try_emplace({data.data(), codes.data()}, i);
        if (!first) {
            out[i] = out[same->second];
            continue;
        }
        auto [it, added] = programs.try_emplace({codes.data(), extent});
        if (added) it->second = compile_xform(codes, extent);
        const Xform_Program& program = it->second;
        Mat4 m = MATRIX4_IDENTITY;
        size_t cur = 0;
        for (uint8_t op_code : program.ops) {
            Mat4 op = MATRIX4_IDENTITY;
            switch (op_code) {
                case 0: op[0] = value(cur), op[5] = value(cur + 1), op[10] = value(cur + 2); break;
                case 1: op[12] = value(cur), op[13] = value(cur + 1), op[14] = value(cur + 2); break;
                case 2: op = rotation(value(cur), value(cur + 1), value(cur + 2), value(cur + 3)); break;
                case 3:
                    for (size_t k = 0; k < 16; ++k) op[k] = value(cur + k);
                    break;
                case 4: op = rotation(1, 0, 0, value(cur)); break;
                case 5: op = rotation(0, 1, 0, value(cur)); break;
                default: op = rotation(0, 0, 1, value(cur)); break;
            }
            cur += values_taken(op_code);
            m = matrix_multiply(m, op);
        }
        if (program.tail == Xform_Program::ALL_ZERO) m = {};
        if (program.tail == Xform_Program::SCALE_ZERO) m = matrix_multiply(m, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
        out[i] = m;
    }
    return out;
}

std::vector<Mat4> read_global_xform(const alembic::Object* object) {
    if (!object) return {};
    std::vector<Mat4> local = read_local_xform(object);
    if (!object->parent) return local;
    // A transform that does not inherit (".inherits" false in a sample)
    // stands in world space there: its parents' transforms stop at it.
    const Scalar_Property_Data* inherits =
        find_scalar_property(find_compound_property(&object->properties, ".xform"), ".inherits");
    const auto inherits_at = [&](uint64_t i) {
        if (!inherits || inherits->empty()) return true;
        const auto d = inherits->sample(i).data;
        return d.empty() || d[0] != 0;
    };
    bool inherits_any = false;
    for (uint64_t i = 0; i < std::max<uint64_t>(inherits ? inherits->size() : 0, 1) && !inherits_any; ++i)
        inherits_any = inherits_at(i);
    if (!inherits_any) return local;
    std::vector<Mat4> parent = read_global_xform(object->parent);
    if (local.empty()) return parent;
    if (parent.empty()) return local;
    if (parent.size() == local.size() || parent.size() == 1) {
        for (size_t i = 0; i < local.size(); ++i)
            if (inherits_at(i)) local[i] = matrix_multiply(parent[parent.size() == 1 ? 0 : i], local[i]);
        return local;
    }
    if (local.size() == 1) {
        for (size_t i = 0; i < parent.size(); ++i)
            parent[i] = inherits_at(i) ? matrix_multiply(parent[i], local[0]) : local[0];
        return parent;
    }
    qts::log_warn("Alembic Cameras Global Transform Read: parent and child transform lengths are non-congruent: "
                  "parent {} != child {}",
                  parent.size(), local.size());
    return local;
}

FBX_Transform& matf64_to_xform(FBX_Transform& out, bool camera, const Mat4& in) {
    Mat4 m = in;
    double s[3];
    for (int c = 0; c < 3; ++c)
        s[c] = std::sqrt(m[4 * c] * m[4 * c] + m[4 * c + 1] * m[4 * c + 1] + m[4 * c + 2] * m[4 * c + 2]);
    // A mirror (a negative determinant) is no rotation: it stays in the
    // scale, as a negative x, so the columns left over make a rotation and
    // the placement keeps its mirror. (Normals follow through the inverse
    // transpose where the placement is applied.)
    const double det = m[0] * (m[5] * m[10] - m[6] * m[9]) + m[1] * (m[6] * m[8] - m[4] * m[10]) +
                       m[2] * (m[4] * m[9] - m[5] * m[8]);
    if (det < 0) s[0] = -s[0];
    for (int c = 0; c < 3; ++c)
        if (s[c] != 0 && !std::isnan(s[c]))
            for (int r = 0; r < 3; ++r) m[4 * c + r] /= s[c];
    auto R = [&](int r, int c) { return m[4 * c + r]; };
    const double cases[4] = {R(0, 0) + R(1, 1) + R(2, 2), R(0, 0) - R(1, 1) - R(2, 2), R(1, 1) - R(0, 0) - R(2, 2),
                             R(2, 2) - R(0, 0) - R(1, 1)};
    int pick = 0;
    for (int k = 1; k < 4; ++k)
        if (cases[k] > cases[pick]) pick = k;
    const double r = 0.5 * std::sqrt(cases[pick] + 1), f = 0.25 / r;
    double x = 0, y = 0, z = 0, w = 0;
    switch (pick) {
        case 0: w = r, x = (R(2, 1) - R(1, 2)) * f, y = (R(0, 2) - R(2, 0)) * f, z = (R(1, 0) - R(0, 1)) * f; break;
        case 1: w = (R(2, 1) - R(1, 2)) * f, x = r, y = (R(1, 0) + R(0, 1)) * f, z = (R(0, 2) + R(2, 0)) * f; break;
        case 2: w = (R(0, 2) - R(2, 0)) * f, x = (R(1, 0) + R(0, 1)) * f, y = r, z = (R(2, 1) + R(1, 2)) * f; break;
        default: w = (R(1, 0) - R(0, 1)) * f, x = (R(0, 2) + R(2, 0)) * f, y = (R(2, 1) + R(1, 2)) * f, z = r; break;
    }
    // Into the scene's axes: (x, y, z) -> (x, -z, y).
    double qx = x, qy = -z, qz = y, qw = w;
    if (camera) {
        // Hamilton product with (0.5, 0.5, 0.5, 0.5): a quarter turn about X, then about Z.
        const double ex = 0.5, ey = 0.5, ez = 0.5, ew = 0.5;
        const double nx = qw * ex + qx * ew + qy * ez - qz * ey;
        const double ny = qw * ey - qx * ez + qy * ew + qz * ex;
        const double nz = qw * ez + qx * ey - qy * ex + qz * ew;
        const double nw = qw * ew - qx * ex - qy * ey - qz * ez;
        qx = nx, qy = ny, qz = nz, qw = nw;
    }
    out.translation = {float(m[12]), float(-m[14]), float(m[13]), 1};
    out.rotation = {float(qx), float(qy), float(qz), float(qw)};
    out.scale = {float(s[0]), float(s[2]), float(s[1]), 0};
    return out;
}

std::unique_ptr<FBX_Scene> abc_read_scene(std::span<const uint8_t> bytes, Abc_Refusal* refusal) {
    alembic::Archive archive;
    if (const alembic::Error e = alembic::load_ogawa_archive_from_data(bytes, archive); e != alembic::Error::None) {
        qts::log_error("Failed to load Ogawa archive {}", alembic::error_name(e));
        // A sound archive past how deep the reader goes is said as that
        // limit, never as damage.
        if (e == alembic::Error::Too_Deep && refusal)
            *refusal = {Status::UNSUPPORTED,
                        archive.levels > 0
                            ? fmt::format("its hierarchy is {} levels deep, past the {} the import reads",
                                          grouped_digits(archive.levels), alembic::MAX_DEPTH)
                            : fmt::format("its properties nest more than {} compounds deep, past the {} the "
                                          "import reads",
                                          alembic::MAX_DEPTH, alembic::MAX_DEPTH)};
        return nullptr;
    }
    auto scene = std::make_unique<FBX_Scene>();
    Animation_Map map;
    map[archive.time_samplings.empty() ? nullptr : &archive.time_samplings[0]] = 0;
    for (size_t k = 1; k < archive.time_samplings.size(); ++k) {
        const alembic::Time_Sampling& ts = archive.time_samplings[k];
        FBX_Animation& anim = scene->animations.emplace_back();
        anim.name = fmt::format("animation{}", k);
        const double tpc = ts.type.time_per_cycle;
        anim.frame_rate = float(tpc > 0 ? 1.0 / tpc : 1.0);
        anim.frame_count = int64_t(uint32_t(archive.max_samples[k]));
        const float per = float(anim.frame_count) / anim.frame_rate;
        float beg = 0, end = per;
        const size_t n = ts.sample_times.size();
        if (n == 1) beg = float(ts.sample_times[0]), end = per + beg;
        if (n >= 2) beg = float(ts.sample_times[0]), end = float(ts.sample_times[n - 1]);
        anim.time_range = {beg, end};
        anim.duration = end - beg;
        map[&ts] = k - 1;
    }
    std::vector<const alembic::Object_Header*> cameras, objects, meshes;
    find_all_objects_by_schema(archive.root, &cameras, 0, {"AbcGeom_Camera_v1", "", ".geom", 1});
    all_objects(archive.root, objects);
    // Polygon meshes and subdivision surfaces in the order the archive
    // holds them; every other object the import does not take is named.
    constexpr size_t LEFT_OUT_WORDS = 16;
    for (const alembic::Object_Header* h : objects) {
        const std::string_view schema = schema_of(*h);
        if (const std::string why = instance_left_out(*h); !why.empty()) {
            if (scene->left_out.size() < LEFT_OUT_WORDS)
                scene->left_out.push_back(
                    fmt::format("Instance {} is left out: {}", qts::quoted(object_path(*h)), why));
            ++scene->left_out_count;
        } else if (is_mesh(schema)) {
            meshes.push_back(h);
        } else if (const std::optional<Left_Out> kind = left_out_kind(schema)) {
            if (scene->left_out.size() < LEFT_OUT_WORDS) {
                const std::string why = kind->why.empty()
                                            ? fmt::format("its schema {} is not one the import reads", qts::quoted(schema))
                                            : std::string(kind->why);
                scene->left_out.push_back(
                    fmt::format("{} {} is left out: {}", kind->title, qts::quoted(object_path(*h)), why));
            }
            ++scene->left_out_count;
        }
    }
    scene->cameras.reserve(cameras.size());
    for (const alembic::Object_Header* h : cameras) read_camera(*h, map, *scene);
    // Sixteen corners per byte: far beyond any real archive, where frames of
    // new positions each take bytes of their own.
    Import_Budget budget{16 * uint64_t(bytes.size()) + (uint64_t(1) << 20)};
    // Every mesh the archive declares is read, or the archive is refused
    // naming it and why: a model that silently lacks a part would be
    // simulated wrongly. Each lost mesh is logged; the words name the first.
    FBX_Model& model = scene->models.emplace_back();
    model.meshes.reserve(meshes.size());
    Abc_Refusal lost;
    size_t lost_count = 0;
    for (const alembic::Object_Header* h : meshes) {
        FBX_Mesh mesh;
        std::string remark;
        const std::string_view title = mesh_title(schema_of(*h));
        const Mesh_Failure f = read_mesh(*h, map, mesh, budget, remark);
        if (f.why.empty()) {
            model.meshes.push_back(std::move(mesh));
            if (title == "SubD")
                scene->remarks.push_back(fmt::format("SubD {} is imported as its control mesh, not subdivided",
                                                     qts::quoted(object_path(*h))));
            if (!remark.empty())
                scene->remarks.push_back(fmt::format("{} {}: {}", title, qts::quoted(object_path(*h)), remark));
            continue;
        }
        const std::string words = fmt::format("{} {} cannot be read: {}", title, qts::quoted(object_path(*h)), f.why);
        qts::log_error("{}", words);
        if (lost_count++ == 0) lost = {f.unsupported ? Status::UNSUPPORTED : Status::MALFORMED, words};
    }
    if (lost_count > 0) {
        if (lost_count == 2) lost.why += " (and 1 more mesh cannot be read)";
        if (lost_count > 2) lost.why += fmt::format(" (and {} more meshes cannot be read)", lost_count - 1);
        if (refusal) *refusal = std::move(lost);
        return nullptr;
    }
    // A file with nothing to import (no mesh, no camera) is said as what it
    // holds, not loaded as an empty model.
    if (meshes.empty() && cameras.empty()) {
        if (refusal) *refusal = {Status::UNSUPPORTED, what_it_holds(archive)};
        return nullptr;
    }
    return scene;
}

void* abc_read_untyped(Context&, qio::Stream& stream, uint64_t) {
    std::vector<uint8_t> bytes;
    if (!read_whole(stream, bytes)) return nullptr;
    Abc_Refusal refusal;
    std::unique_ptr<FBX_Scene> scene = abc_read_scene(bytes, &refusal);
    if (!scene && !refusal.why.empty()) reader_failed(refusal.status, refusal.why);
    return scene.release();
}

void abc_free_untyped(Context&, void* data) { delete static_cast<FBX_Scene*>(data); }

}  // namespace qam
