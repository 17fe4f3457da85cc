// The functions an expression can call, by argument count, and the aliases
// that reach some of them under other counts (min(a, b, c) is min3).

#include "expr_lang/expr_lang.hpp"

#include "qts/random.hpp"

#include <cmath>

namespace expr_lang {
namespace {

using F = Function;

// Rows are indexed by argument count and columns by the function named in the call. Each target
// set here has an entry in the function table for the same count, which must hold for new aliases
// too: atan with two arguments becomes atan2, found in the two-argument table.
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
    // normal(a, b) and gaussian(a, b) draw uniformly between the bounds, as
    // saved projects expect; norm_rand(mean, deviation) is the normal draw.
    set(2, F::normal, F::rand_range);
    set(2, F::gaussian, F::rand_range);
    set(2, F::atan, F::atan2);
    set(3, F::min, F::min3);
    set(3, F::max, F::max3);
    set(3, F::mix, F::lerp);
    return rows;
}

// The random functions draw from the process-wide generator.
double random_unit() { return qts::random_f64(); }
double standard_normal() { return qts::random_normal(); }

// min and max compare exactly as written, so a NaN argument selects the other
// operand only when it stands first.
double min2(double a, double b) { return a < b ? a : b; }
// So max2(NaN, 3) is 3, while max2(3, NaN) is NaN.
double max2(double a, double b) { return a > b ? a : b; }

double f_rand() { return random_unit(); }
double f_norm_rand() { return standard_normal(); }

// Target of the one-argument min and max aliases: the extreme of a single value is that value.
double f_pass(double x) { return x; }
double f_abs(double x) { return std::fabs(x); }
double f_sqrt(double x) { return std::sqrt(x); }
// A power with a fractional exponent has no real result for negative finite x, so those give NaN.
double f_cbrt(double x) { return std::pow(x, 0.3333333333333333); }
double f_sin(double x) { return std::sin(x); }
double f_cos(double x) { return std::cos(x); }
double f_tan(double x) { return std::sin(x) / std::cos(x); }
double f_asin(double x) { return std::asin(x); }
double f_acos(double x) { return std::acos(x); }
double f_atan(double x) { return std::atan2(x, 1.0); }
// The sign is taken from x so that negative zero stays negative; the difference of the
// exponentials alone would give positive zero.
double f_sinh(double x) { return std::copysign(std::fabs((std::exp(x) - std::exp(-x)) / 2.0), x); }
double f_cosh(double x) { return (std::exp(x) + std::exp(-x)) / 2.0; }
// Beyond the limit the distance from 1 is far below a double's precision, so the result is exactly
// 1 or -1. NaN fails the comparison and goes through std::tanh.
double f_tanh(double x) { return std::fabs(x) > 44.014845965556525 ? std::copysign(1.0, x) : std::tanh(x); }
double f_floor(double x) { return std::floor(x); }
double f_ceil(double x) { return std::ceil(x); }
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double f_round(double x) { return x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5); }
double f_trunc(double x) { return std::trunc(x); }
double f_ln(double x) { return std::log(x); }
// Changes base by dividing the natural logarithm, as f_log10 does, so zero gives minus infinity
// and negative numbers NaN.
double f_log2(double x) { return std::log(x) / 0.6931471805599453; }
double f_log10(double x) { return std::log(x) / 2.302585092994046; }
double f_exp(double x) { return std::exp(x); }
double f_exp2(double x) { return std::exp2(x); }
double f_exp10(double x) { return std::pow(10.0, x); }
// Both zeros and NaN fail the two comparisons and give 0.
double f_sign(double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }
double f_saturate(double x) {
    // NaN fails this comparison and becomes 0, so the result lies in [0, 1] for every input.
    const double m = x > 0 ? x : 0.0;
    return m < 1 ? m : 1.0;
}
// Zero gives infinity; negative finite numbers give NaN.
double f_inversesqrt(double x) { return std::pow(x, -0.5); }

// The edge itself counts as reached: step(2, 2) is 1.
double f_step(double edge, double x) { return x < edge ? 0.0 : 1.0; }
double f_pow(double a, double b) { return std::pow(a, b); }
double f_atan2(double y, double x) { return std::atan2(y, x); }
double f_rand_range(double a, double b) {
    const double r = a + random_unit() * (b - a);
    // Rounding can bring the sum up to b. For a positive b the result is then pulled just below
    // it, but not under a; equal positive bounds return a.
    if (!(r < b)) return max2(a, 0.9999999999999998 * b);
    return r;
}
// A deviation of 0 still takes a draw, so the generator advances all the same.
double f_norm_rand_args(double mean, double deviation) { return mean + deviation * standard_normal(); }

