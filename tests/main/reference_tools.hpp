#pragma once
// Files we write, handed to the reference tools: a command line's standard
// output, whether pngcheck or vdb_print accept a file, and an image's pixels
// as ImageMagick reads them.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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


// An image's pixels as ImageMagick reads them: 8-bit RGB, top row first.
struct Rgb_Image {
    int width = 0, height = 0;
    std::string bytes;
    std::array<double, 3> at(size_t i) const {
        return {uint8_t(bytes[3 * i]) / 255.0, uint8_t(bytes[3 * i + 1]) / 255.0, uint8_t(bytes[3 * i + 2]) / 255.0};
    }
    size_t pixels() const { return size_t(width) * size_t(height); }
};
// The image, or one of no pixels when ImageMagick cannot read it.
inline Rgb_Image read_rgb(const std::string& file) {
    Rgb_Image image;
    std::sscanf(command_output("identify -format '%w %h' '" + file + "'").c_str(), "%d %d", &image.width,
                &image.height);
    image.bytes = command_output("convert '" + file + "' -depth 8 rgb:- 2>/dev/null");
    if (image.width <= 0 || image.height <= 0 || image.bytes.size() != 3 * image.pixels()) return {};
    return image;
}

// Visibly different: by more than a tenth of the range in a channel.
inline bool differs(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::abs(a[0] - b[0]) > 0.1 || std::abs(a[1] - b[1]) > 0.1 || std::abs(a[2] - b[2]) > 0.1;
}

// The pixels of `image` for which `keep(i)` holds.
struct Region {
    size_t count = 0;
    int height = 0, width = 0;  // rows and columns holding at least 3 of its pixels
    std::array<double, 3> mean{};
};
inline Region region(const Rgb_Image& image, const std::function<bool(size_t)>& keep) {
    Region r;
    std::vector<int> rows(size_t(image.height)), columns(size_t(image.width));
    for (size_t i = 0; i < image.pixels(); ++i) {
        if (!keep(i)) continue;
        ++r.count;
        ++rows[i / size_t(image.width)];
        ++columns[i % size_t(image.width)];
        for (size_t c = 0; c < 3; ++c) r.mean[c] += image.at(i)[c];
    }
    if (r.count)
        for (double& c : r.mean) c /= double(r.count);
    r.height = int(std::count_if(rows.begin(), rows.end(), [](int n) { return n >= 3; }));
    r.width = int(std::count_if(columns.begin(), columns.end(), [](int n) { return n >= 3; }));
    return r;
}

}  // namespace main_test
