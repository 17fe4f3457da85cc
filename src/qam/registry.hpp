#pragma once
// The built-in format handlers, in table order: the reader order is the
// probing order. Formats whose coding is not built yet are listed with their
// real tests and without read/write procedures, so requests for them end
// UNSUPPORTED; building a format means filling its procedures in here.

#include "qam/qam.hpp"

#include <span>
#include <string_view>

namespace qam {

std::span<const Reader> builtin_readers();
std::span<const Writer> builtin_writers();

// Probes of formats coded elsewhere. Each reads its magic from the stream's
// position and answers false when fewer bytes arrive.
bool exr_test(Context& ctx, qio::Stream& stream);  // u32 20000630
bool qim_test(Context& ctx, qio::Stream& stream);  // a qse Object whose first pair is "magic" = 00 51 49 4D
bool vdb_test(Context& ctx, qio::Stream& stream);  // u64 0x56444220
bool abc_test(Context& ctx, qio::Stream& stream);  // "Ogawa"
// fbx_test: qam/format_fbx.hpp

// What the first bytes of a file (up to SCENE_HEAD_BYTES) say of a text
// model file. Text FBX: a leading comment "; FBX ..." or a top-level FBX
// record ("FBXHeaderExtension:", "Objects:" ...) first. OBJ: text whose
// first statement after blank lines and "#" comments is an OBJ one ("v",
// "f", "o", "mtllib" ...). Neither holds for binary bytes.
inline constexpr size_t SCENE_HEAD_BYTES = 64 * 1024;
bool looks_like_text_fbx(std::string_view head);
bool looks_like_obj_text(std::string_view head);
// The FBX or OBJ reader when the stream's first bytes are such a text
// (`looks_like_text_fbx`, `looks_like_obj_text`); null otherwise. Reads from
// the start; the position is left anywhere.
const Reader* text_scene_reader(Context& ctx, qio::Stream& stream);

}  // namespace qam
