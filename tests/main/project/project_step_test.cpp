// The project step (timeline and loop) and the upgrade of older files.

#include "project_fixture.hpp"

#include "graph/parameters.hpp"
#include "nodes/node_simulation.hpp"

namespace {
namespace project_step_test {

using main_test::Project_Test;
using pyrelith::Project;

// Drives a project one step at a time and loads files marked with older versions, then checks the
// play position and the upgraded nodes. The step tests build a graph in memory, set the playing
// state and loop, and pass simulation times to step_project. The upgrade tests check the version
// and label predicates on plain text first, then write a graph with chosen metadata through
// image_with_metadata and load it, so that the load itself performs the upgrade. The version key,
// or its absence, selects the 1.1.0 changes, while the post_parameter_randomization mark decides
// about seeds.
TEST_F(Project_Test, StepAdvancesAndWrapsThePlayPosition) {
    struct Case {
        const char* name;
        int simulations;    // enabled Simulation nodes
        double timestep;    // of each
        bool sync;
        bool playing;
        bool loop;
        // Start and end in seconds. A region shorter than one second loops as if it lasted one
        // second: with 1.0 to 1.5, time 1.75 stays and 2.0 goes back to 1.0.
        std::array<double, 2> region;
        double start;                  // play position before
        // Without sync these values only tell whether the simulation moved. In {0.1, 0.2, 0.2} the
        // repeated 0.2 adds nothing, so three calls advance by 2/120.
        std::vector<double> sim_times;  // one step each
        double expected;
    };
    // Without sync, a single enabled simulation sets the frame length, 1/120 s for a timestep of
    // 120. With none or two of them the step is 1/60 s, whatever their timesteps say.
    const Case cases[] = {
        {"synchronised follows the simulation, also backwards", 1, 60, true, true, false, {0, 2}, 5, {3, 0}, 0},
        {"one simulation at 120 steps", 1, 120, false, true, false, {0, 2}, 0, {0.1, 0.2, 0.2}, 2.0 / 120},
        {"two simulations: 60 steps", 2, 120, false, true, false, {0, 2}, 0, {0.1}, 1.0 / 60},
        {"no simulation: 60 steps", 0, 120, false, true, false, {0, 2}, 0, {0.1}, 1.0 / 60},
        {"a timestep of 1 or less: one second", 1, 1, false, true, false, {0, 10}, 0, {0.1}, 1},
        {"loop end wraps to start", 1, 60, true, true, true, {0, 2}, 0, {2.0}, 0},
        {"loop keeps the overshoot", 1, 60, true, true, true, {0, 2}, 0, {2.25}, 0.25},
        {"short loops wrap after one second", 1, 60, true, true, true, {1.0, 1.5}, 0, {1.75}, 1.75},
        {"short loops wrap at start + 1 s", 1, 60, true, true, true, {1.0, 1.5}, 0, {2.0}, 1.0},
        {"loop off runs past the end", 1, 60, true, true, false, {0, 2}, 0, {7.5}, 7.5},
        {"not playing stays", 1, 60, true, false, true, {0, 2}, 4, {1, 2}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Project> p = new_project();
        for (int i = 0; i < c.simulations; ++i) {
            auto* s = static_cast<nodes::Node_Simulation*>(add(*p, "Node_Simulation"));
            s->timestep = c.timestep;
            s->on = true;
        }
        // A disabled one never counts.
        auto* off = static_cast<nodes::Node_Simulation*>(add(*p, "Node_Simulation"));
        off->disabled = true;
        // If this node counted, the case without simulations would advance by 1/7 s, and the one
        // at 120 steps would see two simulations and fall back to 1/60 s.
        off->timestep = 7;
        p->playing = c.playing;
        p->settings.loop = c.loop;
        p->settings.loop_region = c.region;
        p->play_position = c.start;
        for (double t : c.sim_times) pyrelith::step_project(*p, c.sync, t);
        EXPECT_NEAR(p->play_position, c.expected, 1e-12);
    }
}

TEST_F(Project_Test, StepEvaluatesTheGraphEveryFrame) {
    std::unique_ptr<Project> p = new_project();
    graph::Node* osc = add(*p, "Node_Oscillator");
    // Paused, so the graph must still be evaluated, and with the position 0.25 rather than the 9
    // passed in.
    p->playing = false;
    p->play_position = 0.25;
    // The oscillator's evaluation reads the time the step passes.
    int64_t calls = 0;
    // The lambda below captures nothing, so it reaches the local count through a static pointer.
    static int64_t* counter = nullptr;
    counter = &calls;
    // Works on a copy, so the replaced entry affects this one node and not the table its type
    // shares.
    graph::Node_Vtable v = *osc->vtable;
    v.update_from_time = [](graph::Node*, double t) {
        EXPECT_EQ(t, 0.25);
        ++*counter;
    };
    osc->vtable = &v;
    pyrelith::step_project(*p, true, 9);
    pyrelith::step_project(*p, true, 9);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(p->play_position, 0.25);
    // v was declared after p and is destroyed before it. Without this line the node would hold a
    // dangling table while the project is torn down.
    osc->vtable = &osc->info->vtable;
}

TEST(Upgrade, VersionOrderIsByteWise) {
    // An empty version sorts before any other text, so it counts as older.
    for (const char* older : {"", "1.0.9", "0.7.5", "1.0", "1.0.0"}) EXPECT_TRUE(pyrelith::version_is_older_than_1_1_0(older)) << older;
    // 1.10.0 differs from 1.1.0 at the fourth byte, where '0' is greater than '.', so it is newer.
    // 1.1.0-beta has the whole of 1.1.0 as its prefix and is longer, so it is newer too, unlike in
    // semantic versioning.
    for (const char* newer : {"1.1.0", "1.1.2", "1.10.0", "2", "1.1.0-beta"})
        EXPECT_FALSE(pyrelith::version_is_older_than_1_1_0(newer)) << newer;
}

TEST(Upgrade, SeedIsAWholeWord) {
    // Case is ignored, and a space, underscore, hyphen, dot or either end of the label bounds the
    // word.
    for (const char* yes : {"Seed", "Random Seed", "Seed 2", "Noise_Seed", "SEED", "seed-1", "my.seed"})
        EXPECT_TRUE(pyrelith::label_names_seed(yes)) << yes;
    // A letter directly before or after the word rules it out, as in Reseed and Seeds.
    for (const char* no : {"Seeds", "Reseed", "Seedling", "See", "", "Speed"})
        EXPECT_FALSE(pyrelith::label_names_seed(no)) << no;
}

TEST_F(Project_Test, FilesOlderThan110AreMigrated) {
    struct Case {
        const char* version;  // nullptr: no version key
        bool adv_mode;
        bool migrated;
    };
    for (const Case& c : {Case{"1.0.0", false, true}, Case{"1.0.0", true, true}, Case{nullptr, false, true},
                          Case{"1.1.0", false, false}}) {
        SCOPED_TRACE(c.version ? c.version : "no version");
        SCOPED_TRACE(c.adv_mode);
        graph::Graph_Context g(&registry);
        auto* sim = graph::new_node<nodes::Node_Simulation>(registry);
        graph::add_node_without_selecting(g, sim);
        sim->adv_mode = c.adv_mode;
        sim->previous_mode = c.adv_mode;  // as saved after a frame in that mode
        sim->master_flame = 1;
        sim->master_smoke_dissipation = 40;
        sim->adv_parameters.temperature_cooling = 7;
        sim->adv_parameters.smoke_dissipation_rate = 8;
        // The old values 5, 1, 2 and 3 all differ from the upgraded ones, so a field the upgrade
        // skips cannot pass by chance.
        sim->projection_controls.sor_iterations = graph::Integer{5};
        sim->projection_controls.smooth_omega = 1;
        sim->projection_controls.solve_omega = 2;
        sim->projection_controls.sor_omega = 3;
        sim->voxel_size = 0.5;
        // With voxel_size 0.5 the upgrade divides these by 30, giving {1, 2, -3}.
        sim->advection_offset = {30, 60, -90};
        graph::Node* kept = graph::new_node(registry, registry.node_string_type_map.at("Node_Collider"));
        graph::Node* stopped = graph::new_node(registry, registry.node_string_type_map.at("Node_Collider"));
        graph::add_node_without_selecting(g, kept);
        graph::add_node_without_selecting(g, stopped);
        auto set_bool = [](graph::Node* n, const char* path, bool v) {
            *static_cast<bool*>(graph::parameter_address(*n, n->info->parameter_name_map.at(path))) = v;
        };
        auto get = [](graph::Node* n, const char* path) {
            return static_cast<const uint8_t*>(graph::parameter_address(*n, n->info->parameter_name_map.at(path)));
        };
        set_bool(stopped, "do_collisions", false);
        *static_cast<double*>(graph::parameter_address(*stopped, stopped->info->parameter_name_map.at("velocity_transfer"))) = 50;

        // The mark keeps the seed upgrade out of this test, leaving the version as the only
        // difference between files.
        std::vector<graph::Metadata_Entry> entries = {{"post_parameter_randomization", true}};
        if (c.version) entries.push_back({"pyrelith_version", std::string(c.version)});
        pyrelith::Load_Result r = pyrelith::load_project_from_bytes(ctx, image_with_metadata(g, entries));
        ASSERT_EQ(r.error, serialize::Reader_Error::None);
        ASSERT_EQ(r.project->graph->nodes.size(), 3u);
        // Loading keeps the order in which nodes were added: the simulation, then kept, then
        // stopped.
        auto* s = static_cast<nodes::Node_Simulation*>(r.project->graph->nodes[0]);
        graph::Node* k = r.project->graph->nodes[1];
        graph::Node* o = r.project->graph->nodes[2];
        // The two advanced parameters are overwritten only if the simulation was not in advanced
        // mode; otherwise the user's 7 and 8 stay. The remaining changes apply in both modes.
        const bool changed_by_mode = c.migrated && !c.adv_mode;
        EXPECT_DOUBLE_EQ(s->adv_parameters.temperature_cooling, changed_by_mode ? 49.55 : 7);
        EXPECT_DOUBLE_EQ(s->adv_parameters.smoke_dissipation_rate, changed_by_mode ? 38 : 8);
        EXPECT_EQ(s->projection_controls.sor_iterations.value, c.migrated ? 1 : 5);
        EXPECT_EQ(s->projection_controls.smooth_omega, c.migrated ? 100 : 1);
        EXPECT_EQ(s->projection_controls.solve_omega, c.migrated ? 100 : 2);
        EXPECT_EQ(s->projection_controls.sor_omega, c.migrated ? 100 : 3);
        EXPECT_EQ(s->advection_offset, c.migrated ? (std::array<double, 3>{1, 2, -3}) : (std::array<double, 3>{30, 60, -90}));
        // get returns a byte pointer, so the double is copied out rather than read through it.
        double transfer = 0;
        std::memcpy(&transfer, get(o, "velocity_transfer"), 8);
        EXPECT_EQ(transfer, c.migrated ? 100 : 50);
        EXPECT_EQ(*get(k, "collider_active"), 1);  // collisions on: stays active
        // Collisions switched off in the old file become an inactive collider, and its velocity
        // transfer goes from 50 to 100.
        EXPECT_EQ(*get(o, "collider_active"), c.migrated ? 0 : 1);
        // The upgraded state is the loaded, saved state.
        EXPECT_FALSE(pyrelith::has_unsaved_changes(*r.project));
    }
}

TEST_F(Project_Test, SeedParametersOfOlderFilesGetRandomised) {
    graph::Graph_Context g(&registry);
    graph::Node* fresh = graph::new_node(registry, registry.node_string_type_map.at("Node_Seeded"));
    graph::Node* pinned = graph::new_node(registry, registry.node_string_type_map.at("Node_Seeded"));
    graph::add_node_without_selecting(g, fresh);
    graph::add_node_without_selecting(g, pinned);
    graph::add_parameter_pin(*pinned, 0);  // "Seed" already driven by a pin
    pinned->parameter_label_overrides[2] = "Seed";  // "Seeds" renamed by the user

    auto randomised = [](const graph::Node* n) {
        std::vector<int64_t> out;
        // The expected lists are ascending, so this also relies on the map being walked in index
        // order.
        for (const auto& [index, ranges] : n->parameter_randomization) out.push_back(index);
        return out;
    };
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked);
        // The version is past 1.1.0 in both rounds, which shows that the missing mark, not the
        // version, triggers the randomisation.
        std::vector<graph::Metadata_Entry> entries = {{"pyrelith_version", std::string("1.1.2")}};
        if (marked) entries.push_back({"post_parameter_randomization", true});
        pyrelith::Load_Result r = pyrelith::load_project_from_bytes(ctx, image_with_metadata(g, entries));
        ASSERT_EQ(r.error, serialize::Reader_Error::None);
        const auto& nodes = r.project->graph->nodes;
        ASSERT_EQ(nodes.size(), 2u);
        // Seed, Random Seed, Noise_Seed and Seed 2; never the text parameter.
        EXPECT_EQ(randomised(nodes[0]), marked ? std::vector<int64_t>{} : (std::vector<int64_t>{0, 1, 4, 5}));
        // Against the first node, index 0 drops out because a pin drives it, and index 2 comes in
        // because the label the user gave it counts, not the built-in one.
        EXPECT_EQ(randomised(nodes[1]), marked ? std::vector<int64_t>{} : (std::vector<int64_t>{1, 2, 4, 5}));
    }
}

}  // namespace project_step_test
}  // namespace
