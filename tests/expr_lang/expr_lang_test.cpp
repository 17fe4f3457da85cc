/*
 * Exercises the expression evaluator through its single entry point, which takes a text,
 * optionally with a callback for unknown names, and returns a value, a finite flag and a message.
 * Successful texts are listed in tables and run through one helper, which demands a value and an
 * empty message. Failing texts are compared on all three results, because the message is the first
 * error reported and the flag is independent of it. The remaining tests cover nesting limits,
 * argument counts, the statistics of the random functions and evaluation on several threads.
 */
#include "expr_lang/expr_lang.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using expr_lang::parse_string;

// The fixture holds no state; it only groups the tests under one name.
class Expr : public ::testing::Test {};

struct Value_Case {
    std::string text;
    double value;
};

// A missing value ends this helper at once, since the checks after it dereference the optional.
// The rest of that table is then skipped, but the calling test goes on.
void expect_values(const std::vector<Value_Case>& cases) {
    for (const auto& c : cases) {
        const auto r = parse_string(c.text);
        ASSERT_TRUE(r.value.has_value()) << "'" << c.text << "': " << r.message;
        EXPECT_TRUE(r.finite) << c.text;
        EXPECT_EQ(r.message, "") << c.text;
        // This comparison accepts a difference of up to four units in the last place, so results
        // that must match to the bit are checked separately with EXPECT_EQ.
        EXPECT_DOUBLE_EQ(*r.value, c.value) << c.text;
    }
}

TEST_F(Expr, OperatorsAndPrecedence) {
    // Powers group from the left, so 2^3^2 is 8^2 = 64 and not 2^9, and a unary minus binds
    // tighter, so -2^2 is 4. The remainder takes the sign of its left operand. Evaluation stops at
    // a semicolon or at a second number, an unclosed parenthesis at the end is accepted, and a
    // byte order mark may stand only at the start.
    expect_values({
        {"1+2*3", 7},     {"2*3+1", 7},      {"(1+2)*3", 9},   {"10-4-3", 3},     {"100/10/5", 2},
        {"2*3^2", 18},    {"2^3^2", 64},     {"-2^2", 4},      {"2**3", 8},       {"2**3**2", 64},
        {"-3+5", 2},      {"2--3", 5},       {"+4", 4},        {"- -4", 4},       {"7%3", 1},
        {"-7%3", -1},     {"7%-3", 1},       {"8%3", 2},       {"7.5%2", 1.5},    {"1+2;", 3},
        {"1+2;5", 3},     {"(1+2", 3},       {"1 2", 1},       {" \t\n1 + 1 \r\n", 2},
        {"\xEF\xBB\xBF" "1+1", 2},
    });
}

TEST_F(Expr, LiteralsAndConstants) {
    // An upper-case X or B is not a base prefix: 0X1F reads as 0 and the rest is left over, as in
    // "1 2". Underscores may separate digits in both parts of a number. The largest integer is
    // 2^63 - 1; a tiny number such as 1e-999 quietly becomes 0, unlike one that is too large.
    expect_values({
        {"0x1F", 31},   {"0b101", 5},         {"0o17", 15},     {"0X1F", 0},     {"0B11", 0},
        {".5", 0.5},    {"1_000", 1000}, {"9223372036854775807", 9223372036854775807.0}, {"0x7fff_ffff_ffff_ffff", 9223372036854775807.0},      {"1e3", 1000},    {"1.5e-3", 0.0015}, {"2E+2", 200},
        {"007", 7},     {"0.25", 0.25},       {"1.", 1},        {"0e0", 0},      {"1_0.2_5", 10.25},
        {"1e-999", 0},  {"pi", std::numbers::pi}, {"Pi", std::numbers::pi}, {"PI", std::numbers::pi},
        {"tau", 2 * std::numbers::pi}, {"TAU", 2 * std::numbers::pi}, {"phi", std::numbers::phi},
        {"e", std::numbers::e}, {"E", std::numbers::e},
    });
}

