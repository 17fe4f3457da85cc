#pragma once
// The memory mount the file-reader fuzz targets read their inputs through:
// each input becomes a memory file opened as a qio stream.

#include "qio/qio.hpp"

#include <cstdint>
#include <string>

namespace fuzz {

inline qio::Context& files() {
    static qio::Context* ctx = [] {
        auto* c = new qio::Context;
        c->mem_mount = qio::mount(*c, "mem", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, qio::MOUNT_MEM, {});
        return c;
    }();
    return *ctx;
}

// A stream over the bytes (none: an empty file to write into); null when the
// file cannot be made. Close it with `close_memory`, which removes the file.
inline qio::Stream_Ptr open_memory(const uint8_t* data, size_t size, qio::File_Flags flags) {
    qio::Context& ctx = files();
    auto path = qio::mem_fs_link(*ctx.mem_mount, data, size, false);
    if (!path) return nullptr;
    qio::Stream_Ptr s = qio::stream_open_file_on(ctx, *ctx.mem_mount, *path, flags);
    if (!s) qio::mount_remove(*ctx.mem_mount, *path);
    return s;
}

// Closes the stream and removes its memory file: without this every input
// would stay in the mount (and what was written to it in memory) for the
// rest of the run.
inline void close_memory(qio::Stream_Ptr& s) {
    if (!s) return;
    const std::string path = s->path;
    qio::stream_close(s);
    qio::mount_remove(*files().mem_mount, path);
}

}  // namespace fuzz
