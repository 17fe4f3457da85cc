// Node types written in the one-line form: parameter rows, shared groups,
// checked per-type procedures, the registry's own copies of the records and
// the check of the items a type's tabs list.

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "graph/rows.hpp"

#include <gtest/gtest.h>

namespace rows_sample {

QSE_ENUM(Shade, uint8_t, Dark, Light)

struct Inner {
    // Described through the dotted path "adv_parameters.fuel_OIF", which spells the member names
    // exactly as they are here.
    double fuel_OIF;
    std::array<bool, 2> flags;
};
GRAPH_REFLECT(Inner, fuel_OIF, flags)

struct Node_Rowed : graph::Node {
    double voxel_size;
    std::array<graph::Integer, 3> num_voxels;
    Inner adv_parameters;
    Shade shade;
    std::string note;
    bool parent_control;
    std::array<double, 3> position_offset, rotation_offset;
    std::array<bool, 3> position_inherit, rotation_inherit, scale_inherit;
    // Just the second element gets a parameter row, through the path "colors.1".
    std::array<graph::Color_Rgba, 2> colors;
};
GRAPH_REFLECT(Node_Rowed, voxel_size, num_voxels, adv_parameters, shade, note, parent_control, position_offset,
              rotation_offset, position_inherit, rotation_inherit, scale_inherit, colors)

struct Node_Other : graph::Node {
    double level;
};
GRAPH_REFLECT(Node_Other, level)

}  // namespace rows_sample

