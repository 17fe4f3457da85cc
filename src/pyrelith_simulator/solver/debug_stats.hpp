#pragma once
// Whole-grid statistics of the current simulation textures for the debug
// window: sums and sums of squares in 64-bit fixed point, maxima, the occupied
// region and log2 histograms, computed by one compute dispatch and read back.

#include "pyrelith_simulator/gpu/context.hpp"

#include <array>
#include <cstdint>

namespace pyrelith_simulator {

// The quantities with a sum of squares, a maximum and a histogram, in buffer
// order.
enum class Debug_Stat : uint32_t { Smoke, Temperature, Fuel, Flames, Speed, Divergence, Vorticity };
// The quantities with a sum only (after the seven above in the sums).
enum class Debug_Plain_Stat : uint32_t { Velocity_X, Velocity_Y, Velocity_Z, Curl_X, Curl_Y, Curl_Z };

inline constexpr uint32_t debug_stats_words = 333;
inline constexpr uint32_t debug_stats_bins = 40;
// Sums carry this many fractional bits.
inline constexpr int debug_stats_fraction_bits = 24;

// The statistics buffer as read back: little-endian u32 words.
struct Debug_Stats_Buffer {
    std::array<uint32_t, debug_stats_words> words{};

    static constexpr uint32_t sums = 0, squares = 26, maxima = 40, region = 47, histograms = 53;

    // The raw 64-bit fixed-point sum (value = sum / 2^24).
    int64_t sum(Debug_Stat s) const { return pair(sums + 2 * sum_slot(s)); }
    int64_t sum(Debug_Plain_Stat s) const { return pair(sums + 2 * (4 + static_cast<uint32_t>(s))); }
    int64_t sum_of_squares(Debug_Stat s) const { return pair(squares + 2 * static_cast<uint32_t>(s)); }
    uint32_t encoded_max(Debug_Stat s) const { return words[maxima + static_cast<uint32_t>(s)]; }
    // -min x, -min y, -min z, max x, max y, max z of the voxels whose smoke +
    // fuel + flames is above 0, encoded like the maxima.
    uint32_t encoded_region(uint32_t i) const { return words[region + i]; }
    const uint32_t* histogram(Debug_Stat s) const {
        return words.data() + histograms + debug_stats_bins * static_cast<uint32_t>(s);
    }

private:
    // Smoke, temperature, fuel and flames lead the sums; speed, divergence and
    // vorticity follow the six plain ones.
    static constexpr uint32_t sum_slot(Debug_Stat s) {
        const auto i = static_cast<uint32_t>(s);
        return i < 4 ? i : i + 6;
    }
    int64_t pair(uint32_t i) const {
        return static_cast<int64_t>(static_cast<uint64_t>(words[i]) | (static_cast<uint64_t>(words[i + 1]) << 32));
    }
};

// A fixed-point sum as a number.
double debug_stats_fixed_to_double(int64_t sum);
// The order-preserving encoding of a maximum and its inverse.
uint32_t debug_stats_encode_max(float m);
float debug_stats_decode_max(uint32_t u);

// Clears the statistics buffer (making it on first use, its name kept in
// `ssbo_stats`) and runs the statistics program over the Advection, Velocity
// and Collision0 textures (the grid being the Velocity texture's size).
void do_debug_stats(Context& ctx);
// Reads the whole statistics buffer back; waits for the GPU. All zero while
// the buffer does not exist.
Debug_Stats_Buffer read_debug_stats(Context& ctx);

}  // namespace pyrelith_simulator
