// The shader directive language: predicates, directive lines and their
// messages, kind words, and what the module and technique readers keep.

#include "fixture.hpp"
#include "qri/shaders/module.hpp"
#include "qri/shaders/predicate.hpp"
#include "qri/shaders/technique.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace shader_language_test {

using qri_test::file_of;

// Lines joined with "\n", each given without its "#pragma QVZ " when it
// starts with "@".
std::string lines(std::initializer_list<std::string_view> list) {
    std::string text;
    for (std::string_view l : list) {
        if (l.starts_with("@"))
            text += "#pragma QVZ " + std::string(l.substr(1));
        else
            text += l;
        // Each entry gets its own newline, the last one too, so the nth entry is line n of the
        // file. The line numbers in the expected messages are counted from this, and an empty
        // entry counts as a blank line.
        text += '\n';
    }
    return text;
}

// Runs each predicate against one fixed define table, then checks how the logging wrapper
// evaluate_predicate turns an error into a plain false.
TEST(Predicate, EvaluatesTheTableOfCases) {
    // Each prefix has one name that is on and one that is off. FOR_C is left out on purpose in the
    // rows below to show that an unknown name reads as false without an error.
    const qri::Define_Table defines{{"FOR_A", true}, {"FOR_B", false}, {"USE_X", true}, {"USE_Y", false}};
    struct Case {
        std::string_view text;
        bool value;
        qri::Eval_Error error;
    };
    using E = qri::Eval_Error;
    // The operators have equal rank and are applied left to right: "USE_X || FOR_A && FOR_B" is
    // (true || true) && false, hence false, where C++ precedence would give true. An empty operand
    // counts as true, so "FOR_B ||" is true. Text after a complete term that is no operator is
    // ignored, as in "FOR_A USE_Y". The right side is parsed even when the left has settled the
    // result, so "FOR_B && (FOR_A" still reports its parenthesis. A tab does not separate words as
    // a space does.
    const Case cases[] = {
        {"", true, E::NONE},
        {"   ", true, E::NONE},
        {"FOR_A", true, E::NONE},
        {"FOR_B", false, E::NONE},
        {"FOR_C", false, E::NONE},
        {"!FOR_B", true, E::NONE},
        {"!(FOR_A && USE_Y)", true, E::NONE},
        {"FOR_A && USE_Y", false, E::NONE},
        {"FOR_B || USE_X", true, E::NONE},
        {"FOR_B && USE_Y || USE_X", true, E::NONE},
        {"USE_X || FOR_A && FOR_B", false, E::NONE},
        {"FOR_A&&USE_Y", false, E::NONE},
        {"FOR_A &&USE_Y", false, E::NONE},
        {"(FOR_A)&&(USE_X)", true, E::NONE},
        {"FOR_A USE_Y", true, E::NONE},
        {"FOR_A)", true, E::NONE},
        {"FOR_B & USE_X", false, E::NONE},
        {"FOR_A &&", true, E::NONE},
        {"FOR_B &&", false, E::NONE},
        {"FOR_B ||", true, E::NONE},
        {"!", true, E::NONE},
        {"! FOR_A", true, E::NONE},
        {"!!FOR_A", true, E::NONE},
        {"(FOR_A", false, E::UNMATCHED_PARENTHESIS},
        {"(FOR_A || (USE_X)", false, E::UNMATCHED_PARENTHESIS},
        {"()", false, E::UNMATCHED_PARENTHESIS},
        {"(FOR_A )", true, E::NONE},
        {"FOR_B && (FOR_A", false, E::UNMATCHED_PARENTHESIS},
        {"FOR_A\t&& USE_X", false, E::NONE},
        {"FOR_A\t&&\tUSE_X", false, E::NONE},
        // Deep nesting is refused instead of exhausting the stack.
        {std::string_view("((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                          "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                          "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
                          "((((((((((((((((((((((((((((((FOR_A"),
         false, E::UNMATCHED_PARENTHESIS},
    };
    for (const Case& c : cases) {
        const qri::Eval_Result r = qri::eval(c.text, defines);
        // The predicate is printed in quotes so that a failing row can be told apart, the empty
        // and the blank one included.
        EXPECT_EQ(r.value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(r.error, c.error) << '"' << c.text << '"';
    }
    // No row of the table produces this error, so its text is checked directly.
    EXPECT_EQ(qri::eval_error_to_string(E::UNEXPECTED_END_OF_EXPRESSION), "unespected end of expression");

    // The capture starts after the table, so the line counts below cover just the two
    // evaluate_predicate calls.
    pyr_test::Log_Capture logs;
    // The wrapper returns only a bool: a malformed predicate is logged and counts as false, so a
    // caller cannot tell it from one that does not hold.
    EXPECT_FALSE(qri::evaluate_predicate("(FOR_A", defines));
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_EQ(logs.lines[0], "Failed to evaluate predicate: \"(FOR_A\" unmatched parenthesis\n");
    EXPECT_FALSE(qri::evaluate_predicate("FOR_C", defines));
    EXPECT_EQ(logs.lines.size(), 1u);  // an unknown name is no error
}

// One file text with the outcome of reading it. A non-empty message means the reader must return
// null and log that message first.
struct Directive_Case {
    const char* what;
    // Selects the reader as well as the file name, and so the "m.glsl" or "t.glsl" at the start of
    // the expected message.
    bool module;  // read as a module file, else as a technique file
    // Owns its text, because the rows are put together at run time from temporary strings.
    std::string text;
    std::string message;  // the whole report; empty when the file reads
};

// Feeds small files, most of them broken in one place, to the module or technique reader and
// compares the first message logged.
TEST(Directive, ReportsEachErrorWithFileLineAndColumn) {
    const std::string head = lines({"@name t", "@configuration general FOR_MAIN"});
    const std::string raster = lines({"@shader vertex", "void main() {}", "@shader fragment", "void main() {}"});
    const Directive_Case cases[] = {
        {"a bare when", false, head + lines({"@uniform mat4x4 u_proj when"}) + raster,
         "t.glsl:3:0: Expected expression after \"when\""},
        {"a predicated name", false, lines({"@name x when A"}), "t.glsl:1:0: Pragma \"name\" cannot be predicated"},
        {"uniform after shader", false, head + lines({"@shader vertex", "@uniform vec4 u_x"}),
         "t.glsl:4:0: Pragma \"uniform\" must preceed a shader in a technique"},
        {"input in the header", false, head + lines({"@input vec2 vs_uv"}),
         "t.glsl:3:0: Pragma \"input\" must proceed a shader in a technique"},
        {"local_size in a vertex section", false, head + lines({"@shader vertex", "@local_size 8 8 1"}),
         "t.glsl:4:0: Pragma \"local_size\" not allowed in vertex shader"},
        {"a duplicate shader", false, head + lines({"@shader vertex", "", "@shader vertex"}),
         "t.glsl:5:0: Duplicate shader \"vertex\""},
        {"compute after vertex", false, head + lines({"@shader vertex", "@shader compute"}),
         "t.glsl:4:0: Technique with compute shader cannot have any other shaders"},
        {"configuration before the name", false, lines({"@configuration general FOR_MAIN", "@name t"}),
         "t.glsl:1:0: Missing name directive in technique"},
        {"no configuration", false, lines({"@name t"}) + raster,
         "t.glsl:5:0: Technique requires at least one configuration"},
        {"fragment alone", false, head + lines({"@shader fragment"}),
         "t.glsl:3:0: Missing vertex shader to accompany fragment shader"},
        {"a misplaced when", false, head + lines({"@uniform vec4 when A u_a"}),
         "t.glsl:3:0: Conditional pragma \"uniform\" expected 2 arguments(s), 4 given"},
        {"a sequence count for a variant", false, head + lines({"@configuration variant FOR_V", "@specialize FOR_V SEQ_STEP 8"}),
         "t.glsl:4:0: Pragma \"specialize\" expected 2 arguments(s), 3 given"},
        {"an undefined configuration", false, head + lines({"@specialize FOR_X SEQ_STEP 8"}),
         "t.glsl:3:0: Pragma \"specialize\" expected 2 arguments(s), 3 given"},
        {"a banned intrinsic", false, head + lines({"@shader compute", "    memoryBarrierShared();"}),
         "t.glsl:4:0: The use of memoryBarrierShared() is banned, please use SYNC_SHARED() intrinsic instead"},
        {"a banned intrinsic in a comment", true, lines({"@name m", "// barrier() here"}),
         "m.glsl:2:0: The use of barrier() is banned, please use SYNC intrinsic instead"},
        {"an unknown directive", false, lines({"@nme t"}), "t.glsl:1:0: Unknown pragma: \"nme\""},
        {"a duplicate feature", false, head + lines({"@shader compute", "@feature subgroup_vote", "@feature subgroup_basic"}),
         "t.glsl:5:0: Duplicate feature \"subgroup_basic\""},
        {"a zero local size", false, head + lines({"@shader compute", "@local_size 8 8 0"}),
         "t.glsl:4:0: Malformed 'local_size'"},
        {"a local size beyond 32 bits", false, head + lines({"@shader compute", "@local_size 8 8 0x100000000"}),
         "t.glsl:4:0: Malformed 'local_size'"},
        {"a short vertex output", false, head + lines({"@shader vertex", "@output vec2 vs_"}),
         "t.glsl:4:0: Vertex output name must begin with \"vs_\""},
        {"an interpolated vertex input", false, head + lines({"@shader vertex", "@input vec2(flat) a_uv"}),
         "t.glsl:4:0: Vertex input cannot be interpolated"},
        {"a repeat without end", false, head + lines({"@shader compute", "@repeat 0x7fffffffffffffff x$"}),
         "t.glsl:4:0: Malformed count \"0x7fffffffffffffff\" in repeat directive"},
        {"a negative sequence count", false, head + lines({"@configuration sequence FOR_S", "@specialize FOR_S SEQ_STEP -1"}),
         "t.glsl:4:0: Sequence count: \"-1\" is invalid"},
        {"a ninth permutation switch", false,
         head + lines({"@configuration permute FOR_P", "@specialize FOR_P HAS_1", "@specialize FOR_P HAS_2",
                       "@specialize FOR_P HAS_3", "@specialize FOR_P HAS_4", "@specialize FOR_P HAS_5",
                       "@specialize FOR_P HAS_6", "@specialize FOR_P HAS_7", "@specialize FOR_P HAS_8",
                       "@specialize FOR_P HAS_9"}),
         "t.glsl:12:0: Permute configuration \"FOR_P\" can have at most 8 specializations"},
        {"a when where the kind belongs", false, head + lines({"@uniform when A"}),
         "t.glsl:3:0: Unknown uniform kind \"when\""},
        {"a second name", false, lines({"@name a", "@name b"}), "t.glsl:2:0: Multiple name directives not allowed"},
        {"an undeclared initial", false, head + lines({"@initial u_x 1"}), "t.glsl:3:0: Uniform \"u_x\" not declared\n"},
        {"a vector initial", false, head + lines({"@uniform vec2 u_x", "@initial u_x 1"}), "t.glsl:4:0: Unimplemented"},
        {"a bad float initial", false, head + lines({"@uniform float u_x", "@initial u_x 1.5f"}),
         "t.glsl:4:0: Malformed floating-point literal \"1.5f\""},
        {"a general switch", false, head + lines({"@specialize FOR_MAIN USE_X"}),
         "t.glsl:3:0: Cannot specialize general configuration: \"FOR_MAIN\""},
        {"a duplicate switch", false,
         head + lines({"@configuration variant FOR_V", "@specialize FOR_V USE_A", "@specialize FOR_V USE_A"}),
         "t.glsl:5:0: Duplication specialization \"USE_A\" in configuration \"FOR_V\""},
        {"import before the name", true, lines({"@import noise", "@name m"}),
         "m.glsl:1:0: Missing name directive in module"},
        {"a uniform in a module", true, lines({"@name m", "@uniform vec4 u_x"}),
         "m.glsl:2:0: Pragma \"uniform\" not allowed in a module"},
        {"a duplicate import", true, lines({"@name m", "@import a", "@import a when USE_X"}),
         "m.glsl:3:0: Duplicate import \"a\""},
        {"a module without a name", true, lines({"float f() { return 1.0; }", ""}),
         "m.glsl:2:0: Missing name directive in module"},
        {"an import when predicated in a module", true, lines({"@name m", "@import noise when USE_X"}), ""},
        {"foreign and empty pragmas", true, lines({"#pragma once", "#pragma QVZ", "#pragma QVZname x", "#pragma", "@name m"}),
         ""},
    };
    for (const Directive_Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture for each row, so index 0 is the first message of this row and not one
        // left from an earlier one.
        pyr_test::Log_Capture logs;
        const qri::File f = file_of(c.module ? "m.glsl" : "t.glsl", c.text);
        // Only success or failure is kept; the module or technique itself is released at the end
        // of this statement.
        const bool read = c.module ? qri::module_read(f) != nullptr : qri::technique_read(f) != nullptr;
        if (c.message.empty()) {
            EXPECT_TRUE(read);
            // A file that reads must also be silent, so a stray warning fails the row.
            EXPECT_TRUE(logs.lines.empty()) << (logs.lines.empty() ? "" : logs.lines[0]);
        } else {
            EXPECT_FALSE(read);
            // Guards the index on the next line. As an ASSERT it leaves the whole test, so later
            // rows do not run after a failure here.
            ASSERT_FALSE(logs.lines.empty());
            // Only the first message is compared; a reader may go on and log more after it.
            EXPECT_EQ(logs.lines[0], c.message);
        }
    }
}

// Both omissions are reported in one pass, the shader first. Comparing the whole vector fixes the
// order and rules out further messages.
TEST(Directive, AFileWithNeitherNameNorShaderReportsBoth) {
    pyr_test::Log_Capture logs;
    EXPECT_EQ(qri::technique_read(file_of("t.glsl", lines({"// nothing"}))), nullptr);
    EXPECT_EQ(logs.lines, (std::vector<std::string>{"t.glsl:1:0: Expected shader", "t.glsl:1:0: Missing name directive"}));
}

// Reads one technique that uses many directives at once and checks the fields, indices and section
// text that come out of it.
TEST(Directive, ReadsWhatTheLinesDeclare) {
    pyr_test::Log_Capture logs;
    const std::string text = lines({
        "  #pragma QVZ name t // note",
        "// header comment",
        "@configuration general FOR_MAIN",
        "@uniform vec4 u_a when A && B",
        "@uniform image2D(rgba_f32:rw(volatile+mayalias)) u_img",
        "@buffer vec4[0x10] b_list",
        "@shader vertex",
        "@input vec2 a_first",
        "@output vec2(noperspective) vs_out",
        "@input vec4 a_second",
        "@repeat 2 tap$",
        "",
        "@shader fragment",
        "@output vec4 fs_color",
    });
    const auto t = qri::technique_read(file_of("t.glsl", text));
    ASSERT_TRUE(t) << (logs.lines.empty() ? "" : logs.lines[0]);
    // The trailing "// note" is not part of the name.
    EXPECT_EQ(t->name, "t");
    EXPECT_EQ(t->file.name, "t.glsl");
    // The digest covers the text exactly as given, not the rewritten section contents.
    EXPECT_EQ(t->file.digest, qri::file_digest(text));
    const auto* a = t->uniforms.find("u_a");
    ASSERT_TRUE(a);
    // The predicate is kept as text and is not evaluated by the reader; it can only be decided
    // once the defines of a permutation are known.
    EXPECT_EQ(a->predicate, "A && B");
    // The index is the position among the declared uniforms, so u_a has 0 and u_img, declared
    // next, has 1.
    EXPECT_EQ(a->index, 0);
    const auto* img = t->uniforms.find("u_img");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->index, 1);
    // "mayalias" adds no bit of its own. The restrict bit that a plain "rw" receives, as
    // ParsesKindWords checks, is absent here and only volatile is left.
    EXPECT_EQ(img->properties.access, (qri::Value_Access{qri::ACCESS_READ | qri::ACCESS_WRITE, qri::MEMORY_VOLATILE}));
    const auto* list = t->storage_buffers.find("b_list");
    ASSERT_TRUE(list);
    // The extent accepts the integer prefixes of parse_integer, so 0x10 is stored as 16.
    EXPECT_EQ(list->definition, (qri::Storage_Buffer_Definition{qri::Storage_Buffer_Kind::VEC4, 16}));

    const auto& vertex = *t->shaders[size_t(qri::Shader_Kind::VERTEX)];
    EXPECT_EQ(vertex.line, 7);
    // The section begins with the plain text of the header, but not with the header's directives.
    // Its own directives stay as comments, the blank line is dropped, and the repeat writes its
    // body once per count, with "$" replaced by 0 and then 1, ahead of its own comment line.
    EXPECT_EQ(vertex.source.contents, "// header comment\n"
                                      "// #pragma QVZ shader vertex\n"
                                      "// #pragma QVZ input vec2 a_first\n"
                                      "// #pragma QVZ output vec2(noperspective) vs_out\n"
                                      "// #pragma QVZ input vec4 a_second\n"
                                      "tap0\n"
                                      "tap1\n"
                                      "// #pragma QVZ repeat 2 tap$\n");
    // Counts the lines kept, not those of the file: the header comment, four directives before the
    // expansion, two expanded lines and the repeat comment.
    EXPECT_EQ(vertex.source.lines, 8);
    ASSERT_EQ(vertex.inputs.size(), 2u);
    // Inputs and outputs are numbered separately, so a_second gets 1 although an output was
    // declared between the two inputs.
    EXPECT_EQ(vertex.inputs[0].second.index, 0);
    EXPECT_EQ(vertex.inputs[1].second.index, 1);
    ASSERT_EQ(vertex.outputs.size(), 1u);
    EXPECT_EQ(vertex.outputs[0].second.index, 0);
    EXPECT_EQ(vertex.outputs[0].second.interpolant, qri::Shader_InOut_Interpolant_Kind::NOPERSPECTIVE);
    const auto& fragment = *t->shaders[size_t(qri::Shader_Kind::FRAGMENT)];
    EXPECT_EQ(fragment.line, 13);  // blank lines are counted
}

