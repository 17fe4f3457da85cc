/*
 * Tidies a set of graph nodes by moving them into columns, lining them up on one side, or linking
 * them by their place on screen. The column layout first computes each node's longest distance to
 * a node that feeds nothing else in the set, then stacks equal distances together and refits the
 * groups around what they held. Sizes come from rectangles cached in screen pixels, divided by the
 * view scale, and a node without one counts as having no size. Positions and links are changed
 * directly on the nodes passed in.
 */
#include "main/editor/graph_editor/arrange.hpp"

#include "graph/links.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace qui_graph_graph {
namespace {

// Gaps and margins are in graph units, like node positions, so they do not depend on the zoom.
constexpr double column_gap = 28;
constexpr double row_gap = 16;
constexpr double group_margin = 12;

using Index = std::unordered_map<const graph::Node*, size_t>;

// Maps each node to its place in the span, which also serves as a quick test for being in the set.
Index index_of(std::span<graph::Node* const> nodes) {
    Index index;
    index.reserve(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) index.emplace(nodes[i], i);
    return index;
}

// Whether some output pin of the node is linked to an input pin of a node
// of the set.
bool feeds_any(const graph::Node& node, const Index& index) {
    for (const auto& out : node.outputs)
        for (const graph::Pin* in : out->raw_links)
            if (in->parent && index.contains(in->parent)) return true;
    return false;
}

// Where `pin` stands in its node's input list; -1 when it is not there.
double input_position(const graph::Node& node, const graph::Pin* pin) {
    for (size_t i = 0; i < node.inputs.size(); ++i)
        if (node.inputs[i].get() == pin) return double(i);
    return -1;
}

// Null both when no lookup function is set and when the lookup has nothing for this node.
const qui::Rect* rect_of(const Node_Geometry& geometry, const graph::Node* node) {
    return geometry.cached_rect ? geometry.cached_rect(node) : nullptr;
}

}  // namespace

std::array<double, 2> get_node_size(const Node_Geometry& geometry, const graph::Node* node) {
    const qui::Rect* r = rect_of(geometry, node);
    // Written as a negated comparison so that a scale that is not a number is refused along with
    // zero and negative ones. A 300 by 120 rectangle at scale 1.5 gives 200 by 80.
    if (!r || !(geometry.scale > 0)) return {0, 0};
    return {r->w / geometry.scale, r->h / geometry.scale};
}

// Returns one depth per node, in the order given: 0 for a node feeding nothing in the set,
// otherwise the longest chain of links down to such a node. If A feeds B and C, and B feeds C,
// then C is 0, B is 1 and A is 2. A node from which no such end can be reached, as in a closed
// cycle, gets -1.
std::vector<int64_t> set_depth(std::span<graph::Node* const> nodes) {
    const size_t n = nodes.size();
    const Index index = index_of(nodes);

    // upstream[j]: the nodes of the set feeding node j, once per link.
    std::vector<std::vector<size_t>> upstream(n);
    std::vector<bool> root(n);
    for (size_t j = 0; j < n; ++j) {
        for (const auto& in : nodes[j]->inputs)
            for (const graph::Pin* out : in->raw_links)
                if (out->parent)
                    if (auto it = index.find(out->parent); it != index.end()) upstream[j].push_back(it->second);
        // A node without any links counts as a root too, so it lands in the first column.
        root[j] = !feeds_any(*nodes[j], index);
    }

    // The nodes a walk up from the roots reaches, and how many of their
    // links lead down to such nodes.
    std::vector<int64_t> depth(n, -1);
    std::vector<size_t> pending(n, 0);
    std::vector<size_t> queue;
    queue.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (root[i]) {
            depth[i] = 0;
            queue.push_back(i);
        }
    for (size_t q = 0; q < queue.size(); ++q)
        for (size_t u : upstream[queue[q]]) {
            // Counted once per link, since upstream repeats a node for each link. The second pass
            // takes off one per link in the same way, so the two must stay in step.
            ++pending[u];
            if (depth[u] < 0) {
                // Zero here only marks the node as reached, so that it is queued once; the second
                // pass raises it to the real depth.
                depth[u] = 0;
                queue.push_back(u);
            }
        }

    // Longest paths in topological order: a node's depth is final once every
    // node it feeds is done. Nodes on a cycle never become ready; they keep
    // the depth found so far.
    queue.clear();
    for (size_t i = 0; i < n; ++i)
        if (root[i]) queue.push_back(i);
    for (size_t q = 0; q < queue.size(); ++q) {
        const size_t v = queue[q];
        for (size_t u : upstream[v]) {
            // In the example above, C first raises both A and B to 1 and leaves A waiting on one
            // link. B then raises A to 2 and releases it. Queuing A any earlier would pass a depth
            // that is too small to the nodes feeding it.
            depth[u] = std::max(depth[u], depth[v] + 1);
            if (--pending[u] == 0) queue.push_back(u);
        }
    }
    return depth;
}

