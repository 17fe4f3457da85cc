#pragma once
// The "zip" mount backend: a ZIP archive, held in a file or in a memory
// block, seen as a file system whose files can be read, written, listed,
// renamed and removed.
//
// An entry is never read or written in place. Opening decodes the whole
// entry (stored or DEFLATE) into a private temporary file; reads and writes
// go there. Closing a file opened with WRITE appends its content as a stored
// entry and rewrites the central directory behind it; an entry of the same
// name is replaced. The live directory is only overwritten once a copy of it
// beyond the new end is durable, and every write-back is synced, so a process
// killed at any moment leaves a readable archive. Removing rebuilds the
// archive without the entry in a new file beside the old one (beside a
// symbolic link's target, with the old file's permissions), which is synced
// and renamed over it. A rename
// copies the entry to the new name and then removes the old one.
//
// Lock order: the mount table's lock, the zip mount's own lock, then the
// archive's plain `mutex`. Functions ending in `_unlocked` expect the caller
// to hold `mutex`.

#include "qio/path_tree.hpp"
#include "qio/qio.hpp"
#include "qio/zip_format.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qio {

extern const Mount_Operations MOUNT_ZIP;

// Mounts the archive at a virtual path under `name`. The archive is opened
// with `flags` (READ is always added): READ|WRITE for an archive that may
// change, READ|WRITE|CREATE to start an empty archive in place of whatever
// the file held. The mount can be changed only when `flags` hold WRITE.
Mount* mount_zip_from_path(Context& ctx, std::string_view path, std::string_view name, File_Flags flags);
// Mounts the archive held in `data`, read-only, through a file of the "mem"
// mount. The block is used in place and must outlive the mount.
Mount* mount_zip_from_data(Context& ctx, std::string_view name, std::span<const uint8_t> data);

// One file of the archive, as read from its central record and local header.
struct Zip_Entry {
    int64_t offset = 0;  // of the entry's data, behind the local header, name and extra field
    int64_t compressed_size = 0;
    int64_t uncompressed_size = 0;
    bool deflated = false;
    int64_t mtime = 0;  // nanoseconds since 1970-01-01 UTC
    uint32_t crc32 = 0;   // of the uncompressed content, as the central record states it
    std::string comment;  // the central record's file comment
};

struct Zip_String_Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Zip_Entries = std::unordered_map<std::string, Zip_Entry, Zip_String_Hash, std::equal_to<>>;

// The instance of one zip mount.
struct Zip_Archive {
    Context* ctx = nullptr;
    qts::Mutex mutex;
    Stream_Ptr stream;    // the open archive
    Zip_Entries entries;  // one per file name shown by the mount; directory records are not keys
    Path_Tree tree;       // every shown path: files, directories named or implied, directories made by mkdir
};

// An open file of the mount: the entry's whole content lives in `stream`,
// a temporary file; a file opened with WRITE is stored at close.
struct Zip_File {
    File_Flags flags;
    std::string path;  // normalised; the entry's name
    Stream_Ptr stream;
    int64_t mtime = 0;      // nanoseconds since 1970-01-01 UTC; set by writes and truncation
    bool loaded = false;    // filled from an existing entry
    bool modified = false;  // written or truncated since the open
    bool discard = false;   // close stores nothing (a copy that failed half-way)
    std::string comment;    // stored as the entry's file comment when the file is stored
};

// The mount's form of a path: cleaned lexically like `path_clean` ("" is ".").
std::string zip_normalize_path(std::string_view path);

// Reads the archive in `stream` into `archive`, or with CREATE writes an
// empty archive into it. Takes the stream; on failure it is closed and the
// archive is left empty.
bool zip_open_stream(Zip_Archive& archive, Context& ctx, Stream_Ptr stream, File_Flags flags);
// Reads the central directory at the end of `s` into `entries` and `tree`
// (which start empty). Refuses the whole archive on any bad record, on data
// or records that run past where they must end, on ZIP64 markers, data
// descriptors, encryption and methods other than stored and DEFLATE. Names
// that are not safe to show (see `zip_name_is_safe`) are kept out.
bool zip_read_directory(Stream& s, Zip_Entries& entries, Path_Tree& tree);
// Empties the archive: entries and tree cleared, stream closed.
void zip_close_unlocked(Zip_Archive& archive);

// Adds `content` (its whole size from offset 0) as a stored entry `name`
// with the file comment `comment` (at most 65535 bytes), replacing an entry
// of that name. On any failure the archive on disk keeps its previous
// central directory and the model is unchanged.
bool zip_write_unlocked(Zip_Archive& archive, std::string_view name, Stream& content, int64_t mtime,
                        std::string_view comment = {});
// Rebuilds the archive without the entry `path` (a normalised path; a
// directory or the root drops nothing) and mounts the result. On failure the
// old archive file stays in place and mounted.
bool zip_remove_unlocked(Zip_Archive& archive, std::string_view path);
// Rebuilds the archive with only the entries whose name `keep` accepts,
// leaving out the bytes of replaced entries too, and mounts the result. On
// failure the old archive file stays in place and mounted.
bool zip_keep_only_unlocked(Zip_Archive& archive, const std::function<bool(std::string_view)>& keep);
// Copies the entry `old_path` to `new_path` (which must not exist) through
// the mount's own open and close, then removes `old_path`. The caller holds
// no lock of the archive.
bool zip_rename(Zip_Archive& archive, Mount& mount, std::string_view old_path, std::string_view new_path);

}  // namespace qio
