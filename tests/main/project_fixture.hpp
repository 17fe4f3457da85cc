/*
 * Gives each test its own registry, services and temporary directory, and a `Project_Context` that
 * points at them. A test adjusts `ctx` or `variation`, then makes a project with `new_project` or
 * loads one through the same context. The context holds raw pointers to fixture members, so a
 * project must not be used after `TearDown`. Tasks and files start before assets, which takes
 * pointers to both, and the three close in the reverse order.
 */
#pragma once
// The application's node types plus a test type with seed parameters, and the services a project uses: a task
// system, a file system with "sys", "exe" (a temporary directory) and
// "mem", and the asset library.

#include "graph/context.hpp"
#include "graph/registry.hpp"
#include "graph/values.hpp"
#include "main/project/project.hpp"
#include "nodes/node_types.hpp"
#include "qam/qam.hpp"
#include "qio/mount.hpp"
#include "qio/qio.hpp"
#include "qts/qts.hpp"
#include "serialize/writer.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace main_test {

// Parameters labelled around the word "seed".
struct Node_Seeded : graph::Node {
    double a, b, c, d, e, f;
    std::string text;
};
// Keep these names in step with the `.name` strings in `seeded_info`.
GRAPH_REFLECT(Node_Seeded, a, b, c, d, e, f, text)

inline graph::Node_Info seeded_info() {
    graph::Node_Info info;
    info.label = "Seeded";
    // The labels have the word alone, after another word, in the plural, inside `Reseed`, after an
    // underscore and before a number. `text` repeats the exact label on a string instead of a
    // number.
    info.parameters = {
        {.name = "a", .label = "Seed", .default_value = graph::value(0.0)},
        {.name = "b", .label = "Random Seed", .default_value = graph::value(0.0)},
        {.name = "c", .label = "Seeds", .default_value = graph::value(0.0)},
        {.name = "d", .label = "Reseed", .default_value = graph::value(0.0)},
        {.name = "e", .label = "Noise_Seed", .default_value = graph::value(0.0)},
        {.name = "f", .label = "Seed 2", .default_value = graph::value(0.0)},
        {.name = "text", .label = "Seed", .default_value = graph::value("x")},
    };
    return info;
}

class Project_Test : public ::testing::Test {
protected:
    void SetUp() override {
        qts::init(tasks, {});
        std::filesystem::create_directories(tmp / "exe");
        const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
        files.sys_mount = qio::mount_unlocked(files, "sys", rw, qio::MOUNT_SYS, {});
        files.mem_mount = qio::mount_unlocked(files, "mem", rw, qio::MOUNT_MEM, {});
        files.exe_mount = qio::mount(files, "exe", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE, qio::Mount_Flag::RECURSIVE},
                                     qio::MOUNT_PATH, {{qio::File_Flag::READ, qio::File_Flag::WRITE}, tmp / "exe"});
        // A fatal failure in `SetUp` skips the test body, so no test runs with a mount missing.
        ASSERT_TRUE(files.sys_mount && files.mem_mount && files.exe_mount);
        ASSERT_TRUE(qam::init(assets, &tasks, &files));
        nodes::registry_init(registry);
        graph::registry_add_node<Node_Seeded>(registry, seeded_info());
        ctx.registry = &registry;
        ctx.files = &files;
        ctx.assets = &assets;
        // Loads write into this one object and saves read from it, so a test that compares the two
        // must keep a copy.
        ctx.variation_export_config = &variation;
    }
    void TearDown() override {
        qam::fini(assets);
        qio::fini(files);
        qts::fini(tasks);
        graph::registry_fini(registry);
    }

    std::unique_ptr<pyrelith::Project> new_project() {
        return pyrelith::new_project_with_graph(ctx, std::make_unique<graph::Graph_Context>(&registry));
    }
    // Makes no undo commit; a test that needs a snapshot or unsaved changes commits by itself.
    graph::Node* add(pyrelith::Project& p, std::string_view type_name) {
        graph::Node* n = graph::new_node(registry, registry.node_string_type_map.at(std::string(type_name)));
        graph::add_node_without_selecting(*p.graph, n);
        return n;
    }

    // A file as an earlier version wrote it: the graph and the given
    // project metadata only.
    std::vector<uint8_t> image_with_metadata(const graph::Graph_Context& g,
                                             const std::vector<graph::Metadata_Entry>& entries) {
        serialize::Project_Writer w = serialize::writer_prepare(false);
        // The writer gets the same calls before and after `writer_start_writing`, so both passes
        // must write the same things in the same order.
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) serialize::writer_start_writing(w);
            serialize::write_graph_context(w, g);
            serialize::write_header_reference(w, serialize::header_field::project_metadata,
                                              serialize::write_graph_metadata_entry_array(w, entries));
        }
        // EXPECT, because ASSERT returns without a value and does not compile in a function that
        // returns one.
        EXPECT_TRUE(serialize::write_end_writing(w));
        return std::move(w.image);
    }

    // Declared first and so destroyed last, after the services that have files in it.
    pyr_test::Temp_Dir tmp;
    qts::Context tasks;
    qio::Context files;
    qam::Context assets;
    graph::Registry registry;
    pyrelith::Variation_Export_Config variation;
    pyrelith::Project_Context ctx;
};

}  // namespace main_test
