/*
 * Tests the life of nodes, groups and notes: creation from the registry, adding to a context,
 * searching and deletion. A new node gets its pins, defaults and curves first and belongs to no
 * context until it is added. Deletion is the other half, where links, automation and overrides
 * must go without harming the neighbours, and ownership can pass from one context to another. The
 * sample nodes log their update and delete calls, and the tests read that log to check which
 * procedures ran. Limits per type, file extensions and fatal misuse are covered as well.
 */
#include "graph/context.hpp"

#include "graph_nodes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace sample;

using Context = Graph_Test;

TEST_F(Context, NewNodeHasItsPinsDefaultsAndCurves) {
    // The node stands alone here and is added to the context only at the end of the test. What is
    // checked until then is the work of new_node itself.
    Node_Target* t = graph::new_node<Node_Target>(registry);
    ASSERT_EQ(t->inputs.size(), 2u);
    ASSERT_EQ(t->outputs.size(), 2u);
    const graph::Node_Info& record = *registry.node_traits.at(graph::type_of<Node_Target>()).info;
    EXPECT_EQ(t->inputs[0]->info, &record.inputs[0]);  // shared with the registry's record
    EXPECT_EQ(t->inputs[1]->info->label, "Input B");
    EXPECT_EQ(t->outputs[1]->info->label, "Single");
    for (const auto& pin : t->inputs) {
        EXPECT_EQ(pin->parent, t);
        EXPECT_TRUE(pin->raw_links.empty());
    }
    for (const auto& pin : t->outputs) EXPECT_EQ(pin->parent, t);
    EXPECT_TRUE(t->on);
    EXPECT_FALSE(t->disabled);
    EXPECT_TRUE(t->label.empty());
    EXPECT_EQ(t->info, &record);
    // The node points into the registry's record instead of holding a copy, so the record has to
    // outlive the node.
    EXPECT_EQ(t->vtable, &record.vtable);
    EXPECT_EQ(t->value, 1.0);
    EXPECT_EQ(t->text, "words");
    EXPECT_EQ(t->count.value, 2);
    // The text after "update" is the node's label, which is still empty at this moment.
    EXPECT_EQ(events(), std::vector<std::string>{"update "});  // update ran once

    // init saw the defaults; update saw the curves with their presets.
    Node_Curvy* c = graph::new_node<Node_Curvy>(registry);
    // These fields were recorded by the node's own procedures while it was being built. They show
    // the order: defaults before init, and curve keys before update.
    EXPECT_EQ(c->level_seen_by_init, 0.75);
    EXPECT_EQ(c->keys_seen_by_update, 5u);
    ASSERT_EQ(c->curve_datas.size(), 2u);
    EXPECT_EQ(c->curve_datas[0].name, "ramp");
    EXPECT_EQ(c->curve_datas[0].label, "Ramp");
    EXPECT_EQ(c->curve_datas[0].default_preset, graph::Curve_Preset::Ramp_up_down);
    // The simulation set-up fills the table; it starts empty.
    EXPECT_EQ(c->curve_datas[0].values_hash, 0u);
    EXPECT_EQ(c->curve_datas[0].unique_id, 0);
    EXPECT_EQ(c->curve_datas[0].values[128], 0.0f);

    // Ids are random and different.
    std::set<uint64_t> ids = {t->id, c->id};
    for (int i = 0; i < 50; ++i) ids.insert(graph::random_node_id());
    // A set drops duplicates, so two node ids and fifty more draws reach 52 only if all of them
    // differ.
    EXPECT_EQ(ids.size(), 52u);

    graph::add_node_without_selecting(context, t);
    graph::add_node_without_selecting(context, c);
    // Each added node gets the next counter value, starting at 1. The counter keeps the last one
    // given out, so later nodes have higher indices.
    EXPECT_EQ(t->z_index, 1);
    EXPECT_EQ(c->z_index, 2);
    EXPECT_EQ(context.z_counter, 2);
    EXPECT_EQ(context.nodes, (std::vector<graph::Node*>{t, c}));
}