TEST_F(Expr, DecimalCommaAndImplicitMultiplication) {
    // A comma is a decimal mark unless a named call precedes it: 2(3,4) is 2 * 3.4 = 6.8, but
    // max(1,5) has two arguments. After a call the comma remains a separator, so 2*max(1,5)+0,5 is
    // 2*5 + 0 = 10 with the ",5" left over. Literals ending in a letter or digit, such as 0x1F,
    // are not names, so 0x1F(1,5) is 31 * 1.5 = 46.5.
    expect_values({
        {"1,5", 1.5},        {"max(1,5)", 5},      {"2*max(1,5)+0,5", 10}, {"max (1,5)", 5},
        {"2(3)", 6},         {"2(3,4)", 6.8},      {"2(3)(4)", 24},        {"pi(2)", 2 * std::numbers::pi},
        {"-(2)(3)", -6},     {"(1)(2)", 2},        {"max(1,2,)", 2},
        // Names ending in a digit are calls too, so their commas separate.
        {"atan2(1,1)", std::numbers::pi / 4}, {"min3 (3,1,2)", 1}, {"max3(3,1,2)", 3},
        {"1e5(2,5)", 250000}, {"0x1F(1,5)", 46.5},
    });
}

TEST_F(Expr, NegativeZeroBecomesPositive) {
    const auto r = parse_string("-0");
    ASSERT_TRUE(r.value);
    EXPECT_EQ(*r.value, 0.0);
    // Zero and negative zero compare equal, so the sign bit has to be tested as well. The
    // remainder case gets its negative zero from the left operand.
    EXPECT_FALSE(std::signbit(*r.value));
    EXPECT_FALSE(std::signbit(*parse_string("-0%3").value));
}

struct Error_Case {
    // A std::string rather than a C string, because one case contains a NUL byte and needs its
    // explicit length.
    std::string text;
    // Describes the computed number, not success: 1/1e999 is 1 divided by infinity, a finite 0,
    // yet the bad literal still withholds the value.
    bool finite;
    std::string message;
};

TEST_F(Expr, ErrorMessages) {
    // "invalid expression" is what remains when the result is not finite and nothing more specific
    // was reported, as for sqrt(-1), 10^400 or an unknown name. Well-formed UTF-8 that is no token
    // is quoted in the message, while malformed bytes, including an encoded surrogate, are shown
    // as the replacement character. A stray symbol after a complete expression is an error,
    // although a second number is not.
    const Error_Case cases[] = {
        {"", false, "invalid expression"},
        {"sin", false, "invalid expression"},
        {"1+sin", false, "invalid expression"},
        {"x", false, "invalid expression"},
        {"sqrt(-1)", false, "invalid expression"},
        {"1e999", false, "invalid number"},
        {"1/1e999", true, "invalid number"},
        {"max(1e999, 1)", false, "invalid number"},
        {"9999999999999999999", true, "invalid number"},
        {"9223372036854775808", true, "invalid number"},
        {"0x8000000000000000", true, "invalid number"},
        {"1 + 0b1" + std::string(64, '0'), true, "invalid number"},
        {".", true, "invalid number"},
        {".e5", true, "invalid number"},
        {"2*.", true, "invalid number"},
        {"10^400", false, "invalid expression"},
        {"sin()", false, "invalid function used 'sin' with 0 arguments"},
        {"sin(1,2)", false, "invalid function used 'sin' with 2 arguments"},
        {"min(1, 2, 3, 4)", false, "invalid function used 'min' with 4 arguments"},
        {"rand(1)", false, "invalid function used 'rand' with 1 argument"},
        {"mix(1,2)", false, "invalid function used 'mix' with 2 arguments"},
        {"1/0", false, "failed binary value calculation"},
        {"1%0", false, "failed binary value calculation"},
        {"1/-0", false, "failed binary value calculation"},
        {"2()", true, "invalid use of call"},
        {"1 $", true, "invalid token found $"},
        {"1:2", true, "invalid token found :"},
        {"1+\xC3\xA9", false, "invalid token found \xC3\xA9"},
        {"1+\xFF", false, "invalid character found \xEF\xBF\xBD"},
        {"1+\xED\xA0\x80", false, "invalid character found \xEF\xBF\xBD"},
        {"1\xEF\xBB\xBF", true, "invalid BOM found"},
        {"1+\xEF\xBB\xBF" "2", false, "invalid BOM found"},
        {std::string("1\0", 2), true, "NUL character found"},
        {"max(1,2,3,4,5,6,7,8,9)", false, "maximum number of arguments met for function call, maximum is 8"},
        {"0x", true, "expected hexadecimal digits after prefix"},
        {"0b", true, "expected binary digits after prefix"},
        {"0O", true, "expected octal digits after prefix"},
        {"1e", true, "invalid number"},
        {"1e+", true, "invalid number"},
        {".e", true, "invalid number"},
        {"-sin", false, "invalid value for unary operator -"},
        {"+sin", false, "invalid value for unary operator +"},
        {"max(1,sin)", true, "expected a number as function call argument"},
        {"max(1,2", true, "expected ), got "},
        {"max(1 2)", true, "expected ), got 2"},
        {"2*(1/0)+1/0", false, "failed binary value calculation"},  // only the first report survives
    };
    for (const auto& c : cases) {
        const auto r = parse_string(c.text);
        // The value must be absent in each case, including those whose finite flag is true.
        EXPECT_FALSE(r.value.has_value()) << c.text;
        EXPECT_EQ(r.finite, c.finite) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
    }
}

