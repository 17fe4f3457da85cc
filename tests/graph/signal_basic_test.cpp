// Mod: Constant, Mod: Combine, Mod: Math and the linked-input sum.

#include "signal_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace sample;
using graph::Combine_Mode;
using Signal = std::array<double, 3>;

class Signal_Basic : public Signal_Test {
protected:
    graph::Node_Constant* constant(std::string label, Signal percent) {
        auto* c = add<graph::Node_Constant>(std::move(label));
        c->value = percent;
        return c;
    }
};

TEST_F(Signal_Basic, ConstantIsItsValueOverAHundredAtEveryTime) {
    graph::Node_Constant* c = constant("C", {50, -50, 100});
    for (double t : {0.0, 1.5, -3.0, 1e9}) EXPECT_SIGNAL(output(c, t), (Signal{0.5, -0.5, 1}));
    // A new node outputs zero.
    EXPECT_SIGNAL(output(add<graph::Node_Constant>("New"), 0), (Signal{0, 0, 0}));
}

TEST_F(Signal_Basic, CombineWeighsItsInputsByTheMix) {
    graph::Node_Constant* a = constant("A", {40, -20, 100});
    graph::Node_Constant* b = constant("B", {10, 50, -100});
    auto* combine = add<graph::Node_Combine>("Combine");
    link(out(a), in(combine, 0));
    link(out(b), in(combine, 1));
    const Signal A{0.4, -0.2, 1}, B{0.1, 0.5, -1};

    struct Case {
        Combine_Mode mode;
        double mix;
        double u, w;  // the weights of A and B
    } cases[] = {
        {Combine_Mode::Add, 0, 1, 1},         {Combine_Mode::Add, 50, 0.5, 1},    {Combine_Mode::Add, -50, 1, 0.5},
        {Combine_Mode::Add, -100, 1, 0},      {Combine_Mode::Add, 100, 0, 1},     {Combine_Mode::Subtract, 0, 1, 1},
        {Combine_Mode::Subtract, 50, 0.5, 1}, {Combine_Mode::Multiply, 0, 1, 1}, {Combine_Mode::Multiply, -50, 1, 0.5},
    };
    for (const Case& c : cases) {
        combine->mode = c.mode;
        combine->mix = c.mix;
        Signal expected{};
        for (size_t k = 0; k < 3; ++k) {
            if (c.mode == Combine_Mode::Add) expected[k] = c.u * A[k] + c.w * B[k];
            if (c.mode == Combine_Mode::Subtract) expected[k] = c.u * A[k] - c.w * B[k];
            if (c.mode == Combine_Mode::Multiply) expected[k] = (c.u * A[k]) * (c.w * B[k]);
        }
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " mix " << c.mix);
        EXPECT_SIGNAL(output(combine, 0), expected);
    }
    // A mode value that names no mode gives zero.
    combine->mode = static_cast<Combine_Mode>(9);
    EXPECT_SIGNAL(output(combine, 0), (Signal{0, 0, 0}));
}

TEST_F(Signal_Basic, ChainsOfCombinesAreEvaluatedOncePerNode) {
    // Each Combine adds its two inputs, both linked to the Combine below: the
    // top of a 60-deep chain is 2^60 times the constant, and evaluating it
    // link by link would never finish.
    graph::Node_Constant* base = constant("Base", {100, 50, -25});
    graph::Node* below = base;
    for (int i = 0; i < 60; ++i) {
        auto* combine = add<graph::Node_Combine>("Combine " + std::to_string(i));
        link(out(below), in(combine, 0));
        link(out(below), in(combine, 1));
        below = combine;
    }
    const double scale = std::ldexp(1.0, 60);
    EXPECT_SIGNAL(output(below, 0), (Signal{scale, 0.5 * scale, -0.25 * scale}));
    // The memo lives for one evaluation only: a changed base shows at once.
    base->value = {10, 10, 10};
    EXPECT_SIGNAL(output(below, 0), (Signal{0.1 * scale, 0.1 * scale, 0.1 * scale}));
}

