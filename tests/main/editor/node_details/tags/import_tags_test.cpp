// The node selector, the Import node's mask rows and its other Node Details
// rows over headless frames of the main window, with a hand-made model (the
// simulator's asset and model records filled as an upload leaves them).

#include "node_details/tags/import_tags_fixture.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "main/editor/node_details/parameters_entry.hpp"
#include "main/editor/node_details/tags/import_tags.hpp"
#include "main/editor/node_details/tags/node_selector.hpp"
#include "main/editor/node_details/tags/tag_handler.hpp"
#include "main/project/project.hpp"
#include "nodes/node_import.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/models/models_gpu.hpp"
#include "qui/composite/owned_state.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/style.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>

namespace {
namespace import_tags_test {

namespace ps = pyrelith_simulator;
namespace qgp = pyrelith::node_details;
using pyrelith::node_details::Node_Selector_Item;

// Draws the Import node's rows over a model built by hand, so no file, worker or GL context is
// needed. The nodes belong to the graph while the model and asset are members here, linked by raw
// pointers: give_model makes the links and TearDown cuts them.
class Import_Tags : public main_test::Tag_Frames {
protected:
    void TearDown() override {
        // The hand-made asset is not the simulator's: the node lets go first.
        for (auto* n : imports) n->asset = nullptr;
        Tag_Frames::TearDown();
    }

    // Gives the node its parameter defaults before adding it to the graph, and records it so that
    // TearDown can clear its asset pointer. Nodes meant to use the hand-made asset should come
    // from here.
    nodes::Node_Import* make_import() {
        auto* n = graph::new_node<nodes::Node_Import>(app->services.registry);
        for (int64_t i = 0; i < n->info->parameter_count; ++i) graph::set_parameter_to_default(*n, i);
        graph::add_node_without_selecting(*app->session.project->graph, n);
        imports.push_back(n);
        return n;
    }

    // A model of two named bones and an unnamed one, and meshes: a plain
    // one, a skinned one, an unnamed skinned one; uploaded, in slot 2.
    void give_model(nodes::Node_Import& node) {
        // Bone ids start at 100 and mesh ids at 10, so an id can't be mistaken for a list
        // position: bone 1 has id 101 and mesh 2 has id 12.
        model.uploaded = true;
        // Starts from empty lists, so a second call gives the same three bones and three meshes
        // and not six of each.
        model.bones = {};
        const char* bone_names[] = {"Left_Arm", "right arm", ""};
        for (uint64_t i = 0; i < 3; ++i) {
            ps::Bone b;
            b.id = 100 + i;
            b.name = bone_names[i];
            model.bones.push_back(b);
        }
        model.meshes = {};
        struct M {
            const char* name;
            bool skinned;
        } meshes[] = {{"Body", false}, {"Cloak", true}, {"", true}};
        for (uint64_t i = 0; i < 3; ++i) {
            ps::Mesh m;
            m.id = 10 + i;
            m.name = meshes[i].name;
            m.skinned = meshes[i].skinned;
            model.meshes.push_back(m);
        }
        model.bounds.min_extent = {-1, 0, 2};
        model.bounds.max_extent = {3, 4, 6};
        // The slot and the asset's model_index must agree, as the index is what leads from the
        // asset to the model. Slot 2 also differs from a zero-initialised index.
        sim->sim_ctx.models[2] = &model;
        asset.ctx = sim.get();
        asset.model_index = 2;
        asset.uploaded = true;
        // Asset and model refer to each other, so code starting from either one finds its partner.
        model.asset = &asset;
        node.asset = &asset;
    }

