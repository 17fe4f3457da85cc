/*
 * Evaluates a predicate of names, "!", "&&", "||" and parentheses against a table of defines. It
 * is a recursive descent over one shared state: the binary level reads operands through the atom
 * level, which calls back into the binary level for a parenthesised group. Both consume the text
 * from the front, and an error passes straight up to the caller, where it is logged and counts as
 * false.
 */
#include "qri/shaders/predicate.hpp"

#include "qts/log.hpp"

namespace qri {

namespace {

// Indexed by the numeric value of Eval_Error, so the order here must follow the enum.
constexpr std::string_view ERROR_TEXTS[] = {"none", "unmatched parenthesis", "unexpected character",
                                            "unespected end of expression", "undeclared identifier"};

// Nesting beyond this depth reads as an unmatched parenthesis: a predicate
// of a million "(" must not exhaust the stack.
constexpr int MAX_DEPTH = 256;

// `text` is the part not yet read and views the caller's string, which must outlive the
// evaluation.
struct State {
    std::string_view text;
    const Define_Table& defines;
    int depth = 0;
};

void skip_spaces(State& s) {
    while (!s.text.empty() && s.text.front() == ' ') s.text.remove_prefix(1);
}

Eval_Result parse_binary(State& s);

Eval_Result parse_atom(State& s) {
    skip_spaces(s);
    // An empty predicate is true, so a directive without a condition applies.
    if (s.text.empty()) return {true, Eval_Error::NONE};
    bool negate = false;
    if (s.text.front() == '!') {
        negate = true;
        s.text.remove_prefix(1);
        if (s.text.empty()) return {true, Eval_Error::NONE};
    }
    if (s.text.front() == '(') {
        s.text.remove_prefix(1);
        if (s.depth >= MAX_DEPTH) return {false, Eval_Error::UNMATCHED_PARENTHESIS};
        ++s.depth;
        const Eval_Result inner = parse_binary(s);
        // Restored before the error check, so depth counts only open groups and not groups already
        // closed.
        --s.depth;
        if (inner.error != Eval_Error::NONE) return {false, inner.error};
        // The inner call stops at the first thing that is not an operator, so "(a b)" also ends
        // here, with "b" still unread.
        if (s.text.empty() || s.text.front() != ')') return {false, Eval_Error::UNMATCHED_PARENTHESIS};
        s.text.remove_prefix(1);
        return {inner.value != negate, Eval_Error::NONE};
    }
    // A name runs to the next space or ")", so an operator needs a space before it: "a&&b" is read
    // as one name, "a &&b" as two.
    size_t end = s.text.find_first_of(" )");
    if (end == std::string_view::npos || end == 0) end = s.text.size();
    const std::string_view name = s.text.substr(0, end);
    s.text.remove_prefix(end);
    const auto found = s.defines.find(name);
    // A name missing from the table counts as false without an error, which makes "!X" true when X
    // is not defined.
    const bool value = found != s.defines.end() && found->second;
    return {value != negate, Eval_Error::NONE};
}

// Both operators have equal rank and group from the left: "a || b && c" means "(a || b) && c",
// which is false for a true and c false.
Eval_Result parse_binary(State& s) {
    Eval_Result value = parse_atom(s);
    if (value.error != Eval_Error::NONE) return {false, value.error};
    for (;;) {
        skip_spaces(s);
        if (s.text.size() < 2) return value;
        const bool is_and = s.text.starts_with("&&");
        if (!is_and && !s.text.starts_with("||")) return value;
        s.text.remove_prefix(2);
        // Read before the operator is applied, even when the left side already decides the result,
        // because the operand's text must be consumed.
        const Eval_Result next = parse_atom(s);
        if (next.error != Eval_Error::NONE) return {false, next.error};
        value.value = is_and ? (value.value && next.value) : (value.value || next.value);
    }
}

}  // namespace

std::string_view eval_error_to_string(Eval_Error error) {
    const auto i = static_cast<size_t>(error);
    return i < std::size(ERROR_TEXTS) ? ERROR_TEXTS[i] : std::string_view{};
}

Eval_Result eval(std::string_view predicate, const Define_Table& defines) {
    State s{predicate, defines};
    return parse_binary(s);
}

void log_predicate_error(std::string_view predicate, Eval_Error error) {
    qts::log_error("Failed to evaluate predicate: \"{}\" {}\n", predicate, eval_error_to_string(error));
}

bool evaluate_predicate(std::string_view predicate, const Define_Table& defines) {
    const Eval_Result r = eval(predicate, defines);
    if (r.error != Eval_Error::NONE && r.error != Eval_Error::UNDECLARED_IDENTIFIER) {
        log_predicate_error(predicate, r.error);
        return false;
    }
    return r.value;
}

}  // namespace qri
