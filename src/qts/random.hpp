#pragma once
// The process-wide pseudo-random generator: the one every caller that brings
// no generator of its own draws from (the expression language's random
// functions, parameter randomisation). Safe to use from any thread.
//
// It starts from a fixed state; start-up seeds it once from the processor's
// cycle counter, so two runs draw different sequences.

#include <cstdint>

namespace qts {

// The next 64 random bits.
uint64_t random_u64();
// A uniform number in [0, 1): the low 53 bits of the next draw times 2^-53.
double random_f64();
// A standard normal number (mean 0, deviation 1).
double random_normal();
// Restarts the generator: the seed selects both its stream and its state.
void seed_random(uint64_t seed);
// The processor's cycle counter (a monotonic clock where there is none).
uint64_t cycle_counter();

}  // namespace qts