TEST(Directive, ModulesKeepTheirTextWithDirectivesAsComments) {
    // The first entry is already a full directive line and is passed on as it is. Seven lines go
    // in, of which five are kept.
    const std::string lf = lines({"#pragma QVZ name common", "@import noise when USE_X", "", "float a;", "  ",
                                  "#pragma once", "float b;"});
    std::string crlf;
    // Makes a copy of the same text with "\r\n" line ends, to show that the line ending does not
    // reach the stored contents.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto m = qri::module_read(file_of("modules/common.glsl", lf));
    const auto m_crlf = qri::module_read(file_of("modules/common.glsl", crlf));
    ASSERT_TRUE(m && m_crlf);
    EXPECT_EQ(m->name, "common");
    EXPECT_TRUE(m->imports.contains("noise"));
    EXPECT_EQ(m->source.contents, "// #pragma QVZ name common\n"
                                  "// #pragma QVZ import noise when USE_X\n"
                                  "float a;\n"
                                  "  \n"
                                  "float b;\n");
    EXPECT_EQ(m->source.lines, 5);
    // Also shows that no carriage return is left behind in the lines read from the second copy.
    EXPECT_EQ(m_crlf->source.contents, m->source.contents);
}

// Calls the parsers for uniform kinds, storage buffers, shader inputs and outputs, and integers
// directly, without a file around the words.
TEST(Directive, ParsesKindWords) {
    const qri::File f = file_of("k.glsl", "");
    // Supplies the position for messages, here "k.glsl:1:0: ". It holds a pointer to f, so f must
    // outlive it.
    const qri::Preprocessor at{&f, 1, 0};
    struct Uniform_Case {
        std::string_view text;
        std::string message;  // empty: parses
    };
    // A parameter has the form format:access(qualifier+qualifier). The rows break each part in
    // turn, and the parenthesis rows show that a ")" before any "(" is reported as unexpected,
    // while an opened one left without its partner is reported as not closed.
    const Uniform_Case uniforms[] = {
        {"mat4x4", ""},
        {"image2D(rgba_f32:rw)", ""},
        {"image2D(rgba_f32:r(volatile+volatile))", "Duplicate qualifier \"volatile\""},
        {"image2D(rgba_f32:r())", "Expected one or more memory qualifiers"},
        {"image2D(rgba_f32:r(volatile+))", "Expected memory qualifier proceeding '+'"},
        {"image2D(rgba_f32:x(shared))", "Unknown access mode \"x\""},
        {"image2D(rgba_f32)", "Expected ':' proceeding image format"},
        {"image2D", "Uniform kind \"image2D\" requires texture format and access descriptor"},
        {"sampler2D", "Uniform kind \"sampler2D\" requires texture format"},
        {"sampler2D(rgba_unorm8:r)", "Uniform kind \"sampler2D\" cannot have an access qualifier"},
        {"sampler2D(rgba_unorm9)", "Unknown texture format \"rgba_unorm9\""},
        {"vec4(flat)", "Uniform kind \"vec4\" isn't parameterizable"},
        {"vec4(flat", "Missing closing ')'"},
        {"vec4)", "Unexpected closing ')'"},
        {")vec4(", "Unexpected closing ')'"},
        {"vec5", "Unknown uniform kind \"vec5\""},
    };
    for (const Uniform_Case& c : uniforms) {
        pyr_test::Log_Capture logs;
        const bool parsed = qri::parse_uniform_kind(at, c.text).has_value();
        // A row must parse exactly when its message is empty.
        EXPECT_EQ(parsed, c.message.empty()) << c.text;
        if (!c.message.empty()) {
            // Searches the captured lines instead of taking the first, since one text may log more
            // than one message, as the block after the loop shows.
            EXPECT_TRUE(logs.has("k.glsl:1:0: " + c.message)) << c.text;
        }
    }
    {
        pyr_test::Log_Capture logs;
        EXPECT_FALSE(qri::parse_uniform_kind(at, "image2D(rgba_f32:x(shared))"));
        EXPECT_EQ(logs.lines.size(), 2u);  // the mode and the qualifier are both reported
    }
    const auto rw = qri::parse_uniform_kind(at, "image2D(rgba_f32:rw)");
    ASSERT_TRUE(rw);
    // Without qualifiers the access gets the restrict bit by default.
    EXPECT_EQ(rw->access, (qri::Value_Access{qri::ACCESS_READ | qri::ACCESS_WRITE, qri::MEMORY_RESTRICT}));

    struct Buffer_Case {
        std::string_view text;
        std::optional<qri::Storage_Buffer_Definition> result;
    };
    using K = qri::Storage_Buffer_Kind;
    // The second member is the extent: 0 for a bare word, -1 for "[]" and the number itself for a
    // sized array. That leaves 0 with a meaning of its own, and "vec4[0]" is refused.
    const Buffer_Case buffers[] = {
        {"uvec4", qri::Storage_Buffer_Definition{K::UVEC4, 0}},
        {"float[]", qri::Storage_Buffer_Definition{K::FLOAT, -1}},
        {"vec4[0x10]", qri::Storage_Buffer_Definition{K::VEC4, 16}},
        {"draw_indirect", qri::Storage_Buffer_Definition{K::DRAW_INDIRECT, 0}},
        {"vec4[0]", std::nullopt},
        {"vec4]", std::nullopt},
        {"vec4[", std::nullopt},
        {"]vec4[", std::nullopt},
        {"vec5[]", std::nullopt},
    };
    for (const Buffer_Case& c : buffers) {
        pyr_test::Log_Capture logs;
        // Only the result is compared here; the messages of refused rows are not looked at.
        EXPECT_EQ(qri::parse_storage_buffer(at, c.text), c.result) << c.text;
    }
    struct InOut_Case {
        std::string_view text;
        std::string message;  // empty: parses
    };
    // The word passed as the last argument of parse_inout ends up in the messages, hence "in
    // output".
    const InOut_Case inouts[] = {
        {"float(flat)", ""},
        {"vec2(flat", "Expected closing ')'"},
        {"vec2)", "Unexpected closing ')'"},
        {"vec5", "Unknown inout kind \"vec5\" in output"},
        {"vec2(linear)", "Unknown interpolant \"linear\" in output"},
    };
    for (const InOut_Case& c : inouts) {
        pyr_test::Log_Capture logs;
        EXPECT_EQ(qri::parse_inout(at, c.text, "output").has_value(), c.message.empty()) << c.text;
        if (!c.message.empty()) {
            EXPECT_TRUE(logs.has("k.glsl:1:0: " + c.message)) << c.text;
        }
    }
    // The parser returns an optional, and comparing it with a plain value fails both for an empty
    // result and for a different one.
    EXPECT_EQ(qri::parse_inout(at, "float(flat)", "input"),
              (qri::InOut{qri::Shader_InOut_Kind::FLOAT, qri::Shader_InOut_Interpolant_Kind::FLAT}));

    // Binary 101 is 4 + 1 = 5, and the sign goes before the prefix.
    EXPECT_EQ(qri::parse_integer("-0b101"), -5);
    // The prefix "0z" selects base 12, so 10 reads as 1 * 12 + 0.
    EXPECT_EQ(qri::parse_integer("0z10"), 12);
    // A prefix without digits is not taken as zero.
    EXPECT_EQ(qri::parse_integer("0x"), std::nullopt);
    // Twenty nines exceed the range of 64 bits; the parser refuses the number instead of wrapping
    // it.
    EXPECT_EQ(qri::parse_integer("99999999999999999999"), std::nullopt);
}

