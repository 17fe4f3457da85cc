#pragma once
// Shader source files: the "modules" and "techniques" folders of a shader
// mount read into memory, each file with the XXH3-128 digest of its bytes.
// Readers keep a file's name and digest (`File_Info`) and copy its text; the
// file list itself lives only while a folder is loaded.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qio {
struct Context;
struct Mount;
}  // namespace qio

namespace qri {

using u128 = unsigned __int128;

struct File_Info {
    std::string name;  // the path inside its mount, printed in every directive error
    u128 digest = 0;
    bool operator==(const File_Info&) const = default;
};

struct File {
    std::string name;
    u128 digest = 0;
    std::vector<uint8_t> contents;
    std::string_view text() const { return {reinterpret_cast<const char*>(contents.data()), contents.size()}; }
};

using File_List = std::vector<std::unique_ptr<File>>;

// A piece of GLSL and the number of newline bytes in it.
struct Source_Fragment {
    std::string contents;
    int64_t lines = 0;
};
Source_Fragment source_fragment_init(std::string_view text);

u128 file_digest(std::string_view bytes);

// Reads one file of `mount`; appends it to `files` when given.
bool file_read(qio::Context& fs, qio::Mount& mount, std::string_view path, File_List* files);
// Appends every file under `folder`, depth first in listing order. A folder
// that cannot be listed is empty; the first file that cannot be read fails
// the scan (files read before it stay in `files`).
bool files_read(qio::Context& fs, qio::Mount& mount, std::string_view folder, File_List& files);

}  // namespace qri