namespace {

using namespace rows_sample;
using namespace graph;

int updates_seen = 0;
// Takes its own struct by reference; checked<> wraps it into the form that a vtable slot holds.
// Adding 1 leaves a visible trace: the default voxel size of 0.1 becomes 1.1 after one update.
void rowed_update(Node_Rowed& n) {
    ++updates_seen;
    n.voxel_size += 1;
}

// The list can depend on the node's values: "note" appears while shade is Light, which is the
// default. Items that begin with "#" are directives, while a plain item must name a parameter or
// registration stops the program.
void rowed_get_parameters(Node_Rowed& n, std::string_view tab, Text_List& result) {
    if (tab == "Domain") {
        result.push("voxel_size");
        result.push("#hidden num_voxels");
        if (n.shade == Shade::Light) result.push("note");
    } else {
        result.push("#text free text");
        result.push("adv_parameters.fuel_OIF");
    }
}

Node_Info rowed_info() {
    Node_Info info;
    info.label = "Rowed";
    info.tabs = {"Domain", "Combustion"};
    info.vtable.update = checked<rowed_update>;
    info.vtable.get_parameters = checked<rowed_get_parameters>;
    // Seven rows are written out and transform_control_rows() adds six in place, which makes 13
    // parameters in this order. The arguments after the default value are bounds, unit, clamp,
    // power and a flag; an empty label is derived from the name and a power of 0 is completed to
    // 1.
    info.parameters = rows({
        row("voxel_size", "Voxel size", 0.1, {0.001, 2}, "m", Clamp::Min_Only, 0, No_Override),
        row("num_voxels", "", ints(128, 128, 256), {0, 512}, "", Clamp::Both, 2).sublabels({"W", "H", "D"}),
        row("adv_parameters.fuel_OIF", "Fuel OIF", 50, {0, 100}, "%", Clamp::Max_Only, 0.25).tip("Oxygen in fuel"),
        row("adv_parameters.flags", "Flags", bools(true, false)),
        row("shade", "Shade", Shade::Light, {}, "", Clamp::None, 0, Enum_Selector).enum_name(1, "Bright"),
        row("note", "Note", "hello"),
        transform_control_rows(),
        row("colors.1", "Second colour", Color_Rgba{1, 0, 0, 1}, {-5, 5}),
    });
    return info;
}

Node_Info other_info() {
    Node_Info info;
    info.label = "Other";
    info.parameters = rows({row("level", "Level", 0.5)});
    return info;
}

class Rows_Test : public ::testing::Test {
protected:
    void SetUp() override {
        registry_init(registry);
        // The table holds the functions that build the records, not the records, so one table can
        // serve several registries.
        static const Node_Type table[] = {node_type<Node_Rowed>(rowed_info), node_type<Node_Other>(other_info)};
        registry_add_node_types(registry, table);
        // The counter is global, so each test has to start it from zero.
        updates_seen = 0;
    }
    const Node_Info& record() { return *registry.node_traits.at(type_of<Node_Rowed>()).info; }
    Registry registry;
};

TEST_F(Rows_Test, EachRowIsOneDescription) {
    const Node_Info& info = record();
    // ASSERT, not EXPECT, because the loop below indexes the parameters up to the last expected
    // row.
    ASSERT_EQ(info.parameter_count, 13);
    struct Expected {
        const char* name;
        const char* label;
        Range bounds;
        Bounds_Mode clamp;
        double power;
        bool no_override;
        Value_Kind kind;
    };
    // The table follows the order of the rows, since entry i is compared with parameter i. It
    // shows how the short clamp names map to bounds modes: Min_Only gives Hard_Lower, Max_Only
    // gives Hard_Upper, Both gives Hard and None gives Soft. The last row asks for -5..5 but gets
    // 0..1, because its field is a colour.
    const Expected cases[] = {
        {"voxel_size", "Voxel size", {0.001, 2}, Bounds_Mode::Hard_Lower, 1, true, Value_Kind::F64},
        {"num_voxels", "Num Voxels", {0, 512}, Bounds_Mode::Hard, 2, false, Value_Kind::F64x3},
        {"adv_parameters.fuel_OIF", "Fuel OIF", {0, 100}, Bounds_Mode::Hard_Upper, 0.25, false, Value_Kind::F64},
        {"adv_parameters.flags", "Flags", {}, Bounds_Mode::Soft, 1, false, Value_Kind::Bool2},
        {"shade", "Shade", {}, Bounds_Mode::Soft, 1, false, Value_Kind::Enum},
        {"note", "Note", {}, Bounds_Mode::Soft, 1, true, Value_Kind::Text},  // texts take no override
        {"parent_control", "Import control", {}, Bounds_Mode::Soft, 1, false, Value_Kind::Bool},
        {"position_offset", "Position offset", {-50, 50}, Bounds_Mode::Soft, 1, false, Value_Kind::F64x3},
        {"rotation_offset", "Rotation offset", {-360, 360}, Bounds_Mode::Soft, 1, false, Value_Kind::F64x3},
        {"position_inherit", "Position Inherit", {}, Bounds_Mode::Soft, 1, false, Value_Kind::Bool3},
        {"rotation_inherit", "Rotation Inherit", {}, Bounds_Mode::Soft, 1, false, Value_Kind::Bool3},
        {"scale_inherit", "Scale Inherit", {}, Bounds_Mode::Soft, 1, false, Value_Kind::Bool3},
        {"colors.1", "Second colour", {0, 1}, Bounds_Mode::Soft, 1, false, Value_Kind::Color_Alpha},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Expected& e = cases[i];
        const Parameter_Info& p = info.parameters[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(p.name, e.name);
        EXPECT_EQ(p.label, e.label);
        EXPECT_EQ(p.bounds, e.bounds);
        EXPECT_EQ(p.bounds_mode, e.clamp);
        EXPECT_EQ(p.power, e.power);
        EXPECT_EQ(p.no_override, e.no_override);
        EXPECT_EQ(p.kind, e.kind);
        // No name repeats among these rows, so each maps back to its own index.
        EXPECT_EQ(info.parameter_name_map.at(e.name), static_cast<int64_t>(i));
    }
    EXPECT_EQ(info.parameters[1].sublabels, (std::vector<std::string>{"W", "H", "D"}));
    EXPECT_EQ(info.parameters[2].description, "Oxygen in fuel");
    EXPECT_EQ(info.parameters[2].type, type_of<double>());  // a whole-number literal is an f64
    EXPECT_TRUE(info.parameters[4].enum_selector);
    EXPECT_EQ(info.parameters[4].enum_names.at(1), "Bright");
    // Indexes 6 to 11 belong to the shared transform group, so 8 is rotation_offset and 6 below is
    // parent_control.
    EXPECT_EQ(info.parameters[8].unit, "°");
    EXPECT_EQ(info.parameters[6].description,
              "If checked, this node's transform can be controlled by another node (for example by an Import node).");

    // The defaults reach the fields.
    auto* n = new_node<Node_Rowed>(registry);
    // Creating a node also runs rowed_update, so voxel_size no longer holds its default here; the
    // fields checked are ones that the update leaves alone.
    EXPECT_EQ(n->num_voxels[2].value, 256);
    EXPECT_EQ(n->adv_parameters.fuel_OIF, 50);
    EXPECT_EQ(n->adv_parameters.flags, (std::array<bool, 2>{true, false}));
    EXPECT_EQ(n->note, "hello");
    EXPECT_EQ(n->scale_inherit, (std::array<bool, 3>{true, true, true}));
    EXPECT_EQ(n->colors[1], (Color_Rgba{1, 0, 0, 1}));
    delete_node(n);
}

TEST_F(Rows_Test, TransformGroupWithoutRotationOffset) {
    // Passing false drops the rotation_offset row from the group and keeps the other five in the
    // same order.
    std::vector<Parameter_Info> group = transform_control_rows(false);
    std::vector<std::string> names;
    for (const Parameter_Info& p : group) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"parent_control", "position_offset", "position_inherit",
                                               "rotation_inherit", "scale_inherit"}));
}

