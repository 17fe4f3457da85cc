/*
 * Turns one line of text into a finite double or an error message, computing values while it
 * parses. parse_string first settles what a comma means, then primes the Parser with one rune and
 * one token. From there parse_binary_expr, parse_unary_expr and parse_atom_expr call each other,
 * looking at the current token and pulling the next through next_token and scan. Values travel
 * back up as Value, where an empty one marks a part that gave nothing. Errors do not stop the
 * parse: they are counted in the Parser, and parse_string withholds the value if there were any.
 */
#include "expr_lang/expr_lang.hpp"

#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <optional>

namespace expr_lang {
namespace {

// Indexed by the Function enumerators, so the order must match the enum exactly. One name too few
// would still compile: the entries after the gap shift and the last one becomes an empty string.
constexpr std::array<std::string_view, function_count> function_names = {
    "_invalid", "rand",  "norm_rand", "normal", "gaussian", "pass",        "abs",     "sqrt",     "cbrt",
    "sin",      "cos",   "tan",       "asin",   "acos",     "atan",        "sinh",    "cosh",     "tanh",
    "floor",    "ceil",  "round",     "trunc",  "ln",       "log",         "loge",    "log2",     "log10",
    "exp",      "exp2",  "exp10",     "sign",   "saturate", "step",        "inversesqrt", "invsqrt", "isqrt",
    "min",      "max",   "pow",       "atan2",  "rand_range", "norm_rand_args", "clamp", "lerp",   "mix",
    "min3",     "max3",
};

// A call may therefore arrive with n = 8, one more than the last row index (7) of
// alias_function_map, which is why the lookup there checks n first.
constexpr size_t max_arguments = 8;
// Negative, so it equals no rune and passes no letter or digit test; the scanning loops stop on it
// without a separate end check.
constexpr int32_t end_of_text = -1;
constexpr int32_t byte_order_mark = 0xFEFF;
constexpr int32_t replacement_character = 0xFFFD;

bool is_letter(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int32_t c) { return c >= '0' && c <= '9'; }

// The result 16 for anything else is not below any base in use (2, 8, 10, 16), so a single
// comparison with the base rejects both foreign characters and digits too large for it.
int digit_value(int32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 16;
}

// The result 0 lies below the lowest level parse_binary_expr is called with (1), so a closing
// parenthesis, a comma or the end of the text ends an operand list.
int precedence(Token t) {
    switch (t) {
    case Token::Add: case Token::Sub: return 1;
    case Token::Mul: case Token::Quo: case Token::Rem: return 2;
    case Token::Pow: return 3;
    default: return 0;
    }
}

std::string rune_text(int32_t r) {
    std::string out;
    qts::append_utf8(out, static_cast<char32_t>(static_cast<uint32_t>(r)));
    return out;
}

// Decodes one UTF-8 sequence at the start of `s` (non-empty, first byte
// >= 0x80); width 0 marks a malformed sequence.
int32_t decode_utf8(std::string_view s, int& width) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative
    // numbers.
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = b(0);
    int n = 0;
    // Range allowed for the next continuation byte. Some lead bytes narrow it for the first
    // continuation byte only: 0xE0 and 0xF0 to refuse overlong forms, 0xED to refuse surrogates,
    // 0xF4 to stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    int32_t r = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 1, r = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 2, r = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 3, r = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        width = 0;
        return replacement_character;
    }
    // Must come before the loop, which reads n bytes after the first without checking the length
    // again.
    if (s.size() < static_cast<size_t>(n) + 1) {
        width = 0;
        return replacement_character;
    }
    for (int i = 1; i <= n; ++i) {
        const unsigned char c = b(static_cast<size_t>(i));
        if (c < lo || c > hi) {
            width = 0;
            return replacement_character;
        }
        lo = 0x80, hi = 0xBF;
        // Each continuation byte adds six bits: for C3 A9, r starts as 3, and (3 << 6) | 0x29
        // gives 0xE9.
        r = (r << 6) | (c & 0x3F);
    }
    width = n + 1;
    return r;
}