double f_clamp(double x, double lo, double hi) {
    // The lower bound is applied first, so the upper one wins when they cross: clamp(0, 3, 1) is
    // 1. A NaN x becomes lo before the upper bound is applied.
    const double m = x > lo ? x : lo;
    return m < hi ? m : hi;
}
// t is the weight of a, not of b: lerp(10, 20, 0.25) is 2.5 + 15 = 17.5, and t = 1 gives a. t is
// not limited to [0, 1]. mix with three arguments lands here too.
double f_lerp(double a, double b, double t) { return a * t + (1.0 - t) * b; }
// Folding from the left extends the NaN rule of min2: min3(1, NaN, 5) is 5, while a NaN in last
// place is returned.
double f_min3(double a, double b, double c) { return min2(min2(a, b), c); }
double f_max3(double a, double b, double c) { return max2(max2(a, b), c); }

constexpr std::array<Function0, function_count> make_table0() {
    // Slots are indexed by Function, and those not set below stay null, as in the other three
    // tables. A lookup must rule out a null slot before calling through it.
    std::array<Function0, function_count> t{};
    t[static_cast<size_t>(F::rand)] = f_rand;
    t[static_cast<size_t>(F::norm_rand)] = f_norm_rand;
    return t;
}

constexpr std::array<Function1, function_count> make_table1() {
    std::array<Function1, function_count> t{};
    t[static_cast<size_t>(F::pass)] = f_pass;
    t[static_cast<size_t>(F::abs)] = f_abs;
    t[static_cast<size_t>(F::sqrt)] = f_sqrt;
    t[static_cast<size_t>(F::cbrt)] = f_cbrt;
    t[static_cast<size_t>(F::sin)] = f_sin;
    t[static_cast<size_t>(F::cos)] = f_cos;
    t[static_cast<size_t>(F::tan)] = f_tan;
    t[static_cast<size_t>(F::asin)] = f_asin;
    t[static_cast<size_t>(F::acos)] = f_acos;
    t[static_cast<size_t>(F::atan)] = f_atan;
    t[static_cast<size_t>(F::sinh)] = f_sinh;
    t[static_cast<size_t>(F::cosh)] = f_cosh;
    t[static_cast<size_t>(F::tanh)] = f_tanh;
    t[static_cast<size_t>(F::floor)] = f_floor;
    t[static_cast<size_t>(F::ceil)] = f_ceil;
    t[static_cast<size_t>(F::round)] = f_round;
    t[static_cast<size_t>(F::trunc)] = f_trunc;
    t[static_cast<size_t>(F::ln)] = f_ln;
    // log is the natural logarithm, the same as ln and loge; base 10 needs log10.
    t[static_cast<size_t>(F::log)] = f_ln;
    t[static_cast<size_t>(F::loge)] = f_ln;
    t[static_cast<size_t>(F::log2)] = f_log2;
    t[static_cast<size_t>(F::log10)] = f_log10;
    t[static_cast<size_t>(F::exp)] = f_exp;
    t[static_cast<size_t>(F::exp2)] = f_exp2;
    t[static_cast<size_t>(F::exp10)] = f_exp10;
    t[static_cast<size_t>(F::sign)] = f_sign;
    t[static_cast<size_t>(F::saturate)] = f_saturate;
    t[static_cast<size_t>(F::inversesqrt)] = f_inversesqrt;
    return t;
}

constexpr std::array<Function2, function_count> make_table2() {
    std::array<Function2, function_count> t{};
    t[static_cast<size_t>(F::step)] = f_step;
    t[static_cast<size_t>(F::min)] = min2;
    t[static_cast<size_t>(F::max)] = max2;
    t[static_cast<size_t>(F::pow)] = f_pow;
    t[static_cast<size_t>(F::atan2)] = f_atan2;
    // Also reached by calling rand, normal or gaussian with two arguments, through the alias
    // table.
    t[static_cast<size_t>(F::rand_range)] = f_rand_range;
    t[static_cast<size_t>(F::norm_rand_args)] = f_norm_rand_args;
    return t;
}

constexpr std::array<Function3, function_count> make_table3() {
    std::array<Function3, function_count> t{};
    t[static_cast<size_t>(F::clamp)] = f_clamp;
    t[static_cast<size_t>(F::lerp)] = f_lerp;
    // Calls to min and max with three arguments arrive at these two slots through their aliases.
    t[static_cast<size_t>(F::min3)] = f_min3;
    t[static_cast<size_t>(F::max3)] = f_max3;
    return t;
}

}  // namespace

// constinit makes the compiler reject a table that needs run-time initialization, so these five
// are ready before any dynamic initializer runs.
constinit const std::array<Function0, function_count> function0_map = make_table0();
constinit const std::array<Function1, function_count> function1_map = make_table1();
constinit const std::array<Function2, function_count> function2_map = make_table2();
constinit const std::array<Function3, function_count> function3_map = make_table3();
constinit const std::array<Alias_Row, 8> alias_function_map = make_aliases();

}  // namespace expr_lang
