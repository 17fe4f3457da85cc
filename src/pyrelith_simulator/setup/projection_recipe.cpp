/*
 * Turns recipe text into blocks of multigrid steps, and works out how many projection passes a
 * simulation step needs and what each of them runs. Parsing cuts the text into trimmed, non-empty
 * lines and reads the step lines under each header; the first error ends it with a message and no
 * blocks. Pass planning reads only the simulation context: a stored recipe sets the count by its
 * blocks, otherwise the count is iterations times passes per iteration. Both planning functions
 * share one rule for passes per iteration, so a pass index has to follow the numbering that the
 * count implies.
 */
#include "pyrelith_simulator/setup/projection_recipe.hpp"

#include "qts/numbers.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace pyrelith_simulator {

namespace {

constexpr std::string_view header_line = "Projection:";

// The result is a view into the caller's text. The carriage return is in the set, so text with
// CRLF line ends parses the same; a line of blanks gives an empty view, which the parser drops.
std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\r\v\f";
    const size_t first = s.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Parts are views into `s`, so they must not outlive it. With `drop_empty`, a run of separators
// counts as one: "0  Corner" split at spaces gives two words, not three.
std::vector<std::string_view> split(std::string_view s, char sep, bool drop_empty) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        const size_t end = s.find(sep, start);
        const std::string_view part = s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!drop_empty || !part.empty()) out.push_back(part);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// A decimal floating-point number filling the whole word (sign, fraction,
// exponent, "inf" and "nan" accepted).
std::optional<double> parse_float(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view body = s;
    // from_chars accepts a leading minus but no plus, so the plus is taken off first. A lone "+"
    // leaves an empty range, which from_chars refuses.
    if (body.front() == '+') body.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    // "1.5x" stops at the "x" and is refused, and so is a number outside the range of double.
    if (ec != std::errc{} || end != body.data() + body.size()) return std::nullopt;
    return v;
}

std::optional<Projection_Iteration_Type> parse_type(std::string_view s) {
    if (s == "Corner") return Projection_Iteration_Type::Corner;
    if (s == "Vertex") return Projection_Iteration_Type::Vertex;
    return std::nullopt;
}

// The returned blocks are empty, so blocks already read from earlier in the text are given up too.
// Only the printed copy goes through printable_text; the caller gets the message as built.
Projection_Recipe_Parse fail(std::string message) {
    std::fputs(qts::printable_text(message).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return {{}, std::move(message)};
}

}  // namespace

Projection_Recipe_Parse parse_projection_recipe(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::string_view line : split(text, '\n', false)) {
        line = trim(line);
        if (!line.empty()) lines.push_back(line);
    }

    Projection_Recipe_Parse result;
    size_t at = 0;
    // Text whose first line is not a header gives no blocks and no error. Once inside, the inner
    // loop stops only at the next header or at the end, so no line is passed over.
    while (at < lines.size() && lines[at] == header_line) {
        ++at;
        std::vector<Multigrid_Node> block;
        for (; at < lines.size() && lines[at] != header_line; ++at) {
            const std::vector<std::string_view> words = split(lines[at], ' ', true);
            if (words.size() != 4) return fail(fmt::format("Expected 4 words for line {} - skipping", fmt::join(words, " ")));
            static constexpr const char* ordinal[4] = {"1st", "2nd", "3rd", "4th"};
            auto word_error = [&](int k) {
                return fail(fmt::format("Could not parse the {} word: \"{}\" - skipping", ordinal[k], words[k]));
            };
            const auto level = qts::parse_integer_literal(words[0]);
            if (!level) return word_error(0);
            const auto type = parse_type(words[1]);
            if (!type) return word_error(1);
            const auto iterations = qts::parse_integer_literal(words[2]);
            if (!iterations) return word_error(2);
            const auto weight = parse_float(words[3]);
            if (!weight) return word_error(3);
            // Dropped before the level check below, so its neighbours are compared with each
            // other: levels 0, 1, 2 with zero iterations at level 1 fail, as 0 and 2 are two
            // apart.
            if (*iterations == 0) continue;
            block.push_back({*level, *type, *iterations, *weight});
        }
        for (size_t k = 1; k < block.size(); ++k) {
            // Levels are not range-checked here, so take the distance without overflow.
            const int64_t a = block[k - 1].level, b = block[k].level;
            // Unsigned subtraction wraps, which gives the true distance even where a signed one
            // would overflow: the largest int64 and -1 are 2^63 apart.
            const uint64_t distance = a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                                            : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
            const bool far = distance >= 2;
            if (far) return fail("Difference in levels bigger than 1 - skipping");
        }
        // A header without remaining steps adds no block and therefore no projection pass.
        if (!block.empty()) result.blocks.push_back(std::move(block));
    }
    return result;
}

Projection_Recipe parse_projection_iterations(std::string_view text) { return parse_projection_recipe(text).blocks; }

namespace {

constexpr int64_t cycles_of_first_pass = 2;

int64_t v_cycles(const Simulation_Context& sim) { return sim.prevent_velocity_leakage ? 0 : sim.multigrid_iterations; }

// Five cycles make four passes: the first takes two, the other three take one each. The result is
// at least 1, which the divisions and the modulo by it below rely on.
int64_t passes_per_iteration(const Simulation_Context& sim) {
    const int64_t cycles = v_cycles(sim);
    return cycles > cycles_of_first_pass ? cycles - cycles_of_first_pass + 1 : 1;
}

}  // namespace

int64_t projection_pass_count(const Simulation_Context& sim) {
    if (!sim.projection_recipe.empty()) return static_cast<int64_t>(sim.projection_recipe.size());
    const int64_t per = passes_per_iteration(sim);
    if (sim.projection_iterations <= 0) return sim.projection_iterations;
    // Tested by division before multiplying, so the product cannot overflow; a count too large is
    // held at the int64 maximum.
    if (sim.projection_iterations > std::numeric_limits<int64_t>::max() / per) return std::numeric_limits<int64_t>::max();
    return sim.projection_iterations * per;
}

Multigrid_Pass multigrid_pass(const Simulation_Context& sim, int64_t pass) {
    // Leakage prevention runs no V-cycle and three times the SOR sweeps.
    const int64_t sor = !sim.prevent_velocity_leakage ? sim.sor_iterations
                        : sim.sor_iterations > std::numeric_limits<int64_t>::max() / 3
                            ? std::numeric_limits<int64_t>::max()
                            : 3 * sim.sor_iterations;
    const int64_t per = passes_per_iteration(sim);
    if (pass % per != 0) return {1, 0};
    // With 5 cycles and 8 sweeps there are 4 passes: the first gets {2, 2}, the others {1, 0}. The
    // integer division drops a remainder, so 10 sweeps also give 2.
    return {std::min(v_cycles(sim), cycles_of_first_pass), sor / per};
}

}  // namespace pyrelith_simulator
