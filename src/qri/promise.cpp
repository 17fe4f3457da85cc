/*
 * Keeps a mutex-guarded list of promises that polling empties of completed ones; the list holds
 * pointers and never frees a promise.
 */
#include "qri/promise.hpp"

namespace qri {

void promise_group_init(Promise_Group& group) {
    group.promises.clear();
    group.promises.reserve(16);
}

void promise_group_add(Promise_Group& group, Promise* promise) {
    if (!promise) return;
    auto lock = qts::mutex_guard(group.mutex);
    auto& v = group.promises;
    if (v.size() == v.capacity()) v.reserve(2 * v.capacity() + 8);
    v.push_back(promise);
}

void promise_group_poll(Promise_Group& group) {
    auto lock = qts::mutex_guard(group.mutex);
    auto& v = group.promises;
    // The index stays put after an erase, because the next promise has moved into that position.
    for (size_t i = 0; i < v.size();) {
        if (v[i] && promise_release(*v[i]))
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

void promise_group_fini(Promise_Group& group) { std::vector<Promise*>().swap(group.promises); }

}  // namespace qri
