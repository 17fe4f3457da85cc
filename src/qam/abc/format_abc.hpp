#pragma once
// Alembic scenes into the shared scene model: cameras ("AbcGeom_Camera_v1")
// with their transform and field of view per sample, polygon meshes
// ("AbcGeom_PolyMesh_v1") triangulated with positions, normals and colours
// per sample, and every time sampling after the first as an animation clip.
// Points and directions (x, y, z) become (x, -z, y). Alembic polygons wind
// clockwise; the triangles are emitted the other way round so that, like an
// OBJ import, front faces wind counter-clockwise and normals point outwards.
// Every polygon mesh is read, or the archive is refused naming the mesh's
// object path and why; an archive with neither a mesh nor a camera is
// refused saying what it holds (particles, other geometry, nothing).

#include "qam/abc/alembic.hpp"
#include "qam/qam.hpp"
#include "qam/scene.hpp"
#include "qam/volume.hpp"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qam {

struct Context;

using Mat4 = Matrix4;  // column-major, column vectors

struct Abc_Schema_Info {
    std::string_view title;
    std::string_view base_type;
    std::string_view default_name;
    uint64_t flag = 0;
};

const alembic::Compound_Property_Data* find_compound_property(const alembic::Compound_Property_Data* c,
                                                              std::string_view name);
const alembic::Scalar_Property_Data* find_scalar_property(const alembic::Compound_Property_Data* c,
                                                          std::string_view name);
const alembic::Array_Property_Data* find_array_property(const alembic::Compound_Property_Data* c,
                                                        std::string_view name);

// Depth-first pre-order below `object` (never `object` itself).
void find_all_objects_by_schema(const alembic::Object* object, std::vector<const alembic::Object_Header*>* result,
                                int depth, const Abc_Schema_Info& info);

std::vector<Mat4> read_local_xform(const alembic::Object* object);
std::vector<Mat4> read_global_xform(const alembic::Object* object);
FBX_Transform& matf64_to_xform(FBX_Transform& out, bool camera, const Mat4& m);

// Why an archive that loaded as Ogawa gives no scene: UNSUPPORTED for a
// sound archive holding what the import does not take, MALFORMED for a
// damaged mesh; the words name the object.
struct Abc_Refusal {
    Status status = Status::MALFORMED;
    std::string why;
};

// The scene of an archive; null when it does not load (the error logged),
// with `refusal` (when given) set when a mesh cannot be read or there is
// nothing to import.
std::unique_ptr<FBX_Scene> abc_read_scene(std::span<const uint8_t> bytes, Abc_Refusal* refusal = nullptr);

void* abc_read_untyped(Context& ctx, qio::Stream& stream, uint64_t flags);
void abc_free_untyped(Context& ctx, void* data);

}  // namespace qam