expr_lang::Value variables(std::string_view name, void* data) {
    // The pointer arrives untyped, so the cast must name exactly the map type passed to
    // parse_string. The transparent comparator std::less<> lets find take the string_view without
    // building a string.
    auto& vars = *static_cast<std::map<std::string, double, std::less<>>*>(data);
    const auto it = vars.find(name);
    // An empty Value means the name is unknown; the evaluation then ends as an invalid expression.
    if (it == vars.end()) return {};
    return it->second;
}

TEST_F(Expr, IdentifiersReachTheCallback) {
    // Dots and index brackets are part of a name, so "a[0]" reaches the callback whole. "pI" is
    // not one of the three spellings of the constant and therefore is looked up here too.
    std::map<std::string, double, std::less<>> vars{{"a", 3}, {"b", 1}, {"t", 0.5}, {"a.x", 10},
                                                    {"a[0]", 20}, {"x_1", 30}, {"pI", 7}, {"x", 4}};
    const struct {
        // The last entry multiplies: x is 4, so x(2) is 8, just as 2(3) is 6.
        const char* text;
        double value;
    } ok[] = {{"a*2+b", 7}, {"a.x", 10}, {"a[0]", 20}, {"x_1", 30}, {"pI", 7}, {"sin(t*pi)", 1}, {"x(2)", 8}};
    for (const auto& c : ok) {
        const auto r = parse_string(c.text, variables, &vars);
        ASSERT_TRUE(r.value) << c.text << ": " << r.message;
        EXPECT_DOUBLE_EQ(*r.value, c.value) << c.text;
    }
    const auto unknown = parse_string("a+unknown", variables, &vars);
    EXPECT_FALSE(unknown.value);
    EXPECT_EQ(unknown.message, "invalid expression");
    // Because a name stands before the parenthesis, the comma separates two arguments instead of
    // marking a decimal, and a plain value can be multiplied by only one.
    const auto call = parse_string("x(1,2)", variables, &vars);
    EXPECT_FALSE(call.value);
    EXPECT_TRUE(call.finite);
    EXPECT_EQ(call.message, "invalid use of call");
}

