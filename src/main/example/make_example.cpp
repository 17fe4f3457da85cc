// Writes the bundled example project: a sphere feeding a volume emitter in a
// 64³ simulation, shaded, lit by a sun under an atmosphere sky over a ground,
// seen by a camera, with a Render node (PNG frames) and a VDB Export node
// (density and flames), both over 24 frames. The build writes it with every
// third simulation frame exported, so the 24 frames show the plume's first
// 1.2 s of rise, into the build tree; `make run` exports the result headless.
// Its thumbnail is an animated preview sheet, as the templates' are.
//
//   pyrelith_make_example <output.pyrel> [grid voxels] [frames] [image width] [image height] [stride]
//
// Tests make smaller versions of the same project with the optional numbers.

#include "main/example/example_graph.hpp"
#include "main/example/preview_sheet.hpp"
#include "nodes/node_types.hpp"

#include <charconv>
#include <fstream>

namespace {

bool parse(std::string_view text, int64_t& out) {
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v < 1) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    pyrelith::example::Example_Size size;
    int64_t* fields[] = {&size.grid, &size.frames, &size.width, &size.height, &size.stride};
    if (argc < 2 || argc > 7) {
        std::fprintf(stderr, "usage: %s <output.pyrel> [grid voxels] [frames] [image width] [image height] [stride]\n",
                     argv[0]);
        return 2;
    }
    for (int i = 2; i < argc; ++i)
        if (!parse(argv[i], *fields[i - 2])) {
            std::fprintf(stderr, "not a positive number: %s\n", argv[i]);
            return 2;
        }

    graph::Registry registry;
    nodes::registry_init(registry);
    auto g = std::make_unique<graph::Graph_Context>(&registry);
    pyrelith::example::Graph_Builder b{registry, *g};
    pyrelith::example::build_example_graph(b, size);
    if (!b.ok) return 1;
    // Its home-screen card plays a preview like the templates' cards do.
    pyrelith::Project_Thumbnail preview =
        pyrelith::example::preview_thumbnail(pyrelith::example::Look::Fire_And_Smoke, 1);
    if (preview.file_bytes.empty()) {
        std::fprintf(stderr, "the preview could not be encoded\n");
        return 1;
    }
    const std::optional<std::vector<uint8_t>> image =
        pyrelith::example::project_file_bytes(registry, std::move(g), std::move(preview));
    if (!image) {
        std::fprintf(stderr, "the project could not be written\n");
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image->data()), std::streamsize(image->size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    graph::registry_fini(registry);
    return 0;
}
