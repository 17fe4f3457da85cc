// The path tree on its own: hashing, adding with parents, lookups with
// move-to-front, removal by rebuilding, and the directory links.

#include "qio/path_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {
namespace path_tree_test {

using qio::Path_Tree;
using qio::Path_Tree_Node;

std::vector<std::string> children(const Path_Tree_Node& n) {
    std::vector<std::string> out;
    for (const Path_Tree_Node* c = n.first_child; c; c = c->next_sibling) out.push_back(c->path);
    return out;
}

// Every node of the table hangs below the root exactly once, below a parent
// whose path its own path extends.
void expect_consistent(Path_Tree& t) {
    size_t in_table = 0;
    t.for_each([&](const Path_Tree_Node&) { ++in_table; });
    size_t linked = 0;
    std::vector<const Path_Tree_Node*> todo{&t.root()};
    while (!todo.empty()) {
        const Path_Tree_Node* n = todo.back();
        todo.pop_back();
        for (const Path_Tree_Node* c = n->first_child; c; c = c->next_sibling) {
            ++linked;
            if (n != &t.root()) {
                EXPECT_TRUE(c->path.starts_with(n->path + "/")) << c->path << " below " << n->path;
            }
            EXPECT_EQ(t.find(c->path), c) << c->path;
            todo.push_back(c);
        }
    }
    EXPECT_EQ(linked, in_table);
}

// Names that share one hash chain: the first `count` of "n0", "n1", ... whose
// bucket is that of "n0".
std::vector<std::string> same_bucket_names(size_t count) {
    const uint64_t bucket = Path_Tree::hash("n0") % Path_Tree::BUCKET_COUNT;
    std::vector<std::string> out;
    for (int i = 0; out.size() < count; ++i) {
        std::string name = "n";
        name += std::to_string(i);
        if (Path_Tree::hash(name) % Path_Tree::BUCKET_COUNT == bucket) out.push_back(name);
    }
    return out;
}

std::vector<std::string> chain_order(const Path_Tree& t, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    t.for_each([&](const Path_Tree_Node& n) {
        if (std::find(names.begin(), names.end(), n.path) != names.end()) out.push_back(n.path);
    });
    return out;
}

TEST(PathTree, HashIsSixtyFourBitFnv1) {
    // Reference values of FNV-1 (multiply, then exclusive-or), not FNV-1a.
    EXPECT_EQ(Path_Tree::hash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(Path_Tree::hash("a"), 0xaf63bd4c8601b7beull);
    EXPECT_EQ(Path_Tree::hash("foobar"), 0x340d8765a4dda9c2ull);
}

TEST(PathTree, OnlyTheEmptyPathAndDotNameTheRoot) {
    Path_Tree t;
    EXPECT_TRUE(t.root().directory);
    EXPECT_EQ(t.find(""), &t.root());
    EXPECT_EQ(t.find("."), &t.root());
    EXPECT_EQ(t.add("", false), &t.root());
    EXPECT_EQ(t.add(".", false), &t.root());
    EXPECT_TRUE(t.root().directory);
    EXPECT_EQ(t.find("/"), nullptr);
    EXPECT_EQ(t.find("./"), nullptr);
    EXPECT_FALSE(t.remove(""));
    EXPECT_FALSE(t.remove("."));
    size_t nodes = 0;
    t.for_each([&](const Path_Tree_Node&) { ++nodes; });
    EXPECT_EQ(nodes, 0u);
}

TEST(PathTree, AddHangsEachPathBelowTheTextBeforeItsLastSlash) {
    struct Case {
        const char* path;
        const char* parent;  // "" is the root
        std::vector<std::string> made;  // every node the add creates, parents first
    } cases[] = {
        {"x", "", {"x"}},
        {"/", "", {"/"}},
        {"/x", "", {"/x"}},
        {"./x", "", {"./x"}},
        {"./", "", {"./"}},
        {"a/b/c", "a/b", {"a", "a/b", "a/b/c"}},
        {"/x/y", "/x", {"/x", "/x/y"}},
        {"./a/b", "./a", {"./a", "./a/b"}},
        {"a//b", "a/", {"a", "a/", "a//b"}},
        {"a/", "a", {"a", "a/"}},
        {"../up", "..", {"..", "../up"}},
    };
    for (const Case& c : cases) {
        Path_Tree t;
        Path_Tree_Node* n = t.add(c.path, false);
        ASSERT_NE(n, nullptr) << c.path;
        EXPECT_EQ(n->path, c.path);
        EXPECT_FALSE(n->directory);
        Path_Tree_Node* parent = t.find(c.parent);
        ASSERT_NE(parent, nullptr) << c.path;
        EXPECT_EQ(children(*parent), std::vector<std::string>{c.path}) << c.path;
        std::vector<std::string> all;
        t.for_each([&](const Path_Tree_Node& node) {
            all.push_back(node.path);
            if (node.path != c.path) {
                EXPECT_TRUE(node.directory) << node.path;  // parents are directories
            }
        });
        std::vector<std::string> made = c.made;
        std::sort(all.begin(), all.end());
        std::sort(made.begin(), made.end());
        EXPECT_EQ(all, made) << c.path;
        expect_consistent(t);
    }
}

TEST(PathTree, ExistingNodesComeBackUnchanged) {
    Path_Tree t;
    Path_Tree_Node* f = t.add("f", false);
    EXPECT_EQ(t.add("f", true), f);
    EXPECT_FALSE(f->directory);  // the flag of an existing node stays
    Path_Tree_Node* d = t.add("d", true);
    EXPECT_EQ(t.add("d", false), d);
    EXPECT_TRUE(d->directory);
    // A file can be a parent: nothing here forbids it.
    Path_Tree_Node* below = t.add("f/g", false);
    ASSERT_NE(below, nullptr);
    EXPECT_EQ(children(*f), std::vector<std::string>{"f/g"});
    EXPECT_FALSE(f->directory);
    // Paths are compared byte for byte; nothing is cleaned.
    EXPECT_NE(t.add("d/./e", false), t.add("d/e", false));
    EXPECT_EQ(t.find("D"), nullptr);
}

TEST(PathTree, ChildrenAreListedNewestFirst) {
    Path_Tree t;
    t.add("p/a", false);
    t.add("p/b", true);
    t.add("p/c", false);
    t.add("p/a", false);  // already there: keeps its place
    EXPECT_EQ(children(*t.find("p")), (std::vector<std::string>{"p/c", "p/b", "p/a"}));
    EXPECT_EQ(children(t.root()), std::vector<std::string>{"p"});
    EXPECT_EQ(qio::path_tree_node_name(*t.find("p/b")), "b");
    EXPECT_EQ(qio::path_tree_node_name(*t.find("p")), "p");
    EXPECT_EQ(qio::path_tree_node_name(*t.add("/tmp", true)), "tmp");
    EXPECT_EQ(qio::path_tree_node_name(*t.add("/", true)), "");
}

TEST(PathTree, NamesSharingAChainStayApartAndLookupsMoveToTheFront) {
    const std::vector<std::string> names = same_bucket_names(4);
    Path_Tree t;
    std::map<std::string, Path_Tree_Node*> nodes;
    for (const std::string& n : names) nodes[n] = t.add(n, false);
    for (const std::string& n : names) EXPECT_EQ(t.find(n), nodes[n]) << n;
    // Every find above moved its node to the front: the last one found leads.
    EXPECT_EQ(chain_order(t, names), (std::vector<std::string>{names[3], names[2], names[1], names[0]}));
    EXPECT_EQ(t.find(names[1]), nodes[names[1]]);
    EXPECT_EQ(chain_order(t, names), (std::vector<std::string>{names[1], names[3], names[2], names[0]}));
    // Same chain, same length, other bytes: still no match.
    EXPECT_EQ(t.find(names[0] + "x"), nullptr);

    ASSERT_TRUE(t.remove(names[2]));
    EXPECT_EQ(t.find(names[2]), nullptr);
    for (const std::string& n : {names[0], names[1], names[3]}) EXPECT_NE(t.find(n), nullptr) << n;
    expect_consistent(t);
}

TEST(PathTree, RemoveTakesExactlyThePathAndRebuildsTheOrder) {
    Path_Tree t;
    for (const char* p : {"d/x", "d/y", "d/z", "e", "f", "g"}) t.add(p, false);
    ASSERT_TRUE(t.remove("d/y"));
    EXPECT_EQ(t.find("d/y"), nullptr);
    expect_consistent(t);
    // The rebuild walks the buckets in order and adds each node at the head
    // of its parent's list, so siblings come out in reverse bucket order.
    auto by_bucket_reversed = [](std::vector<std::string> paths) {
        std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
            return Path_Tree::hash(a) % 64 > Path_Tree::hash(b) % 64;
        });
        return paths;
    };
    for (const char* p : {"d/x", "d/z", "e", "f", "g"}) {
        for (const char* q : {"d/x", "d/z", "e", "f", "g"}) {
            if (p == q) continue;
            ASSERT_NE(Path_Tree::hash(p) % 64, Path_Tree::hash(q) % 64) << p << " " << q;
        }
    }
    EXPECT_EQ(children(*t.find("d")), by_bucket_reversed({"d/x", "d/z"}));
    ASSERT_TRUE(t.remove("f"));
    std::vector<std::string> top = children(t.root());
    top.erase(std::find(top.begin(), top.end(), "d"));  // made whenever its first child came by
    EXPECT_EQ(top, by_bucket_reversed({"e", "g"}));