// Ids are drawn ahead in batches per thread: many batches, several threads
// and a forked child (which inherits the parent's unused batch) must still
// all differ, and the bits must look random (about half of them set).
TEST(GraphContext, NodeIdsAreUniqueAcrossBatchesThreadsAndForks) {
    constexpr size_t per_thread = 5000;
    std::vector<std::vector<uint64_t>> drawn(4);
    {
        // Each thread appends to its own vector and the outer vector does not grow, so no lock is
        // needed. The joins must come before the ids are read.
        std::vector<std::thread> threads;
        for (auto& ids : drawn)
            threads.emplace_back([&ids] {
                for (size_t i = 0; i < per_thread; ++i) ids.push_back(graph::random_node_id());
            });
        for (auto& t : threads) t.join();
    }
    std::set<uint64_t> all;
    uint64_t ones = 0;
    for (const auto& ids : drawn)
        for (uint64_t id : ids) {
            all.insert(id);
            ones += static_cast<uint64_t>(std::popcount(id));
        }
    EXPECT_EQ(all.size(), drawn.size() * per_thread);
    // A random 64-bit number has 32 set bits on average, with a standard deviation of 4. Over
    // 20000 ids the mean strays by about 0.03, so a tolerance of 0.5 is wide enough not to fail by
    // chance.
    const double mean = static_cast<double>(ones) / static_cast<double>(all.size());
    EXPECT_NEAR(mean, 32.0, 0.5);

    // The parent holds part of a batch; the child's first id and the
    // parent's next ones must not coincide.
    all.insert(graph::random_node_id());
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // The child starts with a copy of the parent's memory, unused ids included. Without a guard in
    // the generator both processes would hand out the same next id.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child makes no assertions, since their results would be lost with it. It sends its
        // id through the pipe, reports by exit status and leaves with _exit, so that the test
        // program's exit handlers do not run twice.
        uint64_t id = graph::random_node_id();
        const bool written = ::write(pipe_ends[1], &id, sizeof id) == static_cast<ssize_t>(sizeof id);
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    uint64_t child_id = 0;
    // The parent has closed its write end. If the child dies before writing, the read therefore
    // returns 0 and fails the test instead of blocking.
    ASSERT_EQ(::read(pipe_ends[0], &child_id, sizeof child_id), static_cast<ssize_t>(sizeof child_id));
    ::close(pipe_ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The second member of the result is false if the id was already in the set, so the insertion
    // is itself the check.
    EXPECT_TRUE(all.insert(child_id).second);
    // Further draws from the parent would reveal a repeat deeper in the batch, not just at its
    // first id.
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(all.insert(graph::random_node_id()).second);
}

TEST_F(Context, RestoredNodesKeepTheirIdAndWaitForTheirUpdate) {
    // The id comes from the caller instead of the generator. Defaults and curves are set up as
    // usual, but the empty log shows that update has not run, which leaves room to fill in saved
    // values first.
    graph::Node* node = graph::new_node_for_restore(registry, graph::type_of<Node_Curvy>(), 0x1234);
    auto* c = static_cast<Node_Curvy*>(node);
    EXPECT_EQ(c->id, 0x1234u);
    EXPECT_EQ(c->level, 0.75);
    EXPECT_EQ(c->curve_datas.size(), 2u);
    EXPECT_TRUE(events().empty());
    graph::add_node_without_selecting(context, c);
}

TEST_F(Context, DeletingANodeTakesEverythingAttached) {
    Node_Target* a = add<Node_Target>("A");
    Node_Target* victim = add<Node_Target>("V");
    Node_Target* b = add<Node_Target>("B");
    Node_Source* m = add_source("M", {});
    graph::link_pin(out(a), in(victim));
    graph::link_pin(out(a, 1), in(victim, 1));
    graph::link_pin(out(victim), in(b));
    graph::link_pin(out(victim), in(b, 1));
    // These two links end at parameter pins. With two into the inputs and two from the outputs,
    // the victim has the six links that its delete procedure reports.
    drive(m, victim, T_Value);
    drive(m, victim, T_Rgba);
    // From here on the victim collects the other things that can hang on a node: automation with a
    // key, randomization, modulation bounds, a label, a favourite, bounds and a curve.
    graph::add_parameter_automation(*victim, T_Count);
    graph::commit_current_parameter_value_to_automation(*victim, T_Count, -1, 1.0);
    graph::add_parameter_randomization(*victim, T_Extra);
    graph::set_component_modulation_bounds(*victim, T_Value, 0, 0.2, 0.4);
    victim->parameter_label_overrides[T_Value] = "Renamed";
    victim->parameter_favorites[T_Flag] = true;
    graph::set_parameter_bounds_override(*victim, T_Extra, false, -5, 5);
    graph::add_curve(*victim, "c", "C", graph::Curve_Preset::Ramp_up);
    graph::modify_curve_preset(*victim, 0, graph::Curve_Preset::Ramp_up);
    // Building the graph has logged update calls. Clearing them leaves only what the deletion
    // causes.
    events().clear();

    // The entry is taken out of the list first, so the context never holds a pointer to a deleted
    // node. The graph update at the end walks this list.
    context.nodes.erase(std::find(context.nodes.begin(), context.nodes.end(), victim));
    graph::delete_node(victim);

    // Its delete procedure ran first, while the links still existed.
    EXPECT_EQ(events(), std::vector<std::string>{"delete V links=6"});
    EXPECT_TRUE(out(a)->raw_links.empty());
    EXPECT_TRUE(out(a, 1)->raw_links.empty());
    EXPECT_TRUE(in(b)->raw_links.empty());
    EXPECT_TRUE(in(b, 1)->raw_links.empty());
    EXPECT_TRUE(out(m)->raw_links.empty());
    // The rest of the graph still updates.
    graph::update_graph(context, 0.5);
}

TEST_F(Context, DeletingAContext) {
    add<Node_Target>("A");
    add<Node_Source>("M");
    graph::add_group(context);
    context.notes.push_back(std::make_unique<graph::Note>());
    // With true the context destroys its contents along with its lists.
    graph::delete_context(context, true);
    EXPECT_TRUE(context.nodes.empty());
    EXPECT_TRUE(context.groups.empty());
    EXPECT_TRUE(context.notes.empty());

    // Without contents the items stay alive for whoever took them over.
    graph::Graph_Context pasted(&registry);
    Node_Target* moved = graph::new_node<Node_Target>(registry);
    graph::add_node_without_selecting(pasted, moved);
    graph::Group* group = graph::add_group(pasted);
    context.nodes.push_back(moved);
    // For a moment two unique pointers hold this group. That works only because the call below,
    // with false, gives up the items of the old context without destroying them.
    context.groups.emplace_back(group);
    graph::delete_context(pasted, false);
    EXPECT_TRUE(pasted.nodes.empty());
    // Reading the group and the node through the new context shows that both survived. The name
    // was numbered in the context where the group was made.
    EXPECT_EQ(context.groups[0]->comment, "Comment 1");
    EXPECT_EQ(static_cast<Node_Target*>(context.nodes[0])->value, 1.0);

    // A moved context hands its nodes over.
    graph::Graph_Context other = std::move(context);
    // The moved-from context must end up empty, as otherwise two contexts would claim the same
    // nodes.
    EXPECT_TRUE(context.nodes.empty());
    EXPECT_EQ(other.nodes.size(), 1u);
}

TEST_F(Context, InstanceLimits) {
    auto check = [&](graph::Type_Id type) { return graph::can_add_node_type_reason(context, type); };
    EXPECT_TRUE(check(graph::type_of<Node_Solo>()).ok);
    graph::Node* sim = add<Node_Solo>("S");
    sim->disabled = true;  // still counts
    graph::Add_Node_Check refused = check(graph::type_of<Node_Solo>());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.reason, "There can only be a maximum of 1 Simulation node");

    // Seven nodes that are switched off still count. They leave room for one more under the limit
    // of 8, and the eighth uses it up.
    for (int i = 0; i < 7; ++i) add<Node_Eight>("C")->on = false;
    graph::Add_Node_Check seventh = check(graph::type_of<Node_Eight>());
    EXPECT_TRUE(seventh.ok);
    EXPECT_TRUE(seventh.reason.empty());
    add<Node_Eight>("C");
    EXPECT_EQ(check(graph::type_of<Node_Eight>()).reason, "There can only be a maximum of 8 Collider nodes");

    // This type has no limit, and twenty instances are far beyond the largest one tested above.
    for (int i = 0; i < 20; ++i) add<Node_Target>("T");
    EXPECT_TRUE(check(graph::type_of<Node_Target>()).ok);
}

