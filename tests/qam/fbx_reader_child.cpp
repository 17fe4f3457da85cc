// The FBX reader child of the tests: what the application runs as
// "pyrelith --fbx-reader ...", without the application.

#include "qam/fbx_process.hpp"

#include <string_view>
#include <vector>

int main(int argc, char** argv) { return qam::fbx_reader_main(std::vector<std::string_view>(argv, argv + argc)); }
