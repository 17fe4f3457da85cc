#pragma once
// Per-id state that owns heap members (vectors, key lists): the arena keeps
// a pointer to an object created with new, and a finalizer deletes it when
// the context shuts down.

#include "qui/context.hpp"

namespace qui {

template <class T>
T& get_owned_state(Context& ctx, uint64_t id, bool* created = nullptr) {
    struct Holder {
        T* object;
    };
    auto [holder, existed] = get_state_object_by_id<Holder>(ctx, id, [](Context*, void* o) {
        auto* h = static_cast<Holder*>(o);
        delete h->object;
        h->object = nullptr;
    });
    if (created) *created = !holder->object;
    if (!holder->object) holder->object = new T();
    return *holder->object;
}

}  // namespace qui
