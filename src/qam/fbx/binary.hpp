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

// A compressed (zlib) array of a binary FBX file whose bytes do not inflate
// to what its header announces: a reader would drop what holds it (a mesh's
// geometry) without a word.
struct Damaged_Array {
    // The object that holds it: its class and name ("Geometry \"Hull\""), or
    // for an object without a name of its own the named object it belongs
    // to ("Geometry of Model \"Hull\"").
    std::string object;
    std::string array;   // the array's own node ("Vertices")
    std::string reason;  // zlib's words, or how the length differs
};
// The first damaged array of the file, in file order; nothing when every
// compressed array inflates whole, or when the bytes are not a binary FBX
// whose node structure holds (that is the reader's to refuse). Memory use
// does not depend on the sizes the file announces.
std::optional<Damaged_Array> find_damaged_array(const uint8_t* data, uint64_t size);

}  // namespace fbx