TEST_F(Context, GroupsAndNotes) {
    graph::Group* first = graph::add_group(context);
    EXPECT_EQ(first->comment, "Comment 1");
    EXPECT_EQ(first->size, (std::array<double, 2>{400, 200}));
    EXPECT_EQ(first->pos, (std::array<double, 2>{0, 0}));
    EXPECT_EQ(first->color_idx, 0);
    graph::Group* second = graph::add_group(context);
    graph::Group* third = graph::add_group(context);
    EXPECT_EQ(third->comment, "Comment 3");
    // Removal goes by address and destroys the group, so first must not be used afterwards. The
    // remaining groups keep their order.
    graph::remove_group(context, first);
    ASSERT_EQ(context.groups.size(), 2u);
    EXPECT_EQ(context.groups[0].get(), second);
    EXPECT_EQ(context.groups[1].get(), third);
    // The count decides, so a name can repeat after a removal.
    EXPECT_EQ(graph::add_group(context)->comment, "Comment 3");

    // The notes are held by pointer, so n1 stays valid when the second insertion makes the vector
    // grow.
    auto* n1 = context.notes.emplace_back(std::make_unique<graph::Note>()).get();
    auto* n2 = context.notes.emplace_back(std::make_unique<graph::Note>()).get();
    graph::remove_note(context, n1);
    ASSERT_EQ(context.notes.size(), 1u);
    EXPECT_EQ(context.notes[0].get(), n2);
}

