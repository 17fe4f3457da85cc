#pragma once
// Files we write, handed to the reference tools: a command line's standard
// output, and whether pngcheck or vdb_print accept a file.

#include <cstdio>
#include <string>

namespace main_test {

// Standard output of a shell command line (test-made paths only).
inline std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}
inline bool png_ok(const std::string& file) {
    return command_output("pngcheck -q '" + file + "' >/dev/null 2>&1 && echo ok") == "ok\n";
}
inline bool vdb_ok(const std::string& file) {
    return command_output("vdb_print '" + file + "' >/dev/null 2>&1 && echo ok") == "ok\n";
}

}  // namespace main_test