// Deep nesting must end in a message, never in a stack overflow.
TEST_F(Expr, NestingDepthIsBounded) {
    const std::string limit_message =
        "maximum nesting depth met, maximum is " + std::to_string(expr_lang::max_nesting_depth);
    const int depth = expr_lang::max_nesting_depth;

    // One level less than the limit is the deepest nesting that still evaluates; the first entry
    // of the next table adds a single level and must be refused.
    const auto deepest = parse_string(std::string(depth - 1, '(') + "1" + std::string(depth - 1, ')'));
    ASSERT_TRUE(deepest.value) << deepest.message;
    EXPECT_EQ(*deepest.value, 1);

    // The entries reach the limit by different routes: parentheses, repeated unary minus, nested
    // call arguments and the right operand of a product. The long ones are never closed, so the
    // limit has to be reported before any complaint about a missing parenthesis.
    const std::string hostile[] = {
        std::string(depth, '(') + "1" + std::string(depth, ')'),
        std::string(1'000'000, '(') + "1",
        std::string(1'000'000, '-') + "1",
        [] {
            std::string s;
            for (int i = 0; i < 200'000; ++i) s += "sin(";
            return s;
        }(),
        [] {
            std::string s;
            for (int i = 0; i < 200'000; ++i) s += "2*(1+";
            return s;
        }(),
    };
    for (const auto& text : hostile) {
        const auto r = parse_string(text);
        EXPECT_FALSE(r.value);
        // Only a short prefix is printed, as some of these texts are a million characters long.
        EXPECT_EQ(r.message, limit_message) << text.substr(0, 20);
    }
}

// Tens of thousands of reported errors must not wrap the error count back to
// "no error" and let a failed evaluation pass as clean.
TEST_F(Expr, ManyErrorsStillFail) {
    std::string text = "2";
    // Each group adds another error, and 40,000 is beyond 32,767, the top of a signed 16-bit
    // count. The leading 2 keeps the result finite, so the recorded errors alone must withhold the
    // value.
    for (int i = 0; i < 40'000; ++i) text += "($)";
    const auto r = parse_string(text);
    EXPECT_FALSE(r.value);
    EXPECT_TRUE(r.finite);
    EXPECT_EQ(r.message, "invalid token found $");
}

TEST_F(Expr, BuiltinResults) {
    const double pi = std::numbers::pi;
    // lerp weights its first argument by t: lerp(10, 20, 0.25) is 20 + (10 - 20) * 0.25 = 17.5.
    // Halves round away from zero, and step is 1 once its second argument reaches the first.
    // normal(10, 0) gives 10 because its bounds are reversed, whereas norm_rand(10, 0) gives 10
    // because its deviation is zero. For min, a NaN in first place loses to the second argument,
    // but in second place it is returned.
    expect_values({
        {"abs(-3)", 3},           {"sqrt(16)", 4},           {"cbrt(8)", 2},
        {"sin(0)", 0},            {"cos(0)", 1},             {"tan(pi/4)", std::sin(pi / 4) / std::cos(pi / 4)},
        {"asin(1)", pi / 2},      {"acos(1)", 0},            {"atan(1)", pi / 4},
        {"atan(1, 1)", pi / 4},   {"atan2(0, -1)", pi},      {"sinh(-1)", -(std::exp(1) - std::exp(-1)) / 2},
        {"cosh(0)", 1},           {"tanh(50)", 1},           {"tanh(-50)", -1},
        {"tanh(0.5)", std::tanh(0.5)},
        {"floor(-1.5)", -2},      {"ceil(-1.5)", -1},        {"round(2.5)", 3},
        {"round(-2.5)", -3},      {"round(0.4)", 0},         {"trunc(-1.7)", -1},
        {"ln(e)", 1},             {"log(1)", 0},             {"loge(e)", 1},
        {"log2(8)", std::log(8) / 0.6931471805599453},       {"log10(1000)", 2.9999999999999996},
        {"exp(0)", 1},            {"exp2(10)", 1024},        {"exp10(3)", 1000},
        {"sign(-0)", 0},          {"sign(-3)", -1},          {"sign(2)", 1},
        {"saturate(1.5)", 1},     {"saturate(-1)", 0},       {"saturate(0.25)", 0.25},
        {"step(0.5, 0.4)", 0},    {"step(0.5, 0.5)", 1},     {"inversesqrt(4)", 0.5},
        {"invsqrt(4)", 0.5},      {"isqrt(4)", 0.5},         {"pass(3)", 3},
        {"min(1, 2)", 1},         {"max(1, 2)", 2},          {"min(7)", 7},
        {"max(7)", 7},            {"min(3, 1, 2)", 1},       {"max(3, 1, 2)", 3},
        {"min3(3, 1, 2)", 1},     {"max3(3, 1, 2)", 3},      {"pow(2, 10)", 1024},
        {"clamp(5, 0, 1)", 1},    {"clamp(-5, 0, 1)", 0},    {"clamp(0.5, 0, 1)", 0.5},
        {"lerp(10, 20, 0)", 20},  {"lerp(10, 20, 1)", 10},   {"lerp(10, 20, 0.25)", 17.5},
        {"mix(10, 20, 0)", 20},   {"mix(10, 20, 1)", 10},
        {"rand(5, 5)", 5},        {"rand_range(5, 5)", 5},
        {"normal(10, 0)", 10},    {"gaussian(10, 0)", 10},   {"norm_rand(10, 0)", 10},
        {"norm_rand_args(10, 0)", 10},
        {"min(sqrt(-1), 2)", 2},
    });
    // The result is one unit in the last place below 3, a difference the table's comparison would
    // let through, so the exact bits are checked here.
    EXPECT_EQ(*parse_string("log10(1000)").value, 2.9999999999999996);
    EXPECT_EQ(*parse_string("cbrt(8)").value, 2.0);
    // cbrt belongs in this list because it gives no real root for negative input, unlike the
    // standard library's function of that name.
    for (const char* nan_first : {"min(2, sqrt(-1))", "cbrt(-8)", "ln(-1)"})
        EXPECT_EQ(parse_string(nan_first).message, "invalid expression") << nan_first;
}

// Which names exist with which argument counts, aliases included.
TEST_F(Expr, BuiltinArities) {
    // The key is the number of arguments. Names outside a set must be refused for that count, so a
    // new function or alias has to be entered here, and the empty set for 4 says that no function
    // takes so many.
    const std::map<int, std::set<std::string>> callable = {
        {0, {"rand", "norm_rand", "normal", "gaussian"}},
        {1, {"pass", "abs", "sqrt", "cbrt", "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh",
             "floor", "ceil", "round", "trunc", "ln", "log", "loge", "log2", "log10", "exp", "exp2", "exp10", "sign",
             "saturate", "inversesqrt", "invsqrt", "isqrt", "min", "max"}},
        {2, {"step", "min", "max", "pow", "atan2", "rand_range", "norm_rand_args", "rand", "norm_rand", "normal",
             "gaussian", "atan"}},
        {3, {"clamp", "lerp", "min3", "max3", "min", "max", "mix"}},
        {4, {}},
    };
    for (const auto& [n, names] : callable) {
        std::string args;
        for (int i = 0; i < n; ++i) args += i ? ",0.5" : "0.5";
        // Starts at 1, so the enumeration's value 0 is not tried as a name.
        for (size_t f = 1; f < expr_lang::function_count; ++f) {
            const std::string name(expr_lang::function_name(static_cast<expr_lang::Function>(f)));
            const auto r = parse_string(name + "(" + args + ")");
            // Only the refusal message counts; a call that is accepted but yields no finite number
            // would still pass as callable.
            const bool refused = r.message.starts_with("invalid function used");
            EXPECT_EQ(!refused, names.count(name) == 1) << name << " with " << n << ": " << r.message;
        }
    }
    for (size_t row = 4; row < 8; ++row)
        for (auto f : expr_lang::alias_function_map[row]) EXPECT_EQ(f, expr_lang::Function::_invalid);
}

TEST_F(Expr, RandomFunctions) {
    for (int i = 0; i < 2000; ++i) {
        // The lower bound is included and the upper one is not, which the pair of checks below
        // relies on here and for rand(2, 3).
        const double u = *parse_string("rand()").value;
        EXPECT_GE(u, 0.0);
        EXPECT_LT(u, 1.0);
        const double r = *parse_string("rand(2, 3)").value;
        EXPECT_GE(r, 2.0);
        EXPECT_LT(r, 3.0);
    }
    // A standard normal deviate: over 20000 draws the mean and deviation lie
    // far inside these bounds (7 standard errors).
    double sum = 0, sum2 = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        // The two names alternate, so both feed the same sample and either one drawing from
        // another distribution would shift the totals.
        const double x = *parse_string(i % 2 ? "norm_rand()" : "normal()").value;
        sum += x;
        sum2 += x * x;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.05);
    // The deviation is the root of the mean square minus the squared mean, so two running sums are
    // enough and no draw is stored.
    EXPECT_NEAR(std::sqrt(sum2 / n - mean * mean), 1.0, 0.05);
    EXPECT_TRUE(parse_string("gaussian()").value.has_value());
}

// With two arguments normal and gaussian draw uniformly between the bounds
// (as rand_range does), while norm_rand(mean, deviation) is a normal draw.
TEST_F(Expr, TwoArgumentDrawsByName) {
    for (const char* uniform : {"normal(2, 3)", "gaussian(2, 3)", "rand_range(2, 3)"}) {
        for (int i = 0; i < 2000; ++i) {
            const double x = *parse_string(uniform).value;
            // ASSERT ends the test at the first draw out of range, so that a wrong distribution
            // does not print thousands of failures.
            ASSERT_GE(x, 2.0) << uniform;
            ASSERT_LT(x, 3.0) << uniform;
        }
    }
    double sum = 0, sum2 = 0;
    bool outside = false;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const double x = *parse_string("norm_rand(5, 2)").value;
        // 2 and 8 are 5 - 3 and 5 + 3, that is 1.5 deviations of 2 on each side. Roughly one
        // normal draw in eight falls outside, so 20,000 draws are sure to show some in practice.
        outside |= x < 2.0 || x >= 8.0;
        sum += x;
        sum2 += x * x;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 5.0, 0.1);
    // The standard error of the mean is 2 / sqrt(20000), about 0.014, so the bound of 0.1 is again
    // about seven of them.
    EXPECT_NEAR(std::sqrt(sum2 / n - mean * mean), 2.0, 0.1);
    EXPECT_TRUE(outside);  // beyond 1.5 deviations, as a uniform draw never lands
    // Bounds given the wrong way round: every draw lands at or above the upper
    // bound, so the lower one is returned.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(*parse_string("rand_range(3, 1)").value, 3.0);
}

// Evaluations may run on any thread; the random built-ins share one generator.
TEST_F(Expr, ConcurrentEvaluation) {
    std::vector<std::thread> threads;
    // Each thread counts failures in its own element, so the counters need no lock.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&bad, t] {
            // The captured t is a copy, because the loop variable goes on changing while the
            // threads run.
            for (int i = 0; i < 2000; ++i) {
                const auto r = parse_string("rand(1, 2) + max(1,5)*2");
                // max(1,5)*2 is 10 and the draw lies from 1 up to but not including 2, so the sum
                // lies from 11 up to 12. The missing value is tested first, which keeps the
                // dereferences from running on an empty optional.
                if (!r.value || *r.value < 11 || *r.value >= 12) ++bad[t];
            }
        });
    // The counters may be read only after each thread has been joined; a thread still joinable
    // when destroyed would also end the program.
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
}

}  // namespace