// The literal read as a signed 64-bit integer; nothing when it does not fit.
std::optional<double> integer_value(std::string_view s) {
    uint64_t base = 10;
    if (s.size() >= 2 && s[0] == '0') {
        if (s[1] == 'b') base = 2;
        if (s[1] == 'o') base = 8;
        if (s[1] == 'x') base = 16;
        if (base != 10) s.remove_prefix(2);
    }
    uint64_t v = 0;
    for (const char c : s) {
        if (c == '_') continue;
        const auto d = static_cast<uint64_t>(digit_value(static_cast<unsigned char>(c)));
        // The token text can end in a character that is no digit of the base; reading stops there
        // and keeps what was gathered.
        if (d >= base) break;
        // Tests v * base + d against the limit without computing it, so nothing overflows. In base
        // 10 with v = 922337203685477580, d = 7 passes and gives the largest int64, while d = 8 is
        // refused.
        if (v > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - d) / base) return std::nullopt;
        v = v * base + d;
    }
    // Integers beyond 2^53 are rounded to the nearest double here.
    return static_cast<double>(static_cast<int64_t>(v));
}

double float_value(std::string_view s) {
    std::string stripped;
    if (s.find('_') != std::string_view::npos) {
        for (const char c : s)
            if (c != '_') stripped += c;
        // The view now points into `stripped`, which is why that string is declared outside this
        // block and lives until the function returns.
        s = stripped;
    }
    double v = 0;
    const auto ec = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general).ec;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value untouched; the C reader gives the
        // overflowed infinity or the underflowed zero.
        static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
        // strtod_l needs a terminating NUL, which a view into the expression does not have. The
        // "C" locale keeps "." as the decimal point whatever locale the process has set.
        const std::string copy(s);
        return strtod_l(copy.c_str(), nullptr, c_locale);
    }
    // Text without any digit, such as ".", yields 0 here; scan_number has already reported it.
    return ec == std::errc{} ? v : 0.0;
}

// A token handed out by next_token. Its text is a view into the parsed text, so it stays usable
// after the parser has moved on.
struct Token_Info {
    Token kind;
    std::string_view text;
};

