// The path tree: fixed 64 hash chains with move-to-front lookups, and the
// parent/child links that make the same nodes a directory tree.

#include "qio/path_tree.hpp"

#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qio {
namespace {

bool names_root(std::string_view path) { return path.empty() || path == "."; }

// The text naming the parent's node, or nothing when the parent is the root:
// a path without "/", one whose only "/" is its first byte, and one that
// begins with "./" and has no other "/" all sit directly below the root.
std::optional<std::string_view> parent_text(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    if (slash == 1 && path.starts_with("./")) return std::nullopt;
    return path.substr(0, slash);
}

}  // namespace

uint64_t Path_Tree::hash(std::string_view path) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : path) {
        h *= 0x100000001b3ull;
        h ^= static_cast<uint8_t>(c);
    }
    return h;
}

Path_Tree::Path_Tree() { root_.directory = true; }

Path_Tree::~Path_Tree() { clear(); }

Path_Tree::Path_Tree(Path_Tree&& other) noexcept {
    root_.directory = true;
    *this = std::move(other);
}

Path_Tree& Path_Tree::operator=(Path_Tree&& other) noexcept {
    if (this == &other) return *this;
    clear();
    root_.first_child = std::exchange(other.root_.first_child, nullptr);
    buckets_ = std::exchange(other.buckets_, {});
    return *this;
}

void Path_Tree::clear() {
    for (Path_Tree_Node*& head : buckets_) {
        while (head) delete std::exchange(head, head->next);
    }
    root_.first_child = nullptr;
}

Path_Tree_Node* Path_Tree::find(std::string_view path) {
    if (names_root(path)) return &root_;
    Path_Tree_Node*& head = buckets_[hash(path) % BUCKET_COUNT];
    Path_Tree_Node* prev = nullptr;
    for (Path_Tree_Node* n = head; n; prev = n, n = n->next) {
        if (n->path != path) continue;
        if (prev) {  // to the front, so a path looked up again is found first
            prev->next = n->next;
            n->next = head;
            head = n;
        }
        return n;
    }
    return nullptr;
}

Path_Tree_Node* Path_Tree::insert(std::string_view path, bool directory, Path_Tree_Node& parent) {
    auto* n = new Path_Tree_Node{std::string(path), nullptr, nullptr, nullptr, directory};
    Path_Tree_Node*& head = buckets_[hash(path) % BUCKET_COUNT];
    n->next = head;
    head = n;
    n->next_sibling = parent.first_child;
    parent.first_child = n;
    return n;
}

Path_Tree_Node* Path_Tree::add(std::string_view path, bool directory) {
    if (Path_Tree_Node* existing = find(path)) return existing;
    try {
        // Walk up to the nearest existing ancestor, then create downwards;
        // a loop rather than recursion, so deep paths cannot exhaust the stack.
        std::vector<std::string_view> missing;
        Path_Tree_Node* parent = &root_;
        for (std::string_view cur = path;;) {
            const std::optional<std::string_view> up = parent_text(cur);
            if (!up) break;
            if (Path_Tree_Node* found = find(*up)) {
                parent = found;
                break;
            }
            missing.push_back(*up);
            cur = *up;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) parent = insert(*it, true, *parent);
        return insert(path, directory, *parent);
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::length_error&) {
        return nullptr;
    }
}

bool Path_Tree::remove(std::string_view path) {
    if (names_root(path)) return false;
    if (!find(path)) return true;
    Path_Tree rebuilt;
    for (const Path_Tree_Node* head : buckets_) {
        for (const Path_Tree_Node* n = head; n; n = n->next) {
            if (n->path == path) continue;
            if (!rebuilt.add(n->path, n->directory)) return false;
        }
    }
    *this = std::move(rebuilt);
    return true;
}

std::string_view path_tree_node_name(const Path_Tree_Node& node) {
    const std::string_view p = node.path;
    const size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace qio