// Lays the nodes out in columns from right to left by depth, keeps their average position where it
// was, then fits every group that held nodes around them. If no node is a root, nothing moves but
// the groups are still fitted.
void auto_arrange(std::span<graph::Node* const> nodes, std::span<graph::Group* const> groups,
                  const Node_Geometry& geometry,
                  const std::function<std::vector<graph::Node*>(const graph::Group*)>& nodes_in_group,
                  double header_height) {
    // What each group holds, before anything moves.
    std::vector<std::vector<graph::Node*>> held(groups.size());
    // Asked for now because membership may depend on positions, which are about to change.
    if (nodes_in_group)
        for (size_t g = 0; g < groups.size(); ++g) held[g] = nodes_in_group(groups[g]);

    const Index index = index_of(nodes);
    const graph::Node* first_root = nullptr;
    for (graph::Node* node : nodes)
        if (!feeds_any(*node, index)) {
            first_root = node;
            break;
        }

    if (first_root) {
        // Only called with a root found, so the set is not empty and the division is sound.
        auto mean = [&] {
            std::array<double, 2> c{0, 0};
            for (const graph::Node* node : nodes) {
                c[0] += node->pos[0];
                c[1] += node->pos[1];
            }
            return std::array<double, 2>{c[0] / double(nodes.size()), c[1] / double(nodes.size())};
        };
        const std::array<double, 2> c0 = mean();

        const std::vector<int64_t> depth = set_depth(nodes);
        const int64_t deepest = depth.empty() ? -1 : *std::max_element(depth.begin(), depth.end());
        std::vector<std::vector<graph::Node*>> columns(size_t(deepest + 1));
        // Nodes of depth -1 get no column; they keep their place apart from the common shift at
        // the end.
        for (size_t i = 0; i < nodes.size(); ++i)
            if (depth[i] >= 0) columns[size_t(depth[i])].push_back(nodes[i]);

        double x = first_root->pos[0];
        for (std::vector<graph::Node*>& column : columns) {
            if (column.empty()) {
                x -= column_gap;
                continue;
            }
            // Centred on the vertical centres of the nodes it feeds (those
            // of the columns to its right are already placed).
            double sum = 0;
            int64_t count = 0;
            for (const graph::Node* node : column)
                for (const auto& out : node->outputs)
                    for (const graph::Pin* in : out->raw_links) {
                        if (!in->parent) continue;
                        sum += in->parent->pos[1] + 0.5 * get_node_size(geometry, in->parent)[1];
                        ++count;
                    }
            // The average runs over links, so a node fed twice pulls twice as hard. A column that
            // feeds nothing is centred on the first root's position.
            const double yc = count > 0 ? sum / double(count) : first_root->pos[1];

            // Nodes feeding the same node are ordered by the input they feed.
            for (graph::Node* node : column) {
                double key = 0;
                int64_t links = 0;
                for (const auto& out : node->outputs)
                    for (const graph::Pin* in : out->raw_links) {
                        if (!in->parent) continue;
                        // The vertical position is borrowed as a sort key and overwritten when the
                        // column is stacked. For a fed node at 100, its inputs 0 and 2 give keys
                        // of 100 and 100.02, enough to order the feeders without outweighing the
                        // positions of different nodes. A node without links keeps its own height
                        // as key.
                        key += in->parent->pos[1] + 0.01 * input_position(*in->parent, in);
                        ++links;
                    }
                if (links > 0) node->pos[1] = key / double(links);
            }
            std::stable_sort(column.begin(), column.end(),
                             [](const graph::Node* a, const graph::Node* b) { return a->pos[1] < b->pos[1]; });

            // Starting one gap below zero leaves gaps only between nodes: heights 50 and 30 give
            // -16 + 66 + 46 = 96. Centred on 200, the stack then starts at 152.
            double height = -row_gap, width = 0;
            for (const graph::Node* node : column) {
                const std::array<double, 2> size = get_node_size(geometry, node);
                height += size[1] + row_gap;
                width = std::max(width, size[0]);
            }
            x -= width + column_gap;
            double y = yc - 0.5 * height;
            for (graph::Node* node : column) {
                node->pos = {x, y};
                y += get_node_size(geometry, node)[1] + row_gap;
            }
        }

        const std::array<double, 2> c1 = mean();
        // Shifting every node by the change in the average keeps the arranged set where the user
        // had it instead of letting it drift left.
        for (graph::Node* node : nodes) {
            node->pos[0] += c0[0] - c1[0];
            node->pos[1] += c0[1] - c1[1];
        }
    }

    for (size_t g = 0; g < groups.size(); ++g) {
        if (held[g].empty()) continue;
        constexpr double inf = std::numeric_limits<double>::infinity();
        std::array<double, 2> lo{inf, inf}, hi{-inf, -inf};
        for (const graph::Node* node : held[g]) {
            const std::array<double, 2> size = get_node_size(geometry, node);
            for (int c = 0; c < 2; ++c) {
                lo[c] = std::min(lo[c], node->pos[c]);
                hi[c] = std::max(hi[c], node->pos[c] + size[c]);
            }
        }
        // Room for the header is added above the nodes before the margin. Nodes covering 100 to
        // 300 across and 50 to 150 down, with a header of 20, give a group at 88, 18 that measures
        // 224 by 144.
        const double top = lo[1] - header_height;
        groups[g]->pos = {lo[0] - group_margin, top - group_margin};
        groups[g]->size = {hi[0] - lo[0] + 2 * group_margin, hi[1] - top + 2 * group_margin};
    }
}

