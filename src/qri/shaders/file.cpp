/*
 * Loads shader text from a mount into memory. The folder scan calls itself for subfolders and
 * hands each regular file to the single-file reader, which appends a finished record to the shared
 * list. A record is appended only once its text and digest are complete, so a failed read adds
 * nothing.
 */
#include "qri/shaders/file.hpp"

#include "qio/mount.hpp"
#include "qio/stream.hpp"
#include "qts/utf8.hpp"

#include <xxhash.h>

#include <algorithm>

namespace qri {

Source_Fragment source_fragment_init(std::string_view text) {
    // Counts newline bytes, not lines: "a\nb" gives 1, and text without a final newline does not
    // count its last line.
    return {std::string(text), static_cast<int64_t>(std::count(text.begin(), text.end(), '\n'))};
}

u128 file_digest(std::string_view bytes) {
    const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
    return (static_cast<u128>(h.high64) << 64) | h.low64;
}

bool file_read(qio::Context& fs, qio::Mount& mount, std::string_view path, File_List* files) {
    qio::Stream_Ptr stream = qio::stream_open_file_on(fs, mount, path, {qio::File_Flag::READ}, {4096, 256});
    if (!stream) return false;
    std::optional<std::vector<uint8_t>> bytes = qio::stream_read_all(*stream);
    qio::stream_close(stream);
    if (!bytes) return false;
    auto file = std::make_unique<File>();
    file->name = std::string(path);
    // A source file an editor saved with a byte order mark is its text
    // without it: neither the directive reader nor GLSL knows the mark.
    const size_t mark =
        bytes->size() - qts::without_byte_order_mark({reinterpret_cast<const char*>(bytes->data()), bytes->size()}).size();
    bytes->erase(bytes->begin(), bytes->begin() + ptrdiff_t(mark));
    file->contents = std::move(*bytes);
    // Must follow the removal of the mark: the same text saved with and without one then gets the
    // same digest.
    file->digest = file_digest(file->text());
    // Without a list the call still reads the whole file, so its result tells whether the file is
    // readable.
    if (files) files->push_back(std::move(file));
    return true;
}

bool files_read(qio::Context& fs, qio::Mount& mount, std::string_view folder, File_List& files) {
    const std::optional<std::vector<qio::Ent>> entries = qio::mount_list(mount, folder);
    if (!entries) return true;
    for (const qio::Ent& e : *entries) {
        const std::string path = std::string(folder) + "/" + e.name;
        bool ok = true;
        if (e.kind == qio::Ent_Kind::FILE)
            ok = file_read(fs, mount, path, &files);
        else if (e.kind == qio::Ent_Kind::DIRECTORY)
            ok = files_read(fs, mount, path, files);
        if (!ok) return false;
    }
    return true;
}

}  // namespace qri
