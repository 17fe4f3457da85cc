#pragma once
// Internal to qio: the native side of whole-file writes.

#include "qio/mount.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace qio {

// Replaces the native file at `path` with `bytes` so that the old content
// survives every failure: the bytes go to a new file in the same directory
// (unnamed until it is complete, where the file system allows), which is
// synced and then renamed over the target (a symbolic link is followed and
// stays a link). Temporaries of the same target that a killed save left
// behind are removed first. Devices, pipes and other special files, and
// files under /proc, are written in place. Every write, sync and close is
// checked. `m` is the "sys" mount; its lock is held around creating and
// renaming files. On failure `error` holds the system's reason (an errno
// value, never 0).
bool native_save(Mount& m, std::string_view path, std::span<const uint8_t> bytes, int& error);

}  // namespace qio