    // A directory with children comes back at once, as a directory.
    ASSERT_TRUE(t.remove("d"));
    ASSERT_NE(t.find("d"), nullptr);
    EXPECT_TRUE(t.find("d")->directory);
    EXPECT_NE(t.find("d/x"), nullptr);
    // So does a file that had children.
    t.add("e/inner", false);
    ASSERT_TRUE(t.remove("e"));
    ASSERT_NE(t.find("e"), nullptr);
    EXPECT_TRUE(t.find("e")->directory);
    // Leaves go for good; a missing path is no failure.
    ASSERT_TRUE(t.remove("e/inner"));
    ASSERT_TRUE(t.remove("e"));
    EXPECT_EQ(t.find("e"), nullptr);
    EXPECT_TRUE(t.remove("never"));
    expect_consistent(t);
}

TEST(PathTree, DeepPathsAndManyNodes) {
    Path_Tree t;
    std::string deep = "d";
    for (int i = 1; i < 2000; ++i) deep += "/d";
    Path_Tree_Node* leaf = t.add(deep, false);
    ASSERT_NE(leaf, nullptr);
    size_t nodes = 0;
    t.for_each([&](const Path_Tree_Node&) { ++nodes; });
    EXPECT_EQ(nodes, 2000u);
    // Walking down the single chain of children reaches the leaf.
    const Path_Tree_Node* n = &t.root();
    for (int level = 0; level < 2000; ++level) {
        ASSERT_NE(n->first_child, nullptr) << level;
        EXPECT_EQ(n->first_child->next_sibling, nullptr);
        n = n->first_child;
        EXPECT_EQ(n->directory, level < 1999);
    }
    EXPECT_EQ(n, leaf);
    ASSERT_TRUE(t.remove(deep));
    EXPECT_EQ(t.find(deep), nullptr);
    EXPECT_NE(t.find(deep.substr(0, deep.size() - 2)), nullptr);

    Path_Tree wide;
    for (int i = 0; i < 1500; ++i) wide.add("dir" + std::to_string(i % 7) + "/file" + std::to_string(i), i % 2 == 0);
    for (int i = 0; i < 1500; i += 3) ASSERT_TRUE(wide.remove("dir" + std::to_string(i % 7) + "/file" + std::to_string(i)));
    for (int i = 0; i < 1500; ++i) {
        const Path_Tree_Node* f = wide.find("dir" + std::to_string(i % 7) + "/file" + std::to_string(i));
        EXPECT_EQ(f != nullptr, i % 3 != 0) << i;
        if (f) {
            EXPECT_EQ(f->directory, i % 2 == 0);
        }
    }
    expect_consistent(wide);

    Path_Tree moved = std::move(wide);
    EXPECT_NE(moved.find("dir1/file1"), nullptr);
    EXPECT_EQ(wide.find("dir1/file1"), nullptr);  // NOLINT: a moved-from tree is empty
    expect_consistent(moved);
}

}  // namespace path_tree_test
}  // namespace
