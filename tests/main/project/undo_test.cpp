// Undo and redo over whole-graph snapshots: what a commit keeps and drops,
// the entry and byte caps, and what undo and redo give back.

#include "project_fixture.hpp"

#include "graph/context.hpp"

#include <numeric>

namespace {
namespace undo_test {

using main_test::Project_Test;
using pyrelith::Project;

// Adds two helpers to the shared fixture. One makes each commit differ from the last by a node;
// the other recounts the bytes held, to check against the running total the history keeps in
// `total_size`.
class Undo_Test : public Project_Test {
protected:
    // A new node, then a commit: the graph has `n` nodes afterwards.
    bool add_and_commit(Project& p) {
        // The graph has to change first: a commit of the same graph again is refused and returns
        // false.
        add(p, "Node_Camera");
        return pyrelith::undo_commit(p.undo, *p.graph);
    }
    static uint64_t bytes_held(const pyrelith::Undo_History& u) {
        // The `uint64_t(0)` start value also fixes the type of the sum; a plain 0 would narrow
        // each partial sum to int.
        return std::accumulate(u.entries.begin(), u.entries.end(), uint64_t(0),
                               [](uint64_t sum, const pyrelith::Undo_Entry& e) { return sum + e.bytes.size(); });
    }
};

TEST_F(Undo_Test, CommitUndoRedoAndTheRedoEntriesACommitDrops) {
    std::unique_ptr<Project> p = new_project();
    ASSERT_TRUE(pyrelith::undo_commit(p->undo, *p->graph));  // entry 0: empty graph
    EXPECT_FALSE(pyrelith::undo_commit(p->undo, *p->graph)) << "unchanged";
    // Only the accepted commit moved the counter.
    EXPECT_EQ(p->undo.state, 1);
    ASSERT_TRUE(add_and_commit(*p));  // 1 node
    ASSERT_TRUE(add_and_commit(*p));  // 2 nodes
    // Kept as a value, because `undo_undo` is handed the owning pointer and can replace the graph
    // along with its nodes.
    const uint64_t first_id = p->graph->nodes[0]->id;
    EXPECT_EQ(p->undo.total_size, bytes_held(p->undo));

    EXPECT_FALSE(pyrelith::undo_undo(p->undo, p->graph, +1)) << "redo at the last entry";
    ASSERT_TRUE(pyrelith::undo_undo(p->undo, p->graph, -1));
    ASSERT_EQ(p->graph->nodes.size(), 1u);
    EXPECT_EQ(p->graph->nodes[0]->id, first_id) << "restored nodes keep their ids";
    ASSERT_TRUE(pyrelith::undo_undo(p->undo, p->graph, -1));
    EXPECT_TRUE(p->graph->nodes.empty());
    EXPECT_FALSE(pyrelith::undo_undo(p->undo, p->graph, -1)) << "undo at the first entry";
    // The steps back went 2, 1, 0, and the refused one did not take it to -1.
    EXPECT_EQ(p->undo.current, 0);
    ASSERT_TRUE(pyrelith::undo_undo(p->undo, p->graph, +1));
    EXPECT_EQ(p->graph->nodes.size(), 1u);
    EXPECT_EQ(p->undo.state, 3) << "undo and redo leave the counter to the caller";

    // A commit after an undo forgets the entry that could have been redone.
    ASSERT_TRUE(pyrelith::undo_undo(p->undo, p->graph, -1));
    // Three entries exist and entry 0 is current, so this drops entries 1 and 2 and appends one:
    // two entries, current 1.
    ASSERT_TRUE(add_and_commit(*p));
    EXPECT_EQ(p->undo.entries.size(), 2u);
    EXPECT_EQ(p->undo.current, 1);
    EXPECT_EQ(p->undo.total_size, bytes_held(p->undo));
    EXPECT_FALSE(pyrelith::undo_undo(p->undo, p->graph, +1));
}

TEST_F(Undo_Test, EntryCapKeepsThatManyEarlierSnapshotsAndTheByteCapFewer) {
    struct Case {
        const char* what;
        // Counts the snapshots before the newest: a cap of 3 leaves 3 + 1 = 4 of five commits.
        int64_t max_entries;
        uint64_t max_bytes;  // 0: the default
        size_t commits;
        size_t entries_left;
    };
    const Case cases[] = {
        {"three earlier entries and the new one", 3, 0, 5, 4},
        {"no earlier entry", 0, 0, 3, 1},
        {"under the cap", 10, 0, 3, 3},
        {"a cap of one byte keeps only the current", 1024, 1, 4, 1},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Project> p = new_project();
        p->undo.max_entries = c.max_entries;
        if (c.max_bytes) p->undo.max_bytes = c.max_bytes;
        std::vector<uint64_t> newest_ids;
        for (size_t i = 0; i < c.commits; ++i) {
            ASSERT_TRUE(add_and_commit(*p)) << c.what;
            // Holds body hashes, despite its name. The last one shows that trimming takes entries
            // from the old end.
            newest_ids.push_back(p->undo.entries.back().body_hash);
        }
        EXPECT_EQ(p->undo.entries.size(), c.entries_left) << c.what;
        // The index has to move down as old entries go, or it would point past the end.
        EXPECT_EQ(p->undo.current, int64_t(c.entries_left) - 1) << c.what;
        EXPECT_EQ(p->undo.entries.back().body_hash, newest_ids.back()) << c.what << ": the newest stays";
        EXPECT_EQ(p->undo.total_size, bytes_held(p->undo)) << c.what;
        // The counter follows commits, not entries: 5 in the first case, where 4 entries remain.
        EXPECT_EQ(p->undo.state, int64_t(c.commits)) << c.what;
    }
}

TEST_F(Undo_Test, AnUnreadableSnapshotLeavesTheGraph) {
    std::unique_ptr<Project> p = new_project();
    ASSERT_TRUE(pyrelith::undo_commit(p->undo, *p->graph));
    ASSERT_TRUE(add_and_commit(*p));
    p->undo.entries[0].bytes.back() ^= 0xFF;  // the body no longer matches its hash
    // Compared by address, so even an equal graph rebuilt in its place would fail the test.
    const graph::Graph_Context* before = p->graph.get();
    EXPECT_FALSE(pyrelith::undo_undo(p->undo, p->graph, -1));
    EXPECT_EQ(p->graph.get(), before);
    EXPECT_EQ(p->undo.current, 1);
    // Current is still 1, so the next step back meets the same entry, now without bytes.
    p->undo.entries[0].bytes.clear();
    EXPECT_FALSE(pyrelith::undo_undo(p->undo, p->graph, -1)) << "empty entry";
}

}  // namespace undo_test
}  // namespace
