#include "qts/random.hpp"

#include <atomic>
#include <chrono>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace qts {
namespace {

uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// SplitMix64 with a per-seed odd increment (the stream). State and increment
// share one atomic pair only loosely: the increment changes only when the
// generator is seeded, which start-up does before any other thread exists.
std::atomic<uint64_t> state{0x853c49e6748fea9bULL};
std::atomic<uint64_t> increment{0x9e3779b97f4a7c15ULL};

}  // namespace

uint64_t random_u64() {
    const uint64_t inc = increment.load(std::memory_order_relaxed);
    return mix(state.fetch_add(inc, std::memory_order_relaxed) + inc);
}

double random_f64() { return static_cast<double>(random_u64() & ((uint64_t{1} << 53) - 1)) * 0x1p-53; }

// Box-Muller; u1 lies in (0, 1] so its logarithm is finite.
double random_normal() {
    const double u1 = static_cast<double>((random_u64() >> 11) + 1) * 0x1p-53;
    const double u2 = static_cast<double>(random_u64() >> 11) * 0x1p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

void seed_random(uint64_t seed) {
    // The golden-ratio increment keeps SplitMix64's full period; the seed's
    // mixed bits pick one of many odd increments near it.
    increment.store((0x9e3779b97f4a7c15ULL ^ (mix(seed) & 0xffff'0000ULL)) | 1, std::memory_order_relaxed);
    state.store(mix(seed ^ 0x5851f42d4c957f2dULL), std::memory_order_relaxed);
}

uint64_t cycle_counter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

}  // namespace qts
