#pragma once
// Wavefront OBJ meshes, read into and written from the shared scene model.
//
// Reading: `v` (with an optional vertex colour after the position), `vt`,
// `vn`, `f` (polygons split into triangle fans, negative indices counting
// back from the last record) and `o` / `g` (each section becomes one mesh of
// the one model); other statements are skipped, and "#" ends a face line.
// Geometry beside the faces that the import leaves out (`l`, `p`, faces of
// fewer than three corners, `curv`, `surf`) is named in the scene's
// `left_out`, per section and kind with the lines it lies on.
// Face corners are de-duplicated per mesh; a mesh whose corners do not all
// carry a normal gets smooth normals. No axis or unit conversion.
//
// Writing: every mesh of every model into one text of positions (transformed
// by the mesh's global transform), one texture-coordinate channel, normals
// and triangles, with the scene's (x, y, z) written as (x, z, -y).

#include "qam/format_fbx.hpp"
#include "qam/qam.hpp"
#include "qam/scene.hpp"

#include <string>
#include <string_view>

namespace qam {

struct Obj_Read_Result {
    std::unique_ptr<FBX_Scene> scene;  // null on failure
    // On failure: why, as the import says it. "line N: ..." for a fault in a
    // line; a sound text without a mesh says what it holds instead ("it
    // holds 3 vertices and no faces ...").
    std::string error;
    // On failure: MALFORMED for a fault in the text, UNSUPPORTED for a sound
    // text that holds nothing to import, OUT_OF_MEMORY.
    Status status = Status::MALFORMED;
};

// Parses OBJ text. Fails on malformed attribute lines, a face index that
// points outside the records read so far, an unexpected character in a face
// and a text without a triangle (whatever its `o` / `g` lines; a section
// without one stays in the scene as an empty mesh only beside one that has).
Obj_Read_Result obj_parse(std::string_view text);

// The reader entry: a refusal reaches the request with the parse's status
// and words (`reader_failed`), so the import says the line and what is
// wrong in it.
void* obj_read_untyped(Context& ctx, qio::Stream& stream, uint64_t flags);
void obj_free_untyped(Context& ctx, void* data);

// The OBJ text of a scene; false (text unspecified) when a mesh has no
// vertices record, a number of elements that is not a multiple of three or
// an element past its positions. Not-a-number values are written as 0.
bool obj_write_text(const FBX_Scene& scene, std::string& text);
bool obj_write_untyped(Context& ctx, qio::Stream& dst, void* data, uint64_t flags);
// The OBJ writer entry shares the FBX writer's clone and free
// (fbx_clone_untyped, fbx_writer_free_untyped in qam/format_fbx.hpp).

}  // namespace qam
