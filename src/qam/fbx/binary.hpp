#pragma once
// Binary FBX as other readers take it: assimp 5.2's binary output, repaired
// and optionally re-encoded as another version. The export writes its files
// through it, and the tests make their binary fixtures with it.
//
// In the binary format every node that holds other nodes, and every node
// without properties (an empty scope such as "Objects: {}"), ends in a null
// record (13 zero bytes up to version 7400, 25 from 7500 on). assimp 5.2's
// exporter leaves all of them out, so its binary files cannot be read back
// by assimp's own importer nor by other readers. `seal_binary_fbx` copies a
// file and adds the missing null records, rewriting every node's end offset
// and re-aligning the footer; a file that has them is copied unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fbx {

// `out_version` (0: the file's own) chooses the offsets written: 32-bit
// below 7500 (FBX 7.4 and older), 64-bit from 7500 on; the header, the
// footer and the header extension's "FBXVersion" state it. False when the bytes are not a well-formed binary FBX file, or
// an offset does not fit (`out` then holds no meaning).
bool seal_binary_fbx(const uint8_t* data, uint64_t size, std::vector<uint8_t>& out, uint32_t out_version = 0);

// What a binary FBX file holds that a reader would lose without a word:
// assimp drops an object (a mesh's geometry) whose array does not read
// and reads on. The check finds such an array before the reader runs, and
// names it.
struct File_Fault {
    // The object that holds it: its class and name ("Geometry \"Hull\""), or
    // for an object without a name of its own the named object it belongs
    // to ("Geometry of Model \"Hull\""); a section ("Takes") outside the
    // objects; "The file" for the file's own structure.
    std::string object;
    // What is wrong, naming the array or node: "its compressed array
    // \"Vertices\" is damaged (incorrect data check)".
    std::string reason;
    // The array announces more bytes than the reader may use: the file needs
    // more memory, it is not known to be damaged.
    bool memory = false;
};

// Deeper nesting than any FBX file has; the reader recurses once per level,
// so a deeper file is refused rather than read with the stack.
inline constexpr uint64_t MAX_NESTING = 1024;

// The first fault of the file, in file order; nothing when every array
// reads whole. Walks every node at every depth (up to MAX_NESTING) and
// every property type assimp's reader accepts; every array's announced
// size is worked out in 64 bits and refused, before anything is inflated,
// when the reader cannot hold it (4 GiB and more: it counts in 32 bits),
// as damage when the file could not hold it (an array stored as is that
// stores another length, a compressed one past 1032 times the file's
// size, deflate's largest ratio), and only then when it exceeds
// `memory_limit` bytes (0: no limit). A compressed array
// is inflated into a fixed window, so memory use does not depend on the
// sizes the file announces. Nothing for bytes that are not binary FBX.
std::optional<File_Fault> check_binary_fbx(const uint8_t* data, uint64_t size, uint64_t memory_limit = 0);

}  // namespace fbx
