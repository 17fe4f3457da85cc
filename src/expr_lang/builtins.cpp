// The functions an expression can call, by argument count, and the aliases
// that reach some of them under other counts (min(a, b, c) is min3).

#include "expr_lang/expr_lang.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>

namespace expr_lang {

std::array<Function0, function_count> function0_map{};
std::array<Function1, function_count> function1_map{};
std::array<Function2, function_count> function2_map{};
std::array<Function3, function_count> function3_map{};

namespace {

using F = Function;

constexpr std::array<Alias_Row, 8> make_aliases() {
    std::array<Alias_Row, 8> rows{};
    auto set = [&](int n, F from, F to) { rows[n][static_cast<size_t>(from)] = to; };
    set(0, F::normal, F::norm_rand);
    set(0, F::gaussian, F::norm_rand);
    set(1, F::invsqrt, F::inversesqrt);
    set(1, F::isqrt, F::inversesqrt);
    set(1, F::min, F::pass);
    set(1, F::max, F::pass);
    set(2, F::rand, F::rand_range);
    set(2, F::norm_rand, F::norm_rand_args);
    set(2, F::normal, F::norm_rand_args);
    set(2, F::gaussian, F::norm_rand_args);
    set(2, F::atan, F::atan2);
    set(3, F::min, F::min3);
    set(3, F::max, F::max3);
    set(3, F::mix, F::lerp);
    return rows;
}

// The process-wide generator of the random functions: SplitMix64 over one
// atomic word, so concurrent evaluations never race.
std::atomic<uint64_t> random_state{0x853c49e6748fea9bULL};
constexpr uint64_t golden_gamma = 0x9e3779b97f4a7c15ULL;

uint64_t random_u64() {
    uint64_t z = random_state.fetch_add(golden_gamma, std::memory_order_relaxed) + golden_gamma;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

double random_unit() { return static_cast<double>(random_u64() & ((uint64_t{1} << 53) - 1)) * 0x1p-53; }

// Box-Muller; u1 lies in (0, 1] so its logarithm is finite.
double standard_normal() {
    const double u1 = static_cast<double>((random_u64() >> 11) + 1) * 0x1p-53;
    const double u2 = static_cast<double>(random_u64() >> 11) * 0x1p-53;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

// min and max compare exactly as written, so a NaN argument selects the other
// operand only when it stands first.
double min2(double a, double b) { return a < b ? a : b; }
double max2(double a, double b) { return a > b ? a : b; }

double f_rand() { return random_unit(); }
double f_norm_rand() { return standard_normal(); }

double f_pass(double x) { return x; }
double f_abs(double x) { return std::fabs(x); }
double f_sqrt(double x) { return std::sqrt(x); }
double f_cbrt(double x) { return std::pow(x, 0.3333333333333333); }
double f_sin(double x) { return std::sin(x); }
double f_cos(double x) { return std::cos(x); }
double f_tan(double x) { return std::sin(x) / std::cos(x); }
double f_asin(double x) { return std::asin(x); }
double f_acos(double x) { return std::acos(x); }
double f_atan(double x) { return std::atan2(x, 1.0); }
double f_sinh(double x) { return std::copysign(std::fabs((std::exp(x) - std::exp(-x)) / 2.0), x); }
double f_cosh(double x) { return (std::exp(x) + std::exp(-x)) / 2.0; }
double f_tanh(double x) { return std::fabs(x) > 44.014845965556525 ? std::copysign(1.0, x) : std::tanh(x); }
double f_floor(double x) { return std::floor(x); }
double f_ceil(double x) { return std::ceil(x); }
double f_round(double x) { return x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5); }
double f_trunc(double x) { return std::trunc(x); }
double f_ln(double x) { return std::log(x); }
double f_log2(double x) { return std::log(x) / 0.6931471805599453; }
double f_log10(double x) { return std::log(x) / 2.302585092994046; }
double f_exp(double x) { return std::exp(x); }
double f_exp2(double x) { return std::exp2(x); }
double f_exp10(double x) { return std::pow(10.0, x); }
double f_sign(double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }
double f_saturate(double x) {
    const double m = x > 0 ? x : 0.0;
    return m < 1 ? m : 1.0;
}
double f_inversesqrt(double x) { return std::pow(x, -0.5); }

double f_step(double edge, double x) { return x < edge ? 0.0 : 1.0; }
double f_pow(double a, double b) { return std::pow(a, b); }
double f_atan2(double y, double x) { return std::atan2(y, x); }
double f_rand_range(double a, double b) {
    const double r = a + random_unit() * (b - a);
    if (!(r < b)) return max2(a, 0.9999999999999998 * b);
    return r;
}
double f_norm_rand_args(double mean, double deviation) { return mean + deviation * standard_normal(); }

double f_clamp(double x, double lo, double hi) {
    const double m = x > lo ? x : lo;
    return m < hi ? m : hi;
}
double f_lerp(double a, double b, double t) { return a * t + (1.0 - t) * b; }
double f_min3(double a, double b, double c) { return min2(min2(a, b), c); }
double f_max3(double a, double b, double c) { return max2(max2(a, b), c); }

void fill_tables() {
    auto at = [](F f) { return static_cast<size_t>(f); };
    function0_map[at(F::rand)] = f_rand;
    function0_map[at(F::norm_rand)] = f_norm_rand;

    function1_map[at(F::pass)] = f_pass;
    function1_map[at(F::abs)] = f_abs;
    function1_map[at(F::sqrt)] = f_sqrt;
    function1_map[at(F::cbrt)] = f_cbrt;
    function1_map[at(F::sin)] = f_sin;
    function1_map[at(F::cos)] = f_cos;
    function1_map[at(F::tan)] = f_tan;
    function1_map[at(F::asin)] = f_asin;
    function1_map[at(F::acos)] = f_acos;
    function1_map[at(F::atan)] = f_atan;
    function1_map[at(F::sinh)] = f_sinh;
    function1_map[at(F::cosh)] = f_cosh;
    function1_map[at(F::tanh)] = f_tanh;
    function1_map[at(F::floor)] = f_floor;
    function1_map[at(F::ceil)] = f_ceil;
    function1_map[at(F::round)] = f_round;
    function1_map[at(F::trunc)] = f_trunc;
    function1_map[at(F::ln)] = f_ln;
    function1_map[at(F::log)] = f_ln;
    function1_map[at(F::loge)] = f_ln;
    function1_map[at(F::log2)] = f_log2;
    function1_map[at(F::log10)] = f_log10;
    function1_map[at(F::exp)] = f_exp;
    function1_map[at(F::exp2)] = f_exp2;
    function1_map[at(F::exp10)] = f_exp10;
    function1_map[at(F::sign)] = f_sign;
    function1_map[at(F::saturate)] = f_saturate;
    function1_map[at(F::inversesqrt)] = f_inversesqrt;

    function2_map[at(F::step)] = f_step;
    function2_map[at(F::min)] = min2;
    function2_map[at(F::max)] = max2;
    function2_map[at(F::pow)] = f_pow;
    function2_map[at(F::atan2)] = f_atan2;
    function2_map[at(F::rand_range)] = f_rand_range;
    function2_map[at(F::norm_rand_args)] = f_norm_rand_args;

    function3_map[at(F::clamp)] = f_clamp;
    function3_map[at(F::lerp)] = f_lerp;
    function3_map[at(F::min3)] = f_min3;
    function3_map[at(F::max3)] = f_max3;
}

}  // namespace

const std::array<Alias_Row, 8> alias_function_map = make_aliases();

void init_function_maps() {
    static std::once_flag once;
    std::call_once(once, [] {
        fill_tables();
        std::random_device device;
        const uint64_t seed = (uint64_t{device()} << 32) ^ device() ^
                              static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        random_state.store(seed, std::memory_order_relaxed);
    });
}

}  // namespace expr_lang
