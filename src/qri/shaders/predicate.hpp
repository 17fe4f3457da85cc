#pragma once
// "when" predicates: names of the define table joined by "&&" and "||"
// (equal precedence, left to right), "!" and parentheses. The text is read
// in place; a missing operand reads as true, a name not in the table as
// false, text after a complete expression is ignored, and an unmatched
// parenthesis is the only error.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace qri {

// Name -> value for one technique compilation; looked up without copying.
using Define_Table = std::map<std::string, bool, std::less<>>;

enum class Eval_Error : uint8_t {
    NONE = 0,
    UNMATCHED_PARENTHESIS = 1,
    UNEXPECTED_CHARACTER = 2,
    UNEXPECTED_END_OF_EXPRESSION = 3,
    UNDECLARED_IDENTIFIER = 4,
};
std::string_view eval_error_to_string(Eval_Error error);

struct Eval_Result {
    bool value = false;
    Eval_Error error = Eval_Error::NONE;
};
Eval_Result eval(std::string_view predicate, const Define_Table& defines);

// The value of an item's predicate; an error is logged ("Failed to evaluate
// predicate: ...") and counts as false.
bool evaluate_predicate(std::string_view predicate, const Define_Table& defines);
// Logs an evaluation error the way both callers report it.
void log_predicate_error(std::string_view predicate, Eval_Error error);

}  // namespace qri
