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
#include <vector>

namespace fbx {

// `out_version` (0: the file's own) chooses the offsets written: 32-bit
// below 7500 (FBX 7.4 and older), 64-bit from 7500 on; the header, the
// footer and the header extension's "FBXVersion" state it. False when the bytes are not a well-formed binary FBX file, or
// an offset does not fit (`out` then holds no meaning).
bool seal_binary_fbx(const uint8_t* data, uint64_t size, std::vector<uint8_t>& out, uint32_t out_version = 0);

}  // namespace fbx