TEST(Directive, AFullFixedMapDropsFurtherKeys) {
    qri::Fixed_Map<int, 16> map;
    // The map is given its hash through this field, so it is set before the first insert; lookups
    // must use the same function to find the keys again.
    map.hash = qri::fnv1a32;
    // Fills the map to its capacity of 16; each of these inserts must succeed.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(map.insert(fmt::format("k{}", i), i));
    // A full map answers with null and leaves its count alone, so a caller has to check the result
    // of insert.
    EXPECT_EQ(map.insert("k16", 16), nullptr);
    EXPECT_EQ(map.count, 16);
    EXPECT_FALSE(map.contains("k16"));
    // Looks up each earlier key again, to show that the refused insert overwrote none of them.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(*map.find(fmt::format("k{}", i)), i);
    // Keys that differ only in their prefix are one uniform or buffer key.
    EXPECT_EQ(qri::fnv1a32_after_prefix("u_name"), qri::fnv1a32_after_prefix("b_name"));
    // The equality must ignore the prefix too: two keys with one hash that compared unequal would
    // still be two entries.
    EXPECT_TRUE(qri::key_equal_after_prefix("u_name", "b_name"));
    // Skipping the prefix must not skip the rest: names that differ in their last letter still
    // hash differently.
    EXPECT_NE(qri::fnv1a32_after_prefix("u_namea"), qri::fnv1a32_after_prefix("u_nameb"));
}

}  // namespace shader_language_test
}  // namespace