// Scanner and evaluator state for one text. The parser holds one rune (ch) and one token
// (token_kind, token_text) that have been read but not yet consumed. src is only a view, so the
// text must outlive the parser.
struct Parser {
    std::string_view src;
    // Byte index where ch starts, while read_offset is the index just after it. A token's text
    // runs from its start up to offset, so ch itself is not part of it.
    size_t offset = 0;
    size_t read_offset = 0;
    int32_t ch = ' ';
    uint16_t error_count = 0;
    std::string error_message;
    Token token_kind = Token::Illegal;
    std::string_view token_text;
    Identifier_Callback callback = nullptr;
    void* user_data = nullptr;
    int depth = 0;

    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) {
        // Only the first message is kept, so that follow-up errors caused by the same mistake do
        // not hide it.
        if (error_count == 0) error_message = fmt::format(format, std::forward<Args>(args)...);
        // Saturates: a count that wrapped to 0 would pass a failed evaluation
        // off as a clean one.
        if (error_count < std::numeric_limits<uint16_t>::max()) ++error_count;
    }

    void advance_to_next_rune() {
        if (read_offset >= src.size()) {
            // With offset at the end, the last token's text includes its last rune. Further calls
            // at the end change nothing.
            offset = src.size();
            ch = end_of_text;
            return;
        }
        offset = read_offset;
        const auto b = static_cast<unsigned char>(src[read_offset]);
        int width = 1;
        int32_t r = b;
        if (b == 0) {
            error("NUL character found");
        } else if (b >= 0x80) {
            r = decode_utf8(src.substr(read_offset), width);
            if (width == 0) {
                error("invalid character found {}", rune_text(replacement_character));
                // Skips a single byte of a malformed sequence, so the scan still moves forward and
                // can pick up at the next valid rune.
                width = 1;
            } else if (r == byte_order_mark && offset > 0) {
                error("invalid BOM found");
            }
        }
        read_offset += static_cast<size_t>(width);
        ch = r;
    }

    // Takes underscores as digit separators and accepts an empty run; callers that need a digit
    // compare offsets. In base 10 it stops at "e", which leaves the exponent to exponent_step.
    void digit_run(int base) {
        while (ch == '_' || digit_value(ch) < base) advance_to_next_rune();
    }

    // Leaves kind alone when no exponent follows. A bare "2e" is reported, yet still becomes a
    // Float so that parsing can go on.
    void exponent_step(Token& kind) {
        if (ch != 'e' && ch != 'E') return;
        advance_to_next_rune();
        if (ch == '+' || ch == '-') advance_to_next_rune();
        if (!is_digit(ch))
            error("invalid number");
        else
            digit_run(10);
        kind = Token::Float;
    }

    // start is the token's first byte. With seen_decimal_point the "." is already consumed and
    // offset stands just after it.
    Token scan_number(size_t start, bool seen_decimal_point) {
        Token kind = Token::Integer;
        if (seen_decimal_point) {
            const size_t digits_from = offset;
            digit_run(10);
            // "." or ".e5" has no digit at all: no number.
            if (offset == digits_from) error("invalid number");
            kind = Token::Float;
            exponent_step(kind);
            return kind;
        }
        if (ch == '0') {
            advance_to_next_rune();
            int base = 0;
            const char* message = nullptr;
            switch (ch) {
            case 'b': case 'B': base = 2, message = "expected binary digits after prefix"; break;
            case 'o': case 'O': base = 8, message = "expected octal digits after prefix"; break;
            case 'x': case 'X': base = 16, message = "expected hexadecimal digits after prefix"; break;
            }
            if (base) {
                advance_to_next_rune();
                digit_run(base);
                // The prefix alone is two bytes long, so a length below 3 means nothing followed
                // it.
                if (offset - start < 3) error("{}", message);
                return Token::Integer;
            }
            digit_run(10);
            // A leading zero does not mean octal: "007" is the decimal 7. "0.5" and "0e3" go on to
            // the fraction and exponent steps below.
            if (ch != '.' && ch != 'e' && ch != 'E') return Token::Integer;
        } else {
            digit_run(10);
        }
        if (ch == '.') {
            advance_to_next_rune();
            digit_run(10);
            kind = Token::Float;
        }
        exponent_step(kind);
        return kind;
    }

    void scan() {
        while (ch == ' ' || (ch >= 9 && ch <= 13)) advance_to_next_rune();
        const size_t start = offset;
        Token kind = Token::Illegal;
        if (is_letter(ch)) {
            // Dots and brackets belong to the name, so "a.b[0]" is a single token and reaches the
            // callback whole.
            while (is_letter(ch) || is_digit(ch) || ch == '_' || ch == '.' || ch == '[' || ch == ']')
                advance_to_next_rune();
            kind = Token::Ident;
        } else if (is_digit(ch)) {
            kind = scan_number(start, false);
        } else {
            const int32_t c = ch;
            // Moves past the character before deciding, so that ch is the lookahead needed for
            // "**" and scan_number finds the "." consumed. At the end of the text this is a no-op,
            // so repeated scans keep giving EOF_.
            advance_to_next_rune();
            switch (c) {
            case end_of_text: kind = Token::EOF_; break;
            case '+': kind = Token::Add; break;
            case '-': kind = Token::Sub; break;
            case '*':
                kind = Token::Mul;
                if (ch == '*') {
                    advance_to_next_rune();
                    kind = Token::Pow;
                }
                break;
            case '/': kind = Token::Quo; break;
            case '%': kind = Token::Rem; break;
            case '^': kind = Token::Pow; break;
            case ',': kind = Token::Comma; break;
            case ';': kind = Token::Semicolon; break;
            case '(': kind = Token::Open_Paren; break;
            case ')': kind = Token::Close_Paren; break;
            case '.': kind = scan_number(start, true); break;
            // advance_to_next_rune has already reported a mark in the middle of the text, and
            // parse_string skips one at the start, so nothing is reported here.
            case byte_order_mark: kind = Token::Illegal; break;
            default: error("invalid token found {}", rune_text(c)); kind = Token::Illegal;
            }
        }
        token_kind = kind;
        token_text = src.substr(start, offset - start);
    }

    // Consumes the current token: returns it and scans the following one into token_kind and
    // token_text.
    Token_Info next_token() {
        const Token_Info current{token_kind, token_text};
        scan();
        return current;
    }

    // Abandons the rest of the text: every caller up the stack sees the end.
    void skip_to_end() {
        // Both the rune and the token state are set to the end. The operator loops then see
        // precedence 0 and the argument loop sees EOF_, so all of them finish.
        offset = read_offset = src.size();
        ch = end_of_text;
        token_kind = Token::EOF_;
        token_text = src.substr(src.size());
    }

    Value combine(Token op, const Value& left, const Value& right) {
        const double* a = std::get_if<double>(&left);
        const double* b = std::get_if<double>(&right);
        // Hands on the operand that is not a number, so "1 + x" with an unknown x ends up empty
        // and parse_string answers "invalid expression".
        if (!a || !b) return a ? right : left;
        switch (op) {
        case Token::Add: return *a + *b;
        case Token::Sub: return *a - *b;
        case Token::Mul: return *a * *b;
        case Token::Pow: return std::pow(*a, *b);
        case Token::Quo:
            if (*b == 0) {
                error("failed binary value calculation");
                return {};
            }
            return *a / *b;
        case Token::Rem: {
            if (*b == 0) {
                error("failed binary value calculation");
                return {};
            }
            // Remainder with the sign of the dividend.
            const double x = std::fabs(*a), y = std::fabs(*b);
            // The quotient is rounded to the nearest integer, so m may come out negative and is
            // then moved up by y. For -7 % 4: q = 1.75 rounds to 2, m = 7 - 8 = -1, plus 4 is 3,
            // and the sign of the dividend makes it -3.
            const double q = x / y;
            double m = x - (q < 0 ? std::ceil(q - 0.5) : std::floor(q + 0.5)) * y;
            if (m < 0) m += y;
            return std::copysign(std::fabs(m), *a);
        }
        default: return {};
        }
    }

    Value parse_binary_expr(int min_precedence) {
        Value left = parse_unary_expr();
        // Starts at the level of the waiting operator and works down to min_precedence. In 2*3+4,
        // level 2 makes 6, then level 1 picks up the "+" and makes 10.
        for (int p = precedence(token_kind); p >= min_precedence; --p) {
            while (precedence(token_kind) == p) {
                const Token_Info op = next_token();
                // Asking for p + 1 leaves operators of the same level to the loop, so all of them
                // group from the left, powers included: 2^3^2 is (2^3)^2 = 64.
                const Value right = parse_binary_expr(p + 1);
                left = combine(op.kind, left, right);
            }
        }
        return left;
    }

    Value identifier_value(std::string_view text) {
        // Functions and constants are tried before the callback, so a variable cannot replace
        // names such as "step" or "e".
        if (const Function f = function_from_name(text); f != Function::_invalid) return f;
        if (text == "pi" || text == "Pi" || text == "PI") return 3.141592653589793;
        if (text == "tau" || text == "Tau" || text == "TAU") return 6.283185307179586;
        if (text == "phi" || text == "Phi" || text == "PHI") return 1.618033988749895;
        if (text == "e" || text == "E") return 2.718281828459045;
        // The name is a view into the parsed text, possibly the local copy made by parse_string; a
        // callback that wants to keep it must copy it.
        if (callback) return callback(text, user_data);
        return {};
    }

    Value parse_unary_expr() {
        // Parentheses, unary operators and call arguments all recurse through
        // here; a fixed bound keeps hostile text from exhausting the stack.
        if (depth >= max_nesting_depth) {
            error("maximum nesting depth met, maximum is {}", max_nesting_depth);
            skip_to_end();
            return {};
        }
        ++depth;
        // Lowers depth on every way out of the function, so depth counts only the calls that are
        // still open and not those already finished.
        struct Leave {
            int& d;
            ~Leave() { --d; }
        } leave{depth};

        switch (token_kind) {
        case Token::Add:
        case Token::Sub: {
            const Token_Info op = next_token();
            // The sign takes just the next unary operand and so binds tighter than any binary
            // operator: -2^2 is (-2)^2 = 4.
            Value operand = parse_unary_expr();
            if (double* x = std::get_if<double>(&operand)) return op.kind == Token::Sub ? -*x : *x;
            error("invalid value for unary operator {}", op.text);
            return operand;
        }
        case Token::Integer: {
            const std::optional<double> v = integer_value(next_token().text);
            if (!v) error("invalid number");
            // Goes on with the largest int64 in place of a literal that does not fit. The error
            // already counted withholds the final value.
            return parse_atom_expr(v.value_or(static_cast<double>(std::numeric_limits<int64_t>::max())));
        }
        case Token::Float: {
            // A literal too large for f64 is no number, also where an
            // operator or a call would turn its infinity into a finite result.
            const double v = float_value(next_token().text);
            if (!std::isfinite(v)) error("invalid number");
            return parse_atom_expr(v);
        }
        case Token::Ident: return parse_atom_expr(identifier_value(next_token().text));
        case Token::Open_Paren: {
            next_token();
            const Value inner = parse_binary_expr(1);
            next_token();  // a missing ")" at the end of the text is accepted
            // A group can be followed by another "(", so (1+2)(3) is 9.
            return parse_atom_expr(inner);
        }
        // The token is neither consumed nor reported. An empty text therefore gives an empty Value
        // and ends as "invalid expression".
        default: return {};
        }
    }

    // Applies each "(...)" that follows a value and feeds the result into the next round, so
    // 2(3)(4) is 24.
    Value parse_atom_expr(Value value) {
        while (token_kind == Token::Open_Paren) {
            next_token();
            std::array<Value, max_arguments> args{};
            size_t n = 0;
            while (token_kind != Token::EOF_ && token_kind != Token::Close_Paren) {
                if (n == max_arguments) {
                    error("maximum number of arguments met for function call, maximum is {}", max_arguments);
                    break;
                }
                // A comma has precedence 0, so the argument's expression stops in front of it.
                args[n++] = parse_binary_expr(1);
                if (token_kind != Token::Comma) break;
                next_token();
            }
            const Token_Info close = next_token();
            // Unlike a plain group, a call must be closed: "sin(1" is an error.
            if (close.kind != Token::Close_Paren) error("expected ), got {}", close.text);

            // Arguments that are not numbers stay 0 here; they are reported, and the call is still
            // evaluated.
            std::array<double, max_arguments> x{};
            for (size_t i = 0; i < n; ++i) {
                if (const double* d = std::get_if<double>(&args[i]))
                    x[i] = *d;
                else
                    error("expected a number as function call argument");
            }

            if (const Function* called = std::get_if<Function>(&value)) {
                Function f = *called;
                // The replacement is looked up by argument count before the tables are consulted,
                // so the error below names the replacing function.
                if (n < alias_function_map.size() && alias_function_map[n][static_cast<size_t>(f)] != Function::_invalid)
                    f = alias_function_map[n][static_cast<size_t>(f)];
                const auto i = static_cast<size_t>(f);
                if (n == 0 && function0_map[i]) {
                    value = function0_map[i]();
                } else if (n == 1 && function1_map[i]) {
                    value = function1_map[i](x[0]);
                } else if (n == 2 && function2_map[i]) {
                    value = function2_map[i](x[0], x[1]);
                } else if (n == 3 && function3_map[i]) {
                    value = function3_map[i](x[0], x[1], x[2]);
                } else {
                    // Reached for an empty table slot and for every call with four or more
                    // arguments, as no table covers those. The value stays a function, which is
                    // not a number.
                    error("invalid function used '{}' with {} argument{}", function_name(f), n, n == 1 ? "" : "s");
                }
            } else if (double* number = std::get_if<double>(&value); number && n == 1) {
                *number *= x[0];  // implicit multiplication: 2(3) is 6
            } else {
                // Covers calling an empty value, as in an unknown name with "(1)", and a number
                // followed by other than one argument, such as 2(3,4).
                error("invalid use of call");
            }
        }
        return value;
    }
};

