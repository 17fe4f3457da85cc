#pragma once
// The project preview reader: the thumbnail of a project file without
// loading the project. It reads the 128-byte header, the preview record and
// the JPEG bytes the record points to through one stream of the virtual file
// system, and nothing else: neither hash, version nor total size is checked,
// so a file with a damaged body still shows its thumbnail. The image length
// is checked against the file's size before anything is allocated.
//
// Runs on task-system workers, one call per file; each call opens, uses and
// closes its own stream and touches nothing else.

#include "serialize/format.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace qio {
struct Context;
}

namespace serialize {

struct Thumbnail_Preview {
    uint32_t frame_count = 0;
    double frames_per_second = 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint8_t flag = 0;
    std::vector<uint8_t> image;  // the JPEG file; empty unless status is None and there is a preview
    Reader_Error status = Reader_Error::None;
};

// Invalid_Path (cannot be opened), Invalid_Header (not a project file),
// Invalid_Data (a read fails or the image lies outside the file), else None.
Thumbnail_Preview thumbnail_preview_read_from_file(qio::Context& ctx, std::string_view path);

// Frees the image bytes.
inline void thumbnail_preview_destroy(Thumbnail_Preview& preview) { std::vector<uint8_t>().swap(preview.image); }

}  // namespace serialize
