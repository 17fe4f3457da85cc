#pragma once
// Reusable working storage for the graph's per-frame walks (internal).
//
// A `Scratch<T>` borrows a cleared T from a per-thread free list and gives it
// back, cleared, when it goes out of scope. Nested walks (a search inside a
// modulation inside the graph update) each borrow their own object, and once
// the lists have grown to what the graph needs, a frame allocates nothing.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace graph::detail {

template <class T>
class Scratch {
public:
    Scratch() {
        auto& pool = free_list();
        if (pool.empty()) {
            object_ = std::make_unique<T>();
        } else {
            object_ = std::move(pool.back());
            pool.pop_back();
        }
    }
    ~Scratch() {
        object_->clear();
        free_list().push_back(std::move(object_));
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    T& operator*() { return *object_; }
    T* operator->() { return object_.get(); }

private:
    static std::vector<std::unique_ptr<T>>& free_list() {
        thread_local std::vector<std::unique_ptr<T>> pool;
        return pool;
    }
    std::unique_ptr<T> object_;
};

// A set of pointers that numbers its members densely in insertion order:
// open addressing over a table that only grows, so that clearing keeps the
// storage and a walk that is repeated every frame stops allocating.
class Pointer_Index {
public:
    // The key's number and whether it was added now.
    std::pair<uint32_t, bool> insert(const void* key) {
        if (2 * (keys_.size() + 1) > slots_.size()) grow();
        size_t mask = slots_.size() - 1;
        for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == 0) {
                keys_.push_back(key);
                slots_[i] = static_cast<uint32_t>(keys_.size());
                return {slots_[i] - 1, true};
            }
            if (keys_[slots_[i] - 1] == key) return {slots_[i] - 1, false};
        }
    }
    // The key's number, or -1.
    int64_t find(const void* key) const {
        if (slots_.empty()) return -1;
        size_t mask = slots_.size() - 1;
        for (size_t i = hash(key) & mask; slots_[i] != 0; i = (i + 1) & mask)
            if (keys_[slots_[i] - 1] == key) return slots_[i] - 1;
        return -1;
    }
    bool contains(const void* key) const { return find(key) >= 0; }
    size_t size() const { return keys_.size(); }
    void clear() {
        keys_.clear();
        std::fill(slots_.begin(), slots_.end(), 0u);
    }

private:
    static size_t hash(const void* key) {
        uint64_t x = reinterpret_cast<uintptr_t>(key);
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        return static_cast<size_t>(x);
    }
    void grow() {
        slots_.assign(std::max<size_t>(16, 2 * slots_.size()), 0u);
        size_t mask = slots_.size() - 1;
        for (size_t k = 0; k < keys_.size(); ++k) {
            size_t i = hash(keys_[k]) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = static_cast<uint32_t>(k + 1);
        }
    }

    std::vector<const void*> keys_;
    std::vector<uint32_t> slots_;  // number + 1; 0 = empty
};

// The visited guard of the graph's walks.
class Pointer_Set {
public:
    bool insert(const void* key) { return index_.insert(key).second; }
    bool contains(const void* key) const { return index_.contains(key); }
    void clear() { index_.clear(); }

private:
    Pointer_Index index_;
};

}  // namespace graph::detail
