#pragma once
// The application side of the FBX bridge: the logger
// and stream tables the bridge calls back through, the layout check, and the
// "FBX" reader and writer entries of the handler tables.
//
// The bridge's C layouts (qam/fbx/fbx.h, the global `::FBX_Scene` family)
// stay at this boundary: a read converts the scene the bridge exposes into
// the shared scene model `qam::FBX_Scene` and hands the bridge's scene back
// with `fbx_free`; a write builds the C scene from a `qam::FBX_Scene` for
// the length of the call.

#include "qam/fbx/fbx.h"
#include "qam/qam.hpp"
#include "qam/scene.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qam {

// The record both callback tables receive as their context: a copy of the
// calling thread's context (its logger), then the request's stream. It
// lives on the caller's stack for one bridge call.
struct FBX_Callback_Context {
    qts::Thread_Context context;
    qio::Stream* stream = nullptr;
    // When set, receives each error line (printable), so the last one is
    // there once the call returns.
    std::string* last_error = nullptr;
    // When set, receives each line of content the read leaves out
    // (FBX_LOG_LEFT_OUT, printable), which is then not logged: the import
    // says them with its summary.
    std::vector<std::string>* left_out = nullptr;
};

// Hands the lines of left-out content a read gave to its scene: the first
// ones as words (`FBX_Scene::left_out`), all of them counted.
void add_left_out(FBX_Scene& scene, const std::vector<std::string>& lines);

// Whether a refused read's last error says the file gives no mesh
// (`FBX_NO_MESH_TO_IMPORT`): a sound file, said as what it holds.
bool fbx_refused_for_no_mesh(std::string_view last_error);

// write: levels 0, 1, 2 go to the context's logger as error, warning and
// info, at the bridge's source location; level 3 (left-out content) to the
// record's `left_out` when it has one, else as a warning; any other level is
// dropped.
extern const FBX_Logger_Interface LOGGER;
// read_at / write_at: positioned transfers on the record's stream (0 bytes
// asked: 0, the stream untouched); stat: its size, 0 once the stream has
// failed or when the size query fails (which marks the stream failed).
extern const FBX_Stream_Interface STREAM;

// Compares the bridge's record sizes, alignments and tails (fbx_info, or the
// procedure given) with this side's, printing one line per difference on
// standard output; on any difference the process stops (qse::fatal).
using FBX_Info_Proc = const FBX_Info* (*)();
void assert_traits(FBX_Info_Proc info = fbx_info);

// The shared scene model from a scene the bridge exposed, and back. The C
// scene `to_c_scene` builds aliases the model's vertex arrays, elements and
// texts: it is valid while the model is neither changed nor freed.
std::unique_ptr<FBX_Scene> scene_from_c(const ::FBX_Scene& scene);
struct C_Scene {
    ::FBX_Scene_Record record{};
    std::vector<std::shared_ptr<void>> blocks;  // every record array and copied value
    ::FBX_Scene* head() { return &record.head; }
};
std::unique_ptr<C_Scene> to_c_scene(const FBX_Scene& scene);

// The reader entry "FBX". The probe passes exactly the binary FBX files: the
// 21 bytes "Kaydara FBX Binary  \0" at offset 0 (position then 21).
bool fbx_test(Context& ctx, qio::Stream& stream);
// With a reader program in the context (`Context::fbx_reader`) the file is
// read by a child process under limits (fbx_process.hpp); otherwise here.
void* fbx_read_untyped(Context& ctx, qio::Stream& stream, uint64_t flags);
void fbx_free_untyped(Context& ctx, void* data);

// The writer entry "FBX" (clone and free serve the OBJ writer too). The
// writer never copies a scene: with CLONE_SHARE the scene's ref_count is
// raised (atomically: frees run on workers) and the same scene handed back;
// otherwise null.
bool fbx_write_untyped(Context& ctx, qio::Stream& dst, void* data, uint64_t flags);
void* fbx_clone_untyped(Context& ctx, void* data, uint64_t clone_flags);
void fbx_writer_free_untyped(Context& ctx, void* data);

}  // namespace qam
