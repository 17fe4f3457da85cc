/*
 * Builds, searches and frees the sparse tree behind each grid of a volume. volume_add_grid makes a
 * grid record and grid_init empties it; leaf_new then takes a leaf's values from that grid's
 * arena, leaf_update_bounds derives its count and box from the mask, and grid_link_leaf hangs it
 * into the tree. The bounds must be up to date before linking, because linking adds them to the
 * grid's totals. Only the arena takes a lock, so leaves may be made on several threads while the
 * tree itself is changed by one.
 */
#include "qam/volume.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <new>

namespace qam {

uint32_t grid_format_width(Grid_Format f) {
    switch (f) {
        case Grid_Format::Float_Half: return 2;
        case Grid_Format::Float: return 4;
        case Grid_Format::Vec3s_Half: return 6;
        case Grid_Format::Vec3s: return 12;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Leaf arena

namespace {
constexpr size_t FIRST_BLOCK = size_t{1} << 20;
constexpr size_t ALIGN = 64;
}  // namespace

Leaf_Arena::~Leaf_Arena() {
    for (const Block& b : blocks_) ::munmap(b.base, b.size);
}

// Expects the caller to hold lock_.
bool Leaf_Arena::add_block(size_t at_least) {
    size_t size = blocks_.empty() ? FIRST_BLOCK : blocks_.back().size * 2;
    // A request larger than the doubled size sets the block size itself, rounded up to 4096 bytes:
    // after a 1 MiB block, a 5 MiB request gets 5 MiB rather than 2.
    size = std::max(size, (at_least + 4095) & ~size_t{4095});
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    // The destructor unmaps only what blocks_ lists, so a mapping that cannot be recorded is given
    // back here.
    try {
        blocks_.push_back({static_cast<uint8_t*>(p), size});
    } catch (const std::bad_alloc&) {
        ::munmap(p, size);
        return false;
    }
    // Restarts the offset for the new last block. The unused tail of the previous block is given
    // up, while spans handed out from it stay valid because no block moves or is unmapped before
    // the arena dies.
    used_ = 0;
    reserved_ += size;
    return true;
}

void Leaf_Arena::reserve_first_block() {
    auto g = qts::mutex_guard(lock_);
    // A failure can be ignored: allocate tries again whenever the list is empty.
    if (blocks_.empty()) add_block(FIRST_BLOCK);
}

std::span<uint8_t> Leaf_Arena::allocate(size_t size) {
    if (size == 0) return {};
    // Rounding each size to 64 keeps used_ a multiple of 64, and with page-aligned block bases
    // every returned pointer is aligned too. A request for 100 bytes advances the offset by 128,
    // yet the span still reports 100.
    const size_t rounded = (size + ALIGN - 1) & ~(ALIGN - 1);
    auto g = qts::mutex_guard(lock_);
    if (blocks_.empty() || blocks_.back().size - used_ < rounded) {
        if (!add_block(rounded)) return {};
    }
    uint8_t* p = blocks_.back().base + used_;
    used_ += rounded;
    return {p, size};
}

// ---------------------------------------------------------------------------
// Volume and grids

void volume_init(Volume& v, int32_t timestep, float simulation_time, std::string_view version) {
    v.timestep = timestep;
    v.simulation_time = simulation_time;
    v.version.assign(version);
    v.grids.clear();
    // The list holds pointers to grids, so a Grid* already handed out survives growth beyond this
    // capacity.
    v.grids.reserve(16);
}

void grid_init(Grid& g, std::string_view name, Grid_Format format, Grid_Class grid_class, const Int3& resolution,
               const Matrix4& transform, uint8_t compression) {
    g.name.assign(name);
    g.format = format;
    g.grid_class = grid_class;
    g.compression = compression;
    g.voxel_count = 0;
    g.bbox_min = {BBOX_EMPTY_MIN, BBOX_EMPTY_MIN, BBOX_EMPTY_MIN};
    g.bbox_max = {BBOX_EMPTY_MAX, BBOX_EMPTY_MAX, BBOX_EMPTY_MAX};
    g.original_texture_resolution = resolution;
    for (auto& slot : g.root) slot.reset();
    g.transform = transform;
    g.leaf_arena.reserve_first_block();
}

Grid* volume_add_grid(Volume& v, std::string_view name, Grid_Format format, Grid_Class grid_class,
                      const Int3& resolution, const Matrix4& transform) {
    for (const auto& g : v.grids)
        if (g->name == name) return nullptr;
    std::unique_ptr<Grid> g(new (std::nothrow) Grid);
    if (!g) return nullptr;
    grid_init(*g, name, format, grid_class, resolution, transform, 0);
    v.grids.push_back(std::move(g));
    return v.grids.back().get();
}

Upper_Node* grid_find_node(Grid& g, int64_t x, int64_t y, int64_t z) {
    // This test must come first, since root_slot only stays within the eight slots for coordinates
    // inside the volume.
    if (!in_volume(x, y, z)) return nullptr;
    auto& slot = g.root[root_slot(x, y, z)];
    if (!slot) {
        slot.reset(new (std::nothrow) Upper_Node);
        if (!slot) return nullptr;
        // Clearing the low 12 bits rounds down to the node's corner: 5000 becomes 4096.
        slot->origin = {static_cast<int32_t>(x & ~int64_t{4095}), static_cast<int32_t>(y & ~int64_t{4095}),
                        static_cast<int32_t>(z & ~int64_t{4095})};
    }
    return slot.get();
}

Lower_Node* node_find_child(Upper_Node& n, uint32_t index) {
    if (index >= n.children.size()) return nullptr;
    if (!mask_bit(n.child_mask, index)) {
        n.children[index].reset(new (std::nothrow) Lower_Node);
        if (!n.children[index]) return nullptr;
        // Set only after the allocation succeeded, so bit and pointer agree and a later call can
        // try again.
        mask_set(n.child_mask, index);
    }
    return n.children[index].get();
}

std::unique_ptr<Leaf_Node> leaf_new(Grid& g) {
    const uint32_t width = grid_format_width(g.format);
    std::unique_ptr<Leaf_Node> leaf(new (std::nothrow) Leaf_Node);
    if (!leaf) return nullptr;
    if (width != 0) {
        leaf->values = g.leaf_arena.allocate(size_t{512} * width);
        if (leaf->values.empty()) return nullptr;
    }
    return leaf;
}

namespace {
bool box_empty(const Int3& lo, const Int3& hi) { return lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2]; }
}  // namespace

// Walks down to the slot before changing any total, so a refused leaf leaves count and box
// untouched, though nodes created on the way stay. For origin (136, 8, 0) the lower node is child
// 1024 and the leaf slot is 1 * 256 + 1 * 16 = 272.
bool grid_link_leaf(Grid& g, std::unique_ptr<Leaf_Node>& leaf, int64_t x, int64_t y, int64_t z) {
    Upper_Node* upper = grid_find_node(g, x, y, z);
    if (!upper || !leaf) return false;
    Lower_Node* lower = node_find_child(*upper, lower_index(x, y, z));
    if (!lower) return false;
    const uint32_t k = leaf_index(x, y, z);
    if (mask_bit(lower->child_mask, k)) return false;
    mask_set(lower->child_mask, k);
    grid_merge_leaf(g, *leaf, x & ~int64_t{7}, y & ~int64_t{7}, z & ~int64_t{7});
    lower->children[k] = std::move(leaf);
    return true;
}

void grid_merge_leaf(Grid& g, const Leaf_Node& leaf, int64_t x, int64_t y, int64_t z) {
    g.voxel_count += leaf.voxel_count;
    // Without this return, the empty minimum 2147483647 plus an origin of 8 would wrap to a large
    // negative number when narrowed and ruin the grid's box.
    if (box_empty(leaf.bbox_min, leaf.bbox_max)) return;
    const int64_t o[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
        g.bbox_min[a] = std::min(g.bbox_min[a], static_cast<int32_t>(o[a] + leaf.bbox_min[a]));
        g.bbox_max[a] = std::max(g.bbox_max[a], static_cast<int32_t>(o[a] + leaf.bbox_max[a]));
    }
}

void leaf_update_bounds(Leaf_Node& leaf) {
    if (std::all_of(leaf.value_mask.begin(), leaf.value_mask.end(), [](uint64_t w) { return w == ~uint64_t{0}; })) {
        // A full leaf (every active tile becomes one).
        leaf.voxel_count = 512;
        leaf.bbox_min = {0, 0, 0};
        leaf.bbox_max = {7, 7, 7};
        return;
    }
    leaf.voxel_count = 0;
    leaf.bbox_min = {BBOX_EMPTY_MIN, BBOX_EMPTY_MIN, BBOX_EMPTY_MIN};
    leaf.bbox_max = {BBOX_EMPTY_MAX, BBOX_EMPTY_MAX, BBOX_EMPTY_MAX};
    for (int x = 0; x < 8; ++x) {
        const uint64_t word = leaf.value_mask[x];
        // An empty word has no lowest bit; countr_zero would give 64 and so a y of 8.
        if (word == 0) continue;
        leaf.voxel_count = static_cast<uint16_t>(leaf.voxel_count + std::popcount(word));
        // Word x holds the voxels (x, y, z) at bit y * 8 + z.
        uint8_t zs = 0;
        for (int y = 0; y < 8; ++y) zs |= static_cast<uint8_t>(word >> (8 * y));
        // The row y comes from the outermost set bits, and z from zs, which folds all eight rows
        // into one byte. Bits 10 and 29 are (y 1, z 2) and (y 3, z 5): zs is 0x24, giving y 1 to 3
        // and z 2 to 5.
        const int32_t lo[3] = {x, std::countr_zero(word) >> 3, std::countr_zero(zs)};
        const int32_t hi[3] = {x, (63 - std::countl_zero(word)) >> 3, 7 - std::countl_zero(zs)};
        for (int a = 0; a < 3; ++a) {
            leaf.bbox_min[a] = std::min(leaf.bbox_min[a], lo[a]);
            leaf.bbox_max[a] = std::max(leaf.bbox_max[a], hi[a]);
        }
    }
}

// Unlike grid_find_node this creates nothing, so it works on a const grid and a missing node at
// any level ends the search.
const Leaf_Node* grid_find_leaf(const Grid& g, int64_t x, int64_t y, int64_t z) {
    if (!in_volume(x, y, z)) return nullptr;
    const Upper_Node* upper = g.root[root_slot(x, y, z)].get();
    if (!upper) return nullptr;
    const Lower_Node* lower = upper->children[lower_index(x, y, z)].get();
    if (!lower) return nullptr;
    return lower->children[leaf_index(x, y, z)].get();
}

void volume_fini(Volume* v) {
    if (!v) return;
    v->version.clear();
    v->version.shrink_to_fit();
    // Each grid's destructor releases its nodes and leaf records, then its
    // arena with every leaf value array at once.
    v->grids.clear();
    v->grids.shrink_to_fit();
    v->chunk_scratch = {};
    v->values_scratch = {};
}

void volume_free(Volume* v) {
    if (!v) return;
    volume_fini(v);
    delete v;
}

Volume* volume_clone(Volume* v, uint64_t flags) {
    if (!(flags & 1) || !v) return nullptr;
    v->owned = false;
    return v;
}

void volume_free_untyped(void* data) {
    auto* v = static_cast<Volume*>(data);
    // Only this path looks at the owned flag; volume_free deletes the record regardless of it.
    if (v && v->owned) volume_free(v);
}

}  // namespace qam
