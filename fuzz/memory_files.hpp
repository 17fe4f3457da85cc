#pragma once
// The memory mount the file-reader fuzz targets read their inputs through:
// each input becomes a memory file opened as a qio stream.

#include "qio/qio.hpp"

#include <cstdint>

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
// file cannot be made.
inline qio::Stream_Ptr open_memory(const uint8_t* data, size_t size, qio::File_Flags flags) {
    qio::Context& ctx = files();
    auto path = qio::mem_fs_link(*ctx.mem_mount, data, size, false);
    if (!path) return nullptr;
    return qio::stream_open_file_on(ctx, *ctx.mem_mount, *path, flags);
}

}  // namespace fuzz