TEST(GraphContext, ImportFileExtensions) {
    graph::Node_Info_Base importer;
    importer.import_file_ext = {"fbx", "abc", "obj"};
    struct Case {
        // The extension is what follows the last dot, compared without regard to case. So
        // "a.tar.obj" matches, while "obj" has no dot, "scene.abc.bak" ends in bak and "x." has
        // nothing after the dot.
        const char* name;
        bool imported;
    } cases[] = {
        {"model.fbx", true}, {"MODEL.FBX", true}, {"a.tar.obj", true}, {"obj", false},
        {"scene.abc.bak", false}, {"x.", false}, {"dir.fbx/file", false},
    };
    for (const Case& c : cases) EXPECT_EQ(graph::can_import_file(importer, c.name), c.imported) << c.name;
    // An importer that lists no extensions accepts no file at all.
    EXPECT_FALSE(graph::can_import_file(graph::Node_Info_Base{}, "model.fbx"));
}

TEST_F(Context, SearchesForANodeOfAType) {
    Node_Source* m = add<Node_Source>("M");
    Node_Target* a = add<Node_Target>("A");
    Node_Reroute* r = add<Node_Reroute>("R");
    Node_Target* b = add<Node_Target>("B");
    Node_Curvy* c = add<Node_Curvy>("C");
    // The chain is M to A to R to B, and its first link enters A through a parameter pin. The
    // search from B has to follow such pins as well as the regular inputs.
    graph::link_pin(out(m), graph::add_parameter_pin(*a, T_Value));
    graph::link_pin(out(a), in(r));
    graph::link_pin(out(r), in(b));

    EXPECT_EQ(graph::find_first_node_recursive<Node_Source>(b), m);
    EXPECT_EQ(graph::find_first_node_recursive<Node_Target>(b), b);  // the node itself first
    EXPECT_EQ(graph::find_first_node_recursive<Node_Target>(m, graph::Direction::Downstream), a);
    // The start node counts as a match downstream as well, while the search from B below finds
    // nothing because no link leaves B.
    EXPECT_EQ(graph::find_first_node_recursive<Node_Source>(m, graph::Direction::Downstream), m);
    EXPECT_EQ(graph::find_first_node_recursive<Node_Source>(b, graph::Direction::Downstream), nullptr);
    EXPECT_EQ(graph::find_first_node_recursive<Node_Source>(c), nullptr);
    EXPECT_EQ(graph::find_first_node_recursive<Node_Source>(nullptr), nullptr);
    // 7 is not a direction the search knows, and the result is null although an upstream search
    // from B would succeed.
    EXPECT_EQ(graph::find_first_node_recursive(b, graph::type_of<Node_Source>(), graph::Direction{7}), nullptr);

    // A lies on the only path from B to M, so switching it off hides M, which itself is still on.
    a->on = false;  // not passed through
    EXPECT_EQ(graph::find_first_node_recursive<Node_Source>(b), nullptr);
    a->on = true;
    m->disabled = true;  // not returned
    EXPECT_EQ(graph::find_first_node_recursive<Node_Source>(b), nullptr);
    m->disabled = false;

    c->on = false;
    // C is in the context but switched off, and the list leaves it out.
    std::vector<Node_Curvy*> none = graph::get_nodes_of_type<Node_Curvy>(context);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(graph::get_nodes_of_type<Node_Target>(context), (std::vector<Node_Target*>{a, b}));

    std::vector<graph::Node*> nodes = {c, a, b, m};
    a->z_index = 9;
    b->z_index = 1;
    c->z_index = 1;
    m->z_index = 0;
    // B and C share index 1, and C stays ahead of B because it came first in the list. The sort
    // must be stable to give M, C, B, A.
    graph::sort_nodes_by_z_index(nodes);
    EXPECT_EQ(nodes, (std::vector<graph::Node*>{m, c, b, a}));
}

TEST_F(Context, UnknownItemsStopTheProgram) {
    // The group was never added, and removing it stops the program instead of passing silently.
    graph::Group stranger;
    EXPECT_DEATH(graph::remove_group(context, &stranger), "not in the context");
    graph::Note unknown_note;
    EXPECT_DEATH(graph::remove_note(context, &unknown_note), "not in the context");
    // The type has an id and a printable name, f64, but no node is registered for it.
    EXPECT_DEATH(graph::new_node(registry, graph::type_of<double>()), "node type f64 is not registered");
}

}  // namespace