TEST_F(Rows_Test, CheckedProceduresTakeTheirOwnStruct) {
    auto* n = new_node<Node_Rowed>(registry);  // creation runs update once
    EXPECT_EQ(updates_seen, 1);
    // The default of 0.1 plus the 1 added by that single update. The sum is a floating-point
    // result, so it is compared with a small tolerance.
    EXPECT_DOUBLE_EQ(n->voxel_size, 1.1);
    auto* other = new_node<Node_Other>(registry);
    // A procedure of one type handed a node of another stops the program.
    EXPECT_DEATH(record().vtable.update(other), "a procedure of Node_Rowed was called with Node_Other");
    // The cast gives the null pointer the type Node*. Unlike node_cast, node_as does not answer
    // null with null but stops the program.
    EXPECT_DEATH(node_as<Node_Rowed>(static_cast<Node*>(nullptr)), "called with no node");
    delete_node(other);
    delete_node(n);
}

TEST_F(Rows_Test, TheRegistryOwnsItsRecords) {
    // Two registries from the same table: each record points to its own
    // registry, and one outlives the other.
    auto second = std::make_unique<Registry>();
    registry_init(*second);
    static const Node_Type table[] = {node_type<Node_Other>(other_info)};
    registry_add_node_types(*second, table);
    const Node_Info& mine = *registry.node_traits.at(type_of<Node_Other>()).info;
    EXPECT_EQ(mine.registry, &registry);
    EXPECT_EQ(second->node_traits.at(type_of<Node_Other>()).info->registry, second.get());
    // Destroying the second registry must leave the first one's records intact, so the node below
    // is created only after this.
    second.reset();
    auto* n = new_node<Node_Other>(registry);
    EXPECT_EQ(n->info->registry, &registry);
    EXPECT_EQ(n->level, 0.5);
    delete_node(n);
}

// The "#attention" line contains free text and is accepted; the plain item "levle" is the one that
// must be caught.
void misspelt_get_parameters(Node_Other&, std::string_view, Text_List& result) {
    result.push("#attention level is fine");
    result.push("levle");
}

TEST_F(Rows_Test, EveryListedItemNamesAParameter) {
    // The fixture's registry already knows Node_Other and would ignore a second registration, so
    // the faulty record needs a registry of its own.
    Registry fresh;
    registry_init(fresh);
    Node_Info info = other_info();
    info.vtable.get_parameters = checked<misspelt_get_parameters>;
    // Registration itself calls the procedure to check its items. other_info sets no tabs, so the
    // message reports the empty tab name.
    EXPECT_DEATH(registry_add_node<Node_Other>(fresh, info),
                 "Node_Other: tab \"\" lists \"levle\", which names no parameter");
}

TEST(Value_Kind, ClassifiedOnce) {
    struct Case {
        Type_Id type;
        Value_Kind kind;
        int components;
        bool normalized;
    };
    // A component count of 0 does not rule out normalized values: a single bool and an enum take
    // them, while an array of four bools does not. The wrapped Integer counts as F64, but a plain
    // int32_t has no kind at all, just like a whole struct.
    const Case cases[] = {
        {type_of<double>(), Value_Kind::F64, 1, true},
        {type_of<Integer>(), Value_Kind::F64, 1, true},
        {type_of<Image_Dimensions>(), Value_Kind::F64x2, 2, true},
        {type_of<Min_Max_Int>(), Value_Kind::F64x2, 2, true},
        {type_of<std::array<Integer, 3>>(), Value_Kind::F64x3, 3, true},
        {type_of<Color_Rgb>(), Value_Kind::Color, 3, true},
        {type_of<Color_Rgba_Gradient>(), Value_Kind::Gradient_Alpha, 4, true},
        {type_of<bool>(), Value_Kind::Bool, 0, true},
        {type_of<std::array<bool, 4>>(), Value_Kind::Bool4, 0, false},
        {type_of<Shade>(), Value_Kind::Enum, 0, true},
        {type_of<std::string>(), Value_Kind::Text, 0, false},
        {type_of<std::array<Integer, 4>>(), Value_Kind::Integer4, 0, false},
        {type_of<Bit_Set<Shade>>(), Value_Kind::Flags, 0, false},
        {type_of<int32_t>(), Value_Kind::None, 0, false},
        {type_of<Inner>(), Value_Kind::None, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type->name);
        EXPECT_EQ(classify_value(c.type), c.kind);
        EXPECT_EQ(numeric_components(c.kind), c.components);
        EXPECT_EQ(takes_normalized_values(c.kind), c.normalized);
    }
}

}  // namespace
