// The Import node's run-time pins, metadata, panel lists and link rule.

#include "nodes_fixture.hpp"

#include "graph/links.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"

namespace {

using nodes::Node_Import;
using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;

// Adds camera, bone and mesh outputs to an Import node while it runs and follows them through
// metadata, removal and linking. Each bone or mesh pin has a partner in a list of indices, and the
// two lists must keep the same length and order. Metadata stores the pins under numbered keys,
// from which a second node rebuilds them. This helper returns the labels in list order, so a
// comparison also catches pins that changed places.
Strings labels(const std::vector<graph::Output_Pin*>& pins) {
    Strings result;
    for (const graph::Output_Pin* p : pins) result.push_back(p->info->label);
    return result;
}

TEST_F(Nodes_Test, ImportPinsRoundTripThroughMetadata) {
    auto* import = add<Node_Import>();
    // Six outputs are there from the start; the five pins added below bring the count to eleven.
    EXPECT_EQ(import->outputs.size(), 6u);
    nodes::node_import_add_camera_pin(*import, "Cam");
    nodes::node_import_add_camera_pin(*import, "");
    nodes::node_import_add_bone_pin(*import, 7, "arm");
    nodes::node_import_add_bone_pin(*import, 3, "");
    nodes::node_import_add_mesh_pin(*import, 2, "body");
    import->mask_meshes[1][10] = true;
    import->mask_meshes[1][4] = false;
    import->mask_bones[3][9] = true;
    import->animation_index = 2;
    EXPECT_EQ(import->outputs.size(), 11u);
    // The unique flag sets a pin added at run time apart from the fixed outputs, and
    // ImportLinkRule relies on it to find the right one.
    EXPECT_TRUE(import->outputs.back()->info->unique);

    std::vector<graph::Metadata_Entry> entries;
    auto handler = handler_of(entries);
    import->vtable->write_metadata(import, &handler);
    Strings keys;
    for (const auto& e : entries) keys.push_back(e.key);
    // Masks come first, with the mesh numbers in numeric order, so 4 stands before 10 although it
    // was set later. The pins follow in the order they were added. A camera needs one entry, while
    // a bone or mesh needs a name and an index.
    EXPECT_EQ(keys, (Strings{"masks.1.meshes.4", "masks.1.meshes.10", "masks.3.bones.9", "camera_pins.0",
                             "camera_pins.1", "bone_pins.0.name", "bone_pins.0.index", "bone_pins.1.name",
                             "bone_pins.1.index", "mesh_pins.0.name", "mesh_pins.0.index", "animation_index"}));
    // The substitute for an empty name is what gets stored, so the reading node does not have to
    // invent it again.
    EXPECT_EQ(std::get<std::string>(entries[4].value), "Unnamed camera");
    EXPECT_EQ(std::get<std::string>(entries[7].value), "(unnamed)");

    auto* copy = add<Node_Import>();
    copy->vtable->read_metadata(copy, &handler);
    EXPECT_EQ(labels(copy->camera_pins), (Strings{"Cam", "Unnamed camera"}));
    EXPECT_EQ(labels(copy->bone_pins), (Strings{"arm", "(unnamed)"}));
    // The indices keep the order in which the pins were added, 7 before 3, and are not sorted.
    EXPECT_EQ(copy->bone_indices, (std::vector<int64_t>{7, 3}));
    EXPECT_EQ(labels(copy->mesh_pins), Strings{"body"});
    EXPECT_EQ(copy->mesh_indices, std::vector<int64_t>{2});
    // A false entry is kept as such and is not treated like one that is missing.
    EXPECT_EQ(copy->mask_meshes[1], (std::map<uint64_t, bool>{{4, false}, {10, true}}));
    EXPECT_EQ(copy->mask_bones[3], (std::map<uint64_t, bool>{{9, true}}));
    EXPECT_EQ(copy->animation_index, 2);
}

TEST_F(Nodes_Test, ImportMetadataFromUntrustedEntries) {
    auto* import = add<Node_Import>();
    // Each entry is judged by itself, so a bad one is skipped and the rest still load. "0x1" and
    // "1" name the same slot, which lets the index 6 and the name "hand" meet in one mesh pin.
    std::vector<graph::Metadata_Entry> entries = {
        {"bone_pins.2.index", int64_t{5}},
        {"bone_pins.4.index", int64_t{-3}},          // names no bone
        {"bone_pins.99999999999.index", int64_t{1}},  // far beyond any model
        {"mesh_pins.0x1.index", int64_t{6}},          // prefixed numbers are read
        {"mesh_pins.1.name", std::string("hand")},
        {"masks.4.meshes.10", true},
        {"masks.0.faces.10", true},
        {"masks.0.meshes.10", std::string("yes")},
        {"masks.-1.meshes.10", true},
        {"masks.0.meshes.11", true},
        {"camera_pins.x", std::string("Cam")},
        {"nodot", true},
        {"animation_index", std::string("one")},
    };
    auto handler = handler_of(entries);
    import->vtable->read_metadata(import, &handler);
    // Slot 2 gives a single pin without a name: the unused slots 0 and 1 do not turn into empty
    // pins.
    EXPECT_EQ(labels(import->bone_pins), Strings{"(unnamed)"});
    EXPECT_EQ(import->bone_indices, std::vector<int64_t>{5});
    EXPECT_EQ(labels(import->mesh_pins), Strings{"hand"});
    EXPECT_EQ(import->mesh_indices, std::vector<int64_t>{6});
    // Of the entries for mask 0 just meshes.11 remains: "faces" is no known kind, and the string
    // "yes" is not taken for a bool.
    EXPECT_EQ(import->mask_meshes[0], (std::map<uint64_t, bool>{{11, true}}));
    EXPECT_TRUE(import->camera_pins.empty());
    // A value of the wrong type leaves the field at its default.
    EXPECT_EQ(import->animation_index, 0);

    // However many camera entries a file holds, the pins stay bounded.
    std::vector<graph::Metadata_Entry> many;
    // Ten entries more than the limit, each valid in itself, so that nothing but the limit can
    // turn them away.
    for (int i = 0; i < nodes::max_import_metadata_pins + 10; ++i)
        many.push_back({"camera_pins." + std::to_string(i), std::string("c")});
    auto many_handler = handler_of(many);
    auto* crowded = add<Node_Import>();
    crowded->vtable->read_metadata(crowded, &many_handler);
    EXPECT_EQ(crowded->camera_pins.size(), static_cast<size_t>(nodes::max_import_metadata_pins));
}

// Removing a pin has to take its index and its links along. If the index stayed, "b" would be
// paired with 1 instead of 2.
TEST_F(Nodes_Test, ImportRemovingABonePinKeepsTheListsParallel) {
    auto* import = add<Node_Import>();
    auto* force = add<nodes::Node_Force_Line>();
    // The force has a control pin to link to only after the flag is set and update has run.
    force->parent_control = true;
    force->vtable->update(force);
    graph::Output_Pin* first = nodes::node_import_add_bone_pin(*import, 1, "a");
    nodes::node_import_add_bone_pin(*import, 2, "b");
    nodes::node_import_add_bone_pin(*import, 3, "c");
    ASSERT_TRUE(graph::try_link_pin(registry, first, force->control_pin, false).can_link);
    nodes::node_import_remove_bone_pin(*import, 0);
    EXPECT_EQ(labels(import->bone_pins), (Strings{"b", "c"}));
    EXPECT_EQ(import->bone_indices, (std::vector<int64_t>{2, 3}));
    // The input side must lose its link as well, or it would still refer to an output that has
    // been removed.
    EXPECT_TRUE(force->control_pin->raw_links.empty());
    nodes::node_import_remove_bone_pin(*import, 5);  // no such pin: nothing happens
    EXPECT_EQ(import->bone_pins.size(), 2u);
}

TEST_F(Nodes_Test, ImportItems) {
    auto* import = add<Node_Import>();
    import->override_fps = false;
    EXPECT_EQ(items(import, "Playback"),
              (Strings{"loop_animation", "override_fps", "frame_offset", "duration_offset", "#playback_info"}));
    import->volumetric_shading = false;
    const Strings rendering = items(import, "Rendering");
    // Counting one name keeps the check independent of the other items in the tab.
    EXPECT_EQ(std::count(rendering.begin(), rendering.end(), "lighting_bias"), 0);
    import->animated = false;
    EXPECT_EQ(items(import, "Animations"), Strings{"animated"});
    // Tabs count from 1 and parameter names from 0, so "Mask 3" lists the fields with index 2. Its
    // four colours alternate with their references.
    EXPECT_EQ(items(import, "Mask 3"),
              (Strings{"mask_modes.2", "#mask2", "mask_colors.2.0", "mask_refs.2.0", "mask_colors.2.1",
                       "mask_refs.2.1", "mask_colors.2.2", "mask_refs.2.2", "mask_colors.2.3", "mask_refs.2.3"}));
    EXPECT_TRUE(items(import, "Mask 5").empty());
    const graph::Parameter_Info& scale = import->info->parameters[1];
    EXPECT_EQ(scale.name, "curr_xform.master_scale");
    EXPECT_EQ(scale.enum_names.at(4), "× 1");
}

// Geometry and masks never reach an "Import control" input; the transform,
// bone and mesh outputs reach only such inputs (or an Export: VDB).
TEST_F(Nodes_Test, ImportLinkRule) {
    auto* import = add<Node_Import>();
    auto* force = add<nodes::Node_Force_Noise>();
    auto* vdb = add<nodes::Node_Export_VDB>();
    force->parent_control = true;
    force->vtable->update(force);
    // The label is chosen to clash with the fixed Geometry output: the rule has to go by the kind
    // of pin and not by its text.
    graph::Output_Pin* bone = nodes::node_import_add_bone_pin(*import, 0, "Geometry");
    auto output = [&](const char* label) -> graph::Output_Pin* {
        // Skipping unique pins keeps the bone called "Geometry" from being returned for the fixed
        // output.
        for (auto& o : import->outputs)
            if (o->info->label == label && !o->info->unique) return o.get();
        return nullptr;
    };
    const char* refusal = "Output pin is not compatible with node";
    struct Case {
        const char* what;
        graph::Output_Pin* out;
        graph::Input_Pin* in;
        bool allowed;
    };
    // Both directions of the rule are covered: Geometry is refused by the control pin and accepted
    // as mask shapes, and the bone pin the other way round.
    const Case cases[] = {
        {"geometry into control", output("Geometry"), force->control_pin, false},
        {"mask into control", output("Mask 2"), force->control_pin, false},
        {"transform into control", output("Transform"), force->control_pin, true},
        {"bone named Geometry into control", bone, force->control_pin, true},
        {"geometry into mask shapes", output("Geometry"), graph::find_input_pin_by_label(*force, "Mask Shapes"), true},
        {"bone into mask shapes", bone, graph::find_input_pin_by_label(*force, "Mask Shapes"), false},
        {"transform into export", output("Transform"), graph::find_input_pin_by_label(*vdb, "Transform"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.out, nullptr);
        ASSERT_NE(c.in, nullptr);
        // This only asks and makes no link, so a case cannot influence the ones after it.
        const graph::Link_Check check = graph::can_link_pin_reason(registry, *c.out, *c.in, false);
        EXPECT_EQ(check.can_link, c.allowed) << check.reason;
        // Either end of a link may refuse it, each with its own wording, and both count as a
        // refusal here.
        if (!c.allowed && check.reason != "Node is not compatible with input pin") {
            EXPECT_EQ(check.reason, refusal);
        }
    }
}

}  // namespace