// Must accept the same characters as the identifier loop in Parser::scan, or contains_call would
// judge names differently from the scanner.
bool is_identifier_char(char c) {
    return is_letter(static_cast<unsigned char>(c)) || is_digit(static_cast<unsigned char>(c)) || c == '_' ||
           c == '.' || c == '[' || c == ']';
}

// A text without a function call reads "," as a decimal comma. A call is a
// "(" after an identifier (spaces between them allowed): the run of
// identifier characters before it starts with an ASCII letter. Looking only at
// the last byte would miss names ending in a digit, such as atan2 and min3.
bool contains_call(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '(') continue;
        size_t end = i;
        while (end > 0 && text[end - 1] == ' ') --end;
        size_t start = end;
        while (start > 0 && is_identifier_char(text[start - 1])) --start;
        // In "max(1,2)" the run is "max", so the comma separates arguments. In "2(1,5)" the run is
        // "2", so the comma is decimal and the result is 2 * 1.5 = 3.
        if (start < end && is_letter(static_cast<unsigned char>(text[start]))) return true;
    }
    return false;
}

}  // namespace

std::string_view function_name(Function f) {
    const auto i = static_cast<size_t>(f);
    return i < function_count ? function_names[i] : std::string_view{};
}

Function function_from_name(std::string_view name) {
    for (size_t i = 1; i < function_count; ++i)
        if (function_names[i] == name) return static_cast<Function>(i);
    return Function::_invalid;
}