TEST_F(Signal_Basic, TimeShiftDiamondsEvaluateEachNodeOncePerTime) {
    // Two Time Shifts per level, each fed by both of the level below: 200
    // levels hold 2^200 paths, but every node is computed once per time.
    auto* source = add<Node_Source>("Source");
    source->offset = {1, 1, 1};
    std::array<graph::Node*, 2> below{source, nullptr};
    for (int level = 0; level < 200; ++level) {
        std::array<graph::Node*, 2> here{};
        for (auto& node : here) {
            auto* shift = add<graph::Node_Time_Shift>("Shift");
            shift->offset = 0.001;
            for (graph::Node* b : below)
                if (b) link(out(b), in(shift, 0));
            node = shift;
        }
        below = here;
    }
    source->output_calls = 0;
    const Signal top = output(below[0], 1.0);
    EXPECT_EQ(source->output_calls, 1);
    EXPECT_EQ(top[0], std::ldexp(1.0, 199));
}

TEST_F(Signal_Basic, ChainsDeeperThanTheLimitAreCut) {
    // Combines, each passing on its input: a constant below the depth limit
    // reaches the top, one below it contributes nothing.
    struct Case {
        int depth;
        double expected;
    };
    for (Case c : {Case{graph::max_signal_depth - 1, 0.5}, Case{graph::max_signal_depth + 40, 0}}) {
        SCOPED_TRACE(c.depth);
        graph::Node* below = constant("Base", {50, 50, 50});
        for (int i = 0; i < c.depth; ++i) {
            auto* combine = add<graph::Node_Combine>("Combine");
            link(out(below), in(combine, 0));
            below = combine;
        }
        EXPECT_SIGNAL(output(below, 0), (Signal{c.expected, c.expected, c.expected}));
    }
}

TEST_F(Signal_Basic, CombineWithMissingOrInactiveInputs) {
    graph::Node_Constant* a = constant("A", {40, 40, 40});
    auto* combine = add<graph::Node_Combine>("Combine");
    for (Combine_Mode mode : {Combine_Mode::Add, Combine_Mode::Subtract, Combine_Mode::Multiply}) {
        combine->mode = mode;
        EXPECT_SIGNAL(output(combine, 0), (Signal{0, 0, 0}));
    }
    link(out(a), in(combine, 0));
    combine->mode = Combine_Mode::Multiply;
    EXPECT_SIGNAL(output(combine, 0), (Signal{0, 0, 0}));  // B is zero
    combine->mode = Combine_Mode::Add;
    EXPECT_SIGNAL(output(combine, 0), (Signal{0.4, 0.4, 0.4}));

    // Several links add; disabled, switched-off and non-modulator nodes add nothing.
    graph::Node_Constant* a2 = constant("A2", {10, 10, 10});
    link(out(a2), in(combine, 0));
    EXPECT_SIGNAL(output(combine, 0), (Signal{0.5, 0.5, 0.5}));
    a2->disabled = true;
    EXPECT_SIGNAL(output(combine, 0), (Signal{0.4, 0.4, 0.4}));
    a->on = false;
    EXPECT_SIGNAL(output(combine, 0), (Signal{0, 0, 0}));
    auto* color = add<graph::Node_Color>("Color");
    graph::link_pin(out(color), in(combine, 1));
    EXPECT_SIGNAL(output(combine, 0), (Signal{0, 0, 0}));
}

TEST_F(Signal_Basic, LinkedInputsResolveThroughPassthroughPins) {
    graph::Node_Constant* a = constant("A", {30, 20, 10});
    auto* reroute = add<Node_Reroute>("R");
    auto* shift = add<graph::Node_Time_Shift>("Shift");
    link(out(a), in(reroute));
    link(out(reroute), in(shift));
    EXPECT_SIGNAL(output(shift, 0), (Signal{0.3, 0.2, 0.1}));
}

TEST_F(Signal_Basic, ACycleOfLinkedInputsEnds) {
    // The link rules refuse cycles; an unchecked link can still make one.
    auto* c1 = add<graph::Node_Combine>("C1");
    auto* c2 = add<graph::Node_Combine>("C2");
    graph::Node_Constant* a = constant("A", {10, 10, 10});
    link(out(a), in(c1, 0));
    link(out(c1), in(c2, 0));
    graph::link_pin(out(c2), in(c1, 1));
    // c1 = A + c2, where c2 = c1 (the inner c1 sees no c2 again) = A.
    EXPECT_SIGNAL(output(c1, 0), (Signal{0.2, 0.2, 0.2}));
}

