// Build-time tool: packs every file under a directory into a ZIP archive
// with stored (uncompressed) entries named by their path below it, in path
// order, and writes the archive as a C++ byte array.
//
//   qri_pack_archive <directory> <output.cpp> <namespace> <symbol>
//
// The result defines `const unsigned char <symbol>[]` and
// `const std::size_t <symbol>_size` in the namespace.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

struct Entry {
    std::string name;
    std::vector<uint8_t> data;
    uint32_t crc = 0;
    uint32_t offset = 0;
};

constexpr uint32_t DOS_DATE_1980_01_01 = (0 << 9) | (1 << 5) | 1;

// The fields a local header and a central record share, from "version
// needed" to the extra-field length.
void put_common(std::vector<uint8_t>& out, const Entry& e) {
    put16(out, 10);  // version needed: 1.0, stored
    put16(out, 0);   // flags
    put16(out, 0);   // method: stored
    put16(out, 0);   // time
    put16(out, DOS_DATE_1980_01_01);
    put32(out, e.crc);
    put32(out, static_cast<uint32_t>(e.data.size()));
    put32(out, static_cast<uint32_t>(e.data.size()));
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);  // extra field
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <directory> <output.cpp> <namespace> <symbol>\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path root = argv[1];
    std::vector<Entry> entries;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) continue;
        Entry e;
        e.name = fs::relative(item.path(), root).generic_string();
        std::ifstream in(item.path(), std::ios::binary);
        e.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        e.crc = static_cast<uint32_t>(crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
        entries.push_back(std::move(e));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

    std::vector<uint8_t> zip;
    for (Entry& e : entries) {
        e.offset = static_cast<uint32_t>(zip.size());
        put32(zip, 0x04034b50);
        put_common(zip, e);
        zip.insert(zip.end(), e.name.begin(), e.name.end());
        zip.insert(zip.end(), e.data.begin(), e.data.end());
    }
    const auto directory = static_cast<uint32_t>(zip.size());
    for (const Entry& e : entries) {
        put32(zip, 0x02014b50);
        put16(zip, 20);  // made by
        put_common(zip, e);
        put16(zip, 0);  // comment
        put16(zip, 0);  // disk
        put16(zip, 0);  // internal attributes
        put32(zip, 0);  // external attributes
        put32(zip, e.offset);
        zip.insert(zip.end(), e.name.begin(), e.name.end());
    }
    const auto directory_size = static_cast<uint32_t>(zip.size()) - directory;
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, static_cast<uint32_t>(entries.size()));
    put16(zip, static_cast<uint32_t>(entries.size()));
    put32(zip, directory_size);
    put32(zip, directory);
    put16(zip, 0);

    std::string text = "// Generated from " + root.generic_string() + "; do not edit.\n#include <cstddef>\n\nnamespace " +
                       argv[3] + " {\nextern const unsigned char " + argv[4] + "[];\nextern const std::size_t " +
                       argv[4] + "_size;\nconst unsigned char " + argv[4] + "[] = {";
    for (size_t i = 0; i < zip.size(); ++i) {
        if (i % 24 == 0) text += "\n   ";
        text += ' ' + std::to_string(zip[i]) + ',';
    }
    text += "\n};\nconst std::size_t " + std::string(argv[4]) + "_size = sizeof " + argv[4] + ";\n}\n";
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    return out ? 0 : 1;
}
