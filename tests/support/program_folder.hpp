#pragma once
// The program's folder as the build lays it out, copied for a run of the real
// program: the binary and the shared libraries it loads from beside itself
// (its RUNPATH is $ORIGIN), optionally with the folders of files it ships.

#include <filesystem>
#include <initializer_list>
#include <string>

namespace pyr_test {

// Copies `program` and every shared library beside it into `folder` (made
// when missing), and each of `folders` found beside it, whole; the copied
// program's path.
inline std::string copy_program_folder(const std::string& program, const std::string& folder,
                                       std::initializer_list<const char*> folders = {}) {
    namespace fs = std::filesystem;
    const fs::path from = program;
    fs::create_directories(folder);
    const fs::path to = fs::path(folder) / from.filename();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    for (const fs::directory_entry& e : fs::directory_iterator(from.parent_path()))
        if (e.is_regular_file() && e.path().extension() == ".so")
            fs::copy_file(e.path(), fs::path(folder) / e.path().filename(), fs::copy_options::overwrite_existing);
    for (const char* name : folders)
        if (fs::is_directory(from.parent_path() / name))
            fs::copy(from.parent_path() / name, fs::path(folder) / name,
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return to.string();
}

}  // namespace pyr_test