    // Reads the search text of one mask by drawing a frame that enters the mask row's scope, node
    // id first and then mask index. The text is copied out before another frame can touch the
    // state, and a box never typed in gives an empty string.
    std::string search_text(uint64_t node_id, size_t mask) {
        std::string* out = nullptr;
        draw([&](qui::Context& ctx) {
            qui::push_id_raw(ctx, qui::get_id_int(ctx, node_id));
            qui::push_id_raw(ctx, qui::get_id_int(ctx, mask));
            out = &qui::get_owned_state<std::string>(ctx, qui::get_id_string(ctx, "#node_selector_search"));
            qui::pop_id(ctx);
            qui::pop_id(ctx);
        });
        return *out;
    }
    std::unique_ptr<ps::Context> sim = std::make_unique<ps::Context>();
    // Nodes, the simulator's table and the asset hold plain pointers to these two members, so
    // neither may be replaced or moved while a row can still be drawn.
    ps::Model model;
    ps::Asset asset;
    // Not owning: the graph holds the nodes, and this list only tells TearDown which ones to
    // unlink.
    std::vector<nodes::Node_Import*> imports;
};

// Reduces the items to their flags in list order, so one comparison also proves that the other
// items stayed as they were.
std::vector<bool> flags(std::span<const Node_Selector_Item> items) {
    std::vector<bool> out;
    for (const auto& i : items) out.push_back(i.selected);
    return out;
}

// ---------------------------------------------------------------- selector

TEST_F(Import_Tags, SelectAllAndNoneActOnlyOnItemsMatchingTheSearch) {
    std::vector<Node_Selector_Item> items = {
        {"Left_Arm", false}, {"Spine", true}, {"RIGHT ARM", false}, {"Head", false}, {"armature", false}};
    // Captures the items by reference: each click changes this vector, and the next frame draws
    // the changed flags.
    const auto fn = [&](qui::Context& ctx) { pyrelith::node_details::node_selector(ctx, items); };

    // The typed text stays in the selector's state, so it still filters during both button clicks
    // below. It matches items 0, 2 and 4.
    search(fn, U"arm");
    ASSERT_TRUE(click_button(fn, "Select All"));
    EXPECT_EQ(flags(items), (std::vector<bool>{true, true, true, false, true}))
        << "matches in any letter case are selected, the rest keep their flags";

    // Head is hidden by the filter and selected by hand, so Select None must leave it and Spine
    // alone while it clears the three matches.
    items[3].selected = true;
    ASSERT_TRUE(click_button(fn, "Select None"));
    EXPECT_EQ(flags(items), (std::vector<bool>{false, true, false, true, false}));
}

// With no text typed every item counts as a match. The starting flags are mixed, so Select All has
// to set a and b and also keep c.
TEST_F(Import_Tags, EmptySearchSelectsEverythingAndTicksToggleTheirOwnItem) {
    std::vector<Node_Selector_Item> items = {{"a", false}, {"b", false}, {"c", true}};
    const auto fn = [&](qui::Context& ctx) { pyrelith::node_details::node_selector(ctx, items); };
    ASSERT_TRUE(click_button(fn, "Select All"));
    EXPECT_EQ(flags(items), (std::vector<bool>{true, true, true}));
    ASSERT_TRUE(click_button(fn, "Select None"));
    EXPECT_EQ(flags(items), (std::vector<bool>{false, false, false}));

    // The first click sets item 1 and the second clears it again; both times the flags of a and c
    // must stay false.
    ASSERT_TRUE(click_item(fn, 1));
    EXPECT_EQ(flags(items), (std::vector<bool>{false, true, false}));
    ASSERT_TRUE(click_item(fn, 1));
    EXPECT_EQ(flags(items), (std::vector<bool>{false, false, false}));
}

// The id of a check box is built from the item's index in the full list, not from the row it is
// shown in, so filtering can't move a click to another item.
TEST_F(Import_Tags, FilteredListKeepsEachRowBoundToItsOwnItem) {
    // With "e" typed, the rows shown are items 1 and 3; the second row is item 3.
    std::vector<Node_Selector_Item> items = {{"xx", false}, {"one", false}, {"yy", false}, {"three", false}};
    const auto fn = [&](qui::Context& ctx) { pyrelith::node_details::node_selector(ctx, items); };
    search(fn, U"e");
    // Searches for the id of item 3, which is now drawn as the second row. A selector numbering
    // its rows after filtering would not have this id.
    ASSERT_TRUE(click_item(fn, 3));
    EXPECT_EQ(flags(items), (std::vector<bool>{false, false, false, true}));
    // The pointer probes 81 heights over 320 pixels without meeting the id of item 0, so click
    // returns false and no button is pressed.
    EXPECT_FALSE(click_item(fn, 0)) << "an item that does not match has no row";
}

// Compares what two lists draw: the cost of a frame must depend on the rows in view and not on the
// number of items.
TEST_F(Import_Tags, LongListsDrawOnlyTheirVisibleRows) {
    // All names exist before the first item is made from them, so the vector no longer grows and
    // moves its strings.
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("item " + std::to_string(i));
    std::vector<Node_Selector_Item> few, many;
    for (int i = 0; i < 5000; ++i) many.push_back({names[size_t(i)], false});
    for (int i = 0; i < 20; ++i) few.push_back({names[size_t(i)], false});
    // Each list is drawn twice and only the second frame is counted, so both counts are taken with
    // the state of an earlier frame in place.
    draw([&](qui::Context& ctx) { pyrelith::node_details::node_selector(ctx, few); });
    draw([&](qui::Context& ctx) { pyrelith::node_details::node_selector(ctx, few); });
    const size_t few_prims = prim_count();
    draw([&](qui::Context& ctx) { pyrelith::node_details::node_selector(ctx, many); });
    draw([&](qui::Context& ctx) { pyrelith::node_details::node_selector(ctx, many); });
    // 20 rows already overflow the 200-pixel list: 5000 draw no more rows
    // (a scrollbar thumb of another length at most).
    EXPECT_LE(prim_count(), few_prims + 4);
}

// ---------------------------------------------------------------- masks

TEST_F(Import_Tags, FirstDrawOfAMaskWritesAnEntryForEveryMeshOrBoneAndKeepsStaleOnes) {
    nodes::Node_Import* node = make_import();
    give_model(*node);
    node->mask_modes = {nodes::Model_Mask_Mode::Meshes, nodes::Model_Mask_Mode::Bones, nodes::Model_Mask_Mode::Meshes,
                        nodes::Model_Mask_Mode::Meshes};
    node->mask_meshes[0][11] = true;    // Cloak, ticked before
    node->mask_meshes[0][999] = true;   // a mesh the model no longer has
    draw(via_tag(node, "#mask0"));
    draw(via_tag(node, "#mask1"));
    // Existing entries keep their values, missing ids are added as false, and 999 stays although
    // no mesh has that id: one set entry is kept, two are added and one is stale.
    EXPECT_EQ(node->mask_meshes[0], (std::map<uint64_t, bool>{{10, false}, {11, true}, {12, false}, {999, true}}));
    EXPECT_EQ(node->mask_bones[1], (std::map<uint64_t, bool>{{100, false}, {101, false}, {102, false}}));
    EXPECT_TRUE(node->mask_bones[0].empty()) << "a mesh mask writes no bones";
    EXPECT_TRUE(node->mask_meshes[1].empty());
}

// The list works by position but the maps are keyed by id, so ticking a row must translate one
// into the other.
TEST_F(Import_Tags, TickingAMaskRowWritesTheNodesMaskMapsByMeshAndBoneId) {
    nodes::Node_Import* node = make_import();
    give_model(*node);
    node->mask_modes[2] = nodes::Model_Mask_Mode::Bones;
    // Enters the scope of the mask row, node id and then mask index. The id of a check box is
    // computed outside the row, so a different order would give an id that is never hovered.
    const auto scope = [node](qui::Context& ctx) {
        qui::push_id_raw(ctx, qui::get_id_int(ctx, node->id));
        qui::push_id_raw(ctx, qui::get_id_int(ctx, 2));
    };
    const auto unscope = [](qui::Context& ctx) {
        qui::pop_id(ctx);
        qui::pop_id(ctx);
    };
    // Item 1 of the bones has id 101. Drawing the row has already added the other two bones as
    // false, so the whole map can be compared.
    ASSERT_TRUE(click_item(via_tag(node, "#mask2"), 1, scope, unscope));
    EXPECT_EQ(node->mask_bones[2], (std::map<uint64_t, bool>{{100, false}, {101, true}, {102, false}}));

    node->mask_modes[3] = nodes::Model_Mask_Mode::Meshes;
    // Mask 3 needs its own scope because the mask index is part of the id; the unscope is shared,
    // as it pops two levels in both cases.
    const auto scope3 = [node](qui::Context& ctx) {
        qui::push_id_raw(ctx, qui::get_id_int(ctx, node->id));
        qui::push_id_raw(ctx, qui::get_id_int(ctx, 3));
    };
    // The third mesh has no name but still gets its own entry, under id 12.
    ASSERT_TRUE(click_item(via_tag(node, "#mask3"), 2, scope3, unscope));
    EXPECT_EQ(node->mask_meshes[3], (std::map<uint64_t, bool>{{10, false}, {11, false}, {12, true}}));
}

TEST_F(Import_Tags, MeshLabelsMarkSkinnedMeshesAndUnnamedOnesShowUnnamedAlone) {
    // Labels are seen through the search: "skinned" matches "Cloak (skinned)"
    // only, "unnamed" the nameless skinned mesh only.
    nodes::Node_Import* node = make_import();
    give_model(*node);
    node->mask_modes[0] = nodes::Model_Mask_Mode::Meshes;
    const auto scope = [node](qui::Context& ctx) {
        qui::push_id_raw(ctx, qui::get_id_int(ctx, node->id));
        qui::push_id_raw(ctx, qui::get_id_int(ctx, 0));
    };
    const auto unscope = [](qui::Context& ctx) {
        qui::pop_id(ctx);
        qui::pop_id(ctx);
    };
    const auto fn = via_tag(node, "#mask0");
    search(fn, U"skinned", scope, unscope);
    // Select All reaches only Cloak. Body has no such mark, and the nameless mesh does not show
    // that it is skinned.
    ASSERT_TRUE(click_button(fn, "Select All", scope, unscope));
    EXPECT_EQ(node->mask_meshes[0], (std::map<uint64_t, bool>{{10, false}, {11, true}, {12, false}}));
    // The search helper first presses Backspace 16 times, enough to remove the 7 letters of the
    // previous text.
    search(fn, U"unnamed", scope, unscope);
    ASSERT_TRUE(click_button(fn, "Select All", scope, unscope));
    // Cloak stays true from the first round because it is hidden now, and Select All does not
    // touch hidden items.
    EXPECT_EQ(node->mask_meshes[0], (std::map<uint64_t, bool>{{10, false}, {11, true}, {12, true}}));
}

// Draws three mask rows in one frame and types into the first only. Their search boxes have the
// same local name, so node id and mask index are all that keeps the texts apart.
TEST_F(Import_Tags, MasksOfOneNodeAndOfTwoNodesKeepSeparateSearchTexts) {
    nodes::Node_Import* a = make_import();
    nodes::Node_Import* b = make_import();
    give_model(*a);
    // Both nodes share one asset, so the rows can't differ by their model. TearDown clears the
    // pointer in both.
    b->asset = &asset;
    const auto both = [&](qui::Context& ctx) {
        via_tag(a, "#mask0")(ctx);
        via_tag(a, "#mask1")(ctx);
        via_tag(b, "#mask0")(ctx);
    };
    const auto scope = [a](qui::Context& ctx) {
        qui::push_id_raw(ctx, qui::get_id_int(ctx, a->id));
        qui::push_id_raw(ctx, qui::get_id_int(ctx, 0));
    };
    // The search aims at the first row of the window, which is mask 0 of node a, and the scope
    // names that same row.
    search(both, U"arm", scope, [](qui::Context& ctx) { qui::pop_id(ctx), qui::pop_id(ctx); });
    EXPECT_EQ(search_text(a->id, 0), "arm");
    // Same node, other mask: tests the mask index in the id. The next line has the same mask on
    // another node and tests the node id.
    EXPECT_EQ(search_text(a->id, 1), "");
    EXPECT_EQ(search_text(b->id, 0), "");
}

// Tells two results apart: without an asset or a known mode the row adds no primitives, while an
// asset without a usable model still draws the selector, only empty.
TEST_F(Import_Tags, MaskRowsDrawNothingWithoutAnAssetOrForAnUnknownMode) {
    nodes::Node_Import* node = make_import();
    draw([](qui::Context&) {});
    // Baseline: the primitives of the bare window, against which the rows below are compared.
    const size_t empty = prim_count();
    draw(via_tag(node, "#mask0"));
    EXPECT_EQ(prim_count(), empty);
    EXPECT_TRUE(node->mask_meshes[0].empty());

    give_model(*node);
    // The value 7 is not a mode the row handles, so even with a complete model it must draw
    // nothing and write to neither map.
    node->mask_modes[1] = static_cast<nodes::Model_Mask_Mode>(7);
    draw(via_tag(node, "#mask1"));
    EXPECT_EQ(prim_count(), empty);
    EXPECT_TRUE(node->mask_meshes[1].empty() && node->mask_bones[1].empty());

    // An asset without a model slot (or one out of range): an empty list
    // and no entries.
    for (int64_t slot : {int64_t(-1), int64_t(ps::max_models), int64_t(1) << 40}) {
        // Tries a negative slot, the first one past the table, and 2 to the power 40. The last
        // would turn into slot 0 if it were cut to 32 bits before the range check.
        asset.model_index = slot;
        node->mask_modes[1] = nodes::Model_Mask_Mode::Bones;
        draw(via_tag(node, "#mask1"));
        // More than the baseline: the selector's own controls are there although no bone is
        // listed.
        EXPECT_GT(prim_count(), empty) << slot;
        EXPECT_TRUE(node->mask_bones[1].empty()) << slot;
    }
}

// ---------------------------------------------------------------- control pins

TEST_F(Import_Tags, ControlTicksAddPinsAtTheEndAndUntickingRemovesExactlyThatPin) {
    nodes::Node_Import* node = make_import();
    give_model(*node);
    const auto bones = [](qui::Context& ctx) { qui::push_id_string(ctx, "#bones"); };
    const auto meshes = [](qui::Context& ctx) { qui::push_id_string(ctx, "#meshes"); };
    const auto pop = [](qui::Context& ctx) { qui::pop_id(ctx); };
    const auto fn = via_tag(node, "#control");
    // The pins start in the order 2, 0, which differs from the bone order, so appending can be
    // told from sorting.
    nodes::node_import_add_bone_pin(*node, 2, "");
    nodes::node_import_add_bone_pin(*node, 0, "Left_Arm");

    ASSERT_TRUE(click_item(fn, 1, bones, pop));
    EXPECT_EQ(node->bone_indices, (std::vector<int64_t>{2, 0, 1}));
    ASSERT_EQ(node->bone_pins.size(), 3u);
    // Remembers the pin object of bone 0, now at position 1, to see whether it survives the
    // removal of its neighbour.
    const graph::Output_Pin* kept = node->bone_pins[1];

    // Removes the pin of bone 2 at the front, so bone 0 moves from position 1 to 0. It must be the
    // same object; a pin built anew would have another address.
    ASSERT_TRUE(click_item(fn, 2, bones, pop));
    EXPECT_EQ(node->bone_indices, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(node->bone_pins[0], kept);
    ASSERT_TRUE(click_item(fn, 2, bones, pop));
    EXPECT_EQ(node->bone_indices, (std::vector<int64_t>{0, 1, 2})) << "ticked again: a new pin at the end";

    // The mesh list sits below the bone list.
    draw(fn);
    int32_t mesh_top = start.y;
    {
        // The bone selector's row height: the search row and the 200 list.
        const auto& s = d.ui().style;
        // The mesh list starts one search row, a list of 200 units and one spacing below the top
        // of the bone list.
        mesh_top += s.size(qui::Size_Id::Height) + qui::unit_to_i32(d.ui(), qui::Unit(200)) +
                    s.size(qui::Size_Id::Spacing_Y);
    }
    // The scope differs from that of the bones only in its first level. The pops undo the item
    // index, the selector and then the mesh scope.
    target = [meshes, pop](qui::Context& ctx) {
        meshes(ctx);
        qui::push_id_raw(ctx, qui::get_id_string(ctx, "#selector"));
        qui::push_id_raw(ctx, qui::get_id_int(ctx, 1));
        const uint64_t id = qui::get_id_string(ctx, "");
        qui::pop_id(ctx);
        qui::pop_id(ctx);
        pop(ctx);
        return id;
    };
    // click takes its own copy of the function, so it may be handed the member that it then sets
    // and clears.
    ASSERT_TRUE(click(fn, target, start.x + 240, start.x + 240, mesh_top, mesh_top + 320));
    EXPECT_EQ(node->mesh_indices, (std::vector<int64_t>{1}));
    EXPECT_EQ(node->mesh_pins.size(), 1u);
}

// Valid positions for this model are 0 to 2, so none of the three restored pins names anything.
// They must be neither used as an index nor dropped.
TEST_F(Import_Tags, ControlIgnoresPinIndicesNamingNoBoneOrMeshOfTheModel) {
    // Indices restored from a project saved with another model: never used
    // to look a bone up, never removed by the list, and the real bones work.
    nodes::Node_Import* node = make_import();
    give_model(*node);
    nodes::node_import_add_bone_pin(*node, 7, "gone");
    nodes::node_import_add_bone_pin(*node, -3, "negative");
    // A large index is a case of its own: cut to 32 bits, 2 to the power 40 becomes 0 and would
    // pass for the first mesh.
    nodes::node_import_add_mesh_pin(*node, int64_t(1) << 40, "huge");
    const auto fn = via_tag(node, "#control");
    // Several frames, because a row that tidied its pins while drawing would change the lists here
    // without a click.
    for (int i = 0; i < 3; ++i) draw(fn);
    EXPECT_EQ(node->bone_indices, (std::vector<int64_t>{7, -3}));
    EXPECT_EQ(node->mesh_indices, (std::vector<int64_t>{int64_t(1) << 40}));
    ASSERT_TRUE(click_item(fn, 0, [](qui::Context& ctx) { qui::push_id_string(ctx, "#bones"); },
                           [](qui::Context& ctx) { qui::pop_id(ctx); }));
    // The new pin goes after the two unknown ones, which keep their order: 7, -3 and then 0.
    EXPECT_EQ(node->bone_indices, (std::vector<int64_t>{7, -3, 0}));

    // Without a model every pin stays.
    asset.model_index = -1;
    for (int i = 0; i < 3; ++i) draw(fn);
    EXPECT_EQ(node->bone_indices.size(), 3u);
    EXPECT_EQ(node->mesh_indices.size(), 1u);
}

// ---------------------------------------------------------------- file, status, animations, fit

TEST_F(Import_Tags, ChosenMeshFileIsRememberedAndReloadedByTheFrames) {
    nodes::Node_Import* node = make_import();
    const std::filesystem::path file = std::filesystem::path(tmp / "home") / "models" / "tri.obj";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    // Starts from a failed load, so the flag being false later shows that choosing a file cleared
    // it.
    node->failed = true;
    main_test::chooser_script.answers.push_back(file.string());
    const auto fn = via_tag(node, "#import_file");
    draw(fn);
    ASSERT_TRUE(click(
        fn, [](qui::Context& ctx) { return qui::get_id_string(ctx, "#####browse"); }, start.x, start.x + 890,
        start.y + 4, start.y + 20));
    for (int i = 0; i < 3; ++i) draw(fn);
    // Comparing the whole list of titles also proves that the chooser opened once and not again in
    // the following frames.
    ASSERT_EQ(main_test::chooser_script.titles, (std::vector<std::string>{"Open Mesh"}));
    EXPECT_EQ(node->filename, file.string());
    EXPECT_FALSE(node->failed) << "the frames' Import-node update loads it";
    // The test never calls import_nodes_update, so the choice is stored but nothing is loaded yet.
    EXPECT_EQ(node->asset, nullptr);
    const std::string& last =
        app->preferences.last_directories[size_t(pyrelith::Last_Directory_Type::Animation)];
    // The file lies in a folder named models, so finding that name shows the directory was taken
    // from the chosen path.
    EXPECT_NE(last.find("models"), std::string::npos) << last;
}

// A typed path does not pass through the chooser, so the row itself has to tell a regular file
// from something else with a matching extension.
TEST_F(Import_Tags, TypedFifoPathIsRefusedWithoutBlocking) {
    nodes::Node_Import* node = make_import();
    const std::string fifo = tmp / "pipe.obj";
    // Opening a FIFO for reading normally waits until somebody opens it for writing. Nobody does
    // here, so a plain open would stop the frame for good.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto fn = [&](qui::Context& ctx) {
        pyrelith::node_details::Parameters_Options options = pyrelith::node_details::build_parameters_options(*app);
        // Calls the row directly and not by its tag. The options are built anew in each frame and
        // only have to live until the call returns.
        pyrelith::node_details::import_file_row(ctx, &options, *node);
    };
    draw(fn);
    ASSERT_TRUE(click(
        fn, [node](qui::Context& ctx) { return qui::get_id_ptr(ctx, &node->filename); }, start.x, start.x + 890,
        start.y + 4, start.y + 20));
    const auto t0 = std::chrono::steady_clock::now();
    // Widens each byte to one character, which is correct for an ASCII path.
    d.type(std::u32string(fifo.begin(), fifo.end()));
    draw(fn);
    // The text gets a frame of its own before Return commits it; the refusal is then read after
    // two more draws.
    d.tap(qui::Key::Return);
    draw(fn);
    draw(fn);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(node->filename, fifo);
    EXPECT_TRUE(node->failed) << "refused: shown as \"Unsupported file\", never retried by the frames";
    EXPECT_EQ(node->asset, nullptr);
    // A refused path must not become the directory that the next chooser starts from.
    EXPECT_TRUE(app->preferences.last_directories[size_t(pyrelith::Last_Directory_Type::Animation)].empty());
}

// Walks through two states of one asset: a pending resource without an upload, and an upload with
// no resource pending. Only the second offers the button.
TEST_F(Import_Tags, StatusShowsBusyWhileLoadingAndReimportOnceLoaded) {
    nodes::Node_Import* node = make_import();
    node->filename = "exe://nothing.obj";
    give_model(*node);
    const auto fn = via_tag(node, "#import_file");
    const auto reimport_id = [](qui::Context& ctx) { return qui::get_id_string(ctx, "Reimport"); };
    int pending = 0;
    // Any non-null address marks the asset as still loading. There is no resource behind this one,
    // so the row may test the pointer but must not read through it.
    asset.resource = reinterpret_cast<qam::Resource*>(&pending);
    asset.uploaded = false;
    draw(fn);
    // Sweeps the full width over 80 pixels of height, so a button placed below the file row would
    // be found too.
    EXPECT_FALSE(click(fn, reimport_id, start.x, start.x + 890, start.y, start.y + 80)) << "busy, no button";

    asset.resource = nullptr;
    asset.uploaded = true;
    ASSERT_TRUE(click(fn, reimport_id, start.x, start.x + 890, start.y, start.y + 80));
    EXPECT_EQ(node->asset, nullptr) << "the old asset goes; the frames load the file again";
}

// Two clips give the positions 0 and 1, so 5 is shown as 1. The stored value must change only when
// the user picks a clip.
TEST_F(Import_Tags, AnimationIndexPastTheLastClipIsShownClampedAndLeftAlone) {
    nodes::Node_Import* node = make_import();
    give_model(*node);
    // In both records the third number is the second divided by the first: 10 / 30 is about 0.33
    // and 48 / 24 is 2.
    asset.animations = {{30, 10, 0.33f}, {24, 48, 2}};
    asset.animation_names = {"Walk", "Run"};
    node->animation_index = 5;
    for (int i = 0; i < 3; ++i) draw(via_tag(node, "#animations"));
    EXPECT_EQ(node->animation_index, 5);

    // The button shows the last clip ("Run": its id is its text); choosing
    // "Walk" from the list writes it.
    const auto fn = via_tag(node, "#animations");
    draw(fn);
    // The button's id contains the text it shows, so finding Run here proves the clamping without
    // reading any pixels.
    ASSERT_TRUE(click(
        fn,
        [](qui::Context& ctx) {
            qui::push_id_string(ctx, "Animations");
            const uint64_t id = qui::get_id_string(ctx, "Run");
            qui::pop_id(ctx);
            return id;
        },
        start.x + 200, start.x + 600, start.y + 4, start.y + 20));
    const auto popup = open_popup();
    ASSERT_TRUE(popup.has_value());
    const qui::Rect r = popup->second->rect;
    // Clicks down the middle of the popup every 3 pixels until the index changes. Walk is listed
    // first, so it is the first entry reached.
    for (int32_t y = r.y + 2; y < r.y + r.h && node->animation_index == 5; y += 3) {
        d.move(r.x + r.w / 2, y);
        draw(fn);
        d.press();
        draw(fn);
        d.release();
        draw(fn);
        // A closed popup ends the search, since the rectangle taken above no longer describes
        // anything on screen.
        if (!open_popup()) break;
    }
    // Walk is clip 0; the choice replaces the old out-of-range value.
    EXPECT_EQ(node->animation_index, 0);
}

// Goes through the conditions for each row one after another: no asset, no clip chosen, an index
// past the clips, and a model that is not uploaded.
TEST_F(Import_Tags, RowsThatNeedAnAssetOrAClipDrawNothingWithout) {
    nodes::Node_Import* node = make_import();
    draw([](qui::Context&) {});
    const size_t empty = prim_count();
    for (std::string_view tag :
         {"#animations", "#playback_info", "#control", "#scale_and_center_to_fit_and_auto_pivot"}) {
        draw(via_tag(node, tag));
        EXPECT_EQ(prim_count(), empty) << tag;
    }
    give_model(*node);
    asset.animations = {{30, 10, 0.33f}};
    asset.animation_names = {"Walk"};
    asset.curr_anim_index = -1;
    draw(via_tag(node, "#playback_info"));
    // The layout position has not moved, so the row takes up no space at all and leaves no blank
    // line.
    EXPECT_EQ(end.y, start.y) << "no clip chosen";
    // With a single clip, 4 is clamped to 0 and the four lines of Walk are shown.
    asset.curr_anim_index = 4;  // past the last: the last clip
    draw(via_tag(node, "#playback_info"));
    const int32_t row = d.ui().style.size(qui::Size_Id::Height);
    EXPECT_GE(end.y - start.y, 4 * row) << "Frame, Original FPS, Frame count, Duration";

    // The asset's own uploaded flag is still true; the fit row has to look at the model's flag.
    model.uploaded = false;
    draw(via_tag(node, "#scale_and_center_to_fit_and_auto_pivot"));
    EXPECT_EQ(prim_count(), empty) << "no buttons before the model is uploaded";
}

// The hand-made bounds are uneven on all three axes, so a swapped axis or a missing minus sign
// gives a different pivot.
TEST_F(Import_Tags, AutoPivotMovesThePivotToTheModelsCentre) {
    nodes::Node_Import* node = make_import();
    give_model(*node);
    const auto fn = via_tag(node, "#scale_and_center_to_fit_and_auto_pivot");
    draw(fn);
    ASSERT_TRUE(click(
        fn, [](qui::Context& ctx) { return qui::get_id_string(ctx, "Auto pivot"); }, start.x, start.x + 890,
        start.y + 4, start.y + 20));
    // Bounds (-1, 0, 2)..(3, 4, 6): the pivot is minus their centre.
    EXPECT_EQ(node->curr_xform.pivot, (std::array<double, 3>{-1, -2, -4}));
}

}  // namespace import_tags_test
}  // namespace