// Moves the nodes along one axis only. Top and Left compare positions alone, while Right and
// Bottom need sizes: nodes at 0 and 50 with widths 100 and 80 have their furthest right edge at
// 130, so they go to 30 and 50.
void align_nodes(std::span<graph::Node* const> nodes, Align_Side side, const Node_Geometry& geometry) {
    if (nodes.empty()) return;
    // The extreme edge among the nodes themselves, wherever they are.
    constexpr double inf = std::numeric_limits<double>::infinity();
    switch (side) {
    case Align_Side::Top: {
        double m = inf;
        for (const graph::Node* n : nodes) m = std::min(m, n->pos[1]);
        for (graph::Node* n : nodes) n->pos[1] = m;
        break;
    }
    case Align_Side::Left: {
        double m = inf;
        for (const graph::Node* n : nodes) m = std::min(m, n->pos[0]);
        for (graph::Node* n : nodes) n->pos[0] = m;
        break;
    }
    case Align_Side::Right: {
        double m = -inf;
        for (const graph::Node* n : nodes) m = std::max(m, n->pos[0] + get_node_size(geometry, n)[0]);
        for (graph::Node* n : nodes) n->pos[0] = m - get_node_size(geometry, n)[0];
        break;
    }
    case Align_Side::Bottom: {
        double m = -inf;
        for (const graph::Node* n : nodes) m = std::max(m, n->pos[1] + get_node_size(geometry, n)[1]);
        for (graph::Node* n : nodes) n->pos[1] = m - get_node_size(geometry, n)[1];
        break;
    }
    }
}

namespace {

// State of one linking walk: the nodes in their fixed visiting order and those already expanded.
struct Autolink {
    const graph::Registry& registry;
    const Node_Geometry& geometry;
    std::vector<graph::Node*> sorted;
    std::unordered_set<const graph::Node*> visited;

    qui::Rect rect(const graph::Node* node) const {
        const qui::Rect* r = rect_of(geometry, node);
        return r ? *r : qui::Rect{};
    }

    void traverse(graph::Node* n) {
        // Marking the node before the recursion means each one is expanded once, so the walk ends.
        if (!visited.insert(n).second) return;
        const qui::Rect r = rect(n);
        // A node counts as downstream only if it starts beyond 70 percent of this one's width,
        // which allows a slight overlap. A node at 100 that is 200 wide accepts those starting
        // after 240. The test also keeps a node from linking to itself.
        const int64_t right_of = int64_t(r.x) + int64_t(std::trunc(0.7 * double(r.w)));
        for (graph::Node* m : sorted) {
            if (int64_t(rect(m).x) <= right_of) continue;
            for (const auto& o : n->outputs)
                for (const auto& i : m->inputs)
                    if (!graph::is_pin_connected_to_node(*o, *m) &&
                        graph::can_link_pin_reason(registry, *o, *i, false).can_link)
                        graph::link_pin(o.get(), i.get());
            // Follows this neighbour to its end before trying the next, so links nearer the start
            // of a chain are made first and can decide what later pairs may still link.
            traverse(m);
        }
    }
};

}  // namespace

void autolink_nodes(const graph::Registry& registry, std::span<graph::Node* const> nodes,
                    const Node_Geometry& geometry) {
    Autolink walk{registry, geometry, {nodes.begin(), nodes.end()}, {}};
    if (walk.sorted.size() >= 2)
        std::stable_sort(walk.sorted.begin(), walk.sorted.end(), [](const graph::Node* a, const graph::Node* b) {
            // Orders by horizontal position; the vertical one is divided so far down that it only
            // settles ties, the higher node first.
            return a->pos[0] + a->pos[1] / 1e11 < b->pos[0] + b->pos[1] / 1e11;
        });
    // Starting from every node covers those that no earlier walk reached; the visited set makes
    // the other calls return at once.
    for (graph::Node* n : walk.sorted) walk.traverse(n);
}

}  // namespace qui_graph_graph
