/*
 * Checks the graph's runtime type descriptions against what the C++ compiler itself says. The
 * first test compares the ids, names, kinds and sizes that type_of gives. The next two resolve
 * dotted field paths within Node_Everything and compare each offset with offsetof, then try paths
 * that must fail. The last test wraps C++ values as default values and checks that each keeps its
 * type and bytes.
 */
#include "graph/types.hpp"

#include "graph/values.hpp"
#include "sample_nodes.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

// offsetof of node structs, which are not standard-layout (g++ supports it).
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

using graph::type_of;
using sample::Node_Everything;

// Types are compared by id, so EXPECT_EQ on two type_of results asks whether both name one shared
// description. base_type steps from a named type to the storage below it.
TEST(GraphTypes, IdentityAndNames) {
    EXPECT_EQ(type_of<double>()->name, "f64");
    EXPECT_EQ(type_of<std::string>()->kind, graph::Type_Kind::Text);
    EXPECT_EQ(type_of<int32_t>()->name, "i32");
    EXPECT_EQ(type_of<uint8_t>()->kind, graph::Type_Kind::Unsigned);
    // std::array and a C array of the same shape are one type.
    EXPECT_EQ(type_of<double[3]>(), (type_of<std::array<double, 3>>()));
    EXPECT_EQ((type_of<std::array<double, 3>>()->name), "[3]f64");
    // The outer length comes first, as in a C declaration.
    EXPECT_EQ((type_of<std::array<std::array<double, 3>, 3>>()->name), "[3][3]f64");
    // Named types are distinct from their storage and from each other.
    EXPECT_NE(type_of<graph::Integer>(), type_of<double>());
    EXPECT_EQ(graph::base_type(type_of<graph::Integer>()), type_of<double>());
    EXPECT_NE(type_of<graph::Color_Rgb>(), type_of<graph::Color_Rgb_Gradient>());
    EXPECT_EQ(graph::base_type(type_of<graph::Color_Rgb>()), (type_of<std::array<double, 3>>()));
    EXPECT_EQ(type_of<graph::Image_Dimensions>()->name, "Image_Dimensions");
    EXPECT_EQ(graph::base_type(type_of<graph::Image_Dimensions>())->element, type_of<graph::Integer>());
    // Enumerations and bit sets carry their names.
    EXPECT_EQ(type_of<sample::Wide>()->kind, graph::Type_Kind::Enum);
    EXPECT_EQ(type_of<sample::Wide>()->size, 2);
    EXPECT_EQ(type_of<sample::Wide>()->enum_info->name_of(2), "Gamma");
    EXPECT_EQ(type_of<graph::Bit_Set<sample::Capture>>()->name, "bit_set[Capture]");
    EXPECT_EQ(type_of<graph::Bit_Set<sample::Capture>>()->size, 8);
    // Structs list their described fields.
    graph::Type_Id node = type_of<Node_Everything>();
    EXPECT_EQ(node->kind, graph::Type_Kind::Struct);
    EXPECT_EQ(node->name, "Node_Everything");
    EXPECT_EQ(node->size, static_cast<int64_t>(sizeof(Node_Everything)));
    // The count is written out, so describing another field of Node_Everything means raising it
    // here too.
    EXPECT_EQ(node->fields.size(), 23u);
}

