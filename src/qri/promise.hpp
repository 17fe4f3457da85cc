#pragma once
// Promises: the one-byte completion record connecting a recorded command
// with whoever waits for its outcome. Nobody blocks on one; owners poll, and
// a promise group lets an owner poll all of its promises once per frame.

#include "qts/sync.hpp"

#include <atomic>
#include <cstdint>
#include <vector>

namespace qri {

enum class Promise_State : uint8_t { PENDING = 0, RESOLVED = 1, FAILED = 2, RELEASED = 3 };

// A slot of the "Promise" pool; value-initialised as PENDING.
struct Promise {
    std::atomic<Promise_State> state{Promise_State::PENDING};
};
static_assert(sizeof(Promise) == 1);

// The backend's completion (exchange) and the owner's release
// (compare-and-exchange from RESOLVED or FAILED); the release succeeds once.
inline void promise_complete(Promise& p, Promise_State s) { p.state.exchange(s); }
inline bool promise_release(Promise& p) {
    Promise_State expected = Promise_State::RESOLVED;
    if (p.state.compare_exchange_strong(expected, Promise_State::RELEASED)) return true;
    expected = Promise_State::FAILED;
    return p.state.compare_exchange_strong(expected, Promise_State::RELEASED);
}

struct Promise_Group {
    std::vector<Promise*> promises;
    qts::Mutex mutex;
};

void promise_group_init(Promise_Group& group);
// A null promise is ignored.
void promise_group_add(Promise_Group& group, Promise* promise);
// Releases and removes every promise that has completed, keeping the order
// of the rest.
void promise_group_poll(Promise_Group& group);
void promise_group_fini(Promise_Group& group);

}  // namespace qri
