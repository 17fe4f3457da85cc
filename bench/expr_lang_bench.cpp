// The Math node evaluates its three expressions every time its output is
// read, several times per frame.
#include "expr_lang/expr_lang.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

expr_lang::Value variables(std::string_view name, void*) {
    if (name == "a") return 0.25;
    if (name == "t") return 1.5;
    return {};
}

void BM_MathNodeExpression(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(expr_lang::parse_string("sin(t*tau)*0.5 + clamp(a, 0, 1)^2", variables, nullptr));
}
BENCHMARK(BM_MathNodeExpression);

void BM_NumberBox(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(expr_lang::parse_string("1,5"));
}
BENCHMARK(BM_NumberBox);

}  // namespace
