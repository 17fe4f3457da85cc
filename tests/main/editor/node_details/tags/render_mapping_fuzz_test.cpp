// The Render node's channel mapping under random edits: links, unlinks, row
// moves, additions and removals, source type and channel-count changes from
// a seeded generator. After every step the mapping must stay consistent:
// every link stored at both ends, a destination channel fed by at most one
// source, no link on a channel past its row's counts, no pointer to a channel
// of a removed row. This program is built with the address sanitizer, so a
// pointer left to a freed row fails here even when the invariants would not
// notice it.

#include "main/editor/node_details/tags/ui_parameters_render_node.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

namespace {
namespace render_mapping_fuzz_test {

using namespace nodes;
using pyrelith::node_details::node_render_move_row;
using pyrelith::node_details::node_render_owns_channel;
using pyrelith::node_details::node_render_set_channel_count;
using pyrelith::node_details::node_render_set_source_capture_type;

int64_t outputs(const Node_Render_Row& row) { return int64_t(node_render_outputs(row.src.type).size()); }

// Every violated rule, as readable lines (empty when consistent).
std::vector<std::string> violations(const Node_Render& node) {
    std::vector<std::string> out;
    auto count = [](const std::vector<Node_Render_Channel*>& v, const Node_Render_Channel* c) {
        return std::count(v.begin(), v.end(), c);
    };
    for (size_t r = 0; r < node.rows.size(); ++r) {
        const Node_Render_Row& row = *node.rows[r];
        for (int64_t i = 0; i < 4; ++i) {
            const Node_Render_Channel& s = row.src.channels[size_t(i)];
            const Node_Render_Channel& d = row.dst.channels[size_t(i)];
            const std::string at = "row " + std::to_string(r) + " channel " + std::to_string(i);
            if (i >= outputs(row) && !s.links.empty()) out.push_back(at + ": source link past the outputs");
            if (i >= row.dst.channel_count && !d.links.empty()) out.push_back(at + ": destination link past the count");
            if (d.links.size() > 1) out.push_back(at + ": destination with several sources");
            for (const Node_Render_Channel* other : s.links) {
                if (!node_render_owns_channel(node, other, true)) {
                    out.push_back(at + ": source links a channel that is no destination of the node");
                    continue;
                }
                if (count(other->links, &s) != count(s.links, other)) out.push_back(at + ": source link not symmetric");
            }
            for (const Node_Render_Channel* other : d.links) {
                if (!node_render_owns_channel(node, other, false)) {
                    out.push_back(at + ": destination links a channel that is no source of the node");
                    continue;
                }
                if (count(other->links, &d) != 1) out.push_back(at + ": destination link not symmetric");
            }
        }
        if (row.dst.channel_count < 1 || row.dst.channel_count > 4) out.push_back("row channel count out of 1..4");
    }
    return out;
}

// Links and row pointers of the node as (row, channel) index pairs, for
// checking that a move keeps every link.
std::multiset<std::pair<const Node_Render_Row*, std::pair<int64_t, const Node_Render_Row*>>> link_set(
    const Node_Render& node) {
    std::multiset<std::pair<const Node_Render_Row*, std::pair<int64_t, const Node_Render_Row*>>> out;
    for (const auto& row : node.rows)
        for (const Node_Render_Channel& s : row->src.channels)
            for (const Node_Render_Channel* d : s.links)
                for (const auto& other : node.rows)
                    for (int64_t i = 0; i < 4; ++i)
                        if (&other->dst.channels[size_t(i)] == d)
                            out.insert({row.get(), {(&s - row->src.channels.data()) * 4 + i, other.get()}});
    return out;
}

class Render_Mapping_Fuzz : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Render_Mapping_Fuzz, RandomEditsKeepTheMappingConsistent) {
    std::mt19937 rng(GetParam());
    auto pick = [&](int64_t n) { return int64_t(std::uniform_int_distribution<int64_t>(0, n - 1)(rng)); };
    Node_Render node;
    for (int i = 0; i < 3; ++i) node_render_add_row(node, Capture_Type(pick(capture_type_count)), false);
    ASSERT_TRUE(violations(node).empty());

