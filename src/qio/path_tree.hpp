#pragma once
// The path tree: a hash table of path nodes that is also a directory tree.
// It is the name index of the memory mount and of archive mounts.
//
// Every node carries its full path ("a/b/c"); a node's parent is the node of
// the text before its last "/". The root has the empty path and is not in
// the table; "" and "." name it and nothing else does, so "/" and "/x" are
// ordinary names (the parent of "/x" is the root). Paths are compared byte
// for byte and never cleaned here: callers clean them first when they want
// "a//b" and "a/b" to be the same name.
//
// Lookups move the node found to the front of its hash chain, so even a
// lookup changes the table; a tree is used under its owner's lock.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qio {

struct Path_Tree_Node {
    std::string path;                        // the full path
    Path_Tree_Node* next = nullptr;          // next node of the same hash chain
    Path_Tree_Node* first_child = nullptr;   // newest child first
    Path_Tree_Node* next_sibling = nullptr;  // next node in the parent's child list
    bool directory = false;
};

class Path_Tree {
public:
    static constexpr size_t BUCKET_COUNT = 64;

    Path_Tree();
    ~Path_Tree();
    Path_Tree(const Path_Tree&) = delete;
    Path_Tree& operator=(const Path_Tree&) = delete;
    Path_Tree(Path_Tree&& other) noexcept;
    Path_Tree& operator=(Path_Tree&& other) noexcept;

    Path_Tree_Node& root() { return root_; }
    const Path_Tree_Node& root() const { return root_; }

    // The node of the path, or null. "" and "." give the root.
    Path_Tree_Node* find(std::string_view path);
    // The node of the path: an existing node unchanged (its directory flag
    // included), or a new one, created with every missing parent as a
    // directory. A new node goes to the head of its parent's child list.
    // Null only when memory runs out (the tree then still holds every
    // parent that was made).
    Path_Tree_Node* add(std::string_view path, bool directory);
    // Takes exactly this path out by rebuilding the tree from the other
    // nodes, bucket by bucket and chain by chain. Nodes below a removed
    // directory stay and bring it back as a directory, so callers remove
    // leaves only. False (tree unchanged) when memory runs out while
    // rebuilding, and for "" and ".": the root cannot be removed.
    bool remove(std::string_view path);

    // Visits every node but the root, bucket by bucket and chain by chain;
    // `f` must not change the tree.
    template <class F>
    void for_each(F&& f) const {
        for (const Path_Tree_Node* head : buckets_) {
            for (const Path_Tree_Node* n = head; n; n = n->next) f(*n);
        }
    }

    // 64-bit FNV-1 (multiply, then exclusive-or) over the path's bytes.
    static uint64_t hash(std::string_view path);

private:
    void clear();
    Path_Tree_Node* insert(std::string_view path, bool directory, Path_Tree_Node& parent);

    Path_Tree_Node root_;
    std::array<Path_Tree_Node*, BUCKET_COUNT> buckets_{};
};

// The text after the node's last "/" (its whole path when there is none):
// the name a directory listing shows.
std::string_view path_tree_node_name(const Path_Tree_Node& node);

}  // namespace qio
