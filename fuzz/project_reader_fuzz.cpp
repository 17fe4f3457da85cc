// libFuzzer target for the project reader. Every input is taken as an image
// of the project container; its hash field is cleared first, so that the
// mutations reach the reader's body instead of stopping at the hash check.
// A graph that loads is updated once and written again.
//
// With PYR_FUZZ_SEED_DIR set, initialisation writes a few valid images
// (empty, a graph using every feature, the same without string sharing) into
// that directory as a starting corpus.

#include "serialize/project_nodes.hpp"

#include "graph/modulation.hpp"
#include "serialize/reader.hpp"
#include "serialize/writer.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

serialize_test::Project_Registry& types() {
    static serialize_test::Project_Registry* registry = new serialize_test::Project_Registry;
    return *registry;
}

void save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_seeds(const std::string& dir) {
    graph::Graph_Context empty(&types().registry);
    if (auto image = serialize::write_graph_context_to_bytes(empty, false)) save(dir + "/empty.pyrel", *image);
    graph::Graph_Context rich(&types().registry);
    serialize_test::build_rich_graph(rich);
    if (auto image = serialize::write_graph_context_to_bytes(rich, false)) save(dir + "/rich.pyrel", *image);
    if (auto image = serialize::write_graph_context_to_bytes(rich, true)) save(dir + "/rich-unshared.pyrel", *image);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = std::getenv("PYR_FUZZ_SEED_DIR")) write_seeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(data, data + size);
    if (image.size() >= 28) std::memset(image.data() + 24, 0, 4);

    serialize::Project_Reader reader;
    if (serialize::reader_init_from_bytes(reader, image) != serialize::Reader_Error::None) return 0;
    serialize::read_project_metadata(reader);
    serialize::read_tags(reader);
    std::string message;
    serialize::Read_Result result = serialize::reader_to_graph_context(reader, types().registry, &message, {3, -4});
    if (!result.context) return 0;
    graph::update_graph(*result.context, 0.5);
    serialize::write_graph_context_to_bytes(*result.context, (size & 1) != 0);
    return 0;
}