    for (int step = 0; step < 3000; ++step) {
        const int64_t n = int64_t(node.rows.size());
        const int64_t kind = pick(8);
        std::string what;
        if (kind == 0 && n < 12) {
            what = "add";
            node_render_add_row(node, Capture_Type(pick(capture_type_count)), pick(2) == 0);
        } else if (kind == 1 && n > 0) {
            what = "remove";
            node_render_remove_row(node, node.rows[size_t(pick(n))].get());
        } else if ((kind == 2 || kind == 3) && n > 0) {
            // A link as a drop makes it: a source pin shown for the row's
            // type onto a destination pin within the channel count.
            Node_Render_Row& a = *node.rows[size_t(pick(n))];
            Node_Render_Row& b = *node.rows[size_t(pick(n))];
            const int64_t s = pick(std::max<int64_t>(1, outputs(a)));
            const int64_t d = pick(b.dst.channel_count);
            what = "link";
            node_render_link_channels(a.src.channels[size_t(s)], b.dst.channels[size_t(d)]);
        } else if (kind == 4 && n > 0) {
            Node_Render_Row& a = *node.rows[size_t(pick(n))];
            what = "unlink";
            node_render_unlink_all_channels(pick(2) ? a.src.channels[size_t(pick(4))] : a.dst.channels[size_t(pick(4))]);
        } else if (kind == 5 && n > 0) {
            what = "move";
            const auto before = link_set(node);
            const int64_t from = pick(n), slot = pick(n + 1);
            const Node_Render_Row* moved = node.rows[size_t(from)].get();
            node_render_move_row(node, from, slot);
            ASSERT_EQ(int64_t(node.rows.size()), n);
            const int64_t expected = slot > from ? slot - 1 : slot;
            EXPECT_EQ(node.rows[size_t(expected)].get(), moved) << "from " << from << " slot " << slot;
            EXPECT_EQ(link_set(node), before) << "a move changed the links";
        } else if (kind == 6 && n > 0) {
            what = "type";
            node_render_set_source_capture_type(*node.rows[size_t(pick(n))], Capture_Type(pick(capture_type_count)));
        } else if (kind == 7 && n > 0) {
            what = "channel mode";
            node_render_set_channel_count(*node.rows[size_t(pick(n))], 1 + pick(4));
        }
        const auto v = violations(node);
        ASSERT_TRUE(v.empty()) << "seed " << GetParam() << " step " << step << " (" << what << "): " << v.front();
    }
    while (!node.rows.empty()) node_render_remove_row(node, node.rows.back().get());
}

INSTANTIATE_TEST_SUITE_P(Seeds, Render_Mapping_Fuzz, ::testing::Values(1u, 2u, 3u, 83u, 2026u));

// The two rules that keep the mapping consistent when a row's counts shrink,
// one case per change.
TEST(Render_Mapping, ShrinkingCountsUnlinkWhatFallsOutside) {
    struct Case {
        Capture_Type from, to;
        int64_t count;  // new channel count, 0: unchanged
        int64_t source_links, destination_links;  // links left on the row's own channels
    };
    const Case cases[] = {
        {Capture_Type::Render_All, Capture_Type::Alpha, 0, 1, 1},          // 4 outputs -> 1
        {Capture_Type::Render_All, Capture_Type::Motion_Vector, 0, 3, 3},  // 4 -> 3: all three stay
        {Capture_Type::Render_All, Capture_Type::Render_All, 1, 1, 1},     // RGB -> R
        {Capture_Type::Render_All, Capture_Type::Render_All, 4, 3, 3},     // growing unlinks nothing
        {Capture_Type::Smoke, Capture_Type::Depth, 2, 1, 1},
    };
    for (const Case& c : cases) {
        Node_Render node;
        Node_Render_Row& row = node_render_add_row(node, c.from, false);
        if (c.to != c.from) node_render_set_source_capture_type(row, c.to);
        if (c.count) node_render_set_channel_count(row, c.count);
        int64_t s = 0, d = 0;
        for (const auto& ch : row.src.channels) s += int64_t(ch.links.size());
        for (const auto& ch : row.dst.channels) d += int64_t(ch.links.size());
        EXPECT_EQ(s, c.source_links) << node_render_capture_type_string(c.to) << " " << c.count;
        EXPECT_EQ(d, c.destination_links) << node_render_capture_type_string(c.to) << " " << c.count;
        EXPECT_TRUE(violations(node).empty());
        node_render_remove_row(node, &row);
    }
}

}  // namespace render_mapping_fuzz_test
}  // namespace
