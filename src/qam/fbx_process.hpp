#pragma once
// FBX files read in a child process. assimp trusts the files it reads: a few
// changed bytes can make it allocate gigabytes, assert (abort) or recurse
// without bound, and nothing inside one process can catch that. So the
// "FBX" reader entry, when the asset library names a reader program
// (`Context::fbx_reader`), hands the file to a child that reads it with the
// bridge under limits of memory (address space), processor time and wall
// time, and sends the scene back through its output pipe. A file that
// breaks a limit or kills the child fails its read with a log line that
// says which; the application runs on. Without a reader program the file is
// read in this process (tests and the fuzz target).
//
// The child's output is a sequence of records, each a kind byte, a u32
// length and the payload, all little-endian:
//   1 log line: u8 level (0 error, 1 warning, 2 info), the text
//   2 scene: the encoded `FBX_Scene` (below)
//   3 end: u8 outcome (0 scene sent, 1 the bridge refused the file,
//     2 out of memory)
// A child that ends without an end record died (a signal, a limit) or left
// without its answer: the read fails saying so, with the signal or exit
// status ("the FBX reader crashed on this file (signal 11)"), never as a
// damaged file.

#include "qam/scene.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace qam {

struct Context;

// The first argument after the program that makes it a reader child.
inline constexpr std::string_view fbx_reader_flag = "--fbx-reader";

// The scene as bytes: counts as u64, numbers as their little-endian bytes,
// texts as a u64 length and the bytes.
std::vector<uint8_t> encode_fbx_scene(const FBX_Scene& scene);
// The scene back from untrusted bytes: every count is checked against the
// bytes left; null when the bytes are not exactly one scene.
std::unique_ptr<FBX_Scene> decode_fbx_scene(std::span<const uint8_t> bytes);

// The limits of one read of a file of `size` bytes: the context's fixed
// values when set, else 1 GiB plus 32 times the size of memory (at most
// three quarters of the machine's) and 60 s plus 1 s per MiB.
struct FBX_Reader_Limits {
    uint64_t memory_bytes = 0;
    uint64_t seconds = 0;
};
FBX_Reader_Limits fbx_reader_limits(const Context& ctx, uint64_t size);

// The parent's side: the file's bytes go to the child's input, the scene
// comes back; null (with log lines that say why) on any failure. Called by
// the "FBX" reader, it stops and reaps the child as soon as the read is no
// longer wanted (`read_abandoned`).
FBX_Scene* read_fbx_in_child(Context& ctx, std::span<const uint8_t> file, uint64_t flags);

// The child's side, the whole process: arguments are the program, the flag,
// the options word, the memory limit in bytes, the time limit in seconds and
// the parent's process id. Reads the file from standard input. Returns the
// exit status. The child dies with its parent (the spawning thread, which
// waits for it), and ends at once when that parent is gone already.
int fbx_reader_main(std::span<const std::string_view> args);

}  // namespace qam