Parse_Result parse_string(std::string_view text, Identifier_Callback callback, void* user_data) {
    // Declared at function level because text, and through it the parser's views, may point into
    // it until the parse is over.
    std::string rewritten;
    if (text.find(',') != std::string_view::npos && !contains_call(text)) {
        rewritten = text;
        for (char& c : rewritten)
            if (c == ',') c = '.';
        text = rewritten;
    }

    Parser p;
    p.src = text;
    p.callback = callback;
    p.user_data = user_data;
    // Loads the text's own first rune, so that the byte order mark check below has something to
    // look at.
    p.advance_to_next_rune();
    if (p.ch == byte_order_mark) p.advance_to_next_rune();
    // Fills the one-token lookahead; the returned token is only the initial placeholder.
    p.next_token();

    const Value v = p.parse_binary_expr(1);

    Parse_Result result;
    if (const double* x = std::get_if<double>(&v); x && std::isfinite(*x)) {
        result.finite = true;
        // An infinite result, as from 10^400, does not get here and falls to the branch below.
        // Negative zero compares equal to 0 and is returned as plain 0.
        if (p.error_count == 0)
            result.value = *x == 0 ? 0.0 : *x;
        else
            result.message = std::move(p.error_message);
    } else {
        result.message = p.error_count ? std::move(p.error_message) : std::string("invalid expression");
    }
    return result;
}

}  // namespace expr_lang