TEST(GraphTypes, FieldPathsResolve) {
    graph::Type_Id node = type_of<Node_Everything>();
    struct Case {
        // Segments are split at dots; a segment is a field name or an array index, and an index
        // may be decimal, hexadecimal (0x1) or binary (0b10).
        const char* path;
        graph::Type_Id type;
        // Counted from the start of the whole node, not of the innermost struct. For "rgb.2" that
        // is the offset of rgb plus two doubles of 8 bytes, 16.
        size_t offset;
    } cases[] = {
        {"scalar", type_of<double>(), offsetof(Node_Everything, scalar)},
        {"modes.2", type_of<sample::Four>(), offsetof(Node_Everything, modes) + 2},
        {"modes.0x1", type_of<sample::Four>(), offsetof(Node_Everything, modes) + 1},
        {"modes.0b10", type_of<sample::Four>(), offsetof(Node_Everything, modes) + 2},
        {"render.depth.depth_min", type_of<double>(),
         offsetof(Node_Everything, render) + offsetof(sample::Render_Settings, depth) +
             offsetof(sample::Depth, depth_min)},
        {"render.depth.depth_max", type_of<double>(),
         offsetof(Node_Everything, render) + offsetof(sample::Render_Settings, depth) + 8},
        {"modulations.1.active", type_of<bool>(), offsetof(Node_Everything, modulations) + sizeof(sample::Modulation)},
        {"modulations.0", type_of<sample::Modulation>(), offsetof(Node_Everything, modulations)},
        // Through a named type to its storage.
        {"rgb.2", type_of<double>(), offsetof(Node_Everything, rgb) + 16},
        {"dims.1", type_of<graph::Integer>(), offsetof(Node_Everything, dims) + 8},
        {"ivec3.1", type_of<graph::Integer>(), offsetof(Node_Everything, ivec3) + 8},
    };
    for (const Case& c : cases) {
        auto ref = graph::try_find_struct_field(node, c.path);
        ASSERT_TRUE(ref) << c.path;
        EXPECT_EQ(ref->type, c.type) << c.path;
        EXPECT_EQ(ref->offset, static_cast<int64_t>(c.offset)) << c.path;
    }
    // The offsets address the real fields.
    Node_Everything n{};
    n.render.depth.depth_min = 7.5;
    auto ref = graph::find_struct_field(node, "render.depth.depth_min");
    // Adding the offset to the node's first byte must land on the double set by name above.
    EXPECT_EQ(*reinterpret_cast<double*>(reinterpret_cast<char*>(&n) + ref.offset), 7.5);
}

TEST(GraphTypes, FieldPathsThatDoNotResolve) {
    graph::Type_Id node = type_of<Node_Everything>();
    // One past the end fails in both arrays: modes ends at index 2 and modulations at 1. Indexing
    // a scalar or a struct, an empty path and a trailing dot fail as well.
    for (const char* path : {"nothing", "modes.3", "modes.-1", "scalar.0", "render.0", "render.depth.depth_mid",
                             "modulations.2.active", "", "render.", "vtable", "label"}) {
        EXPECT_FALSE(graph::try_find_struct_field(node, path)) << path;
    }
    // try_find_struct_field reports a bad path by an empty result, while find_struct_field ends
    // the process. EXPECT_DEATH runs the call in a child process and matches the text against its
    // standard error.
    EXPECT_DEATH(graph::find_struct_field(node, "render.depth.nope"), "has no field 'nope'");
    EXPECT_DEATH(graph::find_struct_field(node, "modes.5"), "index 5 lies outside");
    EXPECT_DEATH(graph::find_struct_field(node, "scalar.1"), "is not a fixed array");
}

TEST(GraphValues, DefaultValuesKeepTheirType) {
    auto d = graph::value(std::array<double, 3>{1, 2, 3});
    EXPECT_EQ(d.type(), (type_of<std::array<double, 3>>()));
    double got[3];
    // data() gives raw storage, so the bytes are copied out into a real array before they are read
    // as doubles.
    std::memcpy(got, d.data(), sizeof got);
    EXPECT_EQ(got[2], 3);
    EXPECT_EQ(graph::value("a.x").type(), type_of<std::string>());
    EXPECT_EQ(graph::value("a.x").text(), "a.x");
    EXPECT_EQ(graph::value(graph::Integer{2}).type(), type_of<graph::Integer>());
    EXPECT_EQ(graph::value(sample::Four::Third).type(), type_of<sample::Four>());
    // A default-constructed value stands for "no default" and differs from a value that is zero or
    // empty.
    EXPECT_FALSE(graph::Default_Value().has_value());
}

}  // namespace