TEST_F(Signal_Basic, MathEvaluatesItsExpressions) {
    auto* math = add<graph::Node_Math>("Math");
    EXPECT_SIGNAL(output(math, 0), (Signal{0, 0, 0}));  // (a.x, a.y, a.z) of zero inputs

    math->ins = {{{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.9}}};
    struct Case {
        const char* expression;
        Signal expected;  // per component evaluated
    } cases[] = {
        {"a.x", {0.1, 0.1, 0.1}},
        {"A[1]", {0.2, 0.2, 0.2}},
        {"b.z + C.x", {1.3, 1.3, 1.3}},
        {"c[2]", {0.9, 0.9, 0.9}},
        {"a", {0.1, 0.2, 0.3}},  // the component being evaluated
        {"B", {0.4, 0.5, 0.6}},
        {"a + b + c", {1.2, 1.5, 1.8}},
        {"t*2", {5, 5, 5}},
        {"T", {2.5, 2.5, 2.5}},
        {"a.X", {0, 0, 0}},  // component letters are lower case only
        {"d", {0, 0, 0}},
        {"1/0", {0, 0, 0}},
        {"", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        math->expressions = {c.expression, c.expression, c.expression};
        SCOPED_TRACE(c.expression);
        EXPECT_SIGNAL(output(math, 2.5), c.expected);
    }
}

TEST_F(Signal_Basic, MathInputsFollowLinkedModulators) {
    auto* math = add<graph::Node_Math>("Math");
    auto* osc = add<graph::Node_Oscillator>("Osc");
    math->ins[0] = {0.9, 0.9, 0.9};
    drive(osc, math, 0);  // input A
    for (double t : {0.0, 0.1, 0.25, 0.6}) EXPECT_SIGNAL(output(math, t), output(osc, t));

    math->expressions[0] = "t*2";
    EXPECT_NEAR(output(math, 0.3)[0], 0.6, 1e-15);

    // A linked modulator that is off gives zero, not the slider value.
    osc->on = false;
    EXPECT_SIGNAL(output(math, 0.25), (Signal{0.5, 0, 0}));
    // An exposed input without a link reads its slider.
    osc->on = true;
    graph::unlink_pin(out(osc), math->parameter_pins.at(0));
    EXPECT_SIGNAL(output(math, 0.25), (Signal{0.5, 0.9, 0.9}));

    // Through the graph update the oscillator also feeds the slider itself.
    graph::Node_Constant* c = constant("C", {-50, 0, 50});
    drive(c, math, 1);
    math->expressions = {"b.x", "b.y", "b.z"};
    graph::update_graph(context, 0);
    EXPECT_SIGNAL(math->ins[1], (Signal{-0.5, 0, 0.5}));
    EXPECT_SIGNAL(output(math, 0), (Signal{-0.5, 0, 0.5}));
}

TEST_F(Signal_Basic, MathListsFailingExpressionsWithTheirMessage) {
    auto* math = add<graph::Node_Math>("Math");
    math->expressions = {"1/0", "a.y", "nope"};
    EXPECT_EQ(items(math, "Main"), (std::vector<std::string>{
                                       "ins.0",
                                       "ins.1",
                                       "ins.2",
                                       "#attention expressions.0 failed binary value calculation",
                                       "expressions.1",
                                       "#attention expressions.2 invalid expression",
                                   }));
    EXPECT_EQ(items(math, "Output"), (std::vector<std::string>{"#modulator_output"}));
    EXPECT_TRUE(items(math, "Other").empty());
}

TEST_F(Signal_Basic, ModulatorsDriveParametersThroughTheGraphUpdate) {
    auto* t = add<Node_Target>("T");
    auto* osc = add<graph::Node_Oscillator>("Osc");
    drive(osc, t, T_Value);
    graph::update_graph(context, 0.25);  // sine at its top
    EXPECT_DOUBLE_EQ(t->value, 10);
    graph::update_graph(context, 0.75);
    EXPECT_DOUBLE_EQ(t->value, 0);

    // A colour pin takes the three channels and an opaque alpha.
    graph::Node_Constant* c = constant("C", {0, 50, -100});
    drive(c, t, T_Rgba);
    graph::update_graph(context, 0);
    EXPECT_EQ(t->rgba, (graph::Color_Rgba{0.5, 0.75, 0, 1}));
}

}  // namespace
